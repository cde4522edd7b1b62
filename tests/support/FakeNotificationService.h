#pragma once
// A private session bus for a test (dbus-daemon, started and stopped here)
// with a desktop notification service of its own, on its own connection in
// its own thread as a real service is another process. It records what it
// is asked and sends the service's signals, or a stranger's, on request.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace testsupport {

struct NotifyCall {
    QString app, summary, body;
    QStringList actions;
};

class FakeNotificationService {
public:
    // Starts the bus and sets DBUS_SESSION_BUS_ADDRESS for this process: make
    // it before anything uses the session bus. ok() tells whether it runs.
    FakeNotificationService();
    ~FakeNotificationService();
    bool ok() const;
    // The test program's one service. The session bus the code under test
    // talks to is the process's and outlives a test suite, so the service
    // starts at the first call and stops once the last test has run,
    // repeats included.
    static FakeNotificationService& forThisProgram();

    std::vector<NotifyCall> notified() const;
    std::vector<uint> closed() const;
    // A signal of the service's interface sent by the service itself, or by
    // another peer on the bus.
    void emitFromService(const QString& member, const QList<QVariant>& arguments);
    void emitFromStranger(const QString& member, const QList<QVariant>& arguments);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace testsupport
