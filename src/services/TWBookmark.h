#pragma once
// A lasting reference to a file or folder the user chose: Cocoa bookmark data,
// which still finds the item after it was moved or renamed, and the item's URL
// as last made or resolved. Stored in documents and settings as "twbookmark:"
// followed by the bookmark data in hexadecimal.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/FileHandle.h"
#include "framework/Values.h"
#include "macos/Runtime.h"
#include "services/SSBToken.h"

class TWBookmark {
public:
    // Makes bookmark data of the item; a nil handle leaves everything empty.
    TWBookmark(const fw::FileRef& file, int64_t options);
    // Reads a stored text; nothing is resolved yet.
    explicit TWBookmark(const QString& stored);
    virtual ~TWBookmark();
    TWBookmark(const TWBookmark&) = delete;
    TWBookmark& operator=(const TWBookmark&) = delete;

    // 0: "twbookmark:" and hexadecimal; 1: the raw bytes as a text of bytes
    // (one character per byte); empty for other formats or without data.
    virtual QString saveData(int format) const;
    virtual fw::FileRef folderitemValue(int64_t options);
    // nullptr when the item can't be found.
    virtual SSBTokenRef startAccessing(const QString& methodName, int64_t options);
    // Writes the data as a bookmark (alias) file. Without bookmark data it
    // raises the nil-object exception.
    virtual bool writeBookmarkData(const fw::FileRef& destination);

    // The resolved item's POSIX path and name; empty when it can't be found.
    QString path();
    QString name();

    macos::id handle = nullptr;                      // an NSURL, one reference owned
    std::shared_ptr<fw::MemoryBlock> bookmarkData;   // nullptr: none
    QString error;
    bool isStale = false;

    // Adds the security-scope bit to every creation and resolution.
    static inline std::atomic<bool> useSecurityScopedBookmarks{true};

private:
    void restoreURL(int64_t options);
    void setHandle(macos::id url); // retains url, releases the old one
};

using TWBookmarkRef = std::shared_ptr<TWBookmark>;
