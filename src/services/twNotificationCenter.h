#pragma once
// Named notifications between parts of the system that must not know each
// other. Posts come from any thread; a single 1 ms timer on the main thread
// delivers them, oldest first, to the listeners registered under the name
// (names compare without regard to letter case), in order of registration.
#include <QString>
#include <QStringList>
#include <memory>

#include "framework/Variant.h"
#include "services/twNotificationListener.h"

namespace twNotificationCenter {

// Registration and removal happen on the main thread.
void listen(const std::shared_ptr<twNotificationListener>& listener, const QString& name);
void listen(const std::shared_ptr<twNotificationListener>& listener, const QStringList& names);
// Removes every entry of the listener under every name. Listeners call it for
// themselves, also from inside their own notificationReceived.
void stopListening(const twNotificationListener* listener);

// Queues the notification and returns at once; callable from any thread.
// Dropped when no listener has ever registered.
void send(const QString& name, const fw::Variant& payload, const fw::Variant& poster);

// The registration step behind both forms of listen.
void registerListener(const QString& name, const std::shared_ptr<twNotificationListener>& listener);

// The timer's action: delivers the queue on the main thread.
void timerFired();

// Forgets every listener and every queued post: the centre as the program
// starts with it (test fixtures begin with it, as the centre is the process's).
void reset();

} // namespace twNotificationCenter
