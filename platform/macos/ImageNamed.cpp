#include "macos/ImageNamed.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <sys/stat.h>

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"
#include "macos/ImageData.h"
#include "macos/UTType.h"

namespace macos {

const QString NSImageNameApplicationIcon = QStringLiteral("NSApplicationIcon");

namespace {

// A picture of a bundle, which may be outside input: a regular file only,
// read with a bound, so that a pipe or device named like a picture never
// blocks the reader.
QImage pictureAt(const QString& path) {
    const fw::CheckedRead file = fw::readRegularFile(path, kMaximumImageFileSize);
    if (file.error)
        return {};
    // The image reader of the platform, ICNS files included: the largest picture.
    return decodeLargestImage(file.data);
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
    AutoreleasePool pool;
    // The pictures are the main bundle's: one put in its place (a test's)
    // has pictures of its own, or none.
    const QString key = NSBundle::mainBundle()->bundlePath() + QChar(0) + name;
    if (NSImage* cached = cache->value(key))
        return cached;
    QImage img;
    if (name == NSImageNameApplicationIcon)
        img = applicationIcon();
    else
        img = loadPicture(NSBundle::mainBundle()->resourcePath(), name);
    if (img.isNull())
        return nullptr;
    NSImage* image = NSImage::make(img);
    cache->insert(key, image);
    return image;
}

namespace {

bool isTypeText(const QString& type) {
    if (type.isEmpty() || type.size() > 255 || type.contains(QLatin1Char('/')) || type.contains(QLatin1String("..")))
        return false;
    for (QChar c : type)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

// The filename extension a type stands for: itself, or the first extension
// the type table gives an identifier.
QString extensionOf(const QString& type) {
    if (!type.contains(QLatin1Char('.')))
        return type;
    const Strong declaration = Strong::adopt(UTTypeCopyDeclaration(type));
    auto* d = dynamic_cast<NSDictionary*>(declaration.get());
    auto* tags = d ? dynamic_cast<NSDictionary*>(d->objectForKey(QStringLiteral("UTTypeTagSpecification"))) : nullptr;
    id extensions = tags ? tags->objectForKey(QStringLiteral("public.filename-extension")) : nullptr;
    if (auto* list = dynamic_cast<NSArray*>(extensions); list && list->count() > 0)
        return toQString(list->objectAtIndex(0));
    return toQString(extensions);
}

NSImage* iconImage(const QList<QImage>& images) {
    auto* image = (new NSImage())->initWithSize(CGSize{32, 32});
    for (const QImage& img : images) {
        NSBitmapImageRep* rep = NSBitmapImageRep::make(img);
        // Each representation covers the 32-point icon.
        rep->setSize(CGSize{32, 32});
        image->addRepresentation(rep);
        rep->release();
    }
    image->autorelease();
    return image;
}

} // namespace

NSImage* iconForFileType(const QString& type) {
    QList<QImage> images;
    if (isTypeText(type)) {
        const bool classic = type.size() == 6 && type.startsWith(QLatin1Char('\'')) && type.endsWith(QLatin1Char('\''));
        if (classic && type == QLatin1String("'fldr'")) {
            images << genericIcon(true);
        } else if (!classic) {
            if (type == QLatin1String("public.folder")) {
                images << genericIcon(true);
            } else {
                const QString extension = extensionOf(type);
                if (!extension.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension,
                                                                          QMimeDatabase::MatchExtension);
                    QIcon icon = QIcon::fromTheme(mime.iconName());
                    if (icon.isNull())
                        icon = QIcon::fromTheme(mime.genericIconName());
                    for (const QSize& size : icon.availableSizes())
                        if (size.width() <= 512)
                            images << icon.pixmap(size).toImage();
                }
            }
        }
    }
    if (images.isEmpty())
        images << genericIcon(false);
    return iconImage(images);
}

QString NSFileTypeForHFSTypeCode(uint32_t code) {
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar::fromLatin1(char((code >> shift) & 0xFF));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

uint32_t OSTypeFromText(const QString& text) {
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const QChar c = i < text.size() ? text.at(i) : QLatin1Char(' ');
        code = (code << 8) | (c.unicode() < 0x100 ? c.unicode() : '?');
    }
    return code;
}

namespace {

// An application bundle without a picture of its own shows the desktop
// theme's application icon, where the theme has one, else a plain tile
// with a program's diamond.
QImage themeApplicationIcon() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QIcon icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        if (!icon.isNull())
            return icon.pixmap(64, 64).toImage();
    }
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 100), 3));
    p.setBrush(QColor(225, 228, 235));
    p.drawRoundedRect(QRectF(10, 10, 108, 108), 24, 24);
    p.setBrush(QColor(120, 130, 150));
    const QPointF diamond[] = {{64, 30}, {98, 64}, {64, 98}, {30, 64}};
    p.drawPolygon(diamond, 4);
    img.setDevicePixelRatio(2.0);
    return img;
}

// Icons are asked for again and again (a list refilled at every keystroke):
// each item's is kept while the item and its Info.plist are unchanged.
struct RememberedIcon {
    qint64 itemModified = 0;
    qint64 infoModified = 0;
    QImage image;
};
constexpr qsizetype kMaximumRememberedIcons = 4096;

qint64 modifiedNs(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

QImage iconImageOf(const QString& path) {
    const QFileInfo fi(path);
    QImage img;
    if (fi.isDir()) {
        img = bundleIcon(fi.absoluteFilePath());
        if (img.isNull() && fi.suffix().compare(QLatin1String("app"), Qt::CaseInsensitive) == 0)
            img = themeApplicationIcon();
    }
    if (img.isNull())
        img = genericIcon(fi.isDir());
    return img;
}

} // namespace

NSImage* iconForFile(const QString& path) {
    static QMutex mutex;
    static QHash<QString, RememberedIcon> remembered;
    const qint64 item = modifiedNs(path);
    const qint64 info = item < 0 ? -1 : modifiedNs(path + QStringLiteral("/Contents/Info.plist"));
    QImage img;
    {
        QMutexLocker lock(&mutex);
        const auto it = remembered.constFind(path);
        if (item >= 0 && it != remembered.constEnd() && it->itemModified == item && it->infoModified == info)
            img = it->image;
    }
    if (img.isNull()) {
        img = iconImageOf(path);
        if (item >= 0) {
            QMutexLocker lock(&mutex);
            if (remembered.size() >= kMaximumRememberedIcons)
                remembered.clear();
            remembered.insert(path, {item, info, img});
        }
    }
    NSImage* image = NSImage::imageWithImage(img);
    image->setSize(CGSize{32, 32});
    return image;
}

} // namespace macos
