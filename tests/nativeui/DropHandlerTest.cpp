// Deferred drops: one batch per pause, in drop order, with the latest target.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "nativeui/dropHandler.h"

namespace {

// The caller owns the result; the tests put it in a unique_ptr.
QMimeData* dragOf(const QList<QUrl>& urls) {
    auto* drag = new QMimeData;
    drag->setUrls(urls);
    return drag;
}

} // namespace

TEST(dropHandler, TwoDropsInOnePauseMakeOneBatchInDropOrderWithTheLaterTarget) {
    dropHandler handler;
    int actions = 0;
    QStringList paths;
    QVariant target;
    QObject::connect(&handler, &dropHandler::action, [&](const QList<fw::FileRef>& files, const QVariant& info) {
        ++actions;
        for (const auto& f : files)
            paths << f->nativePath();
        target = info;
    });
    std::unique_ptr<QMimeData> first(dragOf({QUrl::fromLocalFile("/tmp/a.png"), QUrl("https://example.com/b.png")}));
    std::unique_ptr<QMimeData> second(dragOf({QUrl::fromLocalFile("/tmp/c.icns"), QUrl::fromLocalFile("/tmp/d")}));
    QElapsedTimer clock;
    clock.start();
    // The two drops carry different targets, 1 and 2, so the check below can tell which one
    // survived.
    handler.handleDrop(first.get(), QVariant(1));
    QTest::qWait(100);
    handler.handleDrop(second.get(), QVariant(2));
    EXPECT_TRUE(handler.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return actions > 0; }, 3000));
    // The second drop restarts the pause. Had it kept running from the first, the batch could
    // arrive 100 ms sooner. The 20 ms are slack for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 100 + dropHandler::kHandOverMilliseconds - 20);
    EXPECT_EQ(actions, 1);
    // The web address is no file and is left out.
    EXPECT_EQ(paths, (QStringList{"/tmp/a.png", "/tmp/c.icns", "/tmp/d"}));
    EXPECT_EQ(target, QVariant(2));
    // Handing over the batch empties the handler, so the next drop starts without old files or an
    // old target.
    EXPECT_TRUE(handler.droppedFile().isEmpty());
    EXPECT_FALSE(handler.droppedTarget().isValid());
    EXPECT_FALSE(handler.isActive());
}

TEST(dropHandler, ABatchWithoutFilesRaisesNothing) {
    dropHandler handler;
    int actions = 0;
    QObject::connect(&handler, &dropHandler::action, [&] { ++actions; });
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText("not a file");
    handler.handleDrop(text.get(), QVariant(7));
    // The three drops each lack files in a different way: text without URLs, no data at all, and a
    // URL that is not a local file.
    handler.handleDrop(nullptr, QVariant(8));
    std::unique_ptr<QMimeData> web(dragOf({QUrl("mailto:someone@example.com")}));
    handler.handleDrop(web.get(), QVariant(9));
    // No signal is expected, so there is nothing to wait for; the test outlasts the pause after
    // the last drop by 150 ms instead.
    QTest::qWait(dropHandler::kHandOverMilliseconds + 150);
    EXPECT_EQ(actions, 0);
    // The target is forgotten even though no action was raised.
    EXPECT_FALSE(handler.droppedTarget().isValid());
}

TEST(dropHandler, TenThousandFilesArriveInOneBatch) {
    dropHandler handler;
    qsizetype received = 0;
    QObject::connect(&handler, &dropHandler::action, [&](const QList<fw::FileRef>& files, const QVariant&) {
        // Assigned, not added up: the wait below ends once a signal has brought files, so a first
        // batch holding only part of them would leave a number below 10000.
        received = files.size();
    });
    QList<QUrl> urls;
    for (int i = 0; i < 10000; ++i)
        urls << QUrl::fromLocalFile(QStringLiteral("/tmp/many/%1.png").arg(i));
    std::unique_ptr<QMimeData> drag(dragOf(urls));
    handler.handleDrop(drag.get(), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return received > 0; }, 3000));
    EXPECT_EQ(received, 10000);
}
