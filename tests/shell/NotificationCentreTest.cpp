// The application's what's-new notification reaches the desktop's
// notification service, and a click on it opens the what's-new page.
#include <QTest>

#include "ShellFixture.h"
#include "nativeui/NSUserNotificationCenter.h"
#include "support/FakeNotificationService.h"

namespace {

testsupport::FakeNotificationService* g_service = nullptr;

class NotificationCentreTest : public ShellFixture {
protected:
    static void SetUpTestSuite() { g_service = new testsupport::FakeNotificationService(); }
    static void TearDownTestSuite() {
        delete g_service;
        g_service = nullptr;
    }
};

TEST_F(NotificationCentreTest, WhatsNewIsDeliveredAndAClickShowsIt) {
    ASSERT_TRUE(g_service->ok());
    bool waiting = true;
    int pagesShown = 0;
    shell::services().whatsNewWaiting = [&] { return waiting; };
    shell::services().whatsNewShowPage = [&] { ++pagesShown; };
    app->useNotificationCentre();
    app->Event_Open();

    twNotificationCenter::send(QStringLiteral("whatsNewWindow.statusHasChanged"), {}, {});
    twNotificationCenter::timerFired();
    const std::vector<testsupport::NotifyCall> calls = g_service->notified();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].summary.contains(QLatin1String("What's New")));

    g_service->emitFromStranger(QStringLiteral("ActionInvoked"), {uint(100), QStringLiteral("default")});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {uint(100), QStringLiteral("default")});
    QTRY_COMPARE(pagesShown, 1);
    QTest::qWait(50);
    EXPECT_EQ(pagesShown, 1);

    // No news any more: the delivered notification is taken back.
    waiting = false;
    twNotificationCenter::send(QStringLiteral("whatsNewWindow.statusHasChanged"), {}, {});
    twNotificationCenter::timerFired();
    EXPECT_EQ(g_service->closed(), std::vector<uint>{100u});
    NSUserNotificationCenter::shouldPresentNatification = nullptr;
    NSUserNotificationCenter::didActivateNotification = nullptr;
}

} // namespace
