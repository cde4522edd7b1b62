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
    static void SetUpTestSuite() { g_service = &testsupport::FakeNotificationService::forThisProgram(); }
};

TEST_F(NotificationCentreTest, WhatsNewIsDeliveredAndAClickShowsIt) {
    ASSERT_TRUE(g_service->ok());
    bool waiting = true;
    int pagesShown = 0;
    shell::services().whatsNewWaiting = [&] { return waiting; };
    shell::services().whatsNewShowPage = [&] { ++pagesShown; };
    app->useNotificationCentre();
    app->Event_Open();

    // The service is the program's: what an earlier round delivered stays
    // listed, and its ids count on from there (the first is 100).
    const size_t before = g_service->notified().size();
    const size_t closedBefore = g_service->closed().size();
    const uint id = uint(100 + before);
    twNotificationCenter::send(QStringLiteral("whatsNewWindow.statusHasChanged"), {}, {});
    twNotificationCenter::timerFired();
    const std::vector<testsupport::NotifyCall> calls = g_service->notified();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_TRUE(calls.back().summary.contains(QLatin1String("What's New")));

    g_service->emitFromStranger(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    g_service->emitFromService(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    QTRY_COMPARE(pagesShown, 1);
    QTest::qWait(50);
    EXPECT_EQ(pagesShown, 1);

    // No news any more: the delivered notification is taken back.
    waiting = false;
    twNotificationCenter::send(QStringLiteral("whatsNewWindow.statusHasChanged"), {}, {});
    twNotificationCenter::timerFired();
    const std::vector<uint> closed = g_service->closed();
    ASSERT_EQ(closed.size(), closedBefore + 1);
    EXPECT_EQ(closed.back(), id);
    NSUserNotificationCenter::shouldPresentNatification = nullptr;
    NSUserNotificationCenter::didActivateNotification = nullptr;
}

} // namespace
