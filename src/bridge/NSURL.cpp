/*
 * Carries a URL binding's questions to the Cocoa object and turns the answers into Qt and
 * framework types. Methods that message the URL first get a typed target from urlOf, and the path
 * readers give empty text when there is none. Bookmark data made by bookmarkData is turned back
 * into a URL by URLFromBookmarkData; both accept an optional base file, and both write their
 * failures to the system log.
 */
#include "bridge/NSURL.h"

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/NSURL.h"

namespace {

// Option bits, tested with &, so they can be combined: 2048 + 512 = 2560 carries both creation
// flags, the pair bookmarkData refuses. Creation and resolution have separate flags for the
// security scope, 2048 and 1024.
constexpr int64_t kCreationWithSecurityScope = 2048;
constexpr int64_t kCreationMinimal = 512;
constexpr int64_t kResolutionWithSecurityScope = 1024;

const QString kMissingEntitlement = QStringLiteral("Believe the Sandbox entitlement file is missing Security Scoped Bookmark access");

macos::NSURL* urlOf(macos::id handle, const char* selector) {
    return objcGuard([&] { return macos::messageTarget<macos::NSURL>(handle, selector); });
}

// Runs while the base class's argument is worked out, so a nil handle raises before the binding
// exists.
macos::id urlFromFile(const fw::FileRef& file) {
    if (!file)
        throw fw::NilObjectException(QStringLiteral("NSURL: the file handle is nil"));
    return objcGuard([&] { return static_cast<macos::id>(macos::NSURL::URLWithString(file->urlPath())); });
}

macos::id urlFromText(const QString& text) {
    return objcGuard([&]() -> macos::id {
        if (text.contains(QLatin1String("://")))
            return macos::NSURL::URLWithString(text);
        return macos::NSURL::fileURLWithPath(text);
    });
}

QString errorText(macos::NSError* error) {
    if (!error)
        return {};
    // Read through a binding of its own, as any Cocoa object's description is.
    return NSObject(error, true).description();
}

// The base URL of a relative bookmark, kept alive by its binding.
std::unique_ptr<NSURL> baseOf(const fw::FileRef& relativeTo) {
    // A nil handle means "no base" here, so it is caught before the NSURL constructor, which would
    // raise for it.
    return relativeTo ? std::make_unique<NSURL>(relativeTo) : nullptr;
}

} // namespace

// Cocoa's factory methods give an object the caller does not own, so the binding retains it; the
// text constructor does the same.
NSURL::NSURL(const fw::FileRef& file) : NSObject(urlFromFile(file), true) {}

NSURL::NSURL(const QString& text) : NSObject(urlFromText(text), true) {}

QString NSURL::absoluteString() const {
    macos::NSURL* u = urlOf(Handle, "absoluteString");
    return u ? objcGuard([&] { return u->absoluteString(); }) : QString();
}

QString NSURL::pathExtension() const {
    macos::NSURL* u = urlOf(Handle, "pathExtension");
    return u ? objcGuard([&] { return u->pathExtension(); }) : QString();
}

QString NSURL::lastPathComponent() const {
    macos::NSURL* u = urlOf(Handle, "lastPathComponent");
    return u ? objcGuard([&] { return u->lastPathComponent(); }) : QString();
}

QString NSURL::path() const {
    macos::NSURL* u = urlOf(Handle, "path");
    return u ? objcGuard([&] { return u->path(); }) : QString();
}

// Goes through the virtual absoluteString, so a subclass that overrides it changes the file found
// too.
fw::FileRef NSURL::folderitem() const { return fw::FileHandle::fromURLPath(absoluteString()); }

macos::id NSURL::getResourceValue(const QString& key) const {
    macos::NSURL* u = urlOf(Handle, "getResourceValue:forKey:error:");
    if (!u)
        return nullptr;
    return objcGuard([&]() -> macos::id {
        macos::id value = nullptr;
        macos::NSError* error = nullptr;
        // The value counts only when the call reports success. The error is dropped, so a nil
        // result does not tell a failed read from a key without a value.
        return u->getResourceValue(&value, key, &error) ? value : nullptr;
    });
}

QString NSURL::setResourceValue(const QString& key, macos::id value) {
    macos::NSURL* u = urlOf(Handle, "setResourceValue:forKey:error:");
    if (!u)
        return {};
    macos::NSError* error = nullptr;
    if (objcGuard([&] { return u->setResourceValue(value, key, &error); }))
        return {};
    return errorText(error);
}

bool NSURL::checkResourceIsReachable() const {
    macos::NSURL* u = urlOf(Handle, "checkResourceIsReachableAndReturnError:");
    return u && objcGuard([&] { return u->checkResourceIsReachableAndReturnError(nullptr); });
}

NSDataRef NSURL::bookmarkData(int64_t options, const fw::FileRef& relativeTo) const {
    // Must stay in scope until the bookmark is made: baseURL below is a plain pointer to the
    // object this binding owns.
    const auto base = baseOf(relativeTo);
    // Refused before Cocoa is asked, so the log names the clash of options instead of a general
    // failure.
    if ((options & kCreationWithSecurityScope) && (options & kCreationMinimal)) {
        fw::systemLog(QStringLiteral("NSURL.bookmarkData It is not possible to create a minimal Security-Scoped "
                                     "Bookmark - please modify your code to NOT do this!"));
        return nullptr;
    }
    macos::NSError* error = nullptr;
    macos::NSData* data = nullptr;
    if (macos::NSURL* u = urlOf(Handle, "bookmarkDataWithOptions:includingResourceValuesForKeys:relativeToURL:error:")) {
        const macos::NSURL* baseURL = base ? urlOf(base->Handle, "path") : nullptr;
        data = objcGuard([&] { return u->bookmarkDataWithOptions(uint64_t(options), nullptr, baseURL, &error); });
    }
    if (data)
        return std::make_shared<NSData>(data, true);
    // A security-scoped request that fails without an error object is put down to the missing
    // entitlement. Other failures log Cocoa's description, which is empty when there is no error.
    if (!error && (options & kCreationWithSecurityScope))
        fw::systemLog(QStringLiteral("NSURL.bookmarkData ") + kMissingEntitlement);
    else
        fw::systemLog(QStringLiteral("NSURL.bookmarkData ") + errorText(error));
    return nullptr;
}

// The returned binding tells success from failure: error is written only on failure and keeps its
// earlier text otherwise. stale is passed straight to Cocoa to fill in. Nil data raises instead of
// returning nullptr.
NSURLRef NSURL::URLFromBookmarkData(const NSDataRef& data, int64_t options, bool& stale, QString& error,
                                    const fw::FileRef& relativeTo) {
    const auto base = baseOf(relativeTo);
    if (!data)
        throw fw::NilObjectException(QStringLiteral("NSURL.URLFromBookmarkData: the data is nil"));
    const macos::NSURL* baseURL = base ? urlOf(base->Handle, "path") : nullptr;
    const macos::NSData* bytes = objcGuard([&] { return macos::messageTarget<macos::NSData>(data->Handle, "length"); });
    macos::NSError* cocoaError = nullptr;
    macos::NSURL* url = objcGuard([&] {
        return macos::NSURL::URLByResolvingBookmarkData(bytes, uint64_t(options), baseURL, &stale, &cocoaError);
    });
    // Same reading of a silent failure as in bookmarkData, but here the caller gets the text as
    // well as the log.
    if (!url && !cocoaError && (options & kResolutionWithSecurityScope)) {
        fw::systemLog(QStringLiteral("NSURL.URLFromBookmarkData ") + kMissingEntitlement);
        error = kMissingEntitlement;
        return nullptr;
    }
    // Tested before the error, so a URL that was resolved is returned even if Cocoa also set an
    // error object.
    if (url)
        return std::make_shared<NSURL>(url, true);
    error = errorText(cocoaError);
    fw::systemLog(QStringLiteral("NSURL.URLFromBookmarkData ") + error);
    return nullptr;
}
