// User notifications on a private session bus with a notification service
// of the test's own.
#include <QTest>
#include <gtest/gtest.h>

#include "nativeui/NSUserNotificationCenter.h"
#include "support/FakeNotificationService.h"

namespace NC = NSUserNotificationCenter;

namespace {

// Borrowed, not owned: it points at the service that forThisProgram() returns by reference, and
// all tests of the suite share it.
testsupport::FakeNotificationService* g_service = nullptr;

class Notifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_service = &testsupport::FakeNotificationService::forThisProgram(); }
    // A failed assertion in SetUp keeps the test body from running, so no test talks to a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE(g_service->ok()); }
    // The hooks are shared by the whole program, and a test may install a lambda that refers to
    // its own local variables. Left in place, it could be called after those variables are gone.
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
    // The service is the suite's: what earlier tests delivered stays listed.
    const size_t before = g_service->notified().size();
    NC::deliverNotification(n);
    ASSERT_TRUE(n.presented());
    // The id links the notification to the service's signals: activation and closing below are
    // matched by it.
    const uint id = n.deliveredId();
    const std::vector<testsupport::NotifyCall> calls = g_service->notified();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().summary, QStringLiteral("What's New"));
    // Subtitle and informative text share the one body, joined by a line break.
    EXPECT_EQ(calls.back().body, QStringLiteral("Version 2\nClick to view what's new"));
    EXPECT_EQ(calls.back().actions.first(), QStringLiteral("default"));

    // A foreign sender, an unknown id and signals of the wrong shape do nothing.
    g_service->emitFromStranger(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {uint(999), QStringLiteral("default")});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {id});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {id, 7});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {QString::number(id), QStringLiteral("default")});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    QTRY_COMPARE(activated.size(), 1);
    // The valid signal was sent last. This extra wait gives a late reaction to one of the bad
    // signals, above all the one from the other sender, time to show up as a second entry.
    QTest::qWait(100);
    EXPECT_EQ(activated, QStringList{QStringLiteral("whatsNew")});

    // Removal closes what this process delivered.
    std::vector<uint> closed = g_service->closed();
    closed.push_back(id);
    NC::removeAllDeliveredNotifications();
    EXPECT_EQ(NC::deliveredCount(), 0);
    EXPECT_EQ(g_service->closed(), closed);
}

// The hook is asked before anything goes out: on false the service receives no call at all, and
// the notification stays unpresented.
TEST_F(Notifications, APresentationRefusedIsNotShown) {
    NC::shouldPresentNatification = [](const NC::NSUserNotification&) { return false; };
    NC::NSUserNotification n;
    n.setTitle(QStringLiteral("Kept back"));
    const size_t before = g_service->notified().size();
    NC::deliverNotification(n);
    EXPECT_FALSE(n.presented());
    EXPECT_EQ(g_service->notified().size(), before);
}

TEST_F(Notifications, AClosedNotificationIsForgotten) {
    NC::NSUserNotification n;
    n.setTitle(QStringLiteral("Closed by the user"));
    NC::deliverNotification(n);
    ASSERT_TRUE(n.presented());
    // Notifications of other tests may still be open, so the count is compared with its value just
    // before the signal.
    const int open = NC::deliveredCount();
    // The signal carries the id and a reason code. It arrives through the event loop, hence the
    // polling check after it.
    g_service->emitFromService(QStringLiteral("NotificationClosed"), {n.deliveredId(), uint(2)});
    QTRY_COMPARE(NC::deliveredCount(), open - 1);
}

} // namespace
