// The banner queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <thread>

#include "controls/blackNotification.h"
#include "support/Screenshots.h"

TEST(blackNotification, BannersPostedFromAWorkerShowInOrder) {
    blackNotification::displayTime() = 50;
    std::thread worker([] {
        blackNotification::post("App", "Wrapped Up");
        blackNotification::post("App", "Verified");
    });
    worker.join();
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < 2 && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto* b = blackNotification::current(); b && (seen.isEmpty() || seen.back() != b->subTitle())) {
            if (seen.isEmpty())
                b->grab().save(testsupport::screenshotPath("blackNotification"));
            seen << b->subTitle();
        }
    }
    EXPECT_EQ(seen, (QStringList{"Wrapped Up", "Verified"}));
}
