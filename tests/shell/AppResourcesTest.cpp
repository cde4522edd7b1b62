// The build's date and the two pictures of the program's resources.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "shell/AppResources.h"

namespace {

// A bundle of this test's own, so a picture can be missing and then appear;
// set before anything asks for the main bundle.
QTemporaryDir& bundleDir() {
    static QTemporaryDir dir;
    return dir;
}
const bool kBundleSet = [] {
    QDir().mkpath(bundleDir().filePath(QStringLiteral("Own.app/Contents/Resources")));
    qputenv("CRATELOOM_MAIN_BUNDLE", bundleDir().filePath(QStringLiteral("Own.app")).toUtf8());
    return true;
}();

QString built(const char* name) {
    return QDir(QStringLiteral(CRATELOOM_TEST_BUNDLE "/Contents/Resources")).filePath(QString::fromLatin1(name));
}
QString own(const char* name) {
    return bundleDir().filePath(QStringLiteral("Own.app/Contents/Resources/") + QString::fromLatin1(name));
}

TEST(BuildDateTest, IsTheBuildsMomentAndANewDateEachCall) {
    fw::Date first = BuildDate();
    const fw::Date second = BuildDate();
    EXPECT_EQ(first, second);
    // Recorded when the build was set up: after this code was written, not after now.
    EXPECT_GT(first.secondsSince1970(), double(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch()));
    EXPECT_LE(first.secondsSince1970(), double(QDateTime::currentSecsSinceEpoch()));
    EXPECT_EQ(first.gmtOffset(), fw::Date::localOffsetHours());
    first.setTotalSeconds(0);
    first.setGMTOffset(5);
    EXPECT_EQ(BuildDate(), second);
}

TEST(ResourcePictures, TheBuildShipsBothPictures) {
    const QImage row(built("highlightedRow@2x.png"));
    ASSERT_FALSE(row.isNull());
    EXPECT_EQ(row.height() % 2, 0); // double density
    EXPECT_EQ(qAlpha(row.pixel(row.width() / 2, row.height() / 2)), 255);
    const QImage icon(built("popupMenuIcon.png"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);                // a clear ground
    EXPECT_GT(qAlpha(icon.pixel(8, 3)), 0);                // the upper chevron's tip
    EXPECT_GT(qAlpha(icon.pixel(8, 13)), 0);               // the lower chevron's tip
}

TEST(ResourcePictures, AnOpenedPictureIsHeldAFailedOpenIsTriedAgain) {
    // Whatever an earlier test (or run) of this program opened is forgotten.
    forgetApplicationResources();
    struct Case {
        const char* name;
        QImage (*picture)();
    };
    for (const Case& c : {Case{"highlightedRow@2x.png", &highlightedRow2x}, Case{"popupMenuIcon.png", &popupMenuIcon}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.picture().isNull());
        // Not a picture at all: still nothing held.
        ASSERT_TRUE(QFile(own(c.name)).open(QIODevice::WriteOnly));
        EXPECT_TRUE(c.picture().isNull());
        QFile::remove(own(c.name));
        ASSERT_TRUE(QFile::copy(built(c.name), own(c.name)));
        const QImage opened = c.picture();
        ASSERT_FALSE(opened.isNull());
        EXPECT_EQ(opened.size(), QImage(built(c.name)).size());
        QFile::remove(own(c.name));
        EXPECT_EQ(c.picture().cacheKey(), opened.cacheKey());
    }
}

} // namespace
