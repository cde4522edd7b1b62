#pragma once
// Cocoa drains the main thread's autorelease pool once per pass of the event
// loop; this gives Qt's event loop the same habit.
class QCoreApplication;

namespace macos {
void drainAutoreleasePoolsWithEventLoop(QCoreApplication* app);
}
