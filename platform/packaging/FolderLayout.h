#pragma once
// The window layout a Mac keeps for a folder in the folder's ".DS_Store":
// where each icon sits, the window's bounds and its icon view. Written into
// the root of a disk image's volume, it makes the image open arranged.
//
// The file is a buddy allocator's image ("Bud1") whose table of contents
// names one B-tree, "DSDB", of records keyed by file name (compared ignoring
// letter case) and a four-letter property code.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/Expected.h"

namespace packaging {

inline constexpr char kFolderLayoutFileName[] = ".DS_Store";

// The longest name a record may carry, in UTF-16 units once decomposed as
// HFS+ stores it: what an HFS+ volume can name at all.
inline constexpr int kFolderLayoutMaxName = 255;
// Coordinates and sizes are stored as 32-bit numbers the reader takes as
// signed.
inline constexpr std::uint64_t kFolderLayoutMaxCoordinate = 0x7fffffff;

struct IconPlace {
    QString name;  // of an item in the folder
    std::uint64_t x = 0, y = 0;  // the icon's centre in the window
};

struct FolderWindow {
    struct Size {
        std::uint64_t width = 0, height = 0;
    };
    std::optional<Size> size;  // the window keeps its default bounds without one
    std::vector<IconPlace> icons;
    int iconSize = 128;
};

// The file's bytes, or a sentence saying what of the layout can't be stored
// (a name that is empty, too long or the same as another ignoring case and
// composition, a coordinate or size out of range).
fw::Expected<QByteArray> encodeFolderLayout(const FolderWindow& window);

}  // namespace packaging
