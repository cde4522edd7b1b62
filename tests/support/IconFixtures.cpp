/*
 * Builds icon test data in memory: PNG pictures drawn by code, some cut short or with a false size
 * in the header, and ICNS containers around them. An image is encoded to PNG, given a type and
 * length as an element, and the joined elements get a file header of the same shape. The last
 * functions write such data to disk. No state is kept between calls.
 */
#include "support/IconFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace testsupport {

QImage photoLikePicture(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_ARGB32);
    // The added 1 keeps seed 0 from starting the generator at zero, where shifts and xors would
    // hold it forever.
    quint32 state = seed * 2654435761u + 1;
    auto noise = [&state] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        // The remainder is 0 to 40, so the noise runs from -20 to 20.
        return int(state % 41) - 20;
    };
    const double cx = width / 2.0, cy = height / 2.0, radius = std::min(width, height) * 0.46;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double d = std::hypot(x - cx, y - cy);
            // Alpha falls from opaque to clear over the last 4 % of the radius.
            const double edge = std::clamp((radius - d) / (radius * 0.04), 0.0, 1.0);
            auto channel = [&](double base) { return std::clamp(int(base) + noise(), 0, 255); };
            line[x] = qRgba(channel(255 * u), channel(255 * (1 - v) * 0.8 + 30), channel(128 + 100 * std::sin(6 * u + 4 * v)),
                            int(std::lround(edge * 255)));
        }
    }
    return image;
}

QByteArray pngOf(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

QByteArray pngOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200, 255));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

namespace {
// The CRC-32 that PNG uses, one bit at a time. The mask 0 - (crc & 1) is all ones when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
} // namespace

QByteArray pngClaimingSize(int width, int height, quint32 claimedWidth, quint32 claimedHeight) {
    QByteArray png = pngOfSize(width, height);
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), ..., CRC over type and data.
    qToBigEndian<quint32>(claimedWidth, png.data() + 16);
    qToBigEndian<quint32>(claimedHeight, png.data() + 20);
    // The checksum covers the type (4 bytes) and the IHDR data (13), so 17 bytes from offset 12,
    // and is stored right behind them at 29.
    qToBigEndian<quint32>(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

// The big-endian length includes the 8 header bytes: 100 bytes of data give 108. The type must
// have four characters, or the length field moves.
QByteArray icnsElement(const QByteArray& type, const QByteArray& data) {
    QByteArray element = type.left(4);
    char length[4];
    qToBigEndian<quint32>(quint32(data.size() + 8), length);
    element.append(length, 4);
    element.append(data);
    return element;
}

QByteArray icnsWithElements(const QByteArray& elements) {
    QByteArray file("icns");
    char length[4];
    qToBigEndian<quint32>(quint32(elements.size() + 8), length);
    file.append(length, 4);
    file.append(elements);
    return file;
}

QByteArray icnsOf(const std::vector<std::pair<QByteArray, int>>& elements) {
    QByteArray body;
    for (const auto& [type, size] : elements)
        body.append(icnsElement(type, pngOfSize(size, size)));
    return icnsWithElements(body);
}

QByteArray icnsOfManyLargeElements(int count) {
    // Encoded once and then copied, so even a thousand elements cost a single PNG encoding.
    const QByteArray element = icnsElement("ic10", pngOfSize(1024, 1024));
    QByteArray body;
    body.reserve(element.size() * count);
    for (int i = 0; i < count; ++i)
        body.append(element);
    return icnsWithElements(body);
}

QByteArray pngOfColour(int side, QColor colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return pngOf(image);
}

QByteArray truncatedPng(int side) {
    const QByteArray png = pngOfSize(side, side);
    const qsizetype data = png.indexOf("IDAT");
    // Cuts halfway between the "IDAT" name and the end: with the name at 37 in a file of 1037
    // bytes, 537 remain.
    return png.left(data + (png.size() - data) / 2);
}

QByteArray icnsOfOneGoodAmongDamaged(QColor colour, int count) {
    const QByteArray damaged = icnsElement("ic10", truncatedPng(1024));
    QByteArray body = icnsElement("ic10", pngOfColour(1024, colour));
    // Starts at 1 because the good element counts too.
    for (int i = 1; i < count; ++i)
        body.append(damaged);
    return icnsWithElements(body);
}

// A short write counts as failure. A folder that can't be made shows up when open() fails.
bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Stops at the first failure; files already written stay.
bool writeIconSet(const QString& folder, const std::vector<std::pair<QString, int>>& namesAndSizes) {
    if (!QDir().mkpath(folder))
        return false;
    for (const auto& [name, size] : namesAndSizes)
        if (!writeFile(QDir(folder).filePath(name), pngOfSize(size, size)))
            return false;
    return true;
}

} // namespace testsupport
