#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include "macos/AppKit.h"
#include "macos/Bundle.h"
#include "nativeui/Dotwell.h"
#include "support/BundleBuilder.h"

namespace {

QImage filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A main bundle whose Resources hold the pictures the run window asks for by name.
class NamedPictures : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::BundleBuilder app(temp.filePath(QStringLiteral("Pictures.app")));
        app.application(QStringLiteral("com.example.pictures"), QStringLiteral("Pictures"))
            .resource(QStringLiteral("tick48.png"), pngOf(filled(48, 48, Qt::green)))
            .resource(QStringLiteral("tick48@2x.png"), pngOf(filled(96, 96, Qt::green)))
            .resource(QStringLiteral("hide-left-Template.png"), pngOf(filled(16, 16, Qt::black)));
        ASSERT_TRUE(app.write());
        ASSERT_TRUE(fixtures::BundleBuilder::writeFile(app.contentsPath() + QStringLiteral("/outside.png"),
                                                       pngOf(filled(8, 8, Qt::red))));
        macos::NSBundle::setMainBundlePath(app.path());
    }
    void TearDown() override { macos::NSBundle::setMainBundlePath(QString()); }
    QTemporaryDir temp;
};

TEST_F(NamedPictures, ResourcesAndSystemPicturesByName) {
    struct Case {
        const char* name;
        bool found;
        QSizeF points;
        bool isTemplate;
    } cases[] = {
        {"tick48", true, {48, 48}, false},
        {"tick48.png", true, {48, 48}, false},     // the extension is dropped
        {"tick48.tiff", true, {48, 48}, false},    // whatever it was
        {"hide-left-Template", true, {16, 16}, true},
        {"NSImageNameCaution", true, {32, 32}, false},
        {"NSimageNameActionTemplate", true, {16, 16}, true}, // "imageName" in any letter case
        {"NSImageNameQuickLookTemplate", true, {16, 16}, true},
        {"NSImageNameRevealFreestandingTemplate", true, {16, 16}, true},
        {"missing", false, {}, false},
        {"", false, {}, false},
        {".png", false, {}, false},
        {"../outside", false, {}, false}, // never outside the Resources folder
    };
    for (const Case& c : cases) {
        const auto picture = Dotwell::imageNamed(QString::fromUtf8(c.name));
        ASSERT_EQ(bool(picture), c.found) << c.name;
        if (!picture)
            continue;
        EXPECT_EQ(Dotwell::pointSize(*picture), c.points) << c.name;
        EXPECT_EQ(picture->isTemplate, c.isTemplate) << c.name;
    }
    // The double-resolution twin is the one used.
    EXPECT_EQ(Dotwell::imageNamed(QStringLiteral("tick48"))->representations.front().width(), 96);
    // The system pictures come at several resolutions.
    EXPECT_GE(Dotwell::imageNamed(QStringLiteral("NSCaution"))->representations.size(), 3u);
}

TEST(DotwellPicture, SizeTemplateAndNativeImage) {
    DWPicture picture;
    EXPECT_EQ(Dotwell::NSImageRef(picture), nullptr);
    picture.representations = {filled(16, 16, Qt::red), filled(64, 64, Qt::blue)};
    EXPECT_EQ(Dotwell::pointSize(picture), QSizeF(16, 16)); // from the first representation
    Dotwell::setSize(picture, 24, 20);
    Dotwell::setTemplate(picture, true);
    EXPECT_EQ(Dotwell::pointSize(picture), QSizeF(24, 20));

    auto* image = static_cast<macos::NSImage*>(Dotwell::NSImageRef(picture));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->retainCount(), 1u);
    EXPECT_EQ(image->size().width, 24);
    EXPECT_EQ(image->size().height, 20);
    EXPECT_TRUE(image->isTemplate());
    EXPECT_EQ(image->image().width(), 64); // the largest representation
    image->release();
}

// The colour at the centre of a picture drawn into a canvas of that pixel ratio.
QColor drawn(const DWPicture& picture, double ratio, double w, double h, double sx, double sy, double sw, double sh) {
    QImage canvas(int(32 * ratio), int(32 * ratio), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    Dotwell::drawPicture(p, picture, 0, 0, w, h, sx, sy, sw, sh);
    p.end();
    return canvas.pixelColor(int(w * ratio / 2), int(h * ratio / 2));
}

TEST(DotwellPicture, DrawsTheFittingRepresentationAndTheSourceRectangle) {
    DWPicture picture; // 16 points: red at 16 pixels, blue at 32
    picture.representations = {filled(16, 16, Qt::red), filled(32, 32, Qt::blue)};
    EXPECT_EQ(drawn(picture, 1, 16, 16, 0, 0, -1, -1), QColor(Qt::red));
    EXPECT_EQ(drawn(picture, 1, 32, 32, 0, 0, -1, -1), QColor(Qt::blue)); // scaled up: the larger one
    EXPECT_EQ(drawn(picture, 2, 16, 16, 0, 0, -1, -1), QColor(Qt::blue)); // double resolution
    EXPECT_EQ(drawn(picture, 1, 8, 8, 8, 8, 4, 4), QColor(Qt::blue));    // a quarter shown at 8 points needs 32 pixels

    DWPicture halves; // green on the left, yellow on the right
    QImage twoColours = filled(16, 8, Qt::green);
    {
        QPainter p(&twoColours);
        p.fillRect(8, 0, 8, 8, Qt::yellow);
    }
    halves.representations = {twoColours};
    EXPECT_EQ(drawn(halves, 1, 16, 16, 8, 0, 8, 8), QColor(Qt::yellow));
    EXPECT_EQ(drawn(halves, 1, 16, 16, 0, 0, 8, -1), QColor(Qt::green));
    EXPECT_EQ(drawn(halves, 1, 16, 16, 8, 0, -1, -1), QColor(Qt::yellow)); // -1 reaches to the edge

    // Nothing is drawn for empty or broken rectangles, nor for no picture.
    EXPECT_EQ(drawn(picture, 1, 0, 16, 0, 0, -1, -1), QColor(Qt::white));
    EXPECT_EQ(drawn(picture, 1, 16, 16, 0, 0, 0, 4), QColor(Qt::white));
    EXPECT_EQ(drawn(picture, 1, 16, 16, std::nan(""), 0, -1, -1), QColor(Qt::white));
    EXPECT_EQ(drawn(DWPicture{}, 1, 16, 16, 0, 0, -1, -1), QColor(Qt::white));
}

TEST(DotwellPicture, ButtonAndMenuRowImages) {
    DWPicture shape;
    shape.representations = {filled(16, 16, Qt::red), filled(32, 32, Qt::red)};
    QPushButton button;
    Dotwell::setIcon(&button, shape);
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.iconSize(), QSize(16, 16));
    EXPECT_EQ(button.icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(Qt::red));

    // A template picture keeps its shape and takes the control's colour.
    Dotwell::setTemplate(shape, true);
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 200));
    button.setPalette(palette);
    Dotwell::setIcon(&button, shape);
    EXPECT_EQ(button.icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(0, 0, 200));
    // Icons are made once for a picture's pixels and the colours it takes:
    // another colour, or pixels drawn over, make another icon.
    auto shownColour = [&] { return button.icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8); };
    palette.setColor(QPalette::ButtonText, QColor(0, 150, 0));
    button.setPalette(palette);
    Dotwell::setIcon(&button, shape);
    EXPECT_EQ(shownColour(), QColor(0, 150, 0));
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 200));
    button.setPalette(palette);
    Dotwell::setIcon(&button, shape);
    EXPECT_EQ(shownColour(), QColor(0, 0, 200));
    Dotwell::setTemplate(shape, false);
    Dotwell::setIcon(&button, shape);
    EXPECT_EQ(shownColour(), QColor(Qt::red));
    for (DWRepresentation& r : shape.representations) {
        QImage image = r.image();
        image.fill(Qt::yellow);
        r = image;
    }
    Dotwell::setIcon(&button, shape);
    EXPECT_EQ(shownColour(), QColor(Qt::yellow));
    Dotwell::setTemplate(shape, true);

    Dotwell::setIcon(&button, std::nullopt);
    EXPECT_TRUE(button.icon().isNull());
    Dotwell::setIcon(&button, shape);
    Dotwell::setIcon(&button, DWPicture{}); // no representation: cleared too
    EXPECT_TRUE(button.icon().isNull());
    Dotwell::setIcon(static_cast<QAbstractButton*>(nullptr), shape);

    QToolButton popup;
    EXPECT_FALSE(Dotwell::setIcon(&popup, 0, shape)); // no menu yet
    auto* menu = new QMenu(&popup);
    popup.setMenu(menu);
    menu->addAction(QStringLiteral("first"));
    menu->addSeparator();
    QAction* third = menu->addAction(QStringLiteral("third"));
    EXPECT_TRUE(Dotwell::setIcon(&popup, 2, shape)); // separators count as rows
    EXPECT_FALSE(third->icon().isNull());
    EXPECT_TRUE(menu->actions().first()->icon().isNull());
    EXPECT_FALSE(Dotwell::setIcon(&popup, 3, shape));
    EXPECT_FALSE(Dotwell::setIcon(&popup, -1, shape));
    EXPECT_TRUE(Dotwell::setIcon(&popup, 2, std::nullopt));
    EXPECT_TRUE(third->icon().isNull());
}

} // namespace
