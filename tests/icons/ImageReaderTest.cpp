// The one reader of image files with hostile input: every damaged file gives
// no picture (or leaves out the damaged element) quickly and in bounded memory.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/ImageData.h"
#include "support/PeakMemory.h"
#include "support/IconFixtures.h"

using namespace testsupport;

namespace {

QByteArray be32(quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

// A packed element of one colour: per channel, runs of 130 repeats (the
// repeat run byte 255) and a last literal run.
QByteArray packedSolid(int side, uchar value) {
    QByteArray out;
    for (int c = 0; c < 3; ++c) {
        int left = side * side;
        while (left >= 130) {
            out += char(255), out += char(value);
            left -= 130;
        }
        while (left > 0) {
            const int n = std::min(left, 128);
            out += char(n - 1);
            out += QByteArray(n, char(value));
            left -= n;
        }
    }
    return out;
}

QByteArray jp2Of(int side) {
    // png2icns writes the large elements as JPEG 2000 (scripts/setup installs icnsutils).
    QTemporaryDir dir;
    const QString png = dir.filePath("p.png"), icns = dir.filePath("p.icns");
    EXPECT_TRUE(photoLikePicture(side, side).save(png));
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("png2icns")), {icns, png});
    EXPECT_TRUE(p.waitForFinished(60000)) << "png2icns is missing: scripts/setup installs icnsutils";
    QFile f(icns);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    auto elements = macos::icnsElements(f.readAll());
    EXPECT_TRUE(elements && !elements->empty());
    return elements && !elements->empty() ? elements->back().data : QByteArray();
}

std::optional<std::vector<macos::DecodedImage>> decodeTimed(const QByteArray& data, const char* what) {
    QElapsedTimer t;
    t.start();
    auto images = macos::decodeImageData(data);
    EXPECT_LT(t.elapsed(), 5000) << what;
    return images;
}

} // namespace

TEST(ImageReader, IcnsElementsWithTheirPointSizes) {
    QByteArray body = icnsElement("is32", packedSolid(16, 7)) + icnsElement("s8mk", QByteArray(256, char(128))) +
                      icnsElement("ic11", pngOfSize(32, 32)) + icnsElement("icnV", be32(0)) +
                      icnsElement("ih32", packedSolid(48, 9)) + icnsElement("zz99", pngOfSize(20, 20));
    auto images = macos::decodeImageData(icnsWithElements(body));
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 4u);
    struct Want {
        const char* type;
        int pixels;
        double points;
    } want[] = {{"is32", 16, 16}, {"ic11", 32, 16}, {"ih32", 48, 48}, {"zz99", 20, 20}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*images)[i].type, want[i].type);
        EXPECT_EQ((*images)[i].pixels.width(), want[i].pixels);
        EXPECT_EQ((*images)[i].points.width, want[i].points);
    }
    const QRgb p = qUnpremultiply((*images)[0].pixels.pixel(3, 3));
    EXPECT_EQ(qAlpha(p), 128);
    EXPECT_NEAR(qRed(p), 7, 1);
    // Two elements of one type are both read.
    auto twice = macos::decodeImageData(icnsWithElements(icnsElement("ic08", pngOfSize(256, 256)) +
                                                         icnsElement("ic08", pngOfSize(256, 256))));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 2u);
}

TEST(ImageReader, DamagedFilesGiveNothing) {
    const QByteArray good = icnsOf({{"ic09", 512}, {"ic07", 128}});
    QByteArray lyingTotal = good;
    qToBigEndian<quint32>(quint32(good.size() + 100), lyingTotal.data() + 4);
    const QByteArray element = icnsElement("ic07", pngOfSize(128, 128));
    QByteArray tooShort = element;
    qToBigEndian<quint32>(4, tooShort.data() + 4);
    QByteArray pastEnd = element;
    qToBigEndian<quint32>(quint32(element.size() + 50), pastEnd.data() + 4);
    QByteArray zero = element;
    qToBigEndian<quint32>(0, zero.data() + 4);
    const QByteArray tocWrongLength = icnsElement("TOC ", QByteArray("ic07") + be32(9)) + element;
    const QByteArray tocWrongType = icnsElement("TOC ", QByteArray("ic08") + be32(quint32(element.size()))) + element;
    const QByteArray tocTooMany = icnsElement("TOC ", QByteArray("ic07") + be32(quint32(element.size())) +
                                                          QByteArray("ic08") + be32(8)) + element;
    QByteArray tiny;
    for (int i = 0; i < 1000000; ++i)
        tiny += icnsElement("ic07", {});
    // A run that reaches past its channel, a mask too short to be one.
    const QByteArray runPast = icnsElement("is32", QByteArray(1, char(255)) + char(1) + packedSolid(16, 1));
    QByteArray jp2Huge = jp2Of(256);
    ASSERT_FALSE(jp2Huge.isEmpty());
    for (const char* marker : {"ihdr"}) {
        const qsizetype at = jp2Huge.indexOf(marker);
        ASSERT_GT(at, 0);
        qToBigEndian<quint32>(60000, jp2Huge.data() + at + 4);
        qToBigEndian<quint32>(60000, jp2Huge.data() + at + 8);
    }
    const qsizetype siz = jp2Huge.indexOf("\xff\x51");
    ASSERT_GT(siz, 0);
    qToBigEndian<quint32>(60000, jp2Huge.data() + siz + 6);
    qToBigEndian<quint32>(60000, jp2Huge.data() + siz + 10);
    // Sides near 2^32, whose product overflows a 64-bit size.
    QByteArray jp2Vast = jp2Huge;
    qToBigEndian<quint32>(0xfffffff0u, jp2Vast.data() + siz + 6);
    qToBigEndian<quint32>(0xfffffff0u, jp2Vast.data() + siz + 10);
    const qsizetype vastHeader = jp2Vast.indexOf("ihdr");
    qToBigEndian<quint32>(0xfffffff0u, jp2Vast.data() + vastHeader + 4);
    qToBigEndian<quint32>(0xfffffff0u, jp2Vast.data() + vastHeader + 8);
    QByteArray jp2Components = jp2Of(256);
    const qsizetype ihdr = jp2Components.indexOf("ihdr");
    qToBigEndian<quint16>(16, jp2Components.data() + ihdr + 12);

    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"header only", QByteArray("icns")},
        {"lying total", lyingTotal},
        {"element below 8", icnsWithElements(tooShort)},
        {"element of 0", icnsWithElements(zero)},
        {"element past the end", icnsWithElements(pastEnd)},
        {"table of contents with a wrong length", icnsWithElements(tocWrongLength)},
        {"table of contents with a wrong type", icnsWithElements(tocWrongType)},
        {"table of contents naming more", icnsWithElements(tocTooMany)},
        {"a million tiny elements", icnsWithElements(tiny)},
        {"PNG lying about its size", icnsWithElements(icnsElement("ic10", pngClaimingSize(16, 16, 60000, 60000)))},
        {"PNG larger than an element", icnsWithElements(icnsElement("ic10", pngOfSize(1100, 1100)))},
        {"JPEG 2000 of 60000 pixels", icnsWithElements(icnsElement("ic08", jp2Huge))},
        {"JPEG 2000 of 16 components", icnsWithElements(icnsElement("ic08", jp2Components))},
        {"packed run past its channel", icnsWithElements(runPast)},
        {"text", QByteArray("this is not an icon\n")},
        {"empty", QByteArray()},
        {"plain PNG lying about its size", pngClaimingSize(16, 16, 30000, 30000)},
        {"plain JPEG 2000 of 60000 pixels", jp2Huge},
        {"plain JPEG 2000 with sides near 2^32", jp2Vast},
    };
    fw::SystemLogCapture log;
    for (const Case& c : cases)
        EXPECT_FALSE(decodeTimed(c.data, c.name)) << c.name;
    // Left-out elements are named in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("\"is32\""))) << log.lines().join('\n').toStdString();
}

TEST(ImageReader, FilesThatAreNoPictures) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.icns");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString loop = dir.filePath("loop.icns");
    ASSERT_EQ(::symlink(loop.toLocal8Bit().constData(), loop.toLocal8Bit().constData()), 0);
    const QString text = dir.filePath("text.icns");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("plain text\n");
    t.close();
    for (const QString& path : {fifo, loop, text, QStringLiteral("/dev/zero"), dir.filePath("missing.icns")}) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ((new macos::NSImage())->initWithContentsOfFile(path), nullptr) << path.toStdString();
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

namespace imagereadertest {

using testsupport::peakResidentBytes;
using testsupport::resetPeakResident;

// What the process's resident memory grows by for each byte the program
// allocates and writes: about 1, or more where a checker keeps shadow memory
// for each byte (ThreadSanitizer several times over). A bound on what a
// reader holds is in bytes the program itself uses, times this. Written here,
// in the program's own code, as the reader writes what it reads.
double residentBytesPerByte() {
    constexpr std::size_t size = 64 * 1024 * 1024;
    if (!resetPeakResident())
        return 1;
    const qint64 before = peakResidentBytes();
    {
        std::vector<char> block(size);
        std::memset(block.data(), 1, size);
        // Read back, so the writes are not left out.
        volatile char last = block[size - 1];
        (void)last;
    }
    return std::max(1.0, double(peakResidentBytes() - before) / double(size));
}

} // namespace imagereadertest

// A few megabytes of ICNS that would take gigabytes decoded: the whole file
// shares one budget of decoded pixels, so the first elements are read, the
// rest left out with the reason, and an element is decoded only when its
// pixels are used.
TEST(ImageReader, ManyLargeElementsShareOneBudget) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bomb.icns");
    const QByteArray bomb = icnsOfManyLargeElements(1000);
    ASSERT_LT(bomb.size(), 8 * 1024 * 1024);
    ASSERT_TRUE(writeFile(path, bomb));
    fw::SystemLogCapture log;
    fw::setSystemLogEcho(false);
    const double perByte = imagereadertest::residentBytesPerByte();
    const auto mebibytes = [perByte](int count) { return qint64(count * perByte * 1024 * 1024); };
    ASSERT_TRUE(imagereadertest::resetPeakResident());
    const qint64 before = imagereadertest::peakResidentBytes();
    ASSERT_GT(before, 0);
    macos::AutoreleasePool pool;
    QElapsedTimer timer;
    timer.start();
    auto* image = (new macos::NSImage())->initWithContentsOfFile(path);
    const qint64 opened = imagereadertest::peakResidentBytes() - before;
    fw::setSystemLogEcho(true);
    ASSERT_NE(image, nullptr);
    macos::Strong owner = macos::Strong::adopt(image);
    EXPECT_LT(timer.elapsed(), 60000);
    // 128 MiB holds 32 pictures of 1024 x 1024, but opening the file decodes
    // none of them: what it takes is about the file's bytes, twice.
    EXPECT_LT(opened, mebibytes(48)) << opened / (1024 * 1024) << " MiB, " << perByte << " per byte";
    const auto& reps = image->representationList();
    ASSERT_EQ(reps.size(), 32u);
    for (const macos::Strong& r : reps)
        EXPECT_EQ(static_cast<macos::NSImageRep*>(r.get())->pixelsWide(), 1024);
    // The picture drawn is decoded, and only that one.
    const QImage first = image->image();
    const qint64 drawn = imagereadertest::peakResidentBytes() - before;
    EXPECT_EQ(first.width(), 1024);
    EXPECT_EQ(qRed(first.pixel(10, 10)), 40);
    EXPECT_LT(drawn, mebibytes(64)) << drawn / (1024 * 1024) << " MiB, " << perByte << " per byte";
    // The last element within the budget is as usable as the first.
    macos::CGImageRef last = static_cast<macos::NSImageRep*>(reps.back().get())->CGImage();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->width(), 1024u);
    EXPECT_TRUE(log.contains(QStringLiteral("\"ic10\": the file's pictures would take more than 128 MiB decoded")))
        << log.lines().mid(0, 3).join('\n').toStdString();
}

// An element whose header is sound but whose picture is damaged is found
// out when it is drawn: the next largest picture is drawn instead, and the
// reader says which element it couldn't decode.
TEST(ImageReader, ADamagedElementFoundWhenDrawnGivesWayToTheNext) {
    QByteArray damaged = pngOfSize(1024, 1024);
    damaged.truncate(60); // the header and the start of the data, no more
    const QByteArray family = icnsWithElements(icnsElement("ic10", damaged) + icnsElement("ic08", pngOfSize(256, 256)));
    macos::NSData data(family);
    fw::SystemLogCapture log;
    macos::AutoreleasePool pool;
    macos::Strong image = macos::Strong::adopt((new macos::NSImage())->initWithData(&data));
    ASSERT_TRUE(image);
    auto* picture = static_cast<macos::NSImage*>(image.get());
    EXPECT_EQ(picture->image().width(), 256);
    const macos::CGRect large = macos::CGRectMake(0, 0, 512, 512);
    macos::CGImageRef drawn = picture->CGImageForProposedRect(&large, nullptr, nullptr);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->width(), 256u);
    EXPECT_TRUE(log.contains(QStringLiteral("could not decode the ICNS element \"ic10\"")))
        << log.lines().join('\n').toStdString();
    // Read whole, the damaged element is left out with the reason.
    auto decoded = macos::decodeImageData(family);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(decoded->front().type, "ic08");
}

// A picture is read only in a slot of its size or larger: a 1024-pixel PNG
// in the 128-pixel ic07 is left out, not drawn as a 128-point icon.
TEST(ImageReader, PicturesLargerThanTheirSlotAreLeftOut) {
    struct Case {
        const char* type;
        int side;
        bool kept;
    } cases[] = {
        {"ic07", 1024, false}, {"ic07", 128, true}, {"ic07", 64, true}, {"ic11", 64, false},
        {"ic11", 32, true},    {"ic13", 512, false}, {"ic10", 1024, true}, {"icp4", 32, false},
    };
    fw::SystemLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.side));
        auto images = macos::decodeImageData(
            icnsWithElements(icnsElement("is32", packedSolid(16, 7)) + icnsElement(c.type, pngOfSize(c.side, c.side))));
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), c.kept ? 2u : 1u);
        if (c.kept) {
            EXPECT_EQ(images->back().pixels.width(), c.side);
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("\"ic07\": its 1024 x 1024 pixels don't fit its 128-pixel slot")))
        << log.lines().join('\n').toStdString();
}
