#include "nativeui/Dotwell.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include "framework/SafeFiles.h"
#include "macos/AppKit.h"
#include "macos/Workspace.h"

namespace Dotwell {

namespace {

// An ICNS file is "icns", its total length, then elements of a type, a
// length (counting its own 8 header bytes) and data. Qt's plug-in is not
// shown a file whose table does not add up exactly.
bool icnsTableIsSound(const QByteArray& data) {
    if (data.size() < 8)
        return false;
    auto be32 = [&data](qsizetype at) { return qFromBigEndian<quint32>(data.constData() + at); };
    if (be32(4) != quint32(data.size()))
        return false;
    qsizetype at = 8;
    while (at < data.size()) {
        if (data.size() - at < 8)
            return false;
        const quint32 length = be32(at + 4);
        if (length < 8 || length > quint64(data.size() - at))
            return false;
        at += qsizetype(length);
    }
    return true;
}

std::optional<DWPicture> decode(QByteArray data) {
    const bool icns = data.startsWith("icns");
    if (icns && !icnsTableIsSound(data))
        return std::nullopt;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, icns ? QByteArray("icns") : QByteArray());
    DWPicture picture;
    const int count = reader.imageCount();
    for (int i = 0; i < std::max(count, 1); ++i) {
        if (count > 1 && !reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (image.isNull())
            break;
        picture.representations.push_back(std::move(image));
    }
    if (picture.representations.empty())
        return std::nullopt;
    return picture;
}

} // namespace

std::optional<DWPicture> open(const fw::FileRef& item) {
    if (!item)
        return std::nullopt;
    fw::CheckedRead read = fw::readRegularFile(item->nativePath(), kMaximumPictureFileSize);
    if (read.error)
        return std::nullopt;
    return decode(std::move(read.data));
}

std::vector<QSize> availableSizes(const DWPicture& picture) { return picture.availableSizes(); }

std::optional<DWPicture> iconForFile(const fw::FileRef& item) {
    if (!item)
        return std::nullopt;
    auto* image = dynamic_cast<macos::NSImage*>(macos::NSWorkspace::sharedWorkspace()->iconForFile(item->nativePath()));
    if (!image || image->image().isNull())
        return std::nullopt;
    DWPicture picture;
    picture.representations.push_back(image->image());
    return picture;
}

bool canReadICNS() { return QImageReader::supportedImageFormats().contains("icns"); }

void registerServices() {
    NativeServices& ns = NativeServices::shared();
    ns.DotwellOpen = &open;
    ns.DotwellIconForFile = &iconForFile;
}

} // namespace Dotwell
