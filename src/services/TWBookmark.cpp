/*
 * Makes, stores and resolves Cocoa bookmark data, keeping two pieces of state: the bookmark bytes
 * and a retained URL. One constructor asks Cocoa for fresh bytes, the other reads them back from
 * stored text without resolving. The calls that need the item's location go through restoreURL
 * first, which reuses a URL that is still reachable and otherwise resolves the bytes again. Cocoa
 * failures end up as text in error.
 */
#include "services/TWBookmark.h"

#include "bridge/Halyard2015.h"
#include "bridge/NSObject.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/NSURL.h"

namespace {

constexpr int64_t kCreationWithSecurityScope = 2048;
constexpr int64_t kResolutionWithSecurityScope = 1024;
// Has the same value as the resolution bit above but goes to a different call, the one that writes
// a bookmark file, so the two must stay separate constants.
constexpr uint64_t kBookmarkFileOptions = 1024;

const QString kStoredPrefix = QStringLiteral("twbookmark:");
const QString kOlderMarker = QStringLiteral("_bookmark:");
const QString kMissingEntitlement = QStringLiteral("Believe the Entitlements file is missing Security Scoped Bookmark access");

macos::NSURL* urlOf(macos::id handle, const char* selector) {
    return objcGuard([&] { return macos::messageTarget<macos::NSURL>(handle, selector); });
}

QString errorText(macos::NSError* error) { return error ? NSObject(error, true).description() : QString(); }

macos::NSData* dataCopy(const fw::MemoryBlock& block) {
    return objcGuard([&] { return macos::NSData::dataWithBytes(block.data(), block.size()); });
}

// The bytes of a text taken as raw bookmark bytes: a text of bytes (one
// character per byte, as saveData(1) makes it) gives those bytes back;
// any other text its UTF-8 bytes.
QByteArray bytesOfText(const QString& text) {
    // One character above 0xff decides for the whole text. "é" alone gives the single byte E9, but
    // "é€" gives the UTF-8 bytes C3 A9 E2 82 AC.
    for (QChar c : text) {
        if (c.unicode() > 0xff)
            return text.toUtf8();
    }
    return text.toLatin1();
}

} // namespace

TWBookmark::TWBookmark(const fw::FileRef& file, int64_t options) {
    if (!file)
        return;
    setHandle(objcGuard([&] { return static_cast<macos::id>(macos::NSURL::URLWithString(file->urlPath())); }));
    // The flag is read anew at each creation and resolution, so a change applies from the next one
    // on. Options of 512 become 512 | 2048 = 2560 here.
    const int64_t combined = useSecurityScopedBookmarks ? options | kCreationWithSecurityScope : options;
    macos::NSError* cocoaError = nullptr;
    macos::NSData* data = nullptr;
    if (macos::NSURL* u = urlOf(handle, "bookmarkDataWithOptions:includingResourceValuesForKeys:relativeToURL:error:"))
        data = objcGuard([&] { return u->bookmarkDataWithOptions(uint64_t(combined), nullptr, nullptr, &cocoaError); });
    if (data) {
        // The bytes are copied into a block of this object's own, sized from the data's length, so
        // they don't depend on how long Cocoa's data object lives.
        bookmarkData = std::make_shared<fw::MemoryBlock>(qsizetype(data->length()));
        objcGuard([&] { data->getBytes(bookmarkData->data(), bookmarkData->size()); });
        return;
    }
    // A failure without an NSError while the security-scope bit was set is reported as a missing
    // entitlement; otherwise Cocoa's description is used, which is empty when there is no error
    // object.
    if (!cocoaError && (combined & kCreationWithSecurityScope))
        error = kMissingEntitlement;
    else
        error = errorText(cocoaError);
}

TWBookmark::TWBookmark(const QString& stored) {
    // The prefix is matched in any letter case. "twbookmark:00ff" gives the two bytes 00 and FF.
    if (stored.left(kStoredPrefix.size()).compare(kStoredPrefix, Qt::CaseInsensitive) == 0) {
        bookmarkData = std::make_shared<fw::MemoryBlock>(QByteArray::fromHex(stored.mid(kStoredPrefix.size()).toLatin1()));
        return;
    }
    // The older form is a path, the marker, two hexadecimal digits for the kind, then the payload.
    // "/a/b_bookmark:01AAEC" splits into the path "/a/b", kind 1 and the Base64 text "AAEC", which
    // decodes to the bytes 00 01 02.
    const qsizetype marker = stored.indexOf(kOlderMarker, 0, Qt::CaseInsensitive);
    if (marker >= 0) {
        const QString path = stored.left(marker);
        QString rest = stored.mid(marker + kOlderMarker.size());
        const qsizetype second = rest.indexOf(kOlderMarker, 0, Qt::CaseInsensitive);
        // Whatever follows a second marker is cut off, so that it isn't decoded as part of the
        // payload.
        if (second >= 0)
            rest = rest.left(second);
        bool ok = false;
        const int kind = rest.left(2).toInt(&ok, 16);
        // With another kind, or digits that can't be read, no bytes are kept and the path in front
        // of the marker is used as a plain file URL instead.
        if (ok && kind == 1)
            bookmarkData = std::make_shared<fw::MemoryBlock>(QByteArray::fromBase64(rest.mid(2).toLatin1()));
        // No path means no URL: an empty path names nothing.
        if (!bookmarkData && !path.isEmpty())
            setHandle(objcGuard([&] { return static_cast<macos::id>(macos::NSURL::fileURLWithPath(path)); }));
        return;
    }
    bookmarkData = std::make_shared<fw::MemoryBlock>(bytesOfText(stored));
}

TWBookmark::~TWBookmark() { setHandle(nullptr); }

void TWBookmark::setHandle(macos::id url) {
    // The new URL is retained before the old one is released, so passing the URL already held
    // can't free it in between.
    if (url)
        url->retain();
    if (handle)
        handle->release();
    handle = url;
}

QString TWBookmark::saveData(int format) const {
    if (!bookmarkData)
        return {};
    if (format == 0)
        return kStoredPrefix + QString::fromLatin1(bookmarkData->bytes().toHex());
    // The bytes map one to one to characters up to 0xff, which is what bytesOfText relies on to
    // turn this text back into the same bytes.
    if (format == 1)
        return QString::fromLatin1(bookmarkData->bytes());
    return {};
}

void TWBookmark::restoreURL(int64_t options) {
    // A reachable URL ends the call at once, so the options given matter only when the bytes are
    // really resolved. An unreachable one is dropped first, so a failed resolution leaves handle
    // null rather than pointing at the old place.
    if (handle) {
        macos::NSURL* u = urlOf(handle, "checkResourceIsReachableAndReturnError:");
        if (u && objcGuard([&] { return u->checkResourceIsReachableAndReturnError(nullptr); }))
            return;
        setHandle(nullptr);
    }
    if (!bookmarkData) {
        error = QStringLiteral("No bookmark data");
        return;
    }
    const int64_t combined = useSecurityScopedBookmarks ? options | kResolutionWithSecurityScope : options;
    macos::NSData* data = dataCopy(*bookmarkData);
    macos::NSError* cocoaError = nullptr;
    macos::NSURL* url = objcGuard([&] {
        return macos::NSURL::URLByResolvingBookmarkData(data, uint64_t(combined), nullptr, &isStale, &cocoaError);
    });
    if (!url && !cocoaError && (combined & kResolutionWithSecurityScope))
        error = kMissingEntitlement;
    else if (url)
        setHandle(url);
    else
        error = errorText(cocoaError);
}

fw::FileRef TWBookmark::folderitemValue(int64_t options) {
    restoreURL(options);
    macos::NSURL* u = urlOf(handle, "absoluteString");
    return u ? fw::FileHandle::fromURLPath(objcGuard([&] { return u->absoluteString(); })) : nullptr;
}

SSBTokenRef TWBookmark::startAccessing(const QString& methodName, int64_t options) {
    restoreURL(options);
    macos::NSURL* u = urlOf(handle, "startAccessingSecurityScopedResource");
    if (!u)
        return nullptr;
    const bool gained = objcGuard([&] { return u->startAccessingSecurityScopedResource(); });
    // A token is made even when access wasn't gained; the outcome travels in it. A null result
    // therefore means there was no URL to ask.
    return std::make_shared<SSBToken>(handle, methodName, gained);
}

bool TWBookmark::writeBookmarkData(const fw::FileRef& destination) {
    if (!bookmarkData)
        throw fw::NilObjectException(QStringLiteral("TWBookmark.writeBookmarkData: there is no bookmark data"));
    // Writes the stored bytes as they are, without resolving them first, so the item itself need
    // not be found.
    macos::NSData* data = dataCopy(*bookmarkData);
    const auto* url = urlOf(Halyard2015::NSURLRef(destination), "path");
    macos::NSError* cocoaError = nullptr;
    if (objcGuard([&] { return macos::NSURL::writeBookmarkData(data, url, kBookmarkFileOptions, &cocoaError); }))
        return true;
    error = errorText(cocoaError);
    return false;
}

QString TWBookmark::path() {
    // name() passes the same 512, so both ask for the same resolution: with the security-scope
    // flag on, 512 | 1024 = 1536.
    restoreURL(512);
    macos::NSURL* u = urlOf(handle, "path");
    return u ? objcGuard([&] { return u->path(); }) : QString();
}

QString TWBookmark::name() {
    restoreURL(512);
    macos::NSURL* u = urlOf(handle, "lastPathComponent");
    return u ? objcGuard([&] { return u->lastPathComponent(); }) : QString();
}
