#pragma once
// Pictures read from image files (ICNS through Qt's image plug-in, PNG and
// the other formats Qt reads) and the workspace's icon of an item.
#include <QSize>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"

namespace Dotwell {
// Files larger than this are not read as pictures.
constexpr qint64 kMaximumPictureFileSize = 64 * 1024 * 1024;
// nullopt when the item can't be read as an image: missing, no regular
// file, too large, no image, or an ICNS whose element table is damaged.
std::optional<DWPicture> open(const fw::FileRef& item);
std::vector<QSize> availableSizes(const DWPicture& picture);
// nullopt for no item.
std::optional<DWPicture> iconForFile(const fw::FileRef& item);
// Whether Qt can read ICNS here (its image-formats plug-in is installed).
bool canReadICNS();
// Hands open and iconForFile to the bridge.
void registerServices();
} // namespace Dotwell
