#pragma once
// The object runtime of the macOS stand-in: reference-counted objects whose
// classes and selectors are known by name, autorelease pools, and the
// platform's exceptions. Messages are ordinary C++ calls on the classes of
// this folder; the class table answers the by-name questions (class lookup,
// isKindOfClass, respondsToSelector, alloc) that the system asks.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace macos {

class Object;
class Class;
using id = Object*;

// --- Selectors ------------------------------------------------------------
struct Selector {
    QByteArray name;
};
using SEL = const Selector*;

SEL sel_registerName(const char* name);
SEL NSSelectorFromString(const QString& name); // nullptr for empty text
QString NSStringFromSelector(SEL sel);

// --- Exceptions -----------------------------------------------------------
// An Objective-C exception: thrown by platform methods, caught by the bridge's guard.
class NSException : public std::exception {
public:
    NSException(QString name, QString reason);
    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.constData(); }

    [[noreturn]] static void raise(const QString& name, const QString& reason);

private:
    QString m_name;
    QString m_reason;
    QByteArray m_what;
};

extern const QString NSInvalidArgumentException;
extern const QString NSRangeException;
extern const QString NSInternalInconsistencyException;
extern const QString NSGenericException;

// --- Classes --------------------------------------------------------------
class Class {
public:
    using Allocator = std::function<id()>;

    const QString& name() const { return m_name; }
    const Class* superclass() const { return m_super; }
    bool isSubclassOf(const Class* other) const; // itself included
    bool instancesRespondToSelector(SEL sel) const;
    // A new uninitialised instance owned by the caller; nullptr when the class
    // cannot be instantiated.
    id alloc() const;

    // Defines (once) and registers a class by name.
    static Class* define(const QString& name, const Class* super, std::initializer_list<const char*> selectors,
                         Allocator allocator);
    void addSelector(const char* name);

private:
    Class() = default;
    friend Class* objc_allocateClassPair(const Class*, const QString&);
    QString m_name;
    const Class* m_super = nullptr;
    std::vector<SEL> m_selectors;
    Allocator m_allocator;
};

const Class* NSClassFromString(const QString& name); // nullptr when unknown
QString NSStringFromClass(const Class* cls);
// Run-time creation of a class (delegate classes): nullptr when the name is taken.
Class* objc_allocateClassPair(const Class* super, const QString& name);

// --- Objects --------------------------------------------------------------
class Object {
public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static const Class* classObject();
    virtual const Class* cls() const;

    id retain();
    void release();
    // n references at once, for a maker that hands them out without
    // counting each; releaseMany gives back n and frees the object when
    // they were the last.
    void retainMany(int64_t n) { m_refs.fetch_add(n, std::memory_order_relaxed); }
    void releaseMany(int64_t n);
    id autorelease();
    uint64_t retainCount() const { return uint64_t(m_refs.load(std::memory_order_relaxed)); }

    QString className() const;
    virtual QString description() const;
    bool isKindOfClass(const Class* c) const;
    bool isMemberOfClass(const Class* c) const;
    bool respondsToSelector(SEL sel) const;
    virtual bool isEqual(const Object* other) const { return other == this; }
    virtual size_t hash() const { return size_t(reinterpret_cast<uintptr_t>(this)); }
    // +1 copies; NSInvalidArgumentException where the class has none.
    virtual id copy() const;
    virtual id mutableCopy() const;

    // Number of live objects of the runtime (tests check for leaks of their own).
    static int64_t liveObjects();

protected:
    virtual ~Object();
    [[noreturn]] void unrecognizedSelector(const char* selector) const;

private:
    std::atomic<int64_t> m_refs{1};
};

// Wraps retain/release of a pointer for the runtime's own code.
// The autorelease pool of the calling thread; pools nest.
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
    void drain(); // releases what was autoreleased into this pool so far
private:
    size_t m_depth;
};
// Releases what the thread's outermost implicit pool holds (the event loop calls it).
void drainThreadPool();

// The message target of a given class: nullptr for nil (messages to nil do
// nothing), the object itself when it is of that class, otherwise the
// "unrecognized selector" exception, as sending the message would raise.
template <class T>
T* messageTarget(id obj, const char* selector) {
    if (!obj)
        return nullptr;
    if (auto t = dynamic_cast<T*>(obj))
        return t;
    NSException::raise(NSInvalidArgumentException, QStringLiteral("-[%1 %2]: unrecognized selector sent to instance")
                                                       .arg(obj->className(), QString::fromLatin1(selector)));
}

// A retained reference for the platform's own containers.
class Strong {
public:
    Strong() = default;
    explicit Strong(id o) : m_obj(o ? o->retain() : nullptr) {}
    static Strong adopt(id o) { Strong s; s.m_obj = o; return s; }
    Strong(const Strong& o) : Strong(o.m_obj) {}
    Strong(Strong&& o) noexcept : m_obj(o.m_obj) { o.m_obj = nullptr; }
    Strong& operator=(Strong o) noexcept { std::swap(m_obj, o.m_obj); return *this; }
    ~Strong() { if (m_obj) m_obj->release(); }
    id get() const { return m_obj; }
    id operator->() const { return m_obj; }
    explicit operator bool() const { return m_obj != nullptr; }
    id take() { id o = m_obj; m_obj = nullptr; return o; }
private:
    id m_obj = nullptr;
};

} // namespace macos

namespace macos {
// The allocator of a class: classes without a public default constructor
// cannot be made by name.
template <class T>
id allocInstance() {
    if constexpr (requires { new T(); })
        return new T();
    else
        return nullptr;
}
} // namespace macos

// Declares the by-name class of a platform class.
#define MACOS_CLASS(Name)                                   \
public:                                                     \
    static const ::macos::Class* classObject();             \
    const ::macos::Class* cls() const override { return classObject(); }

// Defines it: its name, superclass and the selectors its instances answer.
#define MACOS_DEFINE_CLASS(Name, Super, ...)                                                       \
    const ::macos::Class* Name::classObject() {                                                   \
        static const ::macos::Class* c = ::macos::Class::define(                                  \
            QStringLiteral(#Name), Super::classObject(), {__VA_ARGS__}, &::macos::allocInstance<Name>);     \
        return c;                                                                                  \
    }
