// With no notification service every operation of the notification centre does nothing.
#include <gtest/gtest.h>

#include "nativeui/NSUserNotificationCenter.h"

TEST(NoNotificationService, EveryCallDoesNothing) {
    EXPECT_FALSE(NSUserNotificationCenter::available());
    NSUserNotificationCenter::NSUserNotification n;
    n.setTitle(QStringLiteral("What's New"));
    n.setIdentifier(QStringLiteral("whatsNew"));
    n.setHasReplyButton(true);
    // The setter is accepted without a service, but the reply button still reads as absent.
    EXPECT_FALSE(n.hasReplyButton());
    EXPECT_TRUE(n.responseString().isEmpty());
    // Delivery returns normally; the caller learns from presented() that nothing was shown, and
    // the delivered count stays 0.
    NSUserNotificationCenter::deliverNotification(n);
    EXPECT_FALSE(n.presented());
    NSUserNotificationCenter::removeAllDeliveredNotifications();
    EXPECT_EQ(NSUserNotificationCenter::deliveredCount(), 0);
}
