#include "macos/ImageNamed.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"

namespace macos {

const QString NSImageNameApplicationIcon = QStringLiteral("NSApplicationIcon");

namespace {

// A picture of a bundle, which may be outside input: a regular file only,
// read with a bound, so that a pipe or device named like a picture never
// blocks the reader.
QImage pictureAt(const QString& path) {
    constexpr qint64 kMaxPicture = 64 * 1024 * 1024;
    const fw::CheckedRead file = fw::readRegularFile(path, kMaxPicture);
    if (file.error)
        return {};
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    QImage img = QImage::fromData(file.data, format.constData());
    return img.isNull() ? QImage::fromData(file.data) : img;
}

QImage loadPicture(const QString& folder, const QString& name) {
    static const char* const types[] = {"png", "tiff", "tif", "icns", "jpg", "jpeg", "gif", "bmp"};
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QFileInfo direct(folder + QLatin1Char('/') + name);
    if (!direct.suffix().isEmpty() && direct.isFile()) {
        QImage img = pictureAt(direct.filePath());
        if (!img.isNull())
            return img;
    }
    for (const char* type : types) {
        // The 2x representation where there is one, drawn at the 1x size.
        QImage hi = pictureAt(folder + QLatin1Char('/') + name + QStringLiteral("@2x.") + QLatin1String(type));
        if (!hi.isNull()) {
            hi.setDevicePixelRatio(2.0);
            return hi;
        }
        QImage img = pictureAt(folder + QLatin1Char('/') + name + QLatin1Char('.') + QLatin1String(type));
        if (!img.isNull())
            return img;
    }
    return {};
}

QImage bundleIcon(const QString& bundlePath) {
    AutoreleasePool pool;
    NSBundle* b = NSBundle::bundleWithPath(bundlePath);
    if (!b)
        return {};
    QString iconFile = toQString(b->objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")));
    if (iconFile.isEmpty())
        return {};
    if (iconFile.endsWith(QLatin1String(".icns"), Qt::CaseInsensitive))
        iconFile.chop(5);
    return loadPicture(b->resourcePath(), iconFile);
}

QImage applicationIcon() {
    AutoreleasePool pool;
    QImage img = bundleIcon(NSBundle::mainBundle()->bundlePath());
    if (img.isNull() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull())
            img = icon.pixmap(128, 128).toImage();
    }
    return img;
}

// A plain sheet with a folded corner, or a folder shape, for items without an icon.
QImage genericIcon(bool folder) {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 120, 120), 2));
    if (folder) {
        p.setBrush(QColor(110, 170, 230));
        p.drawRoundedRect(QRectF(4, 16, 56, 40), 4, 4);
        p.drawRoundedRect(QRectF(4, 10, 24, 10), 3, 3);
    } else {
        p.setBrush(Qt::white);
        const QPointF sheet[] = {{12, 4}, {40, 4}, {52, 16}, {52, 60}, {12, 60}};
        p.drawPolygon(sheet, 5);
        p.drawLine(QPointF(40, 4), QPointF(40, 16));
        p.drawLine(QPointF(40, 16), QPointF(52, 16));
    }
    img.setDevicePixelRatio(2.0);
    return img;
}

} // namespace

NSImage* NSImageNamed(const QString& name) {
    static QMutex mutex;
    // Owned for the process's life, and never destroyed, so the pictures stay reachable to the end.
    static auto* const cache = new QHash<QString, NSImage*>();
    if (name.isEmpty())
        return nullptr;
    QMutexLocker lock(&mutex);
    if (NSImage* cached = cache->value(name))
        return cached;
    QImage img;
    if (name == NSImageNameApplicationIcon) {
        img = applicationIcon();
    } else {
        AutoreleasePool pool;
        img = loadPicture(NSBundle::mainBundle()->resourcePath(), name);
    }
    if (img.isNull())
        return nullptr;
    NSImage* image = NSImage::make(img);
    cache->insert(name, image);
    return image;
}

NSImage* iconForFile(const QString& path) {
    const QFileInfo fi(path);
    QImage img;
    if (fi.isDir())
        img = bundleIcon(fi.absoluteFilePath());
    if (img.isNull())
        img = genericIcon(fi.isDir());
    NSImage* image = NSImage::imageWithImage(img);
    image->setSize(CGSize{32, 32});
    return image;
}

} // namespace macos
