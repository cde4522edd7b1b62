/*
 * Ties the thread's autorelease pool to Qt's event loop: temporaries from one pass are released
 * just before the loop would sleep.
 */
#include "macos/EventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "macos/Runtime.h"

namespace macos {

void drainAutoreleasePoolsWithEventLoop(QCoreApplication* app) {
    if (!app)
        return;
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(app->thread()))
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, app, [] { drainThreadPool(); });
}

} // namespace macos
