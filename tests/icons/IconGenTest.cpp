// The icon family: its element table, storing and scaling, the combined
// picture, adopting a picture's representations, and the ICNS writer.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <unistd.h>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "icons/iconGen.h"
#include "macos/AppKit.h"
#include "macos/ImageData.h"
#include "support/IconFixtures.h"

namespace {

// The new image carries one reference. Tests that pass true as the last argument of setCGImage
// leave that reference to the family; those that pass false release it themselves.
macos::CGImageRef cgOf(const QImage& image) { return macos::CGImage::make(image); }

// The default colour is opaque, and the scaling tests look for its red of 200 and green of 40 in
// the result.
QImage solid(int w, int h, QColor c = QColor(200, 40, 90)) {
    QImage i(w, h, QImage::Format_ARGB32);
    i.fill(c);
    return i;
}

// The cast is unchecked, so the argument must be a bitmap representation. The result refers into
// it and should not be used after the representation is replaced or removed.
const QImage& pixelsOf(macos::id rep) { return static_cast<macos::NSBitmapImageRep*>(rep)->pixels(); }

// ICNS numbers are stored with the highest byte first. Four bytes must be present from the given
// position, as nothing is checked here.
quint32 be32(const QByteArray& d, qsizetype at) { return qFromBigEndian<quint32>(d.constData() + at); }

// The lengths in toc include the eight bytes of type and length before each element, while the
// data in elements comes without them. An element of 256 data bytes is therefore listed as 264.
struct Parsed {
    std::vector<std::pair<QByteArray, quint32>> toc;
    std::vector<std::pair<QByteArray, QByteArray>> elements; // after the table
};
Parsed parse(const QByteArray& file) {
    Parsed p;
    auto elements = macos::icnsElements(file);
    EXPECT_TRUE(elements.has_value());
    // The checks above don't end the test, since this function returns a value. An empty result
    // makes the size checks of the callers fail instead.
    if (!elements || elements->empty())
        return p;
    EXPECT_EQ(elements->front().type, "TOC ");
    const QByteArray& toc = elements->front().data;
    // An entry is four bytes of type and four of length. The bound keeps both reads inside the
    // table even if its size isn't a multiple of eight.
    for (qsizetype i = 0; i + 8 <= toc.size(); i += 8)
        p.toc.emplace_back(toc.mid(i, 4), be32(toc, i + 4));
    // Counting from 1 leaves out the table itself, so elements and toc can be compared index by
    // index.
    for (size_t i = 1; i < elements->size(); ++i)
        p.elements.emplace_back((*elements)[i].type, (*elements)[i].data);
    return p;
}

// A file that can't be opened reads as empty, which then fails the comparison with the expected
// bytes or size.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The types are stored in the order in which they are written, so this family doesn't show that
// the order is independent of storing. CombinedPictureInElementOrder stores the small one first
// for that.
std::shared_ptr<iconGen> fullFamily() {
    auto family = std::make_shared<iconGen>();
    const QImage photo = testsupport::photoLikePicture(1024, 1024);
    for (const char* type : {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"})
        family->setCGImage(QLatin1String(type), cgOf(photo), true);
    return family;
}

} // namespace

// Pixel size alone doesn't identify an element: ic09 and ic14 both have 512 pixels, but 512 and
// 256 points. Upper case finds the same entry, and a type without a size gives 0 x 0 instead of
// throwing. ic07 is one of these, although keysForICNS can name it.
TEST(IconFamily, ElementTable) {
    iconGen family;
    struct Case {
        const char* type;
        float pixels, points;
    } cases[] = {{"ic10", 1024, 512}, {"IC10", 1024, 512}, {"ic09", 512, 512}, {"ic14", 512, 256},
                 {"ic08", 256, 256},  {"ic13", 256, 128},  {"it32", 128, 128}, {"ic12", 64, 32},
                 {"il32", 32, 32},    {"ic11", 32, 16},    {"is32", 16, 16},   {"IS32", 16, 16},
                 {"ic07", 0, 0},      {"icp4", 0, 0},      {"", 0, 0}};
    for (const Case& c : cases) {
        const auto [pixels, points] = family.repSize(QLatin1String(c.type));
        EXPECT_EQ(pixels.width, c.pixels) << c.type;
        EXPECT_EQ(pixels.height, c.pixels) << c.type;
        EXPECT_EQ(points.width, c.points) << c.type;
        EXPECT_EQ(points.height, c.points) << c.type;
    }
}

TEST(IconFamily, ElementOrderNamesIt32OrIc07) {
    iconGen family;
    EXPECT_EQ(family.keysForICNS(), (QStringList{"ic10", "ic09", "ic14", "ic08", "ic13", "ic07", "ic12", "il32",
                                                 "ic11", "is32"}));
    // ic07 can only be stored as a finished representation, because setCGImage stores nothing for
    // a type without a pixel size. The Strong gives up its reference at the end of the statement,
    // and the family keeps its own.
    family.setNSBitmapImageRep(QStringLiteral("ic07"), macos::Strong::adopt(macos::NSBitmapImageRep::make(solid(128, 128))).get());
    family.setCGImage(QStringLiteral("it32"), cgOf(solid(128, 128)), true);
    // The two types share the sixth place, and it32 wins it even though ic07 is stored too.
    EXPECT_EQ(family.keysForICNS().at(5), QStringLiteral("it32"));
    EXPECT_FALSE(family.keysForICNS().contains(QStringLiteral("ic07")));
}

TEST(IconFamily, DirectPathTakesTheImageUnchanged) {
    iconGen family;
    macos::CGImageRef source = cgOf(testsupport::photoLikePicture(1024, 1024));
    // The picture has exactly the 1024 pixels of ic10, so it can be taken as it is. One row less,
    // as in ScalingPathSizesAndPlacement, and it is drawn into a new image.
    family.setCGImage(QStringLiteral("ic10"), source, false);
    auto* rep = static_cast<macos::NSBitmapImageRep*>(family.representation(QStringLiteral("ic10")));
    EXPECT_EQ(rep->CGImage(), source); // not resampled
    // The points come from the element and not from the picture: 1024 pixels shown at 512 points.
    EXPECT_EQ(rep->size().width, 512);
    EXPECT_EQ(rep->pixelsWide(), 1024);
    // The one reference is the family's: representation lends the pointer without adding another,
    // so callers must not release it.
    EXPECT_EQ(rep->retainCount(), 1u);
    // The representation carries its element type as a property. The lookup is cast with a check,
    // so a missing or different value fails the next line instead of being misread.
    auto* tag = dynamic_cast<macos::NSString*>(rep->valueForProperty(QStringLiteral("kCGImagePropertyICNSIndexSelector")));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->string(), QStringLiteral("ic10"));
    EXPECT_EQ(source->retainCount(), 2u); // the caller's and the representation's
    macos::CGImageRelease(source);
}

// Elements of one pixel size scaled from one source are scaled once and
// share their pixels; another source of the same size is scaled afresh.
TEST(IconFamily, EqualSizesFromOneSourceAreScaledOnce) {
    iconGen family;
    // Premultiplied, so that the two images below hold the very same pixels.
    const QImage photo =
        testsupport::photoLikePicture(1024, 1024).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Each call makes its own CGImage, so the family can't recognise the common source by the
    // address of that object.
    family.setCGImage(QStringLiteral("ic09"), cgOf(photo), true);
    family.setCGImage(QStringLiteral("ic14"), cgOf(photo), true);
    // Equal cache keys mean that both hold the same image data, which is stronger than equal
    // pixels. Both elements are 512 pixels wide.
    EXPECT_EQ(pixelsOf(family.representation(QStringLiteral("ic09"))).cacheKey(),
              pixelsOf(family.representation(QStringLiteral("ic14"))).cacheKey());
    // Sharing pixels must not carry over the point size: ic14 keeps its 256 although ic09 has 512.
    EXPECT_EQ(family.repSize(QStringLiteral("ic14")).second.width, 256);
    EXPECT_EQ(static_cast<macos::NSBitmapImageRep*>(family.representation(QStringLiteral("ic14")))->size().width, 256);

    family.setCGImage(QStringLiteral("ic14"), cgOf(solid(1024, 1024)), true);
    const QImage& other = pixelsOf(family.representation(QStringLiteral("ic14")));
    // The stored pixels are multiplied by their opacity, so that is undone before the red is
    // compared with the 200 of the solid picture.
    EXPECT_NEAR(qRed(qUnpremultiply(other.pixel(256, 256))), 200, 3);
    EXPECT_NE(other.cacheKey(), pixelsOf(family.representation(QStringLiteral("ic09"))).cacheKey());
    // Back to the first source: scaled again, equal to what it gave before.
    family.setCGImage(QStringLiteral("ic14"), cgOf(photo), true);
    // Compared by content and not by cache key, because a repeated scaling makes new image data.
    EXPECT_EQ(pixelsOf(family.representation(QStringLiteral("ic14"))),
              pixelsOf(family.representation(QStringLiteral("ic09"))));
}

TEST(IconFamily, ScalingPathSizesAndPlacement) {
    // The longer side fills the element and the shorter follows in proportion: 1000 x 500 in ic08
    // is scaled by 0.256 to 256 x 128, and 300 x 1200 in it32 becomes 32 x 128.
    struct Case {
        int w, h;
        const char* type;
        int expectW, expectH; // the covered part, centred
    } cases[] = {{1024, 1024, "is32", 16, 16}, {1024, 1024, "ic09", 512, 512}, {1000, 500, "ic08", 256, 128},
                 {1024, 1023, "ic10", 1024, 1023}, {100, 50, "ic12", 64, 32}, {50, 100, "ic12", 32, 64},
                 {300, 1200, "it32", 32, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + QStringLiteral(" from %1 x %2").arg(c.w).arg(c.h).toStdString());
        iconGen family;
        macos::CGImageRef source = cgOf(solid(c.w, c.h));
        family.setCGImage(QLatin1String(c.type), source, false);
        const QImage& pixels = pixelsOf(family.representation(QLatin1String(c.type)));
        const int side = int(family.repSize(QLatin1String(c.type)).first.width);
        ASSERT_EQ(pixels.size(), QSize(side, side));
        // Even a picture that covers the whole element gets a new image on this path, so the
        // stored one must differ from the source.
        EXPECT_NE(static_cast<macos::NSBitmapImageRep*>(family.representation(QLatin1String(c.type)))->CGImage(), source);
        // The colour in the middle; the clear bands beside the covered part
        // are as wide on one side as on the other (to a pixel).
        EXPECT_GT(qAlpha(pixels.pixel(side / 2, side / 2)), 250);
        // Only fully clear pixels count as band. A half-covered edge row belongs to the picture,
        // which is why the sums below allow one pixel.
        auto clear = [&](int x, int y) { return qAlpha(pixels.pixel(x, y)) == 0; };
        // The bands are measured inward along the middle column and row, which a centred picture
        // always crosses. For 1000 x 500 in ic08 that gives 64 above and below and 0 at the sides.
        int above = 0, below = 0, left = 0, right = 0;
        while (above < side && clear(side / 2, above))
            ++above;
        while (below < side && clear(side / 2, side - 1 - below))
            ++below;
        while (left < side && clear(left, side / 2))
            ++left;
        while (right < side && clear(side - 1 - right, side / 2))
            ++right;
        // The sums check the size of the picture and the differences its position. With 1024 x
        // 1023 in ic10 a single row is left over, so it can't be split evenly and a difference of
        // 1 has to pass.
        EXPECT_NEAR(above + below, side - c.expectH, 1);
        EXPECT_NEAR(left + right, side - c.expectW, 1);
        EXPECT_LE(std::abs(above - below), 1);
        EXPECT_LE(std::abs(left - right), 1);
        const QRgb mid = qUnpremultiply(pixels.pixel(side / 2, side / 2));
        EXPECT_NEAR(qRed(mid), 200, 3);
        EXPECT_NEAR(qGreen(mid), 40, 3);
        // The scaled copy keeps no reference to its source, so the caller's is the only one left.
        EXPECT_EQ(source->retainCount(), 1u);
        macos::CGImageRelease(source);
    }
}

TEST(IconFamily, StoringTwiceReleasesTheFirst) {
    iconGen family;
    macos::NSBitmapImageRep* first = macos::NSBitmapImageRep::make(solid(16, 16));
    macos::NSBitmapImageRep* second = macos::NSBitmapImageRep::make(solid(16, 16, Qt::blue));
    family.setNSBitmapImageRep(QStringLiteral("is32"), first);
    // One reference is the test's from make, the other was added by the family on storing.
    EXPECT_EQ(first->retainCount(), 2u);
    // The upper-case name means the same slot, so this replaces the first representation instead
    // of adding a second, and the family lets go of the first.
    family.setNSBitmapImageRep(QStringLiteral("IS32"), second);
    EXPECT_EQ(first->retainCount(), 1u);
    EXPECT_EQ(family.representation(QStringLiteral("is32")), second);
    macos::id image = family.NSImageRef();
    EXPECT_EQ(static_cast<macos::NSImage*>(image)->representationList().size(), 1u);
    // The combined picture holds its representations, so it has to go before the count of the
    // second can fall back to 1 below.
    image->release();
    family.removeRepresentation(QStringLiteral("is32"));
    EXPECT_EQ(second->retainCount(), 1u);
    // A missing type is an error for removal as well as for lookup. Code that isn't sure has to
    // ask hasRepresentation first.
    EXPECT_THROW(family.removeRepresentation(QStringLiteral("is32")), fw::KeyNotFoundException);
    EXPECT_THROW(family.representation(QStringLiteral("is32")), fw::KeyNotFoundException);
    first->release();
    second->release();
}

TEST(IconFamily, CombinedPictureInElementOrder) {
    iconGen family;
    // An empty family gives no picture at all, not one without representations, so callers need to
    // check for null.
    EXPECT_EQ(family.NSImageRef(), nullptr);
    // The small element is stored first on purpose, so that finding ic10 in front shows the
    // element order and not the order of storing.
    family.setCGImage(QStringLiteral("is32"), cgOf(solid(16, 16)), true);
    family.setCGImage(QStringLiteral("ic10"), cgOf(solid(1024, 1024)), true);
    auto* image = static_cast<macos::NSImage*>(family.NSImageRef());
    ASSERT_TRUE(image);
    // The picture's own size is 32, which is neither the 16 points of is32 nor the 512 of ic10.
    EXPECT_EQ(image->size().width, 32);
    ASSERT_EQ(image->representationList().size(), 2u);
    // The same object is expected, not a copy: the picture shares its representations with the
    // family.
    EXPECT_EQ(image->representationList()[0].get(), family.representation(QStringLiteral("ic10")));
    EXPECT_EQ(image->retainCount(), 1u);
    image->release();
}

TEST(IconFamily, TypesWithoutAPixelSizeStoreNothing) {
    iconGen family;
    // The capture has to exist before the calls whose messages it counts.
    fw::SystemLogCapture log;
    macos::CGImageRef source = cgOf(solid(128, 128));
    family.setCGImage(QStringLiteral("ic07"), source, false);
    family.setPicture(QStringLiteral("icp4"), solid(16, 16));
    EXPECT_FALSE(family.hasRepresentation(QStringLiteral("ic07")));
    EXPECT_FALSE(family.hasRepresentation(QStringLiteral("icp4")));
    // One message from each of the two calls above: both ways of storing report a type without a
    // pixel size and carry on.
    EXPECT_EQ(log.count(), 2);
    EXPECT_EQ(source->retainCount(), 1u);
    macos::CGImageRelease(source);
    // An empty picture is treated more strictly than an unusable type: it throws, even though is32
    // is a valid element.
    EXPECT_THROW(family.setPicture(QStringLiteral("is32"), QImage()), fw::NilObjectException);
}

TEST(IconFamily, ReadICNSByPointAndPixelWidth) {
    // Points choose the pair and pixels choose within it: at 128 points, 256 pixels mean ic13,
    // while 200 still go to it32. Sizes of 48 or 64 points match no element, whatever their
    // pixels.
    struct Case {
        double points;
        int pixels;
        const char* type; // nullptr: not stored
    } cases[] = {{512, 1024, "ic10"}, {512, 512, "ic09"}, {256, 512, "ic14"}, {256, 256, "ic08"},
                 {128, 256, "ic13"},  {128, 200, "it32"}, {32, 64, "ic12"},   {32, 32, "il32"},
                 {16, 32, "ic11"},    {16, 16, "is32"},   {48, 48, nullptr},  {64, 64, nullptr}};
    iconGen family;
    auto* image = (new macos::NSImage())->initWithSize(macos::CGSize{32, 32});
    for (const Case& c : cases) {
        macos::NSBitmapImageRep* rep = macos::NSBitmapImageRep::make(solid(c.pixels, c.pixels));
        // The point size is set by hand, since it is what separates, for example, ic09 from ic14
        // at 512 pixels each.
        rep->setSize(macos::CGSize{c.points, c.points});
        image->addRepresentation(rep);
        // The picture holds its own reference by now, so the test can drop the one from make.
        rep->release();
    }
    // The result is true although the 48 and 64 point representations find no place; they are
    // passed over without failing the whole read.
    EXPECT_TRUE(family.readICNS(image));
    for (const Case& c : cases) {
        if (!c.type)
            continue;
        ASSERT_TRUE(family.hasRepresentation(QLatin1String(c.type))) << c.type;
        auto* rep = static_cast<macos::NSBitmapImageRep*>(family.representation(QLatin1String(c.type)));
        EXPECT_EQ(rep->pixelsWide(), c.pixels) << c.type; // its pixels are kept
        EXPECT_EQ(rep->size().width, family.repSize(QLatin1String(c.type)).second.width) << c.type;
    }
    // A picture of 128 points is filed under it32, so ic07 isn't filled from here.
    EXPECT_FALSE(family.hasRepresentation(QStringLiteral("ic07")));
    image->release();

    // Two of one kind: the later one stays, the earlier is given up.
    iconGen twice;
    auto* pair = (new macos::NSImage())->initWithSize(macos::CGSize{128, 128});
    macos::NSBitmapImageRep* a = macos::NSBitmapImageRep::make(solid(128, 128));
    macos::NSBitmapImageRep* b = macos::NSBitmapImageRep::make(solid(128, 128));
    pair->addRepresentation(a);
    pair->addRepresentation(b);
    EXPECT_TRUE(twice.readICNS(pair));
    EXPECT_EQ(twice.representation(QStringLiteral("it32")), b);
    // The references left are the test's and the picture's. A third would mean that the family
    // still held the replaced representation.
    EXPECT_EQ(a->retainCount(), 2u);
    pair->release();
    a->release();
    b->release();
    auto* empty = (new macos::NSImage())->initWithSize(macos::CGSize{1, 1});
    // A picture without representations still counts as read; only a null one gives false.
    EXPECT_TRUE(twice.readICNS(empty));
    empty->release();
    EXPECT_FALSE(twice.readICNS(nullptr));
}

TEST(IcnsWriter, FullFamilyLayout) {
    QTemporaryDir dir;
    auto family = fullFamily();
    const QString path = dir.filePath("Icon.icns");
    ASSERT_TRUE(family->writeAsICNS(fw::FileHandle::make(path)));
    const QByteArray file = readAll(path);
    // The length in the file header covers the whole file, including the header's own eight bytes.
    EXPECT_EQ(be32(file, 4), quint32(file.size()));
    EXPECT_EQ(file.mid(8, 4), "TOC ");
    // Thirteen entries of eight bytes and the table's own eight: 13 * 8 + 8 = 112. The table
    // doesn't list itself.
    EXPECT_EQ(be32(file, 12), 112u);
    const Parsed p = parse(file);
    // Each mask comes directly after the colour element it belongs to.
    const std::vector<QByteArray> order = {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "t8mk",
                                           "ic12", "il32", "l8mk", "ic11", "is32", "s8mk"};
    ASSERT_EQ(p.elements.size(), order.size());
    ASSERT_EQ(p.toc.size(), order.size());
    // Fixed lengths, because the planes are stored with one count byte per row: is32 is 8 + 3 * 16
    // * 17 = 824 and its mask 8 + 16 * 16 = 264. it32 has four bytes more: 8 + 4 + 3 * 128 * 129 =
    // 49548.
    const std::map<QByteArray, quint32> fixed = {{"it32", 49548}, {"t8mk", 16392}, {"il32", 3176},
                                                 {"l8mk", 1032},  {"is32", 824},   {"s8mk", 264}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(p.elements[i].first, order[i]);
        EXPECT_EQ(p.toc[i].first, order[i]);
        EXPECT_EQ(p.toc[i].second, quint32(p.elements[i].second.size() + 8)) << order[i].constData();
        // The length of a PNG depends on its compression, so those elements are recognised by
        // their first bytes instead.
        if (fixed.count(order[i]))
            EXPECT_EQ(p.toc[i].second, fixed.at(order[i])) << order[i].constData();
        else
            EXPECT_TRUE(p.elements[i].second.startsWith("\x89PNG")) << order[i].constData();
    }
}

TEST(IcnsWriter, PlanarAndMaskBytes) {
    QTemporaryDir dir;
    iconGen family;
    // The left half is opaque and the right half clear, so one row shows both ends of the mask.
    // Red, green and blue differ, so swapped planes would be noticed.
    QImage half(16, 16, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            half.setPixel(x, y, qRgba(10, 20, 30, 255));
    family.setCGImage(QStringLiteral("is32"), cgOf(half), true);
    const QString path = dir.filePath("small.icns");
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(path)));
    const QByteArray file = readAll(path);
    // Header 8, table 8 + 2 * 8 = 24, is32 824 and s8mk 264 add up to 1120.
    // FailuresLeaveTheOldFile relies on the same sum.
    EXPECT_EQ(file.size(), 1120);
    const Parsed p = parse(file);
    ASSERT_EQ(p.elements.size(), 2u);
    const QByteArray& rgb = p.elements[0].second;
    const QByteArray& mask = p.elements[1].second;
    // Three planes of 16 rows make 48 rows of 17 bytes. The count byte is one less than the 16
    // bytes that follow it.
    for (int row = 0; row < 48; ++row)
        EXPECT_EQ(uchar(rgb.at(row * 17)), 15u);
    EXPECT_EQ(uchar(rgb.at(1)), 10u);            // red plane, first pixel
    EXPECT_EQ(uchar(rgb.at(16 * 17 + 1)), 20u);  // green plane
    EXPECT_EQ(uchar(rgb.at(32 * 17 + 1)), 30u);  // blue plane
    EXPECT_EQ(uchar(mask.at(0)), 255u);
    EXPECT_EQ(uchar(mask.at(15)), 0u);

    // A 64-pixel representation stored as il32 is drawn onto the 32-pixel canvas.
    iconGen scaled;
    macos::NSBitmapImageRep* big = macos::NSBitmapImageRep::make(solid(64, 64));
    scaled.setNSBitmapImageRep(QStringLiteral("il32"), big);
    big->release();
    ASSERT_TRUE(scaled.writeAsICNS(fw::FileHandle::make(path)));
    const Parsed q = parse(readAll(path));
    ASSERT_EQ(q.elements.size(), 2u);
    // The data without its eight leading bytes: 3 * 32 * 33 = 3168, which is the size for 32
    // pixels and not for the stored 64.
    EXPECT_EQ(q.elements[0].second.size(), 3168);
    // Every mask byte is full, so the scaled picture covers the canvas to its edges with no faint
    // border.
    EXPECT_EQ(q.elements[1].second, QByteArray(1024, char(255)));
}

TEST(IcnsWriter, Ic07StandsInForIt32) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.icns");
    iconGen family;
    macos::NSBitmapImageRep* rep = macos::NSBitmapImageRep::make(solid(128, 128));
    family.setNSBitmapImageRep(QStringLiteral("ic07"), rep);
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(path)));
    Parsed p = parse(readAll(path));
    // ic07 is written as a single PNG that carries its own opacity, so no mask element follows.
    ASSERT_EQ(p.elements.size(), 1u);
    EXPECT_EQ(p.elements[0].first, "ic07");
    EXPECT_TRUE(p.elements[0].second.startsWith("\x89PNG"));
    // The same representation now sits under both types. The release has to wait until here, as
    // the pointer is still needed for this call.
    family.setNSBitmapImageRep(QStringLiteral("it32"), rep);
    rep->release();
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(path)));
    p = parse(readAll(path));
    // Two elements are it32 and its mask; ic07 is still stored but no longer written.
    ASSERT_EQ(p.elements.size(), 2u);
    EXPECT_EQ(p.elements[0].first, "it32");
    EXPECT_EQ(p.elements[1].first, "t8mk");
}

TEST(IcnsWriter, FailuresLeaveTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Icon.icns");
    const QByteArray old("old icon");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
    // Closing writes out the buffered bytes, so the comparisons below read the complete old
    // content.
    f.close();

    iconGen empty;
    // A family with nothing stored has nothing to write and must not replace the existing icon
    // with an empty one.
    EXPECT_FALSE(empty.writeAsICNS(fw::FileHandle::make(path)));
    EXPECT_EQ(readAll(path), old);

    // A representation without pixels gives no PNG data: nothing is written.
    iconGen broken;
    auto* none = new macos::NSBitmapImageRep();
    broken.setNSBitmapImageRep(QStringLiteral("ic10"), none);
    none->release();
    // A good element is stored next to the broken one: a single failure gives up the whole file
    // instead of writing the rest.
    broken.setCGImage(QStringLiteral("is32"), cgOf(solid(16, 16)), true);
    EXPECT_FALSE(broken.writeAsICNS(fw::FileHandle::make(path)));
    EXPECT_EQ(readAll(path), old);

    // A folder that can't be written: false, the old file stays.
    iconGen good;
    good.setCGImage(QStringLiteral("is32"), cgOf(solid(16, 16)), true);
    EXPECT_FALSE(good.writeAsICNS(fw::FileHandle::make(dir.filePath("missing/Icon.icns"))));

    // A link at the destination is replaced, never written through.
    const QString outside = dir.filePath("outside.txt");
    QFile o(outside);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.write("keep");
    o.close();
    const QString link = dir.filePath("Link.icns");
    // The link starts out pointing to a file with known content, so a write through it would show
    // up there.
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    EXPECT_TRUE(good.writeAsICNS(fw::FileHandle::make(link)));
    EXPECT_EQ(readAll(outside), QByteArray("keep"));
    // 1120 bytes is the full size of a file holding only is32 and its mask, so the link's name now
    // leads to a complete icon.
    EXPECT_EQ(readAll(link).size(), 1120);

    // An existing icon is replaced whole.
    EXPECT_TRUE(good.writeAsICNS(fw::FileHandle::make(path)));
    EXPECT_EQ(readAll(path).size(), 1120);
    // Neither the failed nor the successful writes may leave a temporary file behind. Hidden files
    // are listed too, because such a name could start with a dot.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter("tmp").isEmpty());
}
