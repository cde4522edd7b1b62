#pragma once
// +[NSImage imageNamed:] and the file icons of -[NSWorkspace iconForFile:].
// Named pictures come from the main bundle's Resources folder ("name.png",
// "name.tiff", "name.icns", ...); "NSApplicationIcon" is the application's
// own icon. Named pictures are shared and live as long as the process.
#include <QString>
#include <cstdint>

#include "macos/AppKit.h"

namespace macos {

extern const QString NSImageNameApplicationIcon; // "NSApplicationIcon"

// Objects that take a picture (answering "setImage:") adopt this.
class NSImageTaking {
public:
    virtual ~NSImageTaking() = default;
    virtual void setImage(NSImage* image) = 0;
    virtual void setImageScaling(int64_t scaling) { (void)scaling; }
};

NSImage* NSImageNamed(const QString& name); // nullptr when there is none
// The item's icon at 32 x 32 (autoreleased): a bundle's own icon where it
// has one, else a generic picture of its kind; never nil.
NSImage* iconForFile(const QString& path);
// The icon of a file type (autoreleased, 32 x 32 points, every size the
// desktop's icon theme has): a filename extension, a type identifier or a
// classic code in single quotes ("'fldr'"). A type that names nothing, or
// is no type at all (empty, a path, control characters, over 255
// characters), gives the generic document icon; never nil.
NSImage* iconForFileType(const QString& type);

// The file-type form of a classic four-character code: the code in single
// quotes ("'stop'").
QString NSFileTypeForHFSTypeCode(uint32_t code);
// A four-character code of a text: its first four Latin-1 characters,
// padded with blanks.
uint32_t OSTypeFromText(const QString& text);

} // namespace macos
