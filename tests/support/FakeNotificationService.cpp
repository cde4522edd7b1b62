/*
 * Runs a dbus-daemon of its own and exports a recording notification object on it from a worker
 * thread. Calls from the bus arrive in that thread and are stored under a mutex; the test thread
 * reads copies of the records. Signals go out through sendSignal, over the service's connection or
 * over a second one that does not own the service name. The constructor's order matters: the
 * daemon's address comes first, then the environment variable, then the thread and the
 * registration.
 */
#include "support/FakeNotificationService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <QThread>
#include <QVariantMap>
#include <mutex>

namespace testsupport {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Answers Notify with ids from 100.
class Service : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Guards the fields below: the slots write them in the worker thread while the test thread
    // reads.
    mutable std::mutex lock;
    std::vector<NotifyCall> notified;
    std::vector<uint> closed;
    uint next = 100;

public slots:
    // The unnamed arguments are ignored, so a request to replace a notification gets a fresh id
    // too: the first call answers 100, the second 101.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        std::lock_guard<std::mutex> g(lock);
        notified.push_back({app, summary, body, actions});
        return next++;
    }
    // Only records the id. No signal follows by itself; a test that needs one sends it with
    // emitFromService.
    void CloseNotification(uint id) {
        std::lock_guard<std::mutex> g(lock);
        closed.push_back(id);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

void sendSignal(QDBusConnection c, const QString& member, const QList<QVariant>& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, member);
    signal.setArguments(arguments);
    c.send(signal);
    // A round trip, so that the signal has left before the caller goes on.
    c.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

} // namespace

struct FakeNotificationService::State {
    QProcess daemon;
    QThread thread;
    Service* service = nullptr;
    QString address;
    bool ok = false;
};

FakeNotificationService::FakeNotificationService() : d(std::make_unique<State>()) {
    d->daemon.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // Leaving early keeps ok false and service null, which the destructor checks before it touches
    // the thread.
    if (!d->daemon.waitForStarted(5000) || !d->daemon.waitForReadyRead(5000))
        return;
    d->address = QString::fromUtf8(d->daemon.readLine()).trimmed();
    if (d->address.isEmpty())
        return;
    // Qt reads this variable when the session bus is first connected, so a later change would not
    // move an open connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", d->address.toUtf8());
    d->thread.start();
    d->service = new Service();
    d->service->moveToThread(&d->thread);
    bool registered = false;
    const QString address = d->address;
    Service* service = d->service;
    // Blocks until the lambda has run, which keeps the reference to registered valid and means the
    // name is taken before the constructor returns.
    QMetaObject::invokeMethod(
        d->service,
        [&registered, address, service] {
            QDBusConnection c = QDBusConnection::connectToBus(address, QStringLiteral("fakeNotificationService"));
            // Makes the public slots callable as methods, under the interface named in
            // Q_CLASSINFO.
            c.registerObject(kPath, service, QDBusConnection::ExportAllSlots);
            registered = c.registerService(QStringLiteral("org.freedesktop.Notifications"));
        },
        Qt::BlockingQueuedConnection);
    d->ok = registered;
}

FakeNotificationService::~FakeNotificationService() {
    if (d->service) {
        // The connection is closed in the worker thread first, then the thread ends, and only then
        // is the object deleted, when no call can reach it.
        QMetaObject::invokeMethod(
            d->service, [] { QDBusConnection::disconnectFromBus(QStringLiteral("fakeNotificationService")); },
            Qt::BlockingQueuedConnection);
        d->thread.quit();
        d->thread.wait();
        delete d->service;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fakeNotificationStranger"));
    if (d->daemon.state() != QProcess::NotRunning) {
        d->daemon.kill();
        d->daemon.waitForFinished(5000);
    }
}

bool FakeNotificationService::ok() const { return d->ok; }

FakeNotificationService& FakeNotificationService::forThisProgram() {
    static FakeNotificationService* service = nullptr;
    if (!service) {
        // With repeated rounds, the first call after a teardown finds null, starts a new service
        // and adds another Stop. The extra Stops delete a null pointer, which does nothing.
        service = new FakeNotificationService();
        // Torn down after the last round of tests, not after each suite.
        struct Stop : ::testing::Environment {
            void TearDown() override {
                delete service;
                service = nullptr;
            }
        };
        ::testing::AddGlobalTestEnvironment(new Stop);
    }
    return *service;
}

// Needs ok() to be true, since the lock lives in the service object. The copy stays as it is while
// more calls arrive.
std::vector<NotifyCall> FakeNotificationService::notified() const {
    std::lock_guard<std::mutex> g(d->service->lock);
    return d->service->notified;
}

std::vector<uint> FakeNotificationService::closed() const {
    std::lock_guard<std::mutex> g(d->service->lock);
    return d->service->closed;
}

void FakeNotificationService::emitFromService(const QString& member, const QList<QVariant>& arguments) {
    QMetaObject::invokeMethod(
        d->service,
        [member, arguments] { sendSignal(QDBusConnection(QStringLiteral("fakeNotificationService")), member, arguments); },
        Qt::BlockingQueuedConnection);
}

// The connection is opened at the first call and reused by name later. It never claims the service
// name, so receivers see a different sender.
void FakeNotificationService::emitFromStranger(const QString& member, const QList<QVariant>& arguments) {
    sendSignal(QDBusConnection::connectToBus(d->address, QStringLiteral("fakeNotificationStranger")), member, arguments);
}

} // namespace testsupport

#include "FakeNotificationService.moc"
