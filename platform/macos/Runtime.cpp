#include "macos/Runtime.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <memory>
#include <mutex>

namespace macos {

const QString NSInvalidArgumentException = QStringLiteral("NSInvalidArgumentException");
const QString NSRangeException = QStringLiteral("NSRangeException");
const QString NSInternalInconsistencyException = QStringLiteral("NSInternalInconsistencyException");
const QString NSGenericException = QStringLiteral("NSGenericException");

void registerBuiltinClasses(); // Classes.cpp

// --- Selectors ------------------------------------------------------------
namespace {
QMutex& tableMutex() {
    static QMutex m;
    return m;
}
// Never destroyed: selectors and classes live for the process, and the
// tables keep them reachable to the very end (leak checks run at exit).
QHash<QByteArray, Selector*>& selectorTable() {
    static auto* t = new QHash<QByteArray, Selector*>;
    return *t;
}
QHash<QString, Class*>& classTable() {
    static auto* t = new QHash<QString, Class*>;
    return *t;
}
// Live objects are counted by each thread in a counter of its own, which
// only that thread changes: making and freeing an object then takes no
// locked instruction. The count is the sum of the counters and of what
// ended threads left (an object made on one thread and freed on another
// counts up on the one and down on the other).
struct LiveCounters {
    std::mutex mutex;
    std::vector<const std::atomic<int64_t>*> threads;
};
// What ended threads counted, and what threads count while they end
// (objects freed by thread-local destructors after their counter went).
std::atomic<int64_t> g_ended{0};
LiveCounters& liveCounters() {
    static auto* c = new LiveCounters; // used up to the last thread's end
    return *c;
}
struct ThreadCounter {
    std::atomic<int64_t> count{0};
    ThreadCounter();
    ~ThreadCounter();
};
thread_local std::atomic<int64_t>* t_live = nullptr;
ThreadCounter::ThreadCounter() {
    LiveCounters& c = liveCounters();
    const std::lock_guard<std::mutex> lock(c.mutex);
    c.threads.push_back(&count);
}
ThreadCounter::~ThreadCounter() {
    LiveCounters& c = liveCounters();
    const std::lock_guard<std::mutex> lock(c.mutex);
    g_ended.fetch_add(count.load(std::memory_order_relaxed), std::memory_order_relaxed);
    c.threads.erase(std::find(c.threads.begin(), c.threads.end(), &count));
    t_live = &g_ended;
}
Q_NEVER_INLINE std::atomic<int64_t>& firstLiveCounter() {
    thread_local ThreadCounter counter;
    if (!t_live)
        t_live = &counter.count;
    return *t_live;
}
inline void countLive(int64_t change) {
    std::atomic<int64_t>* c = t_live;
    if (Q_UNLIKELY(!c))
        c = &firstLiveCounter();
    if (Q_UNLIKELY(c == &g_ended))
        c->fetch_add(change, std::memory_order_relaxed);
    else
        c->store(c->load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}
} // namespace

SEL sel_registerName(const char* name) {
    if (!name || !*name)
        return nullptr;
    const QByteArray key(name);
    QMutexLocker lock(&tableMutex());
    auto& t = selectorTable();
    auto it = t.constFind(key);
    if (it != t.constEnd())
        return *it;
    auto* s = new Selector{key}; // selectors live for the process, as the runtime's do
    t.insert(key, s);
    return s;
}

SEL NSSelectorFromString(const QString& name) {
    if (name.isEmpty())
        return nullptr;
    return sel_registerName(name.toUtf8().constData());
}

QString NSStringFromSelector(SEL sel) { return sel ? QString::fromUtf8(sel->name) : QString(); }

// --- Exceptions -----------------------------------------------------------
NSException::NSException(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_what((m_name + QStringLiteral(": ") + m_reason).toUtf8()) {}

void NSException::raise(const QString& name, const QString& reason) { throw NSException(name, reason); }

// --- Classes --------------------------------------------------------------
bool Class::isSubclassOf(const Class* other) const {
    for (const Class* c = this; c; c = c->m_super)
        if (c == other)
            return true;
    return false;
}

bool Class::instancesRespondToSelector(SEL sel) const {
    if (!sel)
        return false;
    for (const Class* c = this; c; c = c->m_super)
        if (std::find(c->m_selectors.begin(), c->m_selectors.end(), sel) != c->m_selectors.end())
            return true;
    return false;
}

id Class::alloc() const {
    for (const Class* c = this; c; c = c->m_super)
        if (c->m_allocator)
            return c == this ? c->m_allocator() : nullptr;
    return nullptr;
}

Class* Class::define(const QString& name, const Class* super, std::initializer_list<const char*> selectors,
                     Allocator allocator) {
    auto* c = new Class; // classes live for the process
    c->m_name = name;
    c->m_super = super;
    c->m_allocator = std::move(allocator);
    for (const char* s : selectors)
        c->m_selectors.push_back(sel_registerName(s));
    QMutexLocker lock(&tableMutex());
    classTable().insert(name, c);
    return c;
}

void Class::addSelector(const char* name) {
    SEL s = sel_registerName(name);
    QMutexLocker lock(&tableMutex());
    if (std::find(m_selectors.begin(), m_selectors.end(), s) == m_selectors.end())
        m_selectors.push_back(s);
}

const Class* NSClassFromString(const QString& name) {
    static const bool registered = (registerBuiltinClasses(), true);
    (void)registered;
    if (name.isEmpty())
        return nullptr;
    QMutexLocker lock(&tableMutex());
    return classTable().value(name, nullptr);
}

QString NSStringFromClass(const Class* cls) { return cls ? cls->name() : QString(); }

Class* objc_allocateClassPair(const Class* super, const QString& name) {
    if (NSClassFromString(name))
        return nullptr;
    auto* c = new Class;
    c->m_name = name;
    c->m_super = super;
    QMutexLocker lock(&tableMutex());
    classTable().insert(name, c);
    return c;
}

// --- Objects --------------------------------------------------------------
const Class* Object::classObject() {
    static const Class* c = Class::define(
        QStringLiteral("NSObject"), nullptr,
        {"retain", "release", "autorelease", "retainCount", "className", "description", "isKindOfClass:",
         "isMemberOfClass:", "respondsToSelector:", "isEqual:", "hash", "init", "class"},
        []() -> id { return new Object(); });
    return c;
}

const Class* Object::cls() const { return classObject(); }

Object::Object() { countLive(1); }

Object::~Object() { countLive(-1); }

int64_t Object::liveObjects() {
    LiveCounters& c = liveCounters();
    const std::lock_guard<std::mutex> lock(c.mutex);
    int64_t n = g_ended.load();
    for (const std::atomic<int64_t>* thread : c.threads)
        n += thread->load();
    return n;
}

id Object::retain() {
    m_refs.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void Object::release() {
    // The last reference can't be shared with another thread, so no other
    // thread can count at the same time: it needs no locked decrement.
    if (m_refs.load(std::memory_order_acquire) == 1 || m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void Object::releaseMany(int64_t n) {
    if (n > 0 && m_refs.fetch_sub(n, std::memory_order_acq_rel) == n)
        delete this;
}

QString Object::className() const { return cls()->name(); }

QString Object::description() const {
    return QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16);
}

bool Object::isKindOfClass(const Class* c) const { return c && cls()->isSubclassOf(c); }
bool Object::isMemberOfClass(const Class* c) const { return c && cls() == c; }
bool Object::respondsToSelector(SEL sel) const { return cls()->instancesRespondToSelector(sel); }

void Object::unrecognizedSelector(const char* selector) const {
    NSException::raise(NSInvalidArgumentException, QStringLiteral("-[%1 %2]: unrecognized selector sent to instance")
                                                       .arg(className(), QString::fromLatin1(selector)));
}

id Object::copy() const { unrecognizedSelector("copyWithZone:"); }
id Object::mutableCopy() const { unrecognizedSelector("mutableCopyWithZone:"); }

// --- Autorelease pools ----------------------------------------------------
namespace {
struct ThreadPools {
    std::vector<std::vector<id>> stack{1}; // [0] is the implicit outermost pool
    ~ThreadPools() {
        while (!stack.empty()) {
            drainLevel(stack.size() - 1);
            stack.pop_back();
        }
    }
    void drainLevel(size_t level) {
        // Releasing may autorelease more objects into this level: loop until empty.
        while (!stack[level].empty()) {
            std::vector<id> items;
            items.swap(stack[level]);
            for (id o : items)
                o->release();
        }
    }
};
ThreadPools& pools() {
    thread_local ThreadPools p;
    return p;
}
} // namespace

id Object::autorelease() {
    pools().stack.back().push_back(this);
    return this;
}

AutoreleasePool::AutoreleasePool() {
    auto& p = pools();
    p.stack.emplace_back();
    m_depth = p.stack.size() - 1;
}

AutoreleasePool::~AutoreleasePool() {
    auto& p = pools();
    // Inner pools that were left open are drained with this one.
    while (p.stack.size() > m_depth) {
        p.drainLevel(p.stack.size() - 1);
        p.stack.pop_back();
    }
}

void AutoreleasePool::drain() { pools().drainLevel(m_depth); }

void drainThreadPool() { pools().drainLevel(0); }

} // namespace macos
