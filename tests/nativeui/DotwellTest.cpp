/*
 * Checks what Dotwell makes of picture files: the sizes it reports for good ones, and a null
 * result for files it cannot use. Test files are written into a QTemporaryDir, so they vanish with
 * the test, and their paths reach Dotwell wrapped in a FileHandle. The last test goes through the
 * hooks in the shared NativeServices, which is state that outlives the test.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/NativeServices.h"
#include "nativeui/Dotwell.h"
#include "nativeui/tillerset.h"
#include "support/IconFixtures.h"

using namespace testsupport;

namespace {

// A file that does not open yields an empty list, so a comparison with expected sizes fails
// cleanly instead of dereferencing null.
std::vector<QSize> sizesOf(const QString& path) {
    const auto picture = Dotwell::open(fw::FileHandle::make(path));
    return picture ? Dotwell::availableSizes(*picture) : std::vector<QSize>{};
}

TEST(Dotwell, QtReadsICNSThroughItsPlugin) {
    // The assertion ends this test alone; the ICNS tests below still run, and this message
    // explains why they fail.
    ASSERT_TRUE(Dotwell::canReadICNS())
        << "Qt's ICNS image plug-in (libqicns.so, Debian package qt6-image-formats-plugins) is not installed: run scripts/setup";
}

TEST(Dotwell, SizesInTheOrderOfTheFile) {
    QTemporaryDir temp;
    const QString icns = temp.filePath("App.icns");
    ASSERT_TRUE(writeFile(icns, icnsOf({{"ic10", 1024}, {"ic09", 512}, {"ic07", 128}})));
    // Vector equality is sensitive to order, so the same three sizes in another order would fail.
    EXPECT_EQ(sizesOf(icns), (std::vector<QSize>{{1024, 1024}, {512, 512}, {128, 128}}));
    const QString png = temp.filePath("icon.png");
    ASSERT_TRUE(writeFile(png, pngOfSize(64, 32)));
    // Width and height differ so that swapping them would show.
    EXPECT_EQ(sizesOf(png), (std::vector<QSize>{{64, 32}}));
}

TEST(Dotwell, HostileFilesGiveNoPicture) {
    QTemporaryDir temp;
    const QByteArray good = icnsOf({{"ic09", 512}, {"ic07", 128}});
    const QByteArray element = icnsElement("ic07", pngOfSize(128, 128));
    QByteArray zeroLength = element;
    // Bytes 4 to 7 of an ICNS element hold its length, header included. With zero there, a reader
    // that steps by the length would stay on the same element.
    zeroLength.replace(4, 4, QByteArray(4, '\0'));
    QByteArray pastEnd = element;
    // The length is big-endian, so 0x7f in its first byte claims about 2 GB, far past the end of
    // the data.
    pastEnd[4] = '\x7f';
    QByteArray lyingTotal = good;
    // Here the same byte belongs to the file's own header: the total is wrong while the elements
    // stay intact.
    lyingTotal[4] = '\x7f';
    const std::pair<const char*, QByteArray> files[] = {
        {"truncated.icns", good.left(good.size() / 2)},
        {"header-only.icns", QByteArray("icns")},
        {"zero-length.icns", icnsWithElements(zeroLength)},
        {"past-end.icns", icnsWithElements(pastEnd)},
        {"lying-total.icns", lyingTotal},
        {"text.icns", QByteArray("this is not an icon\n")},
        {"lying.png", pngClaimingSize(16, 16, 100000, 100000)},
        {"lying-inside.icns", icnsWithElements(icnsElement("ic10", pngClaimingSize(16, 16, 1u << 30, 1u << 30)))},
        {"empty.icns", QByteArray()},
    };
    QElapsedTimer timer;
    timer.start();
    for (const auto& [name, data] : files) {
        const QString path = temp.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeFile(path, data));
        EXPECT_FALSE(Dotwell::open(fw::FileHandle::make(path))) << name;
    }
    // A link loop, a pipe (never opened for reading, so nothing blocks) and nothing at all.
    const QString loop = temp.filePath("loop.icns");
    ASSERT_TRUE(QFile::link(loop, loop));
    EXPECT_FALSE(Dotwell::open(fw::FileHandle::make(loop)));
    const QString fifo = temp.filePath("fifo.icns");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_FALSE(Dotwell::open(fw::FileHandle::make(fifo)));
    EXPECT_FALSE(Dotwell::open(fw::FileHandle::make(temp.filePath("missing.icns"))));
    EXPECT_FALSE(Dotwell::open(nullptr));
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST(Dotwell, IconForFileAndTheBridgeHooks) {
    EXPECT_FALSE(Dotwell::iconForFile(nullptr));
    QTemporaryDir temp;
    const auto icon = Dotwell::iconForFile(fw::FileHandle::make(temp.path()));
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->availableSizes().empty());

    // Cleared first, so that finding it set below proves the registration did it.
    NativeServices::shared().DotwellOpen = nullptr;
    tillerset::registerNativeServices();
    ASSERT_TRUE(NativeServices::shared().DotwellOpen);
    ASSERT_TRUE(NativeServices::shared().DotwellIconForFile);
    const QString png = temp.filePath("a.png");
    ASSERT_TRUE(writeFile(png, pngOfSize(8, 8)));
    EXPECT_TRUE(NativeServices::shared().DotwellOpen(fw::FileHandle::make(png)));
}

} // namespace
