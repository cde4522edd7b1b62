#include "services/twNotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <deque>
#include <exception>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"

namespace twNotificationCenter {

namespace {

using ListenerList = std::vector<std::weak_ptr<twNotificationListener>>;

struct Notification {
    QString name;
    fw::Variant payload;
    fw::Variant poster;
};

// Our threads are preemptive: posters on worker threads and the delivering
// main thread share the queue and the listener table, so one mutex guards
// them. Listeners are always called with the mutex released, so a handler
// may listen, stop listening or post again.
struct State {
    QMutex mutex;
    bool hasSorter = false; // set by the first registration of any listener
    QHash<QString, ListenerList> notificationSorter; // key: the case-folded name
    std::deque<Notification> dispatchQueue;
    bool armed = false;        // a firing is pending or under way
    quint64 removals = 0;      // counts stopListening calls that removed entries
    QPointer<QTimer> dispatchTimer; // touched on the main thread only

    // Taken once more as the program ends: what a poster on a thread that
    // ended just before (its last post in a thread-end cleanup) queued is
    // seen whole by the destruction that follows.
    ~State() { QMutexLocker lock(&mutex); }
};

State& state() {
    static State s;
    return s;
}

// One pass delivers at most this long before it lets the event loop run and
// re-arms, so a worker that posts without pause cannot freeze the windows.
constexpr qint64 kPassBudgetMs = 20;

QString sorterKey(const QString& name) { return name.toCaseFolded(); }

bool refersTo(const std::weak_ptr<twNotificationListener>& entry, const twNotificationListener* listener) {
    const auto alive = entry.lock();
    return alive && alive.get() == listener;
}

void logDeliveryError(const QString& message) {
    fw::systemLog(QStringLiteral("twNotificationCenter.timerFired error while distributing mail: ") + message);
}

void startTimerOnMainThread() {
    State& s = state();
    if (!s.dispatchTimer) {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(1);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [] { timerFired(); });
        s.dispatchTimer = timer;
    }
    s.dispatchTimer->start();
}

void armTimer() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Nothing can deliver without an event loop; let a later post try again.
        QMutexLocker lock(&state().mutex);
        state().armed = false;
        return;
    }
    if (QThread::currentThread() == app->thread())
        startTimerOnMainThread();
    else
        QMetaObject::invokeMethod(app, [] { startTimerOnMainThread(); }, Qt::QueuedConnection);
}

bool stillRegistered(const QString& key, const twNotificationListener* listener) {
    const auto it = state().notificationSorter.constFind(key);
    if (it == state().notificationSorter.constEnd())
        return false;
    for (const auto& entry : *it)
        if (refersTo(entry, listener))
            return true;
    return false;
}

} // namespace

void registerListener(const QString& name, const std::shared_ptr<twNotificationListener>& listener) {
    if (!listener)
        return;
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.hasSorter = true;
    ListenerList& list = s.notificationSorter[sorterKey(name)];
    for (const auto& entry : list)
        if (refersTo(entry, listener.get()))
            return;
    list.push_back(listener);
}

void listen(const std::shared_ptr<twNotificationListener>& listener, const QString& name) {
    registerListener(name, listener);
}

void listen(const std::shared_ptr<twNotificationListener>& listener, const QStringList& names) {
    for (const QString& name : names)
        registerListener(name, listener);
}

void stopListening(const twNotificationListener* listener) {
    if (!listener)
        return;
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.hasSorter)
        return;
    bool removed = false;
    for (ListenerList& list : s.notificationSorter) {
        const auto before = list.size();
        std::erase_if(list, [listener](const auto& entry) { return refersTo(entry, listener); });
        removed = removed || list.size() != before;
    }
    if (removed)
        ++s.removals;
}

void reset() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.hasSorter = false;
    s.notificationSorter.clear();
    s.dispatchQueue.clear();
    // A firing already armed finds the queue empty and disarms.
    ++s.removals;
}

void send(const QString& name, const fw::Variant& payload, const fw::Variant& poster) {
    State& s = state();
    bool mustArm = false;
    {
        QMutexLocker lock(&s.mutex);
        if (!s.hasSorter)
            return;
        s.dispatchQueue.push_back({name, payload, poster});
        if (!s.armed) {
            s.armed = true;
            mustArm = true;
        }
    }
    if (mustArm)
        armTimer();
}

void timerFired() {
    State& s = state();
    QElapsedTimer pass;
    pass.start();
    for (;;) {
        Notification note;
        ListenerList snapshot;
        QString key;
        quint64 removalsAtSnapshot = 0;
        {
            QMutexLocker lock(&s.mutex);
            if (s.dispatchQueue.empty()) {
                s.armed = false;
                return;
            }
            if (pass.elapsed() >= kPassBudgetMs) {
                // Still work queued: stay armed and come back after the
                // event loop has had its turn.
                lock.unlock();
                startTimerOnMainThread();
                return;
            }
            note = std::move(s.dispatchQueue.front());
            s.dispatchQueue.pop_front();
            key = sorterKey(note.name);
            const auto it = s.notificationSorter.constFind(key);
            if (it != s.notificationSorter.constEnd())
                snapshot = *it;
            removalsAtSnapshot = s.removals;
        }
        // The snapshot keeps the listeners behind one that stops listening
        // mid-delivery from missing this notification; one that has been
        // removed in the meantime is no longer called.
        for (const auto& entry : snapshot) {
            const auto listener = entry.lock();
            if (!listener)
                continue;
            {
                QMutexLocker lock(&s.mutex);
                if (s.removals != removalsAtSnapshot && !stillRegistered(key, listener.get()))
                    continue;
            }
            try {
                listener->notificationReceived(note.name, note.payload, note.poster);
            } catch (const fw::RuntimeException& e) {
                logDeliveryError(e.message());
            } catch (const std::exception& e) {
                logDeliveryError(QString::fromUtf8(e.what()));
            } catch (...) {
                logDeliveryError(QStringLiteral("unknown exception"));
            }
        }
    }
}

} // namespace twNotificationCenter
