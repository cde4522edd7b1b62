/*
 * Runs delegates later by one-shot timers on the main thread. A request made there is scheduled
 * directly; one from another thread is first posted to the application object, so the map of
 * pending calls is changed without a lock. The map owns each timer until it fires; the handler
 * then takes the entry out, leaves the timer to the event loop and runs the delegate.
 */
#include "services/timerhacks.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <map>
#include <memory>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"

namespace timerhacks {

namespace {

// The pending calls, by their timer. Touched on the main thread only.
std::map<QTimer*, std::pair<std::unique_ptr<QTimer>, safeDelegate>>& delegateMap() {
    static std::map<QTimer*, std::pair<std::unique_ptr<QTimer>, safeDelegate>> map;
    return map;
}

void handleSafeCallLater(QTimer* timer) {
    auto& map = delegateMap();
    const auto it = map.find(timer);
    if (it == map.end())
        return;
    std::unique_ptr<QTimer> owned = std::move(it->second.first);
    safeDelegate delegate = std::move(it->second.second);
    // The entry goes before the delegate runs, so a delegate may schedule again, and pendingCalls
    // no longer counts the call under way.
    map.erase(it);
    // The timer is inside its own signal: it may only go once control has
    // left it, so the event loop deletes it.
    owned->disconnect();
    owned.release()->deleteLater();
    try {
        if (!delegate)
            throw fw::NilObjectException(QStringLiteral("empty delegate"));
        delegate();
    } catch (const fw::NilObjectException&) {
        fw::systemLog(QStringLiteral("timerhacks.handleSafeCallLater delegate is no longer valid"));
    }
}

void schedule(int period, safeDelegate delegate) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    timer->setSingleShot(true);
    QTimer* key = timer.get();
    QObject::connect(key, &QTimer::timeout, key, [key] { handleSafeCallLater(key); });
    // The key was taken before this move, which leaves the local pointer null; the timeout finds
    // its entry by that key.
    delegateMap().emplace(key, std::make_pair(std::move(timer), std::move(delegate)));
    key->start();
}

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void safeCallLater(int periodMilliseconds, safeDelegate delegate) {
    if (onMainThread()) {
        schedule(periodMilliseconds, std::move(delegate));
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [periodMilliseconds, d = std::move(delegate)]() mutable { schedule(periodMilliseconds, std::move(d)); },
            Qt::QueuedConnection);
        return;
    }
    fw::systemLog(QStringLiteral("timerhacks.safeCallLater there is no application to run the call"));
}

safeDelegate bind(QObject* target, std::function<void()> call) {
    // QPointer turns null when the target is destroyed, and the test is made at each call, not at
    // binding.
    return [guard = QPointer<QObject>(target), call = std::move(call)] {
        if (!guard)
            throw fw::NilObjectException(QStringLiteral("the delegate's object is gone"));
        call();
    };
}

int pendingCalls() { return int(delegateMap().size()); }

} // namespace timerhacks
