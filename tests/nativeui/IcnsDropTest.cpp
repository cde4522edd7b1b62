// ICNS files dropped on an editable image well, as the window system
// delivers a drop of a file: only the element the well shows is decoded,
// and a damaged element is named in the log when it is finally used, with
// the next best element drawn in its place.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "framework/SystemLog.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "support/DragDrop.h"
#include "support/IconFixtures.h"
#include "support/Screenshots.h"

using namespace testsupport;

namespace {

const QString kDamaged = QStringLiteral("could not decode the ICNS element");

class IcnsDrop : public ::testing::Test {
protected:
    void SetUp() override {
        m_well.resize(64, 64);
        m_well.setEditable(true);
        m_well.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_well));
    }
    QString file(const char* name, const QByteArray& data) {
        const QString path = m_dir.filePath(QLatin1String(name));
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }
    QColor centre(const char* shotName) {
        const QImage shown = m_well.grab().toImage();
        shown.save(screenshotPath(QLatin1String(shotName)));
        return shown.pixelColor(32, 32);
    }

    QTemporaryDir m_dir;
    ImageWell m_well;
};

} // namespace

TEST_F(IcnsDrop, AThousandElementsDecodeOnlyTheOneShown) {
    const QColor colour(200, 60, 30);
    const QString path = file("thousand.icns", icnsOfOneGoodAmongDamaged(colour, 1000));
    fw::setSystemLogEcho(false);
    fw::SystemLogCapture log;
    const DragOutcome outcome = dragFilesOnto(&m_well, {path});
    EXPECT_TRUE(outcome.dropped);
    EXPECT_EQ(centre("icns_drop_thousand"), colour);
    fw::setSystemLogEcho(true);
    // The damaged elements past the first are never decoded, so none is named.
    EXPECT_FALSE(log.contains(kDamaged)) << log.lines().join('\n').left(400).toStdString();
}

TEST_F(IcnsDrop, ADamagedElementGivesWayWhenItIsDrawn) {
    const QColor blue(30, 60, 220);
    // The largest and the one that fits the well are damaged.
    const QString path = file("damaged.icns", icnsWithElements(icnsElement("ic10", truncatedPng(1024)) +
                                                               icnsElement("ic09", pngOfColour(512, blue)) +
                                                               icnsElement("ic12", truncatedPng(64))));
    fw::setSystemLogEcho(false);
    fw::SystemLogCapture log;
    EXPECT_TRUE(dragFilesOnto(&m_well, {path}).dropped);
    // The drop tried the largest element; the one the well draws waits for the paint.
    EXPECT_TRUE(log.contains(kDamaged + QStringLiteral(" \"ic10\"")));
    EXPECT_FALSE(log.contains(QStringLiteral("\"ic12\"")));
    EXPECT_EQ(centre("icns_drop_damaged"), blue);
    EXPECT_TRUE(log.contains(kDamaged + QStringLiteral(" \"ic12\"")));
    ASSERT_TRUE(Dotwell::picture(&m_well));
    EXPECT_EQ(Dotwell::availableSizes(*Dotwell::picture(&m_well)), std::vector<QSize>{QSize(512, 512)});

    // Every element damaged: the drop is refused and the well keeps its picture.
    const QString none = file("none.icns", icnsWithElements(icnsElement("ic10", truncatedPng(1024)) +
                                                            icnsElement("ic12", truncatedPng(64))));
    log.clear();
    EXPECT_FALSE(dragFilesOnto(&m_well, {none}).dropped);
    EXPECT_TRUE(log.contains(kDamaged + QStringLiteral(" \"ic10\"")));
    EXPECT_TRUE(log.contains(kDamaged + QStringLiteral(" \"ic12\"")));
    fw::setSystemLogEcho(true);
    EXPECT_EQ(centre("icns_drop_refused"), blue);
}
