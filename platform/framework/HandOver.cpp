#include "framework/HandOver.h"

#include <QtGlobal>

#if defined(__SANITIZE_THREAD__)
#include <QObject>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>

// Qt's hooks for signal spies, as its private headers declare them: called
// on the emitting thread at each emit, before any receiver is called or any
// queued call is posted.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

namespace {

// The one address every hand-over through an event queue goes by: Qt does
// not say which queue a queued signal's calls go to.
char eventQueues;

// Emits under way on this thread (a slot may emit again).
thread_local int emitsUnderWay = 0;

void emitting(QObject*, int, void**) {
    ++emitsUnderWay;
    fw::handOver(&eventQueues);
}

// Called on the emitting thread once the emit is done: what the slots it
// called directly did is handed over too.
void emitted(QObject*, int) {
    if (emitsUnderWay > 0)
        --emitsUnderWay;
    fw::handOver(&eventQueues);
}

// Called before each event is delivered, on the receiving thread. It reads
// nothing of the event, which Qt wrote.
bool delivering(void**) {
    fw::takeOver(&eventQueues);
    return false;  // the event is delivered as usual
}

// A call that the posting thread waits for: once it has run, the receiving
// thread hands back what it did, which Qt's wake of the poster doesn't show.
class CallThenHandBack final : public QtPrivate::QSlotObjectBase {
public:
    explicit CallThenHandBack(QtPrivate::QSlotObjectBase* call) : QSlotObjectBase(&impl), m_call(call) {}

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** arguments, bool* result) {
        auto* me = static_cast<CallThenHandBack*>(self);
        switch (which) {
        case Destroy:
            // Perhaps on the posting thread, inside Qt's call, after the wait.
            fw::takeOver(&eventQueues);
            me->m_call->destroyIfLastRef();
            delete me;
            break;
        case Call:
            me->m_call->call(receiver, arguments);
            fw::handOver(&eventQueues);
            break;
        default:
            if (result)
                *result = false;
        }
    }

    QtPrivate::QSlotObjectBase* m_call;
};

}  // namespace

// Qt starts a process with a clone that shares this process's memory while
// the starting thread waits for the child's exec (vfork's way).
// ThreadSanitizer's clone takes it for a fork and, the memory being shared,
// marks the starting thread itself as a forked child's: from then on it
// ignores that thread's locks and joins, and it ends the program at its next
// thread start. Such a child runs nothing of ours and touches nothing the
// starter uses before it execs: it goes straight to the C library. Every other
// clone goes to ThreadSanitizer's.
extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    std::va_list more;
    va_start(more, argument);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto library = reinterpret_cast<Clone>(::dlsym(::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD), "clone"));
    static const auto checked = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    const bool sharedUntilExec = (flags & CLONE_VM) && (flags & CLONE_VFORK);
    return (sharedUntilExec ? library : checked)(function, stack, flags, argument, parentTid, tls, childTid);
}

// Every QMetaObject::invokeMethod with a function or functor comes here, from
// the inline templates compiled into the program, on the posting thread: it
// announces the hand-over and calls Qt's own; a blocking call also takes
// back what the receiving thread did.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret) {
    using Impl = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const auto qts = reinterpret_cast<Impl>(
        ::dlsym(RTLD_NEXT, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    if (type != Qt::BlockingQueuedConnection) {
        fw::handOver(&eventQueues);
        return qts(object, slot, type, ret);
    }
    auto* call = new CallThenHandBack(slot);
    fw::handOver(&eventQueues);
    const bool called = qts(object, call, type, ret);
    fw::takeOver(&eventQueues);
    return called;
}
#endif

namespace fw {

#if defined(__SANITIZE_THREAD__)
void handOverQueuedCopy() noexcept {
    if (emitsUnderWay > 0)
        handOver(&eventQueues);
}
#endif

void watchQtHandOvers() {
#if defined(__SANITIZE_THREAD__)
    static QSignalSpyCallbackSet callbacks{&emitting, nullptr, &emitted, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, &delivering);
#endif
}

}  // namespace fw
