#include "nativeui/Dotwell.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>
#include <QtEndian>
#include <cmath>
#include <limits>

#include "framework/Exceptions.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "nativeui/ImageWell.h"
#include "nativeui/SegmentedControl.h"
#include "macos/AppKit.h"
#include "macos/ImageNamed.h"
#include "macos/Workspace.h"

namespace Dotwell {

namespace {

// Every representation of the native picture, each at the pixel ratio of
// its pixels to its own point size.
DWPicture pictureOf(const macos::NSImage& image) {
    DWPicture picture;
    for (const macos::Strong& r : image.representationList()) {
        const auto* rep = static_cast<const macos::NSImageRep*>(r.get());
        macos::CGImageRef pixels = rep->CGImage();
        if (!pixels || pixels->image().isNull())
            continue;
        QImage copy = pixels->image();
        if (rep->size().width > 0)
            copy.setDevicePixelRatio(copy.width() / rep->size().width);
        picture.representations.push_back(std::move(copy));
    }
    return picture;
}

} // namespace

std::optional<DWPicture> open(const fw::FileRef& item) {
    if (!item)
        return std::nullopt;
    fw::CheckedRead read = fw::readRegularFile(item->nativePath(), kMaximumPictureFileSize);
    if (read.error)
        return std::nullopt;
    macos::AutoreleasePool pool;
    macos::NSData data(std::move(read.data));
    macos::Strong image = macos::Strong::adopt((new macos::NSImage())->initWithData(&data));
    if (!image)
        return std::nullopt;
    DWPicture picture = pictureOf(*static_cast<macos::NSImage*>(image.get()));
    if (picture.representations.empty())
        return std::nullopt;
    return picture;
}

std::vector<QSize> availableSizes(const DWPicture& picture) { return picture.availableSizes(); }

std::optional<DWPicture> iconForFile(const fw::FileRef& item) {
    if (!item)
        return std::nullopt;
    auto* image = dynamic_cast<macos::NSImage*>(macos::NSWorkspace::sharedWorkspace()->iconForFile(item->nativePath()));
    if (!image || image->image().isNull())
        return std::nullopt;
    return pictureOf(*image);
}

// --- named pictures ----------------------------------------------------------

namespace {

// The system's own named pictures. Drawn here at each size, so that they
// stay sharp at any pixel ratio; the template ones are black shapes on
// transparency, for the control to tint.
using Painting = void (*)(QPainter&);

void paintCaution(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(16, 2.5);
    triangle.lineTo(30, 28.5);
    triangle.lineTo(2, 28.5);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(150, 110, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(250, 200, 40));
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawRoundedRect(QRectF(14.6, 9.5, 2.8, 11), 1.4, 1.4);
    p.drawEllipse(QPointF(16, 24.3), 1.7, 1.7);
}

void paintQuickLook(QPainter& p) {
    QPainterPath eye;
    eye.moveTo(2, 16);
    eye.quadTo(16, 2, 30, 16);
    eye.quadTo(16, 30, 2, 16);
    p.setPen(QPen(Qt::black, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(eye);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(16, 16), 4.6, 4.6);
}

void paintReveal(QPainter& p) {
    p.setPen(QPen(Qt::black, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(13, 13), 8.5, 8.5);
    p.setPen(QPen(Qt::black, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
}

void paintAction(QPainter& p) {
    QPainterPath gear;
    constexpr int kTeeth = 8;
    for (int i = 0; i < kTeeth * 2; ++i) {
        const double angle = (i * M_PI) / kTeeth;
        for (double side : {-0.17, 0.17}) {
            const double radius = i % 2 == 0 ? 14.0 : 10.5;
            const QPointF point(16 + radius * std::cos(angle + side), 16 + radius * std::sin(angle + side));
            if (gear.elementCount() == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
        }
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(16, 16), 4.5, 4.5);
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(gear);
}

struct SystemPicture {
    const char* name;
    Painting paint;
    int points; // drawn at 1, 2, 4 and 8 times this
    bool isTemplate;
};

constexpr SystemPicture kSystemPictures[] = {
    {"NSCaution", &paintCaution, 32, false},
    {"NSQuickLookTemplate", &paintQuickLook, 16, true},
    {"NSRevealFreestandingTemplate", &paintReveal, 16, true},
    {"NSActionTemplate", &paintAction, 16, true},
};

std::optional<DWPicture> systemPicture(const QString& name) {
    for (const SystemPicture& entry : kSystemPictures) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) != 0)
            continue;
        DWPicture picture;
        for (int scale : {1, 2, 4, 8}) {
            const int pixels = entry.points * scale;
            QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(pixels / 32.0, pixels / 32.0);
            entry.paint(p);
            p.end();
            picture.representations.push_back(std::move(image));
        }
        picture.pointSize = QSizeF(entry.points, entry.points);
        picture.isTemplate = entry.isTemplate;
        return picture;
    }
    return std::nullopt;
}

QString lookUpName(QString name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    const qsizetype at = name.indexOf(QLatin1String("imageName"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        name.remove(at, 9);
    return name;
}

// The representation that best fits a size in pixels: the smallest that is
// at least as large, else the largest.
const QImage* bestRepresentation(const DWPicture& picture, const QSizeF& pixels) {
    const QImage* best = nullptr;
    const QImage* largest = nullptr;
    for (const QImage& image : picture.representations) {
        if (image.isNull())
            continue;
        if (!largest || image.width() * qint64(image.height()) > largest->width() * qint64(largest->height()))
            largest = &image;
        if (image.width() >= pixels.width() && image.height() >= pixels.height() &&
            (!best || image.width() * qint64(image.height()) < best->width() * qint64(best->height())))
            best = &image;
    }
    return best ? best : largest;
}

QPixmap tinted(const QImage& image, const QColor& colour) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), out.size()), colour);
    p.end();
    QPixmap pixmap = QPixmap::fromImage(out);
    pixmap.setDevicePixelRatio(image.devicePixelRatio());
    return pixmap;
}

// An icon of every representation; a template picture takes the palette's
// colour for each mode instead of its own.
QIcon iconOf(const DWPicture& picture, const QPalette& palette, QPalette::ColorRole role) {
    QIcon icon;
    const QSizeF points = pointSize(picture);
    for (const QImage& image : picture.representations) {
        if (image.isNull())
            continue;
        QImage scaled = image;
        // Each representation covers the whole point size, so its pixel ratio follows from it.
        if (points.width() > 0)
            scaled.setDevicePixelRatio(image.width() / points.width());
        if (!picture.isTemplate) {
            icon.addPixmap(QPixmap::fromImage(scaled));
            continue;
        }
        icon.addPixmap(tinted(scaled, palette.color(QPalette::Active, role)), QIcon::Normal);
        icon.addPixmap(tinted(scaled, palette.color(QPalette::Disabled, role)), QIcon::Disabled);
        icon.addPixmap(tinted(scaled, palette.color(QPalette::Active, QPalette::HighlightedText)), QIcon::Selected);
    }
    return icon;
}

bool hasPicture(const std::optional<DWPicture>& picture) {
    if (!picture)
        return false;
    for (const QImage& image : picture->representations)
        if (!image.isNull())
            return true;
    return false;
}

} // namespace

std::optional<DWPicture> imageNamed(const QString& name) {
    const QString key = lookUpName(name);
    if (key.isEmpty())
        return std::nullopt;
    if (macos::NSImage* image = macos::NSImageNamed(key)) {
        DWPicture picture = pictureOf(*image);
        picture.pointSize = QSizeF(image->size().width, image->size().height);
        // As in AppKit, a picture whose name ends in "Template" is one.
        picture.isTemplate = image->isTemplate() || key.endsWith(QLatin1String("Template"));
        return picture;
    }
    return systemPicture(key);
}

QSizeF pointSize(const DWPicture& picture) {
    if (!picture.pointSize.isEmpty())
        return picture.pointSize;
    for (const QImage& image : picture.representations)
        if (!image.isNull())
            return QSizeF(image.size()) / image.devicePixelRatio();
    return {};
}

void setSize(DWPicture& picture, float width, float height) { picture.pointSize = QSizeF(width, height); }

void setTemplate(DWPicture& picture, bool isTemplate) { picture.isTemplate = isTemplate; }

macos::id NSImageRef(const DWPicture& picture) {
    const QSizeF points = pointSize(picture);
    auto* image = (new macos::NSImage())->initWithSize(macos::CGSize{points.width(), points.height()});
    for (const QImage& representation : picture.representations)
        if (!representation.isNull()) {
            // Each keeps its own point size: its pixels at its pixel ratio.
            macos::NSBitmapImageRep* rep = macos::NSBitmapImageRep::make(representation);
            image->addRepresentation(rep);
            rep->release();
        }
    if (image->representationList().empty()) {
        image->release();
        return nullptr;
    }
    image->setTemplate(picture.isTemplate);
    return image;
}

QIcon icon(const DWPicture& picture, const QPalette& palette, QPalette::ColorRole role) {
    return iconOf(picture, palette, role);
}

void setIcon(QAbstractButton* button, const std::optional<DWPicture>& picture) {
    if (!button)
        return;
    if (!hasPicture(picture)) {
        button->setIcon(QIcon());
        return;
    }
    button->setIcon(iconOf(*picture, button->palette(), QPalette::ButtonText));
    button->setIconSize(pointSize(*picture).toSize());
}

bool setIcon(QToolButton* popup, int row, const std::optional<DWPicture>& picture) {
    if (!popup || !popup->menu())
        return false;
    const QList<QAction*> rows = popup->menu()->actions();
    if (row < 0 || row >= rows.size())
        return false;
    rows[row]->setIcon(hasPicture(picture) ? iconOf(*picture, popup->menu()->palette(), QPalette::WindowText) : QIcon());
    return true;
}

void drawPicture(QPainter& graphics, const DWPicture& picture, double x, double y, double width, double height,
                 double sourceX, double sourceY, double sourceWidth, double sourceHeight) {
    for (double v : {x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight})
        if (!std::isfinite(v))
            return;
    const QSizeF points = pointSize(picture);
    if (width <= 0 || height <= 0 || points.isEmpty())
        return;
    if (sourceWidth < 0)
        sourceWidth = points.width() - sourceX;
    if (sourceHeight < 0)
        sourceHeight = points.height() - sourceY;
    // A source reaching past the picture's edge keeps its scale: the painter
    // draws only the part that lies on the picture.
    const QRectF source(sourceX, sourceY, sourceWidth, sourceHeight);
    if (source.isEmpty())
        return;
    // The destination's size in device pixels decides which representation is used.
    const double ratio = graphics.device() ? graphics.device()->devicePixelRatioF() : 1.0;
    const QTransform& t = graphics.worldTransform();
    const QSizeF pixels(width * ratio * std::hypot(t.m11(), t.m12()) * points.width() / source.width(),
                        height * ratio * std::hypot(t.m21(), t.m22()) * points.height() / source.height());
    const QImage* image = bestRepresentation(picture, pixels);
    if (!image)
        return;
    const double sx = image->width() / points.width(), sy = image->height() / points.height();
    const QRectF target(x, y, width, height);
    const QRectF pixelSource(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
    QImage plain = *image;
    plain.setDevicePixelRatio(1.0);
    graphics.save();
    graphics.setRenderHint(QPainter::SmoothPixmapTransform);
    graphics.drawImage(target, plain, pixelSource);
    graphics.restore();
}

// --- pictures from framework pictures ------------------------------------------

DWPicture pictureFrom(const QImage* normal, const QImage* doubleResolution) {
    DWPicture picture;
    const bool hasNormal = normal && !normal->isNull();
    const bool hasDouble = doubleResolution && !doubleResolution->isNull();
    if (!hasNormal && !hasDouble) {
        fw::systemLog(QStringLiteral("Dotwell.DWPicture.constructor no Normal Resolution image."));
        return picture;
    }
    const QSize points = hasNormal ? normal->size() : doubleResolution->size();
    if (hasDouble) {
        QImage image = *doubleResolution;
        image.setDevicePixelRatio(2.0);
        picture.representations.push_back(std::move(image));
    }
    if (hasNormal) {
        QImage image = *normal;
        image.setDevicePixelRatio(1.0);
        picture.representations.push_back(std::move(image));
    }
    picture.pointSize = QSizeF(points);
    return picture;
}

void setDrawingMode(DWPicture& picture, int mode) {
    picture.drawingMode = mode;
    picture.renderings = mode != 0 ? std::make_shared<std::map<QString, QImage>>() : nullptr;
}

// --- pictures on controls --------------------------------------------------------

namespace {
template <class T>
T* required(T* control, const char* what) {
    if (!control)
        throw fw::NilObjectException(QStringLiteral("Dotwell.%1 control = nil").arg(QLatin1String(what)));
    return control;
}
} // namespace

void setImage(ImageWell* well, const std::optional<DWPicture>& picture) { required(well, "setImage")->setImage(picture); }

std::optional<DWPicture> picture(const ImageWell* well) { return required(well, "DWPicture")->image(); }

void setIcon(QAction* item, const std::optional<DWPicture>& picture) {
    required(item, "setIcon");
    if (!picture || !picture->isValid())
        return;
    item->setIcon(iconOf(*picture, QApplication::palette(), QPalette::WindowText));
}

void setIcon(SegmentedControl* control, int segment, const std::optional<DWPicture>& picture) {
    required(control, "setIcon");
    if (!picture || !picture->isValid())
        return;
    control->setPicture(segment, picture);
}

std::optional<DWPicture> segmentIcon(const SegmentedControl* control, int segment) {
    return required(control, "segmentIcon")->picture(segment);
}

void setImagePosition(QAbstractButton* button, int position) {
    required(button, "imagePosition");
    button->setProperty("tillersetImagePosition", position);
    button->setLayoutDirection(position == 3 ? Qt::RightToLeft : Qt::LeftToRight);
    if (auto* tool = qobject_cast<QToolButton*>(button)) {
        switch (position) {
        case 0:
            tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
            break;
        case 1:
        case 6:
            tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
            break;
        case 4: // the image below the title has no Qt form; above is the nearest
        case 5:
            tool->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            break;
        default:
            tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
    }
}

int imagePosition(const QAbstractButton* button) {
    const QVariant v = required(button, "imagePosition")->property("tillersetImagePosition");
    return v.isValid() ? v.toInt() : 2;
}

void setDockIcon(const std::optional<DWPicture>& picture) {
    static const QIcon own = QApplication::windowIcon();
    if (!picture || !picture->isValid()) {
        QApplication::setWindowIcon(own);
        return;
    }
    QApplication::setWindowIcon(iconOf(*picture, QApplication::palette(), QPalette::WindowText));
}

bool canReadICNS() { return QImageReader::supportedImageFormats().contains("icns"); }

void registerServices() {
    NativeServices& ns = NativeServices::shared();
    ns.DotwellOpen = &open;
    ns.DotwellIconForFile = &iconForFile;
}

} // namespace Dotwell
