#include "framework/HandOver.h"

#include <QtGlobal>

#if defined(__SANITIZE_THREAD__)
#include <QObject>
#include <dlfcn.h>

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

void emitting(QObject*, int, void**) { fw::handOver(&eventQueues); }

// Called on the emitting thread once the emit is done: a queued signal's
// arguments are copied into its call after the beginning, so they are
// handed over again here, for every delivery that comes after this.
void emitted(QObject*, int) { fw::handOver(&eventQueues); }

// Called before each event is delivered, on the receiving thread. It reads
// nothing of the event, which Qt wrote.
bool delivering(void**) {
    fw::takeOver(&eventQueues);
    return false;  // the event is delivered as usual
}

}  // namespace

// Every QMetaObject::invokeMethod with a function or functor comes here, from
// the inline templates compiled into the program, on the posting thread: it
// announces the hand-over and calls Qt's own.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret) {
    using Impl = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const auto qts = reinterpret_cast<Impl>(
        ::dlsym(RTLD_NEXT, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    fw::handOver(&eventQueues);
    return qts(object, slot, type, ret);
}
#endif

namespace fw {

void watchQtHandOvers() {
#if defined(__SANITIZE_THREAD__)
    static QSignalSpyCallbackSet callbacks{&emitting, nullptr, &emitted, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, &delivering);
#endif
}

}  // namespace fw
