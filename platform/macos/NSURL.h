#pragma once
// Foundation's URL class of the stand-in: path parts, resource values of the
// item a file URL names, and bookmark data that finds the item again after it
// was moved or renamed.
#include <QString>
#include <QUrl>
#include <cstdint>

#include "macos/Foundation.h"

namespace macos {

// Resource keys: the texts are the keys themselves.
extern const QString NSURLNameKey;
extern const QString NSURLIsDirectoryKey;
extern const QString NSURLIsRegularFileKey;
extern const QString NSURLIsSymbolicLinkKey;
extern const QString NSURLIsAliasFileKey;
extern const QString NSURLIsExecutableKey;
extern const QString NSURLIsReadableKey;
extern const QString NSURLIsWritableKey;
extern const QString NSURLIsHiddenKey;
extern const QString NSURLFileSizeKey;
extern const QString NSURLContentModificationDateKey;
extern const QString NSURLTypeIdentifierKey;

// Bookmark option bits (creation and resolution share some values).
enum : uint64_t {
    NSURLBookmarkCreationMinimalBookmark = 512,
    NSURLBookmarkCreationSuitableForBookmarkFile = 1024,
    NSURLBookmarkCreationWithSecurityScope = 2048,
    NSURLBookmarkResolutionWithoutMounting = 512,
    NSURLBookmarkResolutionWithSecurityScope = 1024,
};

class NSURL : public Object {
    MACOS_CLASS(NSURL)
public:
    // nullptr when the text is no valid URL.
    static NSURL* URLWithString(const QString& text);
    // A file URL; looks on disk whether the path names a folder.
    static NSURL* fileURLWithPath(const QString& path);
    static NSURL* fileURLWithPath(const QString& path, bool isDirectory);

    QString absoluteString() const { return m_text; }
    QString path() const;              // decoded, without a trailing "/"
    QString lastPathComponent() const;
    QString pathExtension() const;
    QString scheme() const { return m_url.scheme(); }
    bool isFileURL() const;
    const QUrl& url() const { return m_url; }

    // Resource values of the item (not following a final symbolic link). An
    // unknown key succeeds with a nil value; a missing item fails with an error.
    // The value is autoreleased.
    bool getResourceValue(id* value, const QString& key, NSError** error) const;
    // Settable: NSURLContentModificationDateKey (an NSDate) and NSURLNameKey
    // (an NSString: renames the item in its folder).
    bool setResourceValue(id value, const QString& key, NSError** error) const;
    bool checkResourceIsReachableAndReturnError(NSError** error) const;
    NSURL* URLByResolvingSymlinksInPath() const; // autoreleased

    // Bookmark data of the item (autoreleased), nil with an error when the item
    // can't be reached. Resource keys are not stored.
    NSData* bookmarkDataWithOptions(uint64_t options, const NSArray* includingResourceValuesForKeys,
                                    const NSURL* relativeToURL, NSError** error) const;
    // The item the data names (autoreleased). isStale becomes true when the
    // item had to be searched for, or was replaced at its old path.
    static NSURL* URLByResolvingBookmarkData(const NSData* data, uint64_t options, const NSURL* relativeToURL,
                                            bool* isStale, NSError** error);
    // Bookmark (alias) files: the data written to a file, and read back.
    static bool writeBookmarkData(const NSData* data, const NSURL* bookmarkFileURL, uint64_t options,
                                  NSError** error);
    static NSData* bookmarkDataWithContentsOfURL(const NSURL* bookmarkFileURL, NSError** error);

    // There is no sandbox here: access is always granted and needs no ending.
    bool startAccessingSecurityScopedResource() const { return true; }
    void stopAccessingSecurityScopedResource() const {}

    QString description() const override { return m_text; }
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSURL*>(this)->retain(); }

protected:
    NSURL() = default;
    QString m_text;
    QUrl m_url;
};

} // namespace macos
