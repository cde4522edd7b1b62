#pragma once
// The stand-in's own bookmark format. Bookmark data is a small versioned
// record: the item's path, its device, inode and birth time (which survive a
// move or a rename on the same file system; the birth time tells a reused
// inode from the item itself), whether it was a folder, the creation
// options and, for a bookmark relative to a base folder, that base and the
// path under it. A checksum catches damaged bytes.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace macos::bookmark {

struct Record {
    QString path;          // absolute path at creation
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t birthTime = 0; // nanoseconds; 0 when the file system keeps none
    bool folder = false;
    uint64_t creationOptions = 0;
    QString basePath;      // empty unless made relative to a base URL
    QString relativePath;  // path under basePath
};

QByteArray encode(const Record& record);
// nullopt for bytes that are not (or no longer) bookmark data.
std::optional<Record> decode(const QByteArray& bytes);

// Fills the record's identity (device, inode, birth time, folder flag) from
// the item at the path, without following a final link; false when absent.
bool identify(const QString& path, Record& record);
// Whether the item at the path is the recorded one.
bool isSameItem(const QString& path, const Record& record);

// Where the item is now: the path that still holds the same device and inode,
// else the same item looked for near its old place. nullopt when not found.
std::optional<QString> findMovedItem(const Record& record);

// Limits of the search near the old place: how many ancestor folders it
// climbs (never up to the root), how deep it looks under each, and how many
// entries it reads in all.
inline constexpr int kSearchAncestors = 3;
inline constexpr int kSearchDepth = 4;
inline constexpr int kSearchEntryBudget = 10000;

} // namespace macos::bookmark
