#include "support/IconFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

namespace testsupport {

QByteArray pngOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200, 255));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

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

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool writeIconSet(const QString& folder, const std::vector<std::pair<QString, int>>& namesAndSizes) {
    if (!QDir().mkpath(folder))
        return false;
    for (const auto& [name, size] : namesAndSizes)
        if (!writeFile(QDir(folder).filePath(name), pngOfSize(size, size)))
            return false;
    return true;
}

} // namespace testsupport
