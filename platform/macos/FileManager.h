#pragma once
// Foundation's file manager of the stand-in, and the user's login name.
#include <QString>
#include <cstdint>

#include "macos/NSURL.h"

namespace macos {

// The directories that URLsForDirectory:inDomains: knows, with their values.
enum NSSearchPathDirectory : uint64_t {
    NSApplicationDirectory = 1,
    NSDocumentDirectory = 9,
    NSAutosavedInformationDirectory = 11,
    NSDesktopDirectory = 12,
    NSCachesDirectory = 13,
    NSApplicationSupportDirectory = 14,
    NSDownloadsDirectory = 15,
    NSTrashDirectory = 102,
};
enum NSSearchPathDomainMask : uint64_t {
    NSUserDomainMask = 1,
};

class NSFileManager : public Object {
    MACOS_CLASS(NSFileManager)
public:
    NSFileManager() = default;
    // The shared instance; it lives as long as the process.
    static NSFileManager* defaultManager();

    // Removes a file, a link (never what it points to) or a folder with all
    // its contents. Links inside the folder are removed as links.
    bool removeItemAtPath(const QString& path, NSError** error) const;
    // Copies a file, a link (as a link) or a folder with its contents, keeping
    // permissions and modification dates. False when the destination exists.
    bool copyItemAtURL(const NSURL* source, const NSURL* destination, NSError** error) const;
    bool copyItemAtPath(const QString& source, const QString& destination, NSError** error) const;
    // Follows links, as Foundation does.
    bool fileExistsAtPath(const QString& path, bool* isDirectory = nullptr) const;
    // File URLs of the directory in the user's domain (autoreleased array);
    // empty for other domains and unknown directories. Folders need not exist.
    NSArray* URLsForDirectory(uint64_t directory, uint64_t domainMask) const;
};

// The user's short login name.
QString NSUserName();

} // namespace macos
