#pragma once
// The framework's variant: a value of any kind that crosses the bridge, or nil.
#include <QString>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "framework/Date.h"
#include "framework/Object.h"
#include "framework/Values.h"

namespace fw {

class Array;
class Dictionary;
class FileHandle;

enum class Kind {
    Nil,
    Text,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Single,
    Double,
    Boolean,
    Color,
    Date,
    Pointer,
    Object, // framework dictionary, file handle, memory block or a system binding
    Array,
};

// The kind's code, as diagnostics print it.
int kindCode(Kind k);

#if defined(__SANITIZE_THREAD__)
// framework/HandOver.h
void handOverQueuedCopy() noexcept;
#endif

class Variant {
public:
    Variant() = default;
#if defined(__SANITIZE_THREAD__)
    // Qt copies a queued signal's arguments into the call it posts: the copy
    // is handed over to the thread that delivers it.
    Variant(const Variant& other) : m_v(other.m_v) { handOverQueuedCopy(); }
    Variant(Variant&&) = default;
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&&) = default;
#endif
    Variant(std::nullptr_t) {}
    Variant(const QString& s) : m_v(s) {}
    Variant(const char* s) : m_v(QString::fromUtf8(s)) {}
    Variant(int32_t v) : m_v(v) {}
    Variant(uint32_t v) : m_v(v) {}
    Variant(int64_t v) : m_v(v) {}
    Variant(uint64_t v) : m_v(v) {}
    Variant(long long v) : m_v(int64_t(v)) {}
    Variant(unsigned long long v) : m_v(uint64_t(v)) {}
    Variant(float v) : m_v(v) {}
    Variant(double v) : m_v(v) {}
    Variant(bool v) : m_v(v) {}
    Variant(fw::Color c) : m_v(c) {}
    Variant(const fw::Date& d) : m_v(d) {}
    Variant(fw::Pointer p) : m_v(p) {}
    Variant(std::shared_ptr<fw::Array> a);
    template <class T, class = std::enable_if_t<std::is_base_of_v<fw::Object, T> && !std::is_base_of_v<fw::Array, T>>>
    Variant(std::shared_ptr<T> o) {
        if (o)
            m_v = std::static_pointer_cast<fw::Object>(std::move(o));
    }

    Kind kind() const { return Kind(m_v.index()); }
    bool isNil() const { return kind() == Kind::Nil; }
    bool isNumber() const;
    bool isText() const { return kind() == Kind::Text; }

    // Object access: nullptr when the variant holds no object of that class.
    template <class T>
    std::shared_ptr<T> object() const {
        if (auto p = std::get_if<std::shared_ptr<fw::Object>>(&m_v))
            return std::dynamic_pointer_cast<T>(*p);
        return nullptr;
    }
    std::shared_ptr<fw::Object> objectRef() const;
    std::shared_ptr<fw::Array> array() const;
    std::shared_ptr<fw::Dictionary> dictionary() const;
    std::shared_ptr<fw::FileHandle> fileHandle() const;

    // Exact accessors; std::bad_variant_access when the kind differs.
    template <class T>
    const T& get() const { return std::get<T>(m_v); }
    template <class T>
    const T* getIf() const { return std::get_if<T>(&m_v); }

    // The framework's conversions; IllegalCastException where none exists.
    QString toText() const;
    int64_t toInt64() const;
    double toDouble() const;
    bool toBool() const;

    bool operator==(const Variant& o) const; // same kind and equal value (objects: same object)

private:
    std::variant<std::monostate, QString, int32_t, uint32_t, int64_t, uint64_t, float, double, bool, fw::Color,
                 fw::Date, fw::Pointer, std::shared_ptr<fw::Object>, std::shared_ptr<fw::Array>>
        m_v;
};

// An array of the framework: every element has the array's element kind.
class Array : public Object {
public:
    enum class ElementKind { Variant, Text, Int32, Int64, Single, Double, Boolean, Color, Date, Pointer, Object, Dictionary };

    explicit Array(ElementKind kind = ElementKind::Variant, std::vector<Variant> items = {})
        : m_kind(kind), m_items(std::move(items)) {}
    static std::shared_ptr<Array> make(ElementKind kind = ElementKind::Variant, std::vector<Variant> items = {}) {
        return std::make_shared<Array>(kind, std::move(items));
    }
    static std::shared_ptr<Array> ofTexts(const QStringList& texts);

    ElementKind elementKind() const { return m_kind; }
    qsizetype size() const { return qsizetype(m_items.size()); }
    const Variant& at(qsizetype i) const;
    void append(Variant v) { m_items.push_back(std::move(v)); }
    const std::vector<Variant>& items() const { return m_items; }
    std::vector<Variant>& items() { return m_items; }
    QStringList texts() const; // every element as text

private:
    ElementKind m_kind;
    std::vector<Variant> m_items;
};

int elementKindCode(Array::ElementKind k);

} // namespace fw
