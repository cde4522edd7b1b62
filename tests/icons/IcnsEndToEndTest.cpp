// The ICNS files of the icon family against an outside reader and writer:
// Debian's icnsutils (icns2png, png2icns; scripts/setup installs them).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "icons/iconGen.h"
#include "macos/AppKit.h"
#include "macos/ImageData.h"
#include "nativeui/Dotwell.h"
#include "support/IconFixtures.h"

namespace {

// A missing program counts as a failure here but doesn't stop the test, because the ASSERT macros
// need a function that returns void. The empty path still comes back, so a test that can't go on
// without the program has to assert on it.
QString tool(const char* name) {
    const QString path = QStandardPaths::findExecutable(QLatin1String(name));
    EXPECT_FALSE(path.isEmpty()) << name << " is missing: scripts/setup installs icnsutils";
    return path;
}

// The code stays -1 for a program that didn't start, ran too long or crashed, so a comparison with
// 0 catches these cases as well as an ordinary error.
struct ToolRun {
    int code = -1;
    QString output;
};
ToolRun run(const QString& program, const QStringList& arguments, const QString& folder = {}) {
    QProcess p;
    // Error messages join the normal output, so they show up in the failure text of the checks
    // that print it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, arguments);
    // False means the program failed to start or was still running after 60 seconds. The default
    // ToolRun then reports -1 with no output, and the destructor of QProcess ends a process that
    // is still running.
    if (!p.waitForFinished(60000))
        return {};
    // The exit code means something only after a normal exit, so a crash is turned into -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// QImage::pixel returns the value as stored, so two pictures can be compared pixel by pixel only
// in one format, here with colours not multiplied by their opacity.
QImage straight(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

// A planar element as the writer put it in the file: three planes of rows,
// each a count byte and the row's bytes, and the mask's opacity.
QImage planarOf(const std::vector<macos::IcnsElement>& elements, const QByteArray& type, const QByteArray& maskType,
                int side) {
    // Both types must be among the elements: with either one missing its array stays empty and the
    // reads below go out of range.
    QByteArray rgb, mask;
    for (const auto& e : elements) {
        if (e.type == type)
            rgb = e.data;
        if (e.type == maskType)
            mask = e.data;
    }
    // Only it32 has four bytes ahead of its first plane. Its data is 4 + 3 * 128 * 129 = 49540
    // bytes long.
    if (type == "it32")
        rgb.remove(0, 4);
    QImage out(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Each row takes side + 1 bytes, and the + 1 steps over the count byte. For side 16
            // the first green pixel is at (1 * 16 + 0) * 17 + 1 + 0 = 273. The cast keeps values
            // above 127 from turning negative where char is signed.
            auto at = [&](int plane) { return uchar(rgb.at((plane * side + y) * (side + 1) + 1 + x)); };
            // The mask has no count bytes, so its rows are exactly side bytes apart.
            out.setPixel(x, y, qRgba(at(0), at(1), at(2), uchar(mask.at(y * side + x))));
        }
    return out;
}

} // namespace

TEST(IcnsEndToEnd, WrittenFamilyReadsInIcnsutils) {
    const QString icns2png = tool("icns2png");
    ASSERT_FALSE(icns2png.isEmpty());
    QTemporaryDir dir;
    iconGen family;
    const QImage photo = testsupport::photoLikePicture(1024, 1024);
    for (const QString& type : {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"})
        family.setCGImage(type, macos::CGImage::make(photo), true);
    const QString path = dir.filePath("Icon.icns");
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(path)));

    const ToolRun list = run(icns2png, {"-l", path});
    EXPECT_EQ(list.code, 0) << list.output.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto elements = macos::icnsElements(f.readAll());
    ASSERT_TRUE(elements);
    // The contents table, ten pictures and a mask for each of it32, il32 and is32 make 1 + 10 + 3
    // = 14.
    ASSERT_EQ(elements->size(), 14u);
    for (const macos::IcnsElement& e : *elements)
        EXPECT_TRUE(list.output.contains(QLatin1Char('\'') + QString::fromLatin1(e.type) + QLatin1Char('\'')))
            << e.type.constData() << "\n" << list.output.toStdString();
    EXPECT_TRUE(list.output.contains(QStringLiteral("%1 elements total").arg(14))) << list.output.toStdString();

    // The working folder is the temporary one, where the loop below looks for the extracted
    // pictures.
    const ToolRun extract = run(icns2png, {"-x", path}, dir.path());
    EXPECT_EQ(extract.code, 0) << extract.output.toStdString();
    struct Extracted {
        const char* type;
        int pixels;
        // Set for the elements stored as colour planes plus a mask. Their pixels are compared,
        // while the others are checked for size only.
        bool planar;
    } sizes[] = {{"ic10", 1024, false}, {"ic09", 512, false}, {"ic08", 256, false},
                 {"it32", 128, true},   {"il32", 32, true},   {"is32", 16, true}};
    for (const Extracted& e : sizes) {
        // Both places of %1 take the same number, so it32 is looked up as Icon_128x128x32.png.
        const QString name = dir.filePath(QStringLiteral("Icon_%1x%1x32.png").arg(e.pixels));
        QImage image(name);
        ASSERT_FALSE(image.isNull()) << name.toStdString() << "\n" << extract.output.toStdString();
        EXPECT_EQ(image.size(), QSize(e.pixels, e.pixels)) << e.type;
        if (!e.planar)
            continue;
        // The three packed elements come back as written, pixel for pixel
        // (colour where there is any opacity, the mask everywhere).
        const QByteArray maskType = QByteArray(e.type) == "it32" ? "t8mk" : QByteArray(e.type) == "il32" ? "l8mk" : "s8mk";
        // The expected picture comes from the bytes in the file and not from the photo, so
        // rounding while scaling can't cause a difference.
        const QImage written = planarOf(*elements, e.type, maskType, e.pixels);
        const QImage read = straight(image);
        // Differences are counted and checked once, since a check per pixel could print 16384
        // failures for it32 alone.
        int differing = 0;
        for (int y = 0; y < e.pixels; ++y)
            for (int x = 0; x < e.pixels; ++x) {
                const QRgb a = written.pixel(x, y), b = read.pixel(x, y);
                if (qAlpha(a) != qAlpha(b) || (qAlpha(a) > 0 && (qRed(a) != qRed(b) || qGreen(a) != qGreen(b) ||
                                                                 qBlue(a) != qBlue(b))))
                    ++differing;
            }
        EXPECT_EQ(differing, 0) << e.type;
    }
    // The Retina elements this icnsutils lists but doesn't decode: Qt's reader.
    for (const char* type : {"ic11", "ic12", "ic13", "ic14"}) {
        auto data = std::find_if(elements->begin(), elements->end(), [&](auto& e) { return e.type == type; });
        ASSERT_NE(data, elements->end());
        const QImage image = QImage::fromData(data->data, "PNG");
        // The expected widths are pixels, not points: 32, 64, 256 and 512 for ic11 to ic14. Data
        // that isn't a readable PNG gives a null picture of width 0 and fails here.
        EXPECT_EQ(image.width(), int(family.repSize(QLatin1String(type)).first.width)) << type;
    }
}

// The opposite direction: png2icns writes the file, Dotwell opens it, and readICNS sorts its
// pictures into a family whose pixels are compared with the sources. The family is then written
// out again and listed by icns2png.
TEST(IcnsEndToEnd, Png2icnsFileOpensAndWritesAgain) {
    const QString png2icns = tool("png2icns");
    ASSERT_FALSE(png2icns.isEmpty());
    QTemporaryDir dir;
    // The file to write comes first on the command line of png2icns, and the source pictures
    // follow it.
    QStringList arguments{dir.filePath("From.icns")};
    std::map<int, QImage> sources;
    for (int side : {16, 32, 48, 128, 256, 512, 1024}) {
        QImage image = testsupport::photoLikePicture(side, side, quint32(side));
        sources[side] = image;
        const QString name = dir.filePath(QStringLiteral("p%1.png").arg(side));
        ASSERT_TRUE(image.save(name));
        arguments << name;
    }
    const ToolRun made = run(png2icns, arguments);
    ASSERT_EQ(made.code, 0) << made.output.toStdString();

    std::optional<DWPicture> picture = Dotwell::open(fw::FileHandle::make(dir.filePath("From.icns")));
    ASSERT_TRUE(picture);
    // All seven sizes are opened, but only six reach the family below, which has no element for 48
    // pixels.
    EXPECT_EQ(picture->representations.size(), 7u);

    macos::Strong image = macos::Strong::adopt(Dotwell::NSImageRef(*picture));
    ASSERT_TRUE(image);
    iconGen family;
    EXPECT_TRUE(family.readICNS(image.get()));
    struct Expect {
        const char* type;
        int side;
    } stored[] = {{"is32", 16}, {"il32", 32}, {"it32", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    for (const Expect& e : stored) {
        // This has to stop the test, because representation throws for a type that isn't stored.
        ASSERT_TRUE(family.hasRepresentation(QLatin1String(e.type))) << e.type;
        const QImage got = straight(static_cast<macos::NSBitmapImageRep*>(family.representation(QLatin1String(e.type)))->pixels());
        const QImage want = straight(sources[e.side]);
        ASSERT_EQ(got.size(), want.size()) << e.type;
        int differing = 0;
        for (int y = 0; y < e.side; ++y)
            for (int x = 0; x < e.side; ++x) {
                const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
                // Premultiplied storage rounds faint colours; opacity is exact.
                const int tolerance = qAlpha(b) == 255 ? 0 : 255 / std::max(1, qAlpha(b)) + 1;
                if (qAlpha(a) != qAlpha(b) || (qAlpha(b) > 0 && (std::abs(qRed(a) - qRed(b)) > tolerance ||
                                                                 std::abs(qGreen(a) - qGreen(b)) > tolerance ||
                                                                 std::abs(qBlue(a) - qBlue(b)) > tolerance)))
                    ++differing;
            }
        EXPECT_EQ(differing, 0) << e.type;
    }
    // The point size decides between elements of equal pixel size: the 512-pixel picture went to
    // ic09, so ic14, also 512 pixels but 256 points, stays empty.
    for (const char* absent : {"ic14", "ic13", "ic12", "ic11"})
        EXPECT_FALSE(family.hasRepresentation(QLatin1String(absent))) << absent;

    const QString again = dir.filePath("Again.icns");
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(again)));
    // If the program is missing, run gets an empty path and returns -1, so the next check fails as
    // well.
    const ToolRun list = run(tool("icns2png"), {"-l", again});
    EXPECT_EQ(list.code, 0) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains(QStringLiteral("'ic10'"))) << list.output.toStdString();
}

TEST(IcnsEndToEnd, AWidePictureIsCentredInTheWrittenFile) {
    // A picture file twice as wide as high, opened as the editor opens a
    // dropped file, stored in a large and a planar element, and read back
    // from the written file: the picture sits in the middle of each.
    QTemporaryDir dir;
    const QString picturePath = dir.filePath("wide.png");
    ASSERT_TRUE(testsupport::photoLikePicture(2048, 1024).save(picturePath));
    const std::optional<DWPicture> picture = Dotwell::open(fw::FileHandle::make(picturePath));
    ASSERT_TRUE(picture && picture->isValid());
    iconGen family;
    family.setPicture(QStringLiteral("ic09"), picture->representations.front());
    family.setPicture(QStringLiteral("il32"), picture->representations.front());
    const QString path = dir.filePath("Icon.icns");
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(path)));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto elements = macos::icnsElements(f.readAll());
    ASSERT_TRUE(elements.has_value());
    QImage large;
    for (const auto& e : *elements)
        if (e.type == "ic09")
            large.loadFromData(e.data, "PNG");
    // Without a readable ic09 the picture stays null with size 0 x 0, and the test stops here.
    ASSERT_EQ(large.size(), QSize(512, 512));
    for (const QImage& drawn : {straight(large), planarOf(*elements, "il32", "l8mk", 32)}) {
        const int side = drawn.width();
        SCOPED_TRACE(side);
        // Clear rows are counted down the middle column from both ends, with half opacity as the
        // edge. At side 512 the picture is 256 high, so 128 rows plus 2 % of 512 give about 138,
        // within 17. At side 32 it is 8.64, within 2.
        int above = 0, below = 0;
        while (above < side && qAlpha(drawn.pixel(side / 2, above)) < 128)
            ++above;
        while (below < side && qAlpha(drawn.pixel(side / 2, side - 1 - below)) < 128)
            ++below;
        // The round shape of the picture covers 92 % of its height, centred in it.
        EXPECT_NEAR(above, side / 4 + side * 0.02, side / 32.0 + 1);
        EXPECT_LE(std::abs(above - below), 1);
        EXPECT_GT(qAlpha(drawn.pixel(side / 2, side / 2)), 250);
    }
}

// A picture larger than its element's slot doesn't reach the family as that
// size: the 1024-pixel PNG in the 128-pixel ic07 is left out, the sound
// element beside it is read.
TEST(IcnsEndToEnd, APictureLargerThanItsSlotIsLeftOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Oversized.icns");
    ASSERT_TRUE(testsupport::writeFile(path, testsupport::icnsOf({{"ic07", 1024}, {"ic08", 256}})));
    std::optional<DWPicture> picture = Dotwell::open(fw::FileHandle::make(path));
    ASSERT_TRUE(picture);
    macos::Strong image = macos::Strong::adopt(Dotwell::NSImageRef(*picture));
    ASSERT_TRUE(image);
    iconGen family;
    EXPECT_TRUE(family.readICNS(image.get()));
    // The sound element shows that the file was read at all; without it, a file refused as a whole
    // would pass the two checks below.
    EXPECT_TRUE(family.hasRepresentation(QStringLiteral("ic08")));
    // These are the two places where the oversized picture could have ended up: it32 by its 128
    // points, ic10 by its 1024 pixels.
    EXPECT_FALSE(family.hasRepresentation(QStringLiteral("it32")));
    EXPECT_FALSE(family.hasRepresentation(QStringLiteral("ic10")));
}
