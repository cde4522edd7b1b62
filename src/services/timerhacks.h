#pragma once
// Calls a delegate once, some milliseconds later, on the main thread, and
// survives a delegate that can no longer be called: a delegate whose target
// is gone raises fw::NilObjectException, which is logged and swallowed.
#include <QObject>
#include <functional>

namespace timerhacks {

using safeDelegate = std::function<void()>;

// Schedules one call and returns at once. Each call has its own one-shot
// timer; scheduling the same delegate twice calls it twice. May be called
// from any thread: the timer is always made on the main thread.
void safeCallLater(int periodMilliseconds, safeDelegate delegate);

// A delegate of a method of an object: once the object is destroyed,
// calling it raises fw::NilObjectException instead of reaching the object.
safeDelegate bind(QObject* target, std::function<void()> call);

// Calls scheduled and not yet fired.
int pendingCalls();

} // namespace timerhacks
