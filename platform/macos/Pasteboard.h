#pragma once
// AppKit's general pasteboard of the stand-in, over the desktop's clipboard.
// Types are the platform's identifiers: "public.png" is "image/png",
// "public.tiff" "image/tiff", "public.utf8-plain-text" plain text.
#include <QString>
#include <QStringList>

#include "macos/Foundation.h"

namespace macos {

class NSImage;

class NSPasteboard : public Object {
    MACOS_CLASS(NSPasteboard)
public:
    static NSPasteboard* generalPasteboard();

    // The types on the pasteboard now, as identifiers.
    QStringList types() const;
    // The data of a type (autoreleased), nil when absent, empty, or larger
    // than the largest picture file the stand-in reads.
    NSData* dataForType(const QString& type) const;
    bool setDataForType(const NSData* data, const QString& type);
    void clearContents();

    // The desktop's MIME type of an identifier; empty when the stand-in knows none.
    static QString mimeTypeFor(const QString& type);

private:
    NSPasteboard() = default;
};

// An image from the pasteboard's picture data (PNG, then TIFF), +1; nil when
// it holds none that reads.
NSImage* NSImageWithPasteboard(const NSPasteboard* pasteboard);

} // namespace macos
