// Build tool: draws the two small pictures of the program's bundle
// resources, so no artwork has to be kept in the sources:
//   "highlightedRow@2x.png"  the selected-row background at double density,
//                            a soft blue gradient that stretches across;
//   "popupMenuIcon.png"      the pop-up indicator of list cells, a pair of
//                            chevrons (up and down) on a clear ground;
//   "missingFile.png"        what a file well shows for a file that is gone:
//                            a dashed page outline with a question mark;
//   "borderlessTick32.png",  the icon-family editor's tick of a present
//   "borderlessHighlightedTick32.png"  element, dark and (on a selected row) white;
//   "noImage.png"            its placeholder for an absent element: a dashed
//                            rounded square with a slash.
//   "DragDrop.png" (and @2x) the General pane's icon well while there is no
//                            custom icon: a dashed rounded square with an
//                            arrow down into a tray, the sign to drop a file.
//   "AppStore24.png", "developerID24.png", "certificate24.png" (and @2x)
//                            the identity pop-up's kinds of identity: a store
//                            badge, a seal, a certificate sheet.
//   "SplashScreenBackground.png" (and @2x) the launcher's drop zone: a
//                            mid-blue ground with soft light and faint threads;
//   "Crateloom.png" (and @2x) the program's own icon (its Info.plist's
//                            "CFBundleIconFile"): a crate on a rounded tile;
//   "facebookTemplate16.png" (and @2x) the promotion button's mark, a black
//                            "f" on a clear ground for the control to tint.
//   "FacebookLikeButton.png", "twitterTemplate16.png", "TallowickLogo.png",
//   "reviewSite1.png", "reviewSite2.png" (and @2x) the promotion popover's
//                            marks: a raised thumb on blue, a bird and the
//                            maker's mark in black to tint, two review badges;
//   "pictavelAdvert.png" (and @2x) the Help menu's advertisement, 250 x 32
//                            points: a lens beside lines of a page.
//   "moreIconTemplate.png" (and @2x) the identity button's sign that a click
//                            tells more: three black dots on a clear ground.
//   "colorsIcon16.png", "FileTypessmall.png", "ctlSpotlightQuery.png",
//   "dociconsmall.png" (and @2x) the help validator's finding kinds: three
//                            colour drops (style sheets), a plain page (unused
//                            files), a magnifier (searchability) and a page
//                            with a broken link.
//
// Usage: crateloom_resource_pictures <folder>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <cmath>
#include <functional>
#include <cstdio>

namespace {

QImage highlightedRow() {
    // One row of 22 points at double density; the painter stretches it.
    QImage image(64, 44, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 0, image.height());
    fill.setColorAt(0.0, QColor(0x74, 0xAC, 0xF2));
    fill.setColorAt(1.0, QColor(0x37, 0x78, 0xD6));
    p.fillRect(image.rect(), fill);
    // A lighter edge on top and a darker one below, one point each.
    p.fillRect(QRect(0, 0, image.width(), 2), QColor(0x93, 0xC0, 0xF6));
    p.fillRect(QRect(0, image.height() - 2, image.width(), 2), QColor(0x2B, 0x63, 0xBA));
    return image;
}

QImage popupMenuIcon() {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x45, 0x45, 0x48), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath up;
    up.moveTo(5.0, 6.0);
    up.lineTo(8.0, 3.0);
    up.lineTo(11.0, 6.0);
    QPainterPath down;
    down.moveTo(5.0, 10.0);
    down.lineTo(8.0, 13.0);
    down.lineTo(11.0, 10.0);
    p.drawPath(up);
    p.drawPath(down);
    return image;
}

// The identity kinds' pictures, drawn at 24 points for the given density.
QImage identityPicture(const char* which, int scale) {
    const int size = 24 * scale;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QByteArray kind(which);
    if (kind == "AppStore24") {
        QLinearGradient fill(0, 0, 0, 24);
        fill.setColorAt(0, QColor(0x1E, 0xB4, 0xFA));
        fill.setColorAt(1, QColor(0x13, 0x6A, 0xE6));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 17), QPointF(13, 7));
        p.drawLine(QPointF(16, 17), QPointF(11, 7));
        p.drawLine(QPointF(7, 14), QPointF(17, 14));
    } else if (kind == "developerID24") {
        p.setPen(QPen(QColor(0x8A, 0x5A, 0x00), 1));
        p.setBrush(QColor(0xF2, 0xB6, 0x2E));
        QPainterPath seal;
        for (int i = 0; i < 16; ++i) {
            const double angle = i * 3.14159265 / 8;
            const double r = i % 2 ? 9.5 : 11.5;
            const QPointF point(12 + r * std::cos(angle), 12 + r * std::sin(angle));
            i ? seal.lineTo(point) : seal.moveTo(point);
        }
        seal.closeSubpath();
        p.drawPath(seal);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(7.5, 12), QPointF(10.5, 15), QPointF(16.5, 9)}));
    } else {
        p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
        p.setBrush(QColor(0xFA, 0xFA, 0xF5));
        p.drawRect(QRectF(2.5, 4.5, 19, 14));
        p.setPen(QPen(QColor(0x9A, 0x9A, 0x9A), 1));
        for (double y : {8.0, 11.0, 14.0})
            p.drawLine(QPointF(5, y), QPointF(13, y));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xC8, 0x3A, 0x2E));
        p.drawEllipse(QPointF(17, 15), 3, 3);
        p.drawPolygon(QPolygonF({QPointF(15.5, 17), QPointF(15, 22), QPointF(17, 20.5), QPointF(19, 22), QPointF(18.5, 17)}));
    }
    return image;
}

QImage missingFile(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = size / 32.0;
    QPen outline(QColor(0x8A, 0x8A, 0x8E), 1.5 * u, Qt::DashLine, Qt::FlatCap, Qt::RoundJoin);
    p.setPen(outline);
    p.setBrush(QColor(255, 255, 255, 160));
    QPainterPath page;
    page.moveTo(7 * u, 3 * u);
    page.lineTo(19 * u, 3 * u);
    page.lineTo(25 * u, 9 * u);
    page.lineTo(25 * u, 29 * u);
    page.lineTo(7 * u, 29 * u);
    page.closeSubpath();
    p.drawPath(page);
    p.setPen(QPen(QColor(0x8A, 0x8A, 0x8E), 1.5 * u));
    p.drawLine(QPointF(19 * u, 3 * u), QPointF(19 * u, 9 * u));
    p.drawLine(QPointF(19 * u, 9 * u), QPointF(25 * u, 9 * u));
    // The question mark is stroked: a build tool has no fonts to draw text with.
    const QColor red(0xD0, 0x3A, 0x2F);
    p.setPen(QPen(red, 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(13 * u, 14 * u);
    mark.cubicTo(13 * u, 10.5 * u, 19 * u, 10.5 * u, 19 * u, 14 * u);
    mark.cubicTo(19 * u, 16.5 * u, 16 * u, 16.5 * u, 16 * u, 19.5 * u);
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(QPointF(16 * u, 23.5 * u), 1.3 * u, 1.3 * u);
    return image;
}

bool save(const QImage& image, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

QImage tick(QColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath mark;
    mark.moveTo(6, 17);
    mark.lineTo(13, 24);
    mark.lineTo(26, 8);
    p.setPen(QPen(colour, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(mark);
    return image;
}

QImage noImage(int scale) {
    const int side = 128 * scale;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(QPen(QColor(150, 150, 150), 3, Qt::DashLine, Qt::RoundCap));
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(QRectF(12, 12, 104, 104), 18, 18);
    p.setPen(QPen(QColor(170, 170, 170), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(40, 88), QPointF(88, 40));
    return image;
}

QImage dragDrop(int scale) {
    const int side = 128 * scale;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QColor grey(0x8A, 0x8A, 0x8E);
    p.setPen(QPen(grey, 3, Qt::DashLine, Qt::RoundCap));
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawRoundedRect(QRectF(10, 10, 108, 108), 20, 20);
    // The arrow, its shaft and head stroked in one path.
    p.setPen(QPen(grey, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    arrow.moveTo(64, 30);
    arrow.lineTo(64, 74);
    arrow.moveTo(46, 57);
    arrow.lineTo(64, 75);
    arrow.lineTo(82, 57);
    p.drawPath(arrow);
    // The tray it points into.
    QPainterPath tray;
    tray.moveTo(36, 78);
    tray.lineTo(36, 94);
    tray.lineTo(92, 94);
    tray.lineTo(92, 78);
    p.drawPath(tray);
    return image;
}

QImage splashScreenBackground(int scale) {
    QImage image(600 * scale, 400 * scale, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // Mid tones: the drop zone overlays its white texts, which brighten
    // what lies below them.
    QLinearGradient ground(0, 0, 0, 400);
    ground.setColorAt(0.0, QColor(0x4F, 0x7F, 0xB8));
    ground.setColorAt(1.0, QColor(0x3A, 0x5C, 0x94));
    p.fillRect(QRectF(0, 0, 600, 400), ground);
    QRadialGradient light(QPointF(300, 150), 320);
    light.setColorAt(0.0, QColor(255, 255, 255, 55));
    light.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, 600, 400), light);
    // Faint diagonal threads across the ground.
    p.setPen(QPen(QColor(255, 255, 255, 14), 1));
    for (int x = -400; x < 600; x += 24)
        p.drawLine(QPointF(x, 400), QPointF(x + 400, 0));
    return image;
}

// The help validator's small pictures, 16 points at the given density.
QImage findingPicture(const char* which, int scale) {
    QImage image(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QByteArray kind(which);
    auto page = [&p] {
        QPainterPath sheet;
        sheet.moveTo(3.5, 1.5);
        sheet.lineTo(9.5, 1.5);
        sheet.lineTo(12.5, 4.5);
        sheet.lineTo(12.5, 14.5);
        sheet.lineTo(3.5, 14.5);
        sheet.closeSubpath();
        p.setPen(QPen(QColor(0x80, 0x80, 0x86), 1));
        p.setBrush(Qt::white);
        p.drawPath(sheet);
        p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 4.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(12.5, 4.5));
    };
    if (kind == "colorsIcon16") {
        p.setPen(QPen(QColor(0, 0, 0, 70), 0.8));
        const QColor colours[] = {QColor(0xE8, 0x3B, 0x3B), QColor(0x3B, 0xA5, 0x4A), QColor(0x2F, 0x6F, 0xE0)};
        const QPointF centres[] = {QPointF(8, 5), QPointF(5, 10.5), QPointF(11, 10.5)};
        for (int i = 0; i < 3; ++i) {
            p.setBrush(colours[i]);
            p.drawEllipse(centres[i], 3.6, 3.6);
        }
    } else if (kind == "FileTypessmall") {
        page();
        p.setPen(QPen(QColor(0xB0, 0xB0, 0xB6), 1));
        for (double y = 7.5; y < 13; y += 2)
            p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    } else if (kind == "ctlSpotlightQuery") {
        p.setBrush(QColor(255, 255, 255, 200));
        p.setPen(QPen(QColor(0x4A, 0x4A, 0x50), 1.8));
        p.drawEllipse(QPointF(6.5, 6.5), 4.2, 4.2);
        p.setPen(QPen(QColor(0x4A, 0x4A, 0x50), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.8, 9.8), QPointF(14, 14));
    } else if (kind == "dociconsmall") {
        page();
        // Two chain links pulled apart.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xD0, 0x3A, 0x2F), 1.3));
        p.drawRoundedRect(QRectF(4.5, 7, 4, 3), 1.5, 1.5);
        p.drawRoundedRect(QRectF(8, 10.5, 4, 3), 1.5, 1.5);
    }
    return image;
}

QImage applicationIcon(int scale) {
    QImage image(256 * scale, 256 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QLinearGradient tile(0, 16, 0, 240);
    tile.setColorAt(0.0, QColor(0x3F, 0xB8, 0xAF));
    tile.setColorAt(1.0, QColor(0x1D, 0x6E, 0x8C));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 50, 50);
    // The crate: a box of boards with a cross brace, seen from the front.
    const QRectF box(60, 76, 136, 120);
    p.setBrush(QColor(0xE8, 0xB8, 0x6D));
    p.setPen(QPen(QColor(0x7A, 0x4E, 0x1E), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(box, 8, 8);
    p.drawLine(QPointF(box.left(), box.top() + 40), QPointF(box.right(), box.top() + 40));
    p.drawLine(QPointF(box.left(), box.top() + 80), QPointF(box.right(), box.top() + 80));
    p.drawLine(box.topLeft() + QPointF(8, 8), box.bottomRight() - QPointF(8, 8));
    // The lid, opened a little.
    p.setBrush(QColor(0xF2, 0xCC, 0x8A));
    QPolygonF lid;
    lid << QPointF(54, 70) << QPointF(202, 52) << QPointF(204, 66) << QPointF(56, 84);
    p.drawPolygon(lid);
    return image;
}

QImage moreIconTemplate(int scale) {
    QImage image(14 * scale, 14 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (double x : {2.5, 7.0, 11.5})
        p.drawEllipse(QPointF(x, 7), 1.6, 1.6);
    return image;
}

// A 16-point mark drawn by fill at the given density.
QImage mark16(int scale, const std::function<void(QPainter&)>& draw) {
    QImage image(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    draw(p);
    return image;
}

QImage facebookTemplate(int scale) {
    return mark16(scale, [](QPainter& p) {
        QPainterPath f;
        f.moveTo(6.5, 15);
        f.lineTo(6.5, 8.5);
        f.lineTo(4.5, 8.5);
        f.lineTo(4.5, 6.3);
        f.lineTo(6.5, 6.3);
        f.lineTo(6.5, 4.6);
        f.cubicTo(6.5, 2.6, 7.6, 1.2, 9.8, 1.2);
        f.lineTo(11.6, 1.3);
        f.lineTo(11.6, 3.4);
        f.lineTo(10.4, 3.4);
        f.cubicTo(9.4, 3.4, 9.1, 3.9, 9.1, 4.8);
        f.lineTo(9.1, 6.3);
        f.lineTo(11.5, 6.3);
        f.lineTo(11.2, 8.5);
        f.lineTo(9.1, 8.5);
        f.lineTo(9.1, 15);
        f.closeSubpath();
        p.fillPath(f, Qt::black);
    });
}

QImage facebookLike(int scale) {
    return mark16(scale, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3B, 0x59, 0x98));
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        // A raised thumb: the fist and the thumb above it.
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(6, 7, 6.5, 5.5), 1.2, 1.2);
        p.drawRect(QRectF(3.5, 7.5, 2, 5));
        QPainterPath thumb;
        thumb.moveTo(6, 7.5);
        thumb.lineTo(7.5, 3.2);
        thumb.cubicTo(8.4, 2.8, 9.4, 3.4, 9.2, 4.6);
        thumb.lineTo(8.8, 7.5);
        thumb.closeSubpath();
        p.drawPath(thumb);
    });
}

QImage twitterTemplate(int scale) {
    return mark16(scale, [](QPainter& p) {
        QPainterPath bird;
        bird.moveTo(1, 12.5);
        bird.cubicTo(5, 14.5, 11.5, 12.5, 12.5, 5.5);
        bird.lineTo(14.5, 3.5);
        bird.lineTo(12.3, 4.0);
        bird.cubicTo(11, 2, 7.5, 2.5, 7.6, 6.2);
        bird.cubicTo(5, 6, 3, 4.8, 1.8, 3.2);
        bird.cubicTo(1.2, 5, 2, 6.6, 3.2, 7.4);
        bird.lineTo(2.2, 7.2);
        bird.cubicTo(2.4, 8.8, 3.4, 9.6, 4.6, 10);
        bird.cubicTo(3.6, 11, 2.4, 12.2, 1, 12.5);
        bird.closeSubpath();
        p.fillPath(bird, Qt::black);
    });
}

QImage makerLogo(int scale) {
    return mark16(scale, [](QPainter& p) {
        // The maker's mark: a "T" in a ring.
        p.setPen(QPen(Qt::black, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.3, 1.3, 13.4, 13.4));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRect(QRectF(4.5, 4.5, 7, 1.8));
        p.drawRect(QRectF(7.1, 4.5, 1.8, 7));
    });
}

QImage reviewBadge(int scale, QColor ground) {
    return mark16(scale, [ground](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 2.6 : 6.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(8 + r * std::cos(a), 8.4 + r * std::sin(a));
        }
        p.setBrush(Qt::white);
        p.drawPolygon(star);
    });
}

QImage advertisement(int scale) {
    QImage image(250 * scale, 32 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // A lens at the left, lines of a page beside it.
    QRadialGradient glass(QPointF(20, 14), 14);
    glass.setColorAt(0.0, QColor(0x9F, 0xD4, 0xF5));
    glass.setColorAt(1.0, QColor(0x1F, 0x4E, 0x8A));
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 2));
    p.setBrush(glass);
    p.drawEllipse(QPointF(20, 16), 11, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QPointF(16.5, 12.5), 3, 3);
    p.setBrush(QColor(0x2B, 0x2B, 0x2B));
    p.drawRoundedRect(QRectF(42, 7, 110, 7), 3, 3);
    p.setBrush(QColor(0x80, 0x80, 0x80));
    p.drawRoundedRect(QRectF(42, 19, 160, 5), 2.5, 2.5);
    p.setBrush(QColor(0xE0, 0x6A, 0x2B));
    p.drawRoundedRect(QRectF(210, 8, 32, 16), 8, 8);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = save(highlightedRow(), folder, "highlightedRow@2x.png") &&
                    save(popupMenuIcon(), folder, "popupMenuIcon.png") &&
                    save(missingFile(32), folder, "missingFile.png") &&
                    save(missingFile(64), folder, "missingFile@2x.png") &&
                    save(tick(QColor(60, 60, 60)), folder, "borderlessTick32.png") &&
                    save(tick(Qt::white), folder, "borderlessHighlightedTick32.png") &&
                    save(noImage(1), folder, "noImage.png") && save(noImage(2), folder, "noImage@2x.png") &&
                    save(dragDrop(1), folder, "DragDrop.png") && save(dragDrop(2), folder, "DragDrop@2x.png");
    ok = ok && save(applicationIcon(1), folder, "Crateloom.png") && save(applicationIcon(2), folder, "Crateloom@2x.png") &&
         save(splashScreenBackground(1), folder, "SplashScreenBackground.png") &&
         save(splashScreenBackground(2), folder, "SplashScreenBackground@2x.png") &&
         save(facebookTemplate(1), folder, "facebookTemplate16.png") &&
         save(facebookTemplate(2), folder, "facebookTemplate16@2x.png");
    for (int scale : {1, 2}) {
        const QByteArray suffix = scale == 1 ? QByteArray(".png") : QByteArray("@2x.png");
        ok = ok && save(facebookLike(scale), folder, ("FacebookLikeButton" + suffix).constData()) &&
             save(twitterTemplate(scale), folder, ("twitterTemplate16" + suffix).constData()) &&
             save(makerLogo(scale), folder, ("TallowickLogo" + suffix).constData()) &&
             save(reviewBadge(scale, QColor(0xE8, 0xA3, 0x17)), folder, ("reviewSite1" + suffix).constData()) &&
             save(reviewBadge(scale, QColor(0x2E, 0x9E, 0x5B)), folder, ("reviewSite2" + suffix).constData()) &&
             save(advertisement(scale), folder, ("pictavelAdvert" + suffix).constData()) &&
             save(moreIconTemplate(scale), folder, ("moreIconTemplate" + suffix).constData());
    }
    for (const char* which : {"colorsIcon16", "FileTypessmall", "ctlSpotlightQuery", "dociconsmall"})
        ok = ok && save(findingPicture(which, 1), folder, (QByteArray(which) + ".png").constData()) &&
             save(findingPicture(which, 2), folder, (QByteArray(which) + "@2x.png").constData());
    for (const char* which : {"AppStore24", "developerID24", "certificate24"}) {
        ok = ok && save(identityPicture(which, 1), folder, (QByteArray(which) + ".png").constData()) &&
             save(identityPicture(which, 2), folder, (QByteArray(which) + "@2x.png").constData());
    }
    return ok ? 0 : 1;
}
