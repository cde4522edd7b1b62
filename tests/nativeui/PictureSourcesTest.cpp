// Picture sources, derived pictures, the cached drawing mode and pictures
// on controls, hostile inputs included.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "framework/FileHandle.h"
#include "macos/AppKit.h"
#include "macos/Graphics.h"
#include "macos/ImageNamed.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "nativeui/SegmentedControl.h"
#include "nativeui/WindowAppearance.h"
#include "support/Screenshots.h"

namespace {

// An opaque square in one flat colour, so a single pixel is enough to tell which image was drawn.
QImage square(int pixels, QColor colour) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A picture whose 1x and 2x renderings differ in colour, to see which one is drawn.
DWPicture twoColours() {
    // Red is the 32-pixel rendering and blue the 64-pixel one for the same 32 points.
    const QImage normal = square(32, Qt::red), twice = square(64, Qt::blue);
    return Dotwell::pictureFrom(&normal, &twice);
}

} // namespace

// A picture has one size in points and a list of renderings in pixels. The 64-pixel image counts
// as 2x, so it adds an available size, listed first, but leaves the picture at 32 by 32 points.
TEST(PictureModel, OneAndTwoTimesRenderings) {
    const DWPicture p = twoColours();
    EXPECT_EQ(Dotwell::pointSize(p), QSizeF(32, 32));
    EXPECT_EQ(Dotwell::availableSizes(p), (std::vector<QSize>{QSize(64, 64), QSize(32, 32)}));
    const QImage normal = square(16, Qt::green);
    EXPECT_EQ(Dotwell::pictureFrom(&normal, nullptr).representations.size(), 1u);
    EXPECT_FALSE(Dotwell::pictureFrom(nullptr, nullptr).isValid());

    // The native image holds both, and wrapping it back keeps both.
    const macos::Strong image = macos::Strong::adopt(Dotwell::NSImageRef(p));
    const std::optional<DWPicture> back = Dotwell::pictureFromNSImage(image.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->availableSizes().size(), 2u);
    EXPECT_EQ(Dotwell::pointSize(*back), QSizeF(32, 32));
    EXPECT_FALSE(Dotwell::pictureFromNSImage(nullptr));

    // Asked twice for the same picture, NSColorRef returns the same object instead of making a
    // second one.
    EXPECT_EQ(Dotwell::NSColorRef(p), Dotwell::NSColorRef(p));
    EXPECT_TRUE(dynamic_cast<macos::NSColor*>(Dotwell::NSColorRef(p)));
}

TEST(PictureModel, CachedRenderingsPerPixelSize) {
    DWPicture p = twoColours();
    EXPECT_FALSE(Dotwell::getMatchingXojoRep(p, 32, 32)); // mode 0: no cache
    Dotwell::setDrawingMode(p, 1);
    // In mode 1 the first call renders and stores the image under its pixel size, "32x32", and the
    // second returns the stored one. Equal cache keys show that both share the same pixel data.
    const std::optional<QImage> a = Dotwell::getMatchingXojoRep(p, 32, 32);
    const std::optional<QImage> b = Dotwell::getMatchingXojoRep(p, 32, 32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cacheKey(), b->cacheKey());
    EXPECT_EQ(p.renderings->byKey.count(QStringLiteral("32x32")), 1u);
    Dotwell::setDrawingMode(p, 1); // again: a fresh cache
    EXPECT_NE(Dotwell::getMatchingXojoRep(p, 32, 32)->cacheKey(), a->cacheKey());
    // A size of zero and one of 900 million pixels are both refused with an exception, so a caller
    // has to pass a size within bounds.
    EXPECT_THROW(Dotwell::getMatchingXojoRep(p, 0, 32), fw::OutOfBoundsException);
    EXPECT_THROW(Dotwell::getMatchingXojoRep(p, 30000, 30000), fw::OutOfBoundsException);

    // Drawn at 16 points on a 2x device: one 32x32 rendering (from the 32-pixel representation), drawn twice.
    QImage device(100, 100, QImage::Format_ARGB32_Premultiplied);
    device.setDevicePixelRatio(2);
    device.fill(Qt::white);
    Dotwell::setDrawingMode(p, 1);
    QPainter painter(&device);
    for (int i = 0; i < 2; ++i)
        Dotwell::drawPicture(painter, p, 0, 0, 16, 16, 5, 5, 3, 3); // the source has no effect here
    painter.end();
    EXPECT_EQ(p.renderings->byKey.size(), 1u);
    EXPECT_EQ(p.renderings->byKey.begin()->first, QStringLiteral("32x32"));
    // Red shows that the 32-pixel image was used and not the blue 64-pixel one. Pixel (40, 40)
    // lies beyond the 32 pixels covered and keeps the white background.
    EXPECT_EQ(device.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(device.pixelColor(40, 40), QColor(Qt::white));

    // -1 stands for the picture's own size in that direction. An invalid picture gives no image.
    EXPECT_EQ(Dotwell::pictureValue(p, -1, -1)->size(), QSize(32, 32));
    EXPECT_FALSE(Dotwell::pictureValue(DWPicture{}, -1, -1));
}

TEST(PictureModel, DerivedPictures) {
    const DWPicture p = twoColours();
    // Changes the size in points and keeps the renderings: the width becomes 12, and -1 leaves the
    // height at 32.
    const DWPicture glyph = Dotwell::softCopy(p, 12, -1);
    EXPECT_EQ(Dotwell::pointSize(glyph), QSizeF(12, 32));
    EXPECT_EQ(glyph.representations.front().cacheKey(), p.representations.front().cacheKey()); // no pixels copied
    EXPECT_EQ(Dotwell::availableSizes(Dotwell::softCopy(p, -1, -1)), Dotwell::availableSizes(p));

    DWPicture sizes;
    for (QSize s : {QSize(16, 16), QSize(32, 32), QSize(64, 32)})
        sizes.representations.push_back(QImage(s, QImage::Format_ARGB32));
    // The 64x32 image is wider than the others, and still the answer is the square 32x32.
    EXPECT_EQ(Dotwell::maximumPixelSize(sizes), QSize(32, 32));
    EXPECT_EQ(Dotwell::maximumPixelSize(DWPicture{}), QSize(0, 0));

    // The overlay lands in the top-left quarter.
    const QImage white = square(32, Qt::white), green = square(16, Qt::green);
    const DWPicture overlaid =
        Dotwell::drawOverlay(Dotwell::pictureFrom(&white, nullptr), Dotwell::pictureFrom(&green, nullptr), QRect(0, 0, 16, 16));
    EXPECT_EQ(Dotwell::pointSize(overlaid), QSizeF(32, 32));
    const QImage pixels = *Dotwell::pictureValue(overlaid, 32, 32);
    // (4, 4) lies inside the 16 by 16 target rectangle and shows the overlay; (28, 28) lies
    // outside and keeps the base picture.
    EXPECT_EQ(pixels.pixelColor(4, 4), QColor(Qt::green));
    EXPECT_EQ(pixels.pixelColor(28, 28), QColor(Qt::white));
    pixels.scaled(128, 128).save(testsupport::screenshotPath(QStringLiteral("picture-draw-overlay")));

    // NSColor's set and NSRectFill draw into a picture whose focus is locked.
    DWPicture canvas = Dotwell::initWithSize(8, 8);
    EXPECT_FALSE(canvas.isValid());
    ASSERT_TRUE(Dotwell::lockFocus(canvas));
    // set() and NSRectFill name no target; they work on the current graphics context. They must
    // therefore stand between lockFocus, which provides one, and unlockFocus, after which there is
    // none.
    macos::NSColor::colorWithCalibratedRed(0, 0, 1, 1)->set();
    macos::NSRectFill(macos::NSMakeRect(0, 0, 8, 8));
    Dotwell::unlockFocus(canvas);
    ASSERT_TRUE(canvas.isValid());
    EXPECT_EQ(canvas.representations.front().image().pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(macos::NSGraphicsContext::currentContext(), nullptr);
}

TEST(PictureSources, FileTypesClassicCodesAndTheClipboard) {
    const std::optional<DWPicture> stop = Dotwell::initWithClassicIcon(QStringLiteral("stop"));
    // A type code may come with or without its single quotes and leads to the same icon.
    const std::optional<DWPicture> quoted = Dotwell::initWithClassicIcon(QStringLiteral("'stop'"));
    ASSERT_TRUE(stop && quoted);
    EXPECT_EQ(stop->representations.front().image(), quoted->representations.front().image());
    for (const char* code : {"note", "unfs"})
        EXPECT_TRUE(Dotwell::initWithClassicIcon(QString::fromLatin1(code))) << code;
    // A type code has four characters, so the two-letter text is filled up with two blanks before
    // it is written in quotes.
    EXPECT_EQ(macos::NSFileTypeForHFSTypeCode(macos::OSTypeFromText(QStringLiteral("ab"))), QStringLiteral("'ab  '"));

    const std::optional<DWPicture> dmg = Dotwell::iconForFileType(QStringLiteral("com.apple.disk-image-udif"));
    ASSERT_TRUE(dmg);
    EXPECT_EQ(dmg->name, QStringLiteral("com.apple.disk-image-udif"));
    // Inputs that name no type give the generic icon, never a failure or a file read.
    const QImage generic = Dotwell::iconForFileType(QStringLiteral("no-such-extension"))->representations.front();
    // No type at all, a quoted code that is too short, an overlong text, a path leading upwards
    // and a text with a line break.
    for (const QString& bad : {QString(), QStringLiteral("'ab'"), QString(1000, QLatin1Char('x')), QStringLiteral("../x"),
                               QStringLiteral("a\nb")}) {
        const std::optional<DWPicture> p = Dotwell::iconForFileType(bad);
        ASSERT_TRUE(p && p->isValid()) << bad.left(20).toStdString();
        EXPECT_EQ(p->representations.front().image(), generic);
    }

    // The clipboard: a PNG reads; none, empty bytes or a lying header give an invalid picture.
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    EXPECT_FALSE(Dotwell::initWithPasteboard().isValid());
    // setMimeData hands the data object to the clipboard, which deletes it, so the lambda must not
    // free it.
    auto put = [&](const QByteArray& png) {
        auto* data = new QMimeData();
        data->setData(QStringLiteral("image/png"), png);
        clipboard->setMimeData(data);
    };
    put(QByteArray());
    EXPECT_FALSE(Dotwell::initWithPasteboard().isValid());
    // A PNG header claiming 30000 x 30000 pixels, and nothing behind it.
    QByteArray liar = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000075300000753008060000000000000000");
    put(liar);
    EXPECT_FALSE(Dotwell::initWithPasteboard().isValid());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    square(20, Qt::magenta).save(&buffer, "PNG");
    put(png);
    const DWPicture pasted = Dotwell::initWithPasteboard();
    ASSERT_TRUE(pasted.isValid());
    EXPECT_EQ(Dotwell::maximumPixelSize(pasted), QSize(20, 20));
}

TEST(PicturesOnControls, SegmentsWellsPopUpsMenusAndTemplates) {
    const std::optional<DWPicture> action = Dotwell::imageNamed(QStringLiteral("NSImageNameActionTemplate"));
    const std::optional<DWPicture> add = Dotwell::imageNamed(QStringLiteral("NSImageNameAddTemplate"));
    const std::optional<DWPicture> caution = Dotwell::imageNamed(QStringLiteral("NSImageNameCaution"));
    const std::optional<DWPicture> stop = Dotwell::initWithClassicIcon(QStringLiteral("stop"));
    // The optionals are dereferenced below, so the test stops here if one of the pictures was not
    // found.
    ASSERT_TRUE(action && add && caution && stop);
    EXPECT_TRUE(action->isTemplate);

    // The whole scene is built twice, in a light and in a dark window, to show that the same
    // template pictures take their colour from the window they are in.
    for (bool dark : {false, true}) {
        QWidget window;
        if (dark)
            tillerset::setAppearance(&window, QStringLiteral("NSAppearanceNameDarkAqua"));
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        // Created without a parent: adding a widget to the window's layout makes it a child of the
        // window, which then deletes it. The widgets in the row follow once the row itself is
        // added.
        auto* segments = new SegmentedControl;
        for (int i = 0; i < 3; ++i)
            segments->addSegment();
        Dotwell::setIcon(segments, 0, *action);
        Dotwell::setIcon(segments, 1, *add);
        Dotwell::setIcon(segments, 2, *caution);
        layout->addWidget(segments);
        auto* row = new QHBoxLayout;
        auto* well = new ImageWell;
        well->setFixedSize(64, 64);
        well->setImageFrameStyle(ImageWell::GrayBezel);
        well->setImageScaling(ImageWell::ProportionallyUpOrDown);
        Dotwell::setImage(well, stop);
        row->addWidget(well);
        auto* popup = new QToolButton;
        popup->setMenu(new QMenu(popup));
        popup->menu()->addAction(QStringLiteral("Reveal"));
        popup->menu()->addAction(QStringLiteral("Action"));
        // With an index the picture goes on that row of the menu; the call after it, without one,
        // sets the picture of the button.
        EXPECT_TRUE(Dotwell::setIcon(popup, 1, action));
        Dotwell::setIcon(popup, action);
        popup->setText(QStringLiteral("Options"));
        popup->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        Dotwell::setImagePosition(popup, 2);
        EXPECT_EQ(Dotwell::imagePosition(popup), 2);
        row->addWidget(popup);
        layout->addLayout(row);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        window.grab().save(testsupport::screenshotPath(QStringLiteral("pictures-on-controls-") + suffix));
        // A template picture takes the palette's text colour.
        const QImage glyph = segments->segment(0)->icon().pixmap(16, 16).toImage();
        // Ends up as the last pixel visited with an alpha above 200, so that faint edge pixels
        // don't decide the colour. If no pixel qualified it would stay white, and the light pass
        // would fail.
        QColor darkest = Qt::white;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x)
                if (glyph.pixelColor(x, y).alpha() > 200)
                    darkest = glyph.pixelColor(x, y);
        // Text is light on a dark window and dark on a light one, so a lightness above 128 has to
        // coincide with the dark pass.
        EXPECT_EQ(darkest.lightness() > 128, dark) << suffix.toStdString();

        QMenu menu;
        QAction* item = menu.addAction(QStringLiteral("Codesigning Diagnostics"));
        Dotwell::setIcon(item, caution);
        Dotwell::setIcon(item, std::nullopt); // nothing sent: the image stays
        EXPECT_FALSE(item->icon().isNull());
        menu.addAction(QStringLiteral("Reveal in Files"));
        Dotwell::setIcon(menu.actions().at(1), Dotwell::imageNamed(QStringLiteral("NSRevealFreestandingTemplate")));
        menu.resize(menu.sizeHint());
        menu.grab().save(testsupport::screenshotPath(QStringLiteral("pictures-menu-items-") + suffix));
    }
    // The dock icon is checked through the application's window icon, which is shared by all
    // windows and outlasts this test's own.
    Dotwell::setDockIcon(caution);
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    Dotwell::setDockIcon(std::nullopt);
}

// A bundle names its own icon file, so the path and the file behind it can be anything. For each
// bad one the lookup must still return an icon, the generic one, without hanging or reading huge
// amounts.
TEST(PictureSources, HostileBundleIconsGiveTheGenericIcon) {
    QTemporaryDir dir;
    // Builds the smallest bundle needed, a property list naming the icon file and an empty
    // Resources folder, and returns its path. The QFile closes when the lambda returns, so the
    // list is fully written before a caller reads it.
    auto bundle = [&](const QString& name, const QString& iconFile) {
        const QString path = dir.filePath(name + QStringLiteral(".app"));
        QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
        QFile plist(path + QStringLiteral("/Contents/Info.plist"));
        plist.open(QIODevice::WriteOnly);
        plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>CFBundleIconFile</key><string>%1</string></dict></plist>\n")
                        .arg(iconFile)
                        .toUtf8());
        return path;
    };
    // A bundle without an icon of its own shows the generic application icon.
    const QImage generic = Dotwell::iconForFile(fw::FileHandle::make(bundle(QStringLiteral("Plain"), QString())))
                               ->representations.front();
    // Outside the bundle, a pipe, a device, a link leading out, a file of a lying size.
    QImage outside(16, 16, QImage::Format_ARGB32);
    // Red marks the outside picture: if the path out of the bundle were followed, the pixel
    // compared below would be red instead of the generic icon's.
    outside.fill(Qt::red);
    outside.save(dir.filePath(QStringLiteral("x.png")));
    // From Up.app/Contents/Resources three steps up lead to the temporary directory itself, where
    // x.png lies.
    const QString up = bundle(QStringLiteral("Up"), QStringLiteral("../../../x.png"));
    const QString fifo = bundle(QStringLiteral("Fifo"), QStringLiteral("AppIcon"));
    // Opening a pipe for reading normally waits for a writer, and none comes here. Code that
    // opened it like a plain file would hang.
    ASSERT_EQ(::mkfifo((fifo + QStringLiteral("/Contents/Resources/AppIcon.png")).toLocal8Bit().constData(), 0600), 0);
    const QString device = bundle(QStringLiteral("Device"), QStringLiteral("AppIcon"));
    // The link has a harmless name inside the bundle but leads to a device that delivers zeros
    // without end, so reading to the end of the file would not finish.
    QFile::link(QStringLiteral("/dev/zero"), device + QStringLiteral("/Contents/Resources/AppIcon.png"));
    const QString huge = bundle(QStringLiteral("Huge"), QStringLiteral("AppIcon"));
    {
        QFile big(huge + QStringLiteral("/Contents/Resources/AppIcon.png"));
        big.open(QIODevice::WriteOnly);
        big.resize(qint64(1) << 30); // sparse: 1 GB claimed, nothing written
    }
    QElapsedTimer clock;
    clock.start();
    for (const QString& path : {up, fifo, device, huge}) {
        const std::optional<DWPicture> icon = Dotwell::iconForFile(fw::FileHandle::make(path));
        ASSERT_TRUE(icon) << path.toStdString();
        // One pixel near the top left stands for the whole icon; it must match the generic icon
        // taken from the plain bundle.
        EXPECT_EQ(icon->representations.front().image().pixelColor(16, 16), generic.pixelColor(16, 16)) << path.toStdString();
    }
    // The limit covers all four bundles together, so that working through the device or the full
    // claimed gigabyte shows up as a failure even if the right icon comes out in the end.
    EXPECT_LT(clock.elapsed(), 5000);
}
