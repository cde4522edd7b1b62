#pragma once
// Icon files made by code: PNG pictures of a size, ICNS files from a list of
// (element type, PNG size), and icon-set folders.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <utility>
#include <vector>

namespace testsupport {

// A photo-like picture: smooth gradients under fine noise, a soft-edged
// round shape on transparency; the same pixels for the same size and seed.
QImage photoLikePicture(int width = 1024, int height = 1024, quint32 seed = 1);
QByteArray pngOf(const QImage& image);
// A PNG of width x height pixels.
QByteArray pngOfSize(int width, int height);
// A PNG of width x height pixels whose header claims another size (with a
// correct checksum, so only the size lies).
QByteArray pngClaimingSize(int width, int height, quint32 claimedWidth, quint32 claimedHeight);
// An ICNS file whose elements are PNGs: {"ic10", 1024}, {"ic09", 512}, ...
QByteArray icnsOf(const std::vector<std::pair<QByteArray, int>>& elements);
// An ICNS file of `count` ic10 elements, each a valid 1024 x 1024 PNG of a
// few kilobytes: small on disk, gigabytes if every element were decoded.
QByteArray icnsOfManyLargeElements(int count = 1000);
// A PNG of side x side pixels of one colour.
QByteArray pngOfColour(int side, QColor colour);
// A PNG of side x side pixels cut off inside its pixel data: its header
// reads, its pixels don't.
QByteArray truncatedPng(int side);
// An ICNS file of `count` ic10 elements whose first one is a 1024-pixel PNG
// of the colour and all others are truncated: every element but the first
// fails only when it is decoded.
QByteArray icnsOfOneGoodAmongDamaged(QColor colour, int count = 1000);
// An ICNS element of any content, for damaged files.
QByteArray icnsElement(const QByteArray& type, const QByteArray& data);
// "icns", the total length, then the elements as given.
QByteArray icnsWithElements(const QByteArray& elements);
// Writes data to path (folders made); false on failure.
bool writeFile(const QString& path, const QByteArray& data);
// An icon-set folder with icon_<n>x<n>.png and, where asked, icon_<n>x<n>@2x.png.
bool writeIconSet(const QString& folder, const std::vector<std::pair<QString, int>>& namesAndSizes);

} // namespace testsupport
