#include "nativeui/Dotwell.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QHash>
#include <QMenu>
#include <QMutex>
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
#include "macos/Pasteboard.h"
#include "macos/Workspace.h"
#include "nativeui/tillerset.h"

namespace Dotwell {

namespace {

// The representation to draw at that size in device pixels (the smallest
// that covers it, else the largest), decoded; nullptr when none has pixels.
const QImage* bestRepresentation(const DWPicture& picture, const QSizeF& pixels);

// Every representation of the native picture, each at the pixel ratio of
// its pixels to its own point size. A picture of a file that the native
// one decodes on first use (an element of an icon family) is decoded here
// when it is first drawn, too.
DWPicture pictureOf(const macos::NSImage& image) {
    DWPicture picture;
    for (const macos::Strong& r : image.representationList()) {
        const auto* rep = static_cast<const macos::NSImageRep*>(r.get());
        const auto* bitmap = dynamic_cast<const macos::NSBitmapImageRep*>(rep);
        const QSize pixels(int(rep->pixelsWide()), int(rep->pixelsHigh()));
        if (bitmap && bitmap->decodesOnFirstUse() && !pixels.isEmpty()) {
            const double ratio = rep->size().width > 0 ? pixels.width() / rep->size().width : 1.0;
            picture.representations.push_back(DWRepresentation::deferred(pixels, ratio, [source = r] {
                macos::CGImageRef decoded = static_cast<const macos::NSImageRep*>(source.get())->CGImage();
                return decoded ? decoded->image() : QImage();
            }));
            continue;
        }
        macos::CGImageRef decoded = rep->CGImage();
        if (!decoded || decoded->image().isNull())
            continue;
        QImage copy = decoded->image();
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
    // Only a decoded element shows that the file gives a picture at all: the
    // largest, which is the one a family is made from, or the next largest
    // when its bytes turn out to be damaged. The others wait until they are drawn.
    if (!bestRepresentation(picture, QSizeF(kMaximumRendering + 1, kMaximumRendering + 1)))
        return std::nullopt;
    std::erase_if(picture.representations, [](const DWRepresentation& r) { return r.isNull(); });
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

// The classic alert icons: an octagon, a speech bubble, a barred circle.
void paintStop(QPainter& p) {
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        const double a = M_PI / 8 + i * M_PI / 4;
        octagon << QPointF(16 + 14 * std::cos(a), 16 + 14 * std::sin(a));
    }
    p.setPen(QPen(QColor(120, 0, 0), 1.2));
    p.setBrush(QColor(215, 40, 40));
    p.drawPolygon(octagon);
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

void paintNote(QPainter& p) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 26, 19), 6, 6);
    QPolygonF tail;
    tail << QPointF(9, 21) << QPointF(7, 29) << QPointF(15, 22);
    bubble.addPolygon(tail);
    bubble.setFillRule(Qt::WindingFill);
    p.setPen(QPen(QColor(40, 80, 150), 1.2));
    p.setBrush(QColor(235, 242, 255));
    p.drawPath(bubble.simplified());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 80, 150));
    p.drawEllipse(QPointF(16, 8.5), 1.7, 1.7);
    p.drawRoundedRect(QRectF(14.6, 11.5, 2.8, 8.5), 1.2, 1.2);
}

void paintUnsupported(QPainter& p) {
    p.setPen(QPen(QColor(200, 30, 30), 3.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 12, 12);
    p.drawLine(QPointF(7.5, 24.5), QPointF(24.5, 7.5));
}

void paintAdd(QPainter& p) {
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(16, 7), QPointF(16, 25));
    p.drawLine(QPointF(7, 16), QPointF(25, 16));
}

void paintRemove(QPainter& p) {
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(7, 16), QPointF(25, 16));
}

void paintRefresh(QPainter& p) {
    p.setPen(QPen(Qt::black, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 290 * 16);
    QPolygonF head;
    head << QPointF(19, 3) << QPointF(26, 8) << QPointF(18, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(head);
}

// A template keeps only its alpha: a white arrow on a filled disc would be
// tinted with the disc into one blot. The arrow and a ring round it are
// what is drawn, so both take the text colour.
void paintFollowLink(QPainter& p) {
    p.setPen(QPen(Qt::black, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 12.5, 12.5);
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(9, 16), QPointF(22, 16));
    p.drawLine(QPointF(17, 11), QPointF(22, 16));
    p.drawLine(QPointF(17, 21), QPointF(22, 16));
}

void paintStopProgress(QPainter& p) {
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 9), QPointF(23, 23));
    p.drawLine(QPointF(23, 9), QPointF(9, 23));
}

void paintMenuOnState(QPainter& p) {
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF tick[] = {{7, 17}, {13, 23}, {25, 9}};
    p.drawPolyline(tick, 3);
}

// The dark woven ground behind full-screen windows: a tile that repeats
// without a seam (the threads cross at its edges).
void paintTexture(QPainter& p) {
    p.fillRect(QRectF(0, 0, 32, 32), QColor(58, 60, 64));
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < 32; i += 2) {
        p.setPen(QPen(QColor(70, 72, 77), 0.6));
        p.drawLine(QPointF(0, i + 0.5), QPointF(32, i + 0.5));
        p.setPen(QPen(QColor(50, 52, 56), 0.6));
        p.drawLine(QPointF(i + 1.5, 0), QPointF(i + 1.5, 32));
    }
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
    {"NSStopAlert", &paintStop, 32, false},
    {"NSNoteAlert", &paintNote, 32, false},
    {"NSUnsupported", &paintUnsupported, 32, false},
    {"NSAddTemplate", &paintAdd, 16, true},
    {"NSRemoveTemplate", &paintRemove, 16, true},
    {"NSRefreshFreestandingTemplate", &paintRefresh, 16, true},
    {"NSFollowLinkFreestandingTemplate", &paintFollowLink, 16, true},
    {"NSStopProgressFreestandingTemplate", &paintStopProgress, 16, true},
    {"NSMenuOnStateTemplate", &paintMenuOnState, 16, true},
    {"NSTexturedFullScreenBackgroundColor", &paintTexture, 32, false},
};

std::optional<DWPicture> paintSystemPicture(const QString& name) {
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

// The drawn pictures never change, so each is painted once; copies share
// its pixels until a copy is drawn into.
std::optional<DWPicture> systemPicture(const QString& name) {
    static QMutex lock;
    static QHash<QString, std::optional<DWPicture>> painted;
    const QString key = name.toLower();
    const QMutexLocker locked(&lock);
    auto it = painted.constFind(key);
    if (it == painted.constEnd())
        it = painted.insert(key, paintSystemPicture(name));
    return *it;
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
// Chosen by the sizes alone, so only the one drawn is decoded; one whose
// bytes turn out to be damaged then gives way to the next best.
const QImage* bestRepresentation(const DWPicture& picture, const QSizeF& pixels) {
    for (;;) {
        const DWRepresentation* best = nullptr;
        const DWRepresentation* largest = nullptr;
        for (const DWRepresentation& r : picture.representations) {
            if (r.isNull())
                continue;
            if (!largest || r.width() * qint64(r.height()) > largest->width() * qint64(largest->height()))
                largest = &r;
            if (r.width() >= pixels.width() && r.height() >= pixels.height() &&
                (!best || r.width() * qint64(r.height()) < best->width() * qint64(best->height())))
                best = &r;
        }
        const DWRepresentation* chosen = best ? best : largest;
        if (!chosen)
            return nullptr;
        if (const QImage& image = chosen->image(); !image.isNull())
            return &image;
    }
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
QIcon makeIcon(const DWPicture& picture, const QPalette& palette, QPalette::ColorRole role) {
    QIcon icon;
    const QSizeF points = pointSize(picture);
    // The icon draws the first pixmap of a size: later ones of the same
    // size are never shown, so they are not decoded either.
    std::vector<QSize> added;
    for (const DWRepresentation& r : picture.representations) {
        if (r.isNull() || std::find(added.begin(), added.end(), r.size()) != added.end())
            continue;
        const QImage& image = r.image();
        if (image.isNull())
            continue;
        added.push_back(r.size());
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

// Every list's button bar and every well asks for the same few pictures in
// the same colours: each icon is made once. The key names the pixels (an
// image's cache key changes with every change of its pixels) and what the
// icon takes from the palette; the cache is emptied when it grows past
// the few icons the interface uses.
QIcon iconOf(const DWPicture& picture, const QPalette& palette, QPalette::ColorRole role) {
    QString key = QStringLiteral("%1x%2 %3").arg(picture.pointSize.width()).arg(picture.pointSize.height()).arg(
        picture.isTemplate);
    for (const DWRepresentation& r : picture.representations)
        key += QLatin1Char(' ') + QString::number(r.cacheKey());
    if (picture.isTemplate)
        for (const QColor& colour : {palette.color(QPalette::Active, role), palette.color(QPalette::Disabled, role),
                                     palette.color(QPalette::Active, QPalette::HighlightedText)})
            key += QLatin1Char(' ') + QString::number(colour.rgba64(), 16);
    static QHash<QString, QIcon>* made = [] {
        // The pixmaps go with the application, not after it.
        qAddPostRoutine([] { made->clear(); });
        return new QHash<QString, QIcon>;
    }();
    if (const auto it = made->constFind(key); it != made->constEnd())
        return *it;
    if (made->size() >= 256)
        made->clear();
    return made->insert(key, makeIcon(picture, palette, role)).value();
}

bool hasPicture(const std::optional<DWPicture>& picture) {
    if (!picture)
        return false;
    return picture->isValid();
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
    for (const DWRepresentation& r : picture.representations)
        if (!r.isNull())
            return QSizeF(r.size()) / r.devicePixelRatio();
    return {};
}

void setSize(DWPicture& picture, float width, float height) { picture.pointSize = QSizeF(width, height); }

void setTemplate(DWPicture& picture, bool isTemplate) { picture.isTemplate = isTemplate; }

macos::id NSImageRef(const DWPicture& picture) {
    const QSizeF points = pointSize(picture);
    auto* image = (new macos::NSImage())->initWithSize(macos::CGSize{points.width(), points.height()});
    for (const DWRepresentation& representation : picture.representations)
        if (const QImage& pixels = representation.image(); !pixels.isNull()) {
            // Each keeps its own point size: its pixels at its pixel ratio.
            macos::NSBitmapImageRep* rep = macos::NSBitmapImageRep::make(pixels);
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

namespace {

// QPainter's smooth transform blends the four source pixels nearest to each
// target pixel and skips the rest, so a picture shrunk to less than half
// keeps only scattered samples of it: a file icon at 16 points becomes a few
// stray pixels. Such a representation is averaged down first. The results
// are kept per representation and size (lists draw the same icons at every
// paint), bounded by their bytes, and shared by every thread that draws.
struct AveragedKey {
    qint64 source;
    int width, height;
    bool operator==(const AveragedKey&) const = default;
    friend size_t qHash(const AveragedKey& k, size_t seed = 0) noexcept {
        return qHashMulti(seed, k.source, k.width, k.height);
    }
};

QImage averagedDown(const QImage& image, const QSize& size) {
    using Key = AveragedKey;
    static QMutex lock;
    static QCache<Key, QImage>* cache = [] {
        auto* made = new QCache<Key, QImage>(32 * 1024 * 1024);
        // The pixels go with the application, not after it.
        qAddPostRoutine([] {
            const QMutexLocker locked(&lock);
            cache->clear();
        });
        return made;
    }();
    const Key key{image.cacheKey(), size.width(), size.height()};
    {
        const QMutexLocker locked(&lock);
        if (const QImage* hit = cache->object(key))
            return *hit;
    }
    // Qt's smooth scaling averages every source pixel under a target pixel.
    QImage made = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    made.setDevicePixelRatio(1.0);
    const QMutexLocker locked(&lock);
    cache->insert(key, new QImage(made), int(std::min<qint64>(made.sizeInBytes(), std::numeric_limits<int>::max())));
    return made;
}

void drawNative(QPainter& graphics, const DWPicture& picture, double x, double y, double width, double height,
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
    QRectF pixelSource(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
    QImage plain = *image;
    // How many device pixels the target gives each source pixel, per side;
    // below a half the representation is averaged down to the target's
    // pixels (never up: the painter enlarges what is left).
    const double fx = std::min(1.0, width * ratio * std::hypot(t.m11(), t.m12()) / pixelSource.width());
    const double fy = std::min(1.0, height * ratio * std::hypot(t.m21(), t.m22()) / pixelSource.height());
    if (fx < 0.5 || fy < 0.5) {
        const QSize reduced(std::max(1, int(std::lround(image->width() * fx))),
                            std::max(1, int(std::lround(image->height() * fy))));
        plain = averagedDown(*image, reduced);
        const double rx = double(reduced.width()) / image->width(), ry = double(reduced.height()) / image->height();
        pixelSource = QRectF(pixelSource.x() * rx, pixelSource.y() * ry, pixelSource.width() * rx,
                             pixelSource.height() * ry);
    }
    plain.setDevicePixelRatio(1.0);
    graphics.save();
    graphics.setRenderHint(QPainter::SmoothPixmapTransform);
    graphics.drawImage(target, plain, pixelSource);
    graphics.restore();
}
} // namespace

namespace {
// The cached rendering of that pixel size, made on first request; nullptr
// without a cache. fw::OutOfBoundsException for sizes no rendering may have.
const QImage* rendering(const DWPicture& picture, int width, int height) {
    if (!picture.renderings)
        return nullptr;
    DWRenderings& cache = *picture.renderings;
    if (cache.last && cache.lastWidth == width && cache.lastHeight == height)
        return cache.last;
    if (width <= 0 || height <= 0 || width > kMaximumRendering || height > kMaximumRendering)
        throw fw::OutOfBoundsException(QStringLiteral("Dotwell.getMatchingXojoRep %1x%2").arg(width).arg(height));
    const QString key = QString::number(width) + QLatin1Char('x') + QString::number(height);
    auto hit = cache.byKey.find(key);
    if (hit == cache.byKey.end()) {
        QImage made(width, height, QImage::Format_ARGB32_Premultiplied);
        made.fill(Qt::transparent);
        {
            QPainter p(&made);
            drawNative(p, picture, 0, 0, width, height, 0, 0, -1, -1);
        }
        hit = cache.byKey.emplace(key, std::move(made)).first;
    }
    cache.lastWidth = width;
    cache.lastHeight = height;
    cache.last = &hit->second;
    return cache.last;
}
} // namespace

void drawPicture(QPainter& graphics, const DWPicture& picture, double x, double y, double width, double height,
                 double sourceX, double sourceY, double sourceWidth, double sourceHeight) {
    if (picture.drawingMode != 1 || !picture.renderings) {
        drawNative(graphics, picture, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight);
        return;
    }
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return;
    // The cached path: one rendering of exactly the destination's device
    // size, drawn pixel for pixel. A plain scale needs no rectangle mapped.
    int w, h;
    const QTransform& t = graphics.worldTransform();
    const double ratio = graphics.device() ? graphics.device()->devicePixelRatioF() : 1.0;
    if (t.type() <= QTransform::TxScale) {
        w = int(std::lround(width * t.m11() * ratio));
        h = int(std::lround(height * t.m22() * ratio));
    } else {
        const QRect device = optimalRect(graphics, x, y, width, height);
        w = device.width();
        h = device.height();
    }
    const QImage* cached = rendering(picture, w, h);
    if (!cached)
        return;
    graphics.drawImage(QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(width)), int(std::lround(height))),
                       *cached);
}

QRect optimalRect(const QPainter& graphics, double x, double y, double width, double height) {
    // The world transform leaves out the device's pixel ratio; the ratio comes on top.
    const double ratio = graphics.device() ? graphics.device()->devicePixelRatioF() : 1.0;
    const QRectF r = graphics.worldTransform().mapRect(QRectF(x, y, width, height));
    return QRect(int(std::lround(r.x() * ratio)), int(std::lround(r.y() * ratio)), int(std::lround(r.width() * ratio)),
                 int(std::lround(r.height() * ratio)));
}

std::optional<QImage> getMatchingXojoRep(const DWPicture& picture, int width, int height) {
    if (!picture.renderings)
        return std::nullopt;
    if (width <= 0 || height <= 0 || width > kMaximumRendering || height > kMaximumRendering)
        throw fw::OutOfBoundsException(QStringLiteral("Dotwell.getMatchingXojoRep %1x%2").arg(width).arg(height));
    return *rendering(picture, width, height);
}

std::optional<QImage> pictureValue(const DWPicture& picture, int width, int height) {
    if (!picture.isValid())
        return std::nullopt;
    const QSizeF points = pointSize(picture);
    if (width == -1)
        width = int(points.width());
    if (height == -1)
        height = int(points.height());
    if (width <= 0 || height <= 0 || width > kMaximumRendering || height > kMaximumRendering)
        throw fw::OutOfBoundsException(QStringLiteral("Dotwell.pictureValue %1x%2").arg(width).arg(height));
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    drawPicture(p, picture, 0, 0, width, height, 0, 0, -1, -1);
    return out;
}

void drawInRect(QPainter& graphics, const DWPicture& picture, const QRectF& destination, const QRectF& source,
                int operation, double fraction) {
    if (!picture.isValid() || !std::isfinite(fraction))
        return;
    graphics.save();
    graphics.setOpacity(std::clamp(fraction, 0.0, 1.0) * graphics.opacity());
    graphics.setCompositionMode(operation == 1 ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    drawNative(graphics, picture, destination.x(), destination.y(), destination.width(), destination.height(), source.x(),
               source.y(), source.width() < 0 ? -1 : source.width(), source.height() < 0 ? -1 : source.height());
    graphics.restore();
}

DWPicture softCopy(const DWPicture& picture, float width, float height) {
    DWPicture copy;
    copy.representations = picture.representations; // shared pixels, no copy
    copy.isTemplate = picture.isTemplate;
    const QSizeF points = pointSize(picture);
    copy.pointSize = QSizeF(width > -1 ? width : points.width(), height > -1 ? height : points.height());
    return copy;
}

QSize maximumPixelSize(const DWPicture& picture) {
    QSize best(0, 0);
    for (const QSize& s : picture.availableSizes())
        if (s.width() > best.width() && s.height() > best.height())
            best = s;
    return best;
}

DWPicture initWithSize(float width, float height) {
    DWPicture picture;
    picture.pointSize = QSizeF(std::max(0.0f, width), std::max(0.0f, height));
    return picture;
}

namespace {
// The pictures whose focus is locked, innermost last, with their painters.
struct Focus {
    DWPicture* picture;
    QImage* canvas;
    QPainter* painter;
    bool saved;
};
std::vector<Focus>& focusStack() {
    static std::vector<Focus> stack; // main thread only, as drawing is
    return stack;
}
} // namespace

bool lockFocus(DWPicture& picture) {
    const QSizeF points = pointSize(picture);
    if (points.isEmpty() || points.width() > kMaximumRendering / 2 || points.height() > kMaximumRendering / 2)
        return false;
    // Drawn at twice the points, sharp on either kind of display.
    auto* canvas = new QImage(QSize(int(std::ceil(points.width() * 2)), int(std::ceil(points.height() * 2))),
                              QImage::Format_ARGB32_Premultiplied);
    canvas->fill(Qt::transparent);
    if (const QImage* best = bestRepresentation(picture, QSizeF(canvas->size()))) {
        QPainter p(canvas);
        QImage plain = *best;
        plain.setDevicePixelRatio(1.0);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(), QSizeF(canvas->size())), plain);
    }
    auto* painter = new QPainter(canvas);
    painter->scale(2, 2);
    const bool saved = tillerset::NSGContextSetCurrent(painter);
    focusStack().push_back({&picture, canvas, painter, saved});
    return true;
}

void unlockFocus(DWPicture& picture) {
    auto& stack = focusStack();
    if (stack.empty() || stack.back().picture != &picture)
        return;
    Focus f = stack.back();
    stack.pop_back();
    if (f.saved)
        tillerset::NSGContextRestoreGraphicsState();
    delete f.painter;
    QImage canvas = *f.canvas;
    delete f.canvas;
    canvas.setDevicePixelRatio(2.0);
    const QSizeF points = pointSize(picture);
    picture.representations.clear();
    picture.representations.push_back(std::move(canvas));
    picture.pointSize = points;
    if (picture.renderings)
        picture.renderings->clear();
}

DWPicture drawOverlay(const DWPicture& base, const DWPicture& overlay, const QRect& r) {
    DWPicture out = initWithSize(float(pointSize(base).width()), float(pointSize(base).height()));
    if (!lockFocus(out))
        return out;
    QPainter& p = *focusStack().back().painter;
    const QSizeF points = pointSize(base);
    drawNative(p, base, 0, 0, points.width(), points.height(), 0, 0, -1, -1);
    drawNative(p, overlay, r.x(), r.y(), r.width(), r.height(), 0, 0, -1, -1);
    unlockFocus(out);
    return out;
}

macos::id NSColorRef(const DWPicture& picture) {
    if (!picture.patternColour) {
        const macos::Strong image = macos::Strong::adopt(NSImageRef(picture));
        if (!image)
            return nullptr;
        picture.patternColour = macos::Strong(macos::NSColor::colorWithPatternImage(static_cast<macos::NSImage*>(image.get())));
    }
    return picture.patternColour.get();
}

std::optional<DWPicture> pictureFromNSImage(macos::id image) {
    auto* native = dynamic_cast<macos::NSImage*>(image);
    if (!native) {
        fw::systemLog(QStringLiteral("Dotwell.DWPicture.Constructor was given an incorrect pointer of NIL"));
        return std::nullopt;
    }
    DWPicture picture = pictureOf(*native);
    picture.pointSize = QSizeF(native->size().width, native->size().height);
    picture.isTemplate = native->isTemplate();
    return picture;
}

std::optional<DWPicture> iconForFileType(const QString& type) {
    // The classic alert icons are the system's own drawn pictures.
    static const std::pair<const char*, const char*> classic[] = {
        {"'stop'", "NSStopAlert"}, {"'note'", "NSNoteAlert"}, {"'caut'", "NSCaution"}, {"'unfs'", "NSUnsupported"}};
    for (const auto& [code, name] : classic)
        if (type == QLatin1String(code))
            if (std::optional<DWPicture> p = systemPicture(QString::fromLatin1(name))) {
                p->name = type;
                return p;
            }
    auto* image = dynamic_cast<macos::NSImage*>(macos::NSWorkspace::sharedWorkspace()->iconForFileType(type));
    if (!image)
        return std::nullopt;
    std::optional<DWPicture> picture = pictureFromNSImage(image);
    if (!picture || !picture->isValid())
        return std::nullopt;
    picture->name = type;
    return picture;
}

std::optional<DWPicture> initWithClassicIcon(const QString& code) {
    if (code.size() >= 2 && code.startsWith(QLatin1Char('\'')) && code.endsWith(QLatin1Char('\'')))
        return iconForFileType(code);
    return iconForFileType(macos::NSFileTypeForHFSTypeCode(macos::OSTypeFromText(code)));
}

DWPicture initWithPasteboard() {
    macos::AutoreleasePool pool;
    const macos::Strong image = macos::Strong::adopt(macos::NSImageWithPasteboard(macos::NSPasteboard::generalPasteboard()));
    if (!image) {
        fw::systemLog(QStringLiteral("Dotwell.DWPicture.Constructor was given an incorrect pointer of NIL"));
        return DWPicture{};
    }
    return pictureFromNSImage(image.get()).value_or(DWPicture{});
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
    picture.renderings = mode != 0 ? std::make_shared<DWRenderings>() : nullptr;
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
