#pragma once
// The framework dictionary: keys and values of any kind; text keys compare
// without regard to letter case. Keeps the order in which keys were added.
#include <QHash>
#include <QString>
#include <vector>

#include "framework/Variant.h"

namespace fw {

class Dictionary : public Object {
public:
    Dictionary() = default;
    static std::shared_ptr<Dictionary> make() { return std::make_shared<Dictionary>(); }

    qsizetype count() const { return qsizetype(m_entries.size()); }
    bool hasKey(const Variant& key) const;
    // KeyNotFoundException when absent.
    const Variant& value(const Variant& key) const;
    Variant lookup(const Variant& key, const Variant& fallback) const;
    // A key already present keeps its place and its first spelling.
    void setValue(const Variant& key, Variant value);
    void remove(const Variant& key);
    void reserve(qsizetype n); // room for n entries, for a caller that knows how many come
    void clear();

    const Variant& key(qsizetype index) const; // OutOfBoundsException
    const Variant& valueAt(qsizetype index) const;
    std::vector<Variant> keys() const;
    std::vector<Variant> values() const;

private:
    static QString normalKey(const Variant& key);
    void reindex();

    std::vector<std::pair<Variant, Variant>> m_entries;
    QHash<QString, qsizetype> m_index;
};

} // namespace fw
