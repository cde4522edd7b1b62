// User notifications on a private session bus that the test starts, with a
// notification service of its own on another connection (in its own thread,
// as a real service is another process).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QThread>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <mutex>

#include "nativeui/NSUserNotificationCenter.h"

namespace NC = NSUserNotificationCenter;

namespace {

struct Notified {
    QString app, summary, body;
    QStringList actions;
};

// The fake service: records what it is asked and answers with ids from 100.
class FakeService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::mutex lock;
    std::vector<Notified> notified;
    std::vector<uint> closed;
    uint next = 100;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        std::lock_guard<std::mutex> g(lock);
        notified.push_back({app, summary, body, actions});
        return next++;
    }
    void CloseNotification(uint id) {
        std::lock_guard<std::mutex> g(lock);
        closed.push_back(id);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

QString g_address;
QProcess* g_daemon = nullptr;
QThread* g_thread = nullptr;
FakeService* g_service = nullptr;

// Sends a signal of the service's interface from a connection of its own name.
void emitFrom(const QString& connectionName, const QString& member, const QList<QVariant>& args) {
    QDBusConnection c = QDBusConnection::connectToBus(g_address, connectionName);
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"), member);
    signal.setArguments(args);
    c.send(signal);
    c.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

class Notifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_daemon = new QProcess();
        g_daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(g_daemon->waitForStarted(5000));
        ASSERT_TRUE(g_daemon->waitForReadyRead(5000));
        g_address = QString::fromUtf8(g_daemon->readLine()).trimmed();
        ASSERT_FALSE(g_address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_address.toUtf8());

        g_thread = new QThread();
        g_thread->start();
        g_service = new FakeService();
        g_service->moveToThread(g_thread);
        bool registered = false;
        QMetaObject::invokeMethod(
            g_service,
            [&] {
                QDBusConnection c = QDBusConnection::connectToBus(g_address, QStringLiteral("service"));
                c.registerObject(QStringLiteral("/org/freedesktop/Notifications"), g_service, QDBusConnection::ExportAllSlots);
                registered = c.registerService(QStringLiteral("org.freedesktop.Notifications"));
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(registered);
    }
    static void TearDownTestSuite() {
        QMetaObject::invokeMethod(g_service, [] { QDBusConnection::disconnectFromBus(QStringLiteral("service")); },
                                  Qt::BlockingQueuedConnection);
        g_thread->quit();
        g_thread->wait();
        delete g_service;
        delete g_thread;
        g_daemon->kill();
        g_daemon->waitForFinished(5000);
        delete g_daemon;
    }
    void TearDown() override {
        NC::shouldPresentNatification = nullptr;
        NC::didActivateNotification = nullptr;
    }
};

TEST_F(Notifications, DeliveredShownAndActivatedByTheServiceOnly) {
    ASSERT_TRUE(NC::available());
    QStringList activated;
    NC::didActivateNotification = [&](const NC::NSUserNotification& n) {
        activated << n.identifier();
        return true;
    };
    NC::NSUserNotification n;
    n.setTitle(QStringLiteral("What's New"));
    n.setSubtitle(QStringLiteral("Version 2"));
    n.setInformativeText(QStringLiteral("Click to view what's new"));
    n.setIdentifier(QStringLiteral("whatsNew"));
    NC::deliverNotification(n);
    ASSERT_TRUE(n.presented());
    EXPECT_EQ(n.deliveredId(), 100u);
    {
        std::lock_guard<std::mutex> g(g_service->lock);
        ASSERT_EQ(g_service->notified.size(), 1u);
        EXPECT_EQ(g_service->notified[0].summary, QStringLiteral("What's New"));
        EXPECT_EQ(g_service->notified[0].body, QStringLiteral("Version 2\nClick to view what's new"));
        EXPECT_EQ(g_service->notified[0].actions.first(), QStringLiteral("default"));
    }

    // A foreign sender, an unknown id and a wrong signature do nothing.
    emitFrom(QStringLiteral("intruder"), QStringLiteral("ActionInvoked"), {uint(100), QStringLiteral("default")});
    emitFrom(QStringLiteral("service2"), QStringLiteral("ActionInvoked"), {QStringLiteral("100"), QStringLiteral("default")});
    QMetaObject::invokeMethod(
        g_service,
        [] {
            QDBusConnection c(QStringLiteral("service"));
            auto send = [&](const QList<QVariant>& args) {
                QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                            QStringLiteral("org.freedesktop.Notifications"),
                                                            QStringLiteral("ActionInvoked"));
                s.setArguments(args);
                c.send(s);
            };
            send({uint(999), QStringLiteral("default")});   // not ours
            send({uint(100)});                              // too short
            send({uint(100), 7});                           // wrong kind
            send({uint(100), QStringLiteral("default")});   // the real one
        },
        Qt::BlockingQueuedConnection);
    QTRY_COMPARE(activated.size(), 1);
    QTest::qWait(100);
    EXPECT_EQ(activated, QStringList{QStringLiteral("whatsNew")});

    // Removal closes what this process delivered.
    NC::removeAllDeliveredNotifications();
    EXPECT_EQ(NC::deliveredCount(), 0);
    std::lock_guard<std::mutex> g(g_service->lock);
    EXPECT_EQ(g_service->closed, std::vector<uint>{100u});
}

TEST_F(Notifications, APresentationRefusedIsNotShown) {
    NC::shouldPresentNatification = [](const NC::NSUserNotification&) { return false; };
    NC::NSUserNotification n;
    n.setTitle(QStringLiteral("Kept back"));
    size_t before;
    {
        std::lock_guard<std::mutex> g(g_service->lock);
        before = g_service->notified.size();
    }
    NC::deliverNotification(n);
    EXPECT_FALSE(n.presented());
    std::lock_guard<std::mutex> g(g_service->lock);
    EXPECT_EQ(g_service->notified.size(), before);
}

} // namespace

#include "NotificationsTest.moc"
