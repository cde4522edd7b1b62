// The delayed text field, the cached-image canvas and the warning capsule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "controls/SmallControls.h"
#include "support/Screenshots.h"

TEST(delayedTextField, FiresOnceAPeriodAfterTheLastChange) {
    delayedTextField field;
    field.Period = 300;
    QSignalSpy changes(&field, &delayedTextField::TextChange);
    QElapsedTimer clock;
    clock.start();
    // The period counts from the last change itself, read when it is made: a
    // busy machine may stretch the waits between changes.
    qint64 last = 0;
    for (const char* text : {"p", "ps", "psd", "psd,", "psd,t"}) {
        field.setText(text);
        last = clock.elapsed();
        QTest::qWait(60);
    }
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(changes.wait(2000));
    EXPECT_GE(clock.elapsed() - last, 300 - 20);
    QTest::qWait(400);
    EXPECT_EQ(changes.count(), 1);

    delayedTextField untouched;
    QSignalSpy none(&untouched, &delayedTextField::TextChange);
    QTest::qWait(1100);
    EXPECT_EQ(none.count(), 0);
}

TEST(cacheCanvas, AnImageReplacesThePaintEventUntilCleared) {
    cacheCanvas canvas;
    canvas.resize(120, 60);
    int paints = 0;
    QObject::connect(&canvas, &cacheCanvas::Paint, [&](QPainter& g, const QRegion&) {
        ++paints;
        g.fillRect(0, 0, 120, 60, Qt::green);
    });
    QImage snapshot(60, 30, QImage::Format_ARGB32_Premultiplied);
    snapshot.fill(Qt::red);
    canvas.setCGImageCache(snapshot);
    canvas.setCGImageCache(canvas.CGImageCache()); // the same image again stays
    const QImage shown = canvas.grab().toImage();
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::red)); // scaled over the whole canvas
    canvas.setCGImageCache(QImage());
    canvas.grab();
    EXPECT_EQ(paints, 1);
}

TEST(warningMessage, OneLineWhenLowWrappedWhenTall) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* low = new warningMessage;
    low->setFixedSize(202, 22);
    low->setMessage("SDK not supported: this application was built with an SDK the store refuses");
    auto* tall = new warningMessage;
    tall->setFixedSize(202, 2 * (QFontMetrics(tall->font()).height() + 4) + 6);
    tall->setMessage(low->message());
    layout->addWidget(low);
    layout->addWidget(tall);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(low->isOneLine());
    EXPECT_FALSE(tall->isOneLine());
    window.grab().save(testsupport::screenshotPath("warningMessage_oneAndWrapped"));
    EXPECT_TRUE(low->icon.has_value()); // the stop icon, made at the first paint
}
