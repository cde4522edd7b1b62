#pragma once
// The binding of a Cocoa NSURL: made from a file handle or a text, answers
// the parts of its path, reads and writes resource values, and makes and
// resolves bookmark data.
#include <QString>
#include <cstdint>
#include <memory>

#include "bridge/NSData.h"
#include "bridge/NSObject.h"
#include "framework/FileHandle.h"

class NSURL : public NSObject {
public:
    using NSObject::NSObject;
    // From the file handle's URL form; a nil handle raises the nil-object
    // exception, a URL form Cocoa refuses leaves the binding empty.
    explicit NSURL(const fw::FileRef& file);
    // A text containing "://" is a URL, anything else a POSIX path.
    explicit NSURL(const QString& text);

    virtual QString absoluteString() const;
    virtual QString pathExtension() const;
    virtual QString lastPathComponent() const;
    virtual QString path() const;
    // nullptr when the URL names no file.
    virtual fw::FileRef folderitem() const;
    // The value object, not retained for the caller; nil on failure.
    virtual macos::id getResourceValue(const QString& key) const;
    virtual bool checkResourceIsReachable() const;
    // nil on failure, with a line in the system log.
    virtual NSDataRef bookmarkData(int64_t options, const fw::FileRef& relativeTo) const;
    // Empty text on success, else the error's description.
    virtual QString setResourceValue(const QString& key, macos::id value);

    static std::shared_ptr<NSURL> URLFromBookmarkData(const NSDataRef& data, int64_t options, bool& stale,
                                                      QString& error, const fw::FileRef& relativeTo);
};

using NSURLRef = std::shared_ptr<NSURL>;
