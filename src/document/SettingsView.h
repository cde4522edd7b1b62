#pragma once
// The base of the typed settings views. A view holds one Cocoa dictionary (a
// sub-dictionary of a document's settings, or one entry inside one) and
// reads and writes its keys; it keeps no settings of its own and copies
// nothing, so two views over one dictionary see each other's changes.
//
// Readers never throw on what a file holds: a value of the wrong kind reads
// as the default and stays in the dictionary until a setter replaces it.
// Views work the same over a document's live settings and over a run's deep
// copy of them.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "services/TWBookmark.h"

// Where a view reports what it skipped (malformed entries of an old file).
// Empty: nothing is reported.
using SettingsLog = std::function<void(const QString&)>;

class SettingsView : public NSDictionary {
public:
    // A new, empty mutable dictionary owned by the view.
    SettingsView();
    // A view over the object held (retain true) or adopted (false).
    SettingsView(macos::id handle, bool retain);

    // A view of class V over the very dictionary held by d; nil when d is nil.
    template <class V>
    static std::shared_ptr<V> over(const NSDictionaryRef& d) {
        return d && d->Handle ? std::make_shared<V>(d->Handle, true) : nullptr;
    }
    // A view of class V over the dictionary stored under key in d; nil when
    // the key is absent or holds something other than a dictionary.
    template <class V>
    static std::shared_ptr<V> overKey(const NSDictionary& d, const QString& key) {
        return over<V>(dictionaryIn(d, key));
    }

    // Typed reads of any dictionary; the fallback for an absent key or a
    // value of another kind. Booleans accept numbers (non-zero is true);
    // integers accept whole and real numbers, not Booleans; texts only texts.
    static bool boolIn(const NSDictionary& d, const QString& key, bool fallback);
    static int64_t integerIn(const NSDictionary& d, const QString& key, int64_t fallback);
    static QString textIn(const NSDictionary& d, const QString& key, const QString& fallback = {});
    static NSDictionaryRef dictionaryIn(const NSDictionary& d, const QString& key);
    static NSArrayRef arrayIn(const NSDictionary& d, const QString& key);
    // The elements that are texts, in order; others are left out.
    static QStringList textsIn(const NSArray& a);
    // A whole or real number as an integer; nothing for other kinds (Booleans
    // included) and for reals beyond the integer range.
    static std::optional<int64_t> integerOf(const fw::Variant& v);

protected:
    bool boolValue(const QString& key, bool fallback) const { return boolIn(*this, key, fallback); }
    int64_t integerValue(const QString& key, int64_t fallback) const { return integerIn(*this, key, fallback); }
    QString textValue(const QString& key, const QString& fallback = {}) const {
        return textIn(*this, key, fallback);
    }
    NSDictionaryRef dictionaryValue(const QString& key) const { return dictionaryIn(*this, key); }
    NSArrayRef arrayValue(const QString& key) const { return arrayIn(*this, key); }

    // Takes the key out when present; does nothing otherwise.
    void removeKey(const QString& key);
    // The three storing rules: always store; the default removes the key
    // (when present) and anything else is stored.
    void storeBool(const QString& key, bool v) { value(key, fw::Variant(v)); }
    void storeInteger(const QString& key, int64_t v) { value(key, fw::Variant(v)); }
    void storeText(const QString& key, const QString& v) { value(key, fw::Variant(v)); }
    void storeBoolUnlessDefault(const QString& key, bool v, bool fallback);
    void storeIntegerUnlessDefault(const QString& key, int64_t v, int64_t fallback);
    void storeTextUnlessEmpty(const QString& key, const QString& v);
    // Stores the binding's object; nil removes the key.
    void storeObject(const QString& key, const std::shared_ptr<NSObject>& o);
    // A bookmark kept as its stored text ("twbookmark:" and hexadecimal): a
    // new bookmark on every read, nil for an absent or empty text; storing
    // nil removes the key.
    std::shared_ptr<TWBookmark> bookmarkValue(const QString& key) const;
    void storeBookmark(const QString& key, const std::shared_ptr<TWBookmark>& b);
};
