/*
 * Builds URL objects from text or paths, takes their paths apart, and reads or changes the disk
 * item a file URL names. An object pairs its text, which decides equality, with the QUrl parsed
 * from it, which gives the path. The resource calls pass requireFileURL first, then look at the
 * item with lstat, and report trouble through fail, which fills the caller's optional NSError.
 * Bookmark data is a Record encoded to bytes; resolving decodes it and tries several places in
 * turn, and the bookmark file calls save and load the same bytes.
 */
#include "macos/NSURL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/SafeFiles.h"
#include "macos/Bookmark.h"
#include "macos/UTType.h"

namespace macos {

MACOS_DEFINE_CLASS(NSURL, Object, "absoluteString", "path", "lastPathComponent", "pathExtension", "isFileURL",
                   "URLWithString:", "fileURLWithPath:", "fileURLWithPath:isDirectory:",
                   "getResourceValue:forKey:error:", "setResourceValue:forKey:error:",
                   "checkResourceIsReachableAndReturnError:", "URLByResolvingSymlinksInPath",
                   "bookmarkDataWithOptions:includingResourceValuesForKeys:relativeToURL:error:",
                   "startAccessingSecurityScopedResource", "stopAccessingSecurityScopedResource")

NSURL* NSURL::URLWithString(const QString& text) {
    if (text.isEmpty())
        return nullptr;
    // StrictMode refuses malformed text instead of repairing it, so the kept text and the parsed
    // URL stay in step.
    QUrl u(text, QUrl::StrictMode);
    if (!u.isValid())
        return nullptr;
    auto* o = new NSURL();
    o->m_text = text;
    o->m_url = u;
    o->autorelease();
    return o;
}

// QFileInfo follows links, so a link to a folder also gets the folder's trailing "/".
NSURL* NSURL::fileURLWithPath(const QString& path) { return fileURLWithPath(path, QFileInfo(path).isDir()); }

NSURL* NSURL::fileURLWithPath(const QString& path, bool isDirectory) {
    if (path.isEmpty())
        NSException::raise(NSInvalidArgumentException, QStringLiteral("*** -[NSURL initFileURLWithPath:]: nil string parameter"));
    // A relative path is fixed to the current folder now, so a later change of folder doesn't
    // alter what the URL names.
    QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    QUrl u = QUrl::fromLocalFile(absolute);
    QString text = QString::fromUtf8(u.toEncoded());
    if (isDirectory && !text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    auto* o = new NSURL();
    o->m_text = text;
    o->m_url = QUrl(text, QUrl::StrictMode);
    o->autorelease();
    return o;
}

QString NSURL::path() const {
    QString p = m_url.path(QUrl::FullyDecoded);
    // The size test keeps the root: "/a/b/" becomes "/a/b", but "/" stays "/".
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString NSURL::lastPathComponent() const {
    const QString p = path();
    if (p == QLatin1String("/"))
        return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString NSURL::pathExtension() const {
    const QString name = lastPathComponent();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place marks a hidden name, not an extension: ".profile" has none, while
    // "a.tar.gz" gives "gz".
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

bool NSURL::isFileURL() const { return m_url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0; }

// Compares texts, not disk items: the same folder made with and without isDirectory differs by the
// final "/" and is not equal.
bool NSURL::isEqual(const Object* o) const {
    auto u = dynamic_cast<const NSURL*>(o);
    return u && u->m_text == m_text;
}

// --- Resource values, reachability and bookmarks ---------------------------

const QString NSURLNameKey = QStringLiteral("NSURLNameKey");
const QString NSURLIsDirectoryKey = QStringLiteral("NSURLIsDirectoryKey");
const QString NSURLIsRegularFileKey = QStringLiteral("NSURLIsRegularFileKey");
const QString NSURLIsSymbolicLinkKey = QStringLiteral("NSURLIsSymbolicLinkKey");
const QString NSURLIsAliasFileKey = QStringLiteral("NSURLIsAliasFileKey");
const QString NSURLIsExecutableKey = QStringLiteral("NSURLIsExecutableKey");
const QString NSURLIsReadableKey = QStringLiteral("NSURLIsReadableKey");
const QString NSURLIsWritableKey = QStringLiteral("NSURLIsWritableKey");
const QString NSURLIsHiddenKey = QStringLiteral("NSURLIsHiddenKey");
const QString NSURLFileSizeKey = QStringLiteral("NSURLFileSizeKey");
const QString NSURLContentModificationDateKey = QStringLiteral("NSURLContentModificationDateKey");
const QString NSURLTypeIdentifierKey = QStringLiteral("NSURLTypeIdentifierKey");

namespace {

// Cocoa error codes the stand-in reports.
constexpr int64_t kNoSuchFile = 4;
constexpr int64_t kReadNoSuchFile = 260;
constexpr int64_t kReadCorruptFile = 259;
constexpr int64_t kReadInvalidFileName = 262;
constexpr int64_t kWriteFileExists = 516;
// The same number as kNoSuchFile in the same domain, so only the error's text tells the two apart.
constexpr int64_t kWriteNoSuchFolder = 4;
constexpr int64_t kFeatureUnsupported = 3328;
constexpr int64_t kWriteUnknown = 512;

// Returns false so that a bool method can report and leave in one statement; methods that return a
// pointer call it and then return nullptr themselves.
bool fail(NSError** out, const QString& domain, int64_t code, const QString& text) {
    if (out)
        *out = NSError::error(domain, code, text);
    return false;
}

QString quoted(const QString& s) { return QStringLiteral("\u201c") + s + QStringLiteral("\u201d"); }

QByteArray local(const QString& path) { return QFile::encodeName(path); }

// Looks at the item itself: a link whose target is gone still counts as existing.
bool lstatPath(const QString& path, struct stat& st) { return ::lstat(local(path).constData(), &st) == 0; }

constexpr qint64 kMaxBookmarkFile = 128 * 1024;

// The content of a regular file that holds bookmark data (what
// writeBookmarkData writes), read without following a final link.
std::optional<QByteArray> bookmarkFileData(const QString& path) {
    fw::CheckedRead file = fw::readRegularFile(path, kMaxBookmarkFile, fw::FinalLink::Refuse);
    // The content decides, not the name: a file that doesn't decode as a bookmark is no bookmark
    // file.
    if (file.error || !bookmark::decode(file.data))
        return std::nullopt;
    return file.data;
}

// Kind and size are tested first, so links, folders and files above 128 KiB are ruled out without
// being opened.
bool isBookmarkFile(const QString& path, const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size <= kMaxBookmarkFile && bookmarkFileData(path).has_value();
}

// The type identifier of an item on disk: links, folders and packages by
// their kind, files by their extension.
QString typeIdentifierOfItem(const QString& name, const struct stat& st, bool bookmarkFile) {
    // The order matters: a link named "Foo.app" is a link, and a bookmark file named "x.txt" is an
    // alias file, before any extension is looked at.
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("public.symlink");
    if (bookmarkFile)
        return QStringLiteral("com.apple.alias-file");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? name.mid(dot + 1) : QString();
    // A folder's extension counts only when it is a package extension; any other folder is a plain
    // one, whatever its name ends in.
    if (S_ISDIR(st.st_mode))
        return UTTypeIsPackageExtension(ext) ? UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, ext)
                                             : QStringLiteral("public.folder");
    // Without an extension one execute bit, be it the owner's, the group's or the others', is
    // enough to make the file an executable.
    if (ext.isEmpty())
        return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ? QStringLiteral("public.unix-executable")
                                                           : QStringLiteral("public.data");
    return UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, ext);
}

bool requireFileURL(const NSURL* u, NSError** error) {
    if (u->isFileURL() && !u->path().isEmpty())
        return true;
    return fail(error, NSCocoaErrorDomain, kReadInvalidFileName,
                QStringLiteral("The URL %1 is not a file URL.").arg(quoted(u->absoluteString())));
}

bool missing(NSError** error, const QString& path) {
    return fail(error, NSCocoaErrorDomain, kReadNoSuchFile,
                QStringLiteral("The file %1 does not exist.").arg(quoted(path)));
}

} // namespace

bool NSURL::getResourceValue(id* value, const QString& key, NSError** error) const {
    // Cleared before anything can fail, so the caller never reads a stale pointer after an error.
    if (value)
        *value = nullptr;
    if (!requireFileURL(this, error))
        return false;
    const QString p = path();
    struct stat st {};
    if (!lstatPath(p, st))
        return missing(error, p);
    id v = nullptr;
    // Hands out the shared yes and no objects, so there is nothing here to release.
    const auto flag = [](bool b) -> id { return b ? NSBoolean::yes() : NSBoolean::no(); };
    // Kinds come from lstat: a link to a folder answers yes as a link and no as a directory. An
    // alias is either a link or a bookmark file. The size of anything but a regular file is nil,
    // and the call still succeeds.
    if (key == NSURLNameKey)
        v = NSString::stringWithString(lastPathComponent());
    else if (key == NSURLIsDirectoryKey)
        v = flag(S_ISDIR(st.st_mode));
    else if (key == NSURLIsRegularFileKey)
        v = flag(S_ISREG(st.st_mode));
    else if (key == NSURLIsSymbolicLinkKey)
        v = flag(S_ISLNK(st.st_mode));
    else if (key == NSURLIsAliasFileKey)
        v = flag(S_ISLNK(st.st_mode) || isBookmarkFile(p, st));
    else if (key == NSURLIsExecutableKey)
        v = flag(::access(local(p).constData(), X_OK) == 0);
    else if (key == NSURLIsReadableKey)
        v = flag(::access(local(p).constData(), R_OK) == 0);
    else if (key == NSURLIsWritableKey)
        v = flag(::access(local(p).constData(), W_OK) == 0);
    else if (key == NSURLIsHiddenKey)
        v = flag(lastPathComponent().startsWith(QLatin1Char('.')));
    else if (key == NSURLFileSizeKey)
        v = S_ISREG(st.st_mode) ? NSNumber::numberWithLongLong(int64_t(st.st_size)) : nullptr;
    else if (key == NSURLContentModificationDateKey)
        v = NSDate::dateWithTimeIntervalSince1970(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
    else if (key == NSURLTypeIdentifierKey)
        v = NSString::stringWithString(typeIdentifierOfItem(lastPathComponent(), st, isBookmarkFile(p, st)));
    // Keys this stand-in doesn't know answer nil, as unknown keys do.
    if (value)
        *value = v;
    return true;
}

bool NSURL::setResourceValue(id value, const QString& key, NSError** error) const {
    if (!requireFileURL(this, error))
        return false;
    const QString p = path();
    struct stat st {};
    if (!lstatPath(p, st))
        return missing(error, p);
    if (key == NSURLContentModificationDateKey) {
        // The cast also turns a nil value into nullptr, so both nil and a wrong type end in the
        // error.
        auto* date = dynamic_cast<NSDate*>(value);
        if (!date)
            return fail(error, NSCocoaErrorDomain, kWriteUnknown,
                        QStringLiteral("The modification date of %1 needs a date.").arg(quoted(lastPathComponent())));
        const double t = date->timeIntervalSince1970();
        timespec times[2];
        times[0].tv_sec = 0;
        // The first entry is the access time, which UTIME_OMIT leaves as it is.
        times[0].tv_nsec = UTIME_OMIT;
        // Rounding down keeps the nanoseconds from going negative for dates before 1970: -1.25
        // becomes -2 seconds and 750000000 nanoseconds.
        times[1].tv_sec = time_t(std::floor(t));
        times[1].tv_nsec = long((t - std::floor(t)) * 1e9);
        // NOFOLLOW sets the time of a link itself, the same time that getResourceValue reads
        // through lstat.
        if (::utimensat(AT_FDCWD, local(p).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(error, NSPOSIXErrorDomain, errno, QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    // The rename changes the disk only. This object keeps its text, so afterwards it still names
    // the old path and the caller needs a new URL.
    if (key == NSURLNameKey) {
        const QString name = toQString(value);
        // A name with "/" or one of the dot names would lead out of the item's folder or to the
        // folder itself.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
            name == QLatin1String(".."))
            return fail(error, NSCocoaErrorDomain, kReadInvalidFileName,
                        QStringLiteral("%1 is not a valid name.").arg(quoted(name)));
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        // Keeps the folder with its slash: "/a/b.txt" renamed to "c.txt" gives "/a/" and so
        // "/a/c.txt". For an item right under the root the folder is "/".
        const QString target = (slash <= 0 ? QStringLiteral("/") : p.left(slash + 1)) + name;
        struct stat other {};
        // rename() would silently replace an existing file, so a taken name is refused first. The
        // item's present name is let through, or it would collide with itself.
        if (target != p && lstatPath(target, other))
            return fail(error, NSCocoaErrorDomain, kWriteFileExists,
                        QStringLiteral("An item named %1 already exists.").arg(quoted(name)));
        if (::rename(local(p).constData(), local(target).constData()) != 0)
            return fail(error, NSPOSIXErrorDomain, errno, QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    // Unlike reading, where an unknown key succeeds with nil, setting any other key is an error.
    return fail(error, NSCocoaErrorDomain, kFeatureUnsupported,
                QStringLiteral("The resource value %1 can't be set.").arg(quoted(key)));
}

bool NSURL::checkResourceIsReachableAndReturnError(NSError** error) const {
    if (!requireFileURL(this, error))
        return false;
    struct stat st {};
    return lstatPath(path(), st) ? true : missing(error, path());
}

// Returns this same object, with no added reference, when it is no file URL or the path can't be
// resolved, as for a missing item or a loop of links.
NSURL* NSURL::URLByResolvingSymlinksInPath() const {
    if (!isFileURL())
        return const_cast<NSURL*>(this);
    // Given no buffer, realpath allocates the result, which has to be freed once it is decoded.
    char* resolved = ::realpath(local(path()).constData(), nullptr);
    if (!resolved)
        return const_cast<NSURL*>(this);
    const QString p = QFile::decodeName(resolved);
    ::free(resolved);
    // Looks at the disk again, so a link to a folder comes back as a folder URL with a trailing
    // "/".
    return fileURLWithPath(p);
}

NSData* NSURL::bookmarkDataWithOptions(uint64_t options, const NSArray*, const NSURL* relativeToURL,
                                       NSError** error) const {
    if (!requireFileURL(this, error))
        return nullptr;
    const QString p = QDir::cleanPath(path());
    struct stat st {};
    if (!lstatPath(p, st)) {
        missing(error, p);
        return nullptr;
    }
    bookmark::Record r;
    r.path = p;
    // The item may vanish after the lstat above, so a failure here is reported as a missing item
    // too.
    if (!bookmark::identify(p, r)) {
        missing(error, p);
        return nullptr;
    }
    r.creationOptions = options;
    // Both paths are stored: with the base "/a/b", the item "/a/c/d.txt" gets the relative path
    // "../c/d.txt". Without a file URL as base the relative part stays empty, and resolving skips
    // that step.
    if (relativeToURL && relativeToURL->isFileURL()) {
        r.basePath = QDir::cleanPath(relativeToURL->path());
        r.relativePath = QDir(r.basePath).relativeFilePath(p);
    }
    const QByteArray bytes = bookmark::encode(r);
    return NSData::dataWithBytes(bytes.constData(), bytes.size());
}

// Tries, in order, the same item under the given base, the same item wherever findMovedItem
// locates it, and then whatever lies at the relative or recorded path. Identity comes before mere
// existence, so a moved item wins over a new file at its old place.
NSURL* NSURL::URLByResolvingBookmarkData(const NSData* data, uint64_t, const NSURL* relativeToURL, bool* isStale,
                                         NSError** error) {
    // Reset first, so the flag is also defined when the call fails.
    if (isStale)
        *isStale = false;
    const auto record = data ? bookmark::decode(data->byteArray()) : std::nullopt;
    if (!record) {
        fail(error, NSCocoaErrorDomain, kReadCorruptFile,
             QStringLiteral("The bookmark data is damaged or is not bookmark data."));
        return nullptr;
    }
    // A relative bookmark is looked for under the given base first: the base
    // may have moved together with the item.
    QString relativeCandidate;
    // Joined to the base given now, not the recorded one: "../c/d.txt" under "/x/b" gives
    // "/x/c/d.txt".
    if (relativeToURL && relativeToURL->isFileURL() && !record->relativePath.isEmpty())
        relativeCandidate = QDir::cleanPath(relativeToURL->path() + QLatin1Char('/') + record->relativePath);
    const auto sameItem = [&](const QString& p) { return bookmark::isSameItem(p, *record); };
    // A match under the base leaves isStale false, even when base and item have moved together.
    if (!relativeCandidate.isEmpty() && sameItem(relativeCandidate))
        return fileURLWithPath(relativeCandidate);
    if (auto found = bookmark::findMovedItem(*record)) {
        // Stale only if the path changed; an item found at its recorded path keeps the bookmark
        // fresh.
        if (isStale && *found != record->path)
            *isStale = true;
        return fileURLWithPath(*found);
    }
    // The item was replaced (a new file saved over the old one): the path holds.
    struct stat st {};
    // Here existence is enough. The result is marked stale because the item at the path is not the
    // recorded one.
    for (const QString& p : {relativeCandidate, record->path}) {
        if (!p.isEmpty() && lstatPath(p, st)) {
            if (isStale)
                *isStale = true;
            return fileURLWithPath(p);
        }
    }
    // With no slash the index is -1, and mid(0) gives the whole text.
    const qsizetype slash = record->path.lastIndexOf(QLatin1Char('/'));
    fail(error, NSCocoaErrorDomain, kNoSuchFile,
         QStringLiteral("The file %1 could not be found.").arg(quoted(record->path.mid(slash + 1))));
    return nullptr;
}

bool NSURL::writeBookmarkData(const NSData* data, const NSURL* bookmarkFileURL, uint64_t, NSError** error) {
    // Decoded before the disk is touched, so bytes that are no bookmark never replace an existing
    // file.
    if (!data || !bookmark::decode(data->byteArray()))
        return fail(error, NSCocoaErrorDomain, kReadCorruptFile,
                    QStringLiteral("The bookmark data is damaged or is not bookmark data."));
    // The null test has to come first, since requireFileURL reads the URL. That function fills the
    // error itself; only a null URL needs one made here.
    if (!bookmarkFileURL || !requireFileURL(bookmarkFileURL, error))
        return bookmarkFileURL ? false : fail(error, NSCocoaErrorDomain, kReadInvalidFileName, QStringLiteral("No URL."));
    const QString p = bookmarkFileURL->path();
    const QFileInfo folder(QFileInfo(p).absolutePath());
    if (!folder.isDir())
        return fail(error, NSCocoaErrorDomain, kWriteNoSuchFolder,
                    QStringLiteral("The folder %1 does not exist.").arg(quoted(folder.fileName())));
    // A result here is the error; an empty one means the file was saved.
    if (auto e = fw::saveAtomically(p, data->byteArray()))
        return fail(error, NSCocoaErrorDomain, kWriteUnknown,
                    QStringLiteral("The bookmark file %1 could not be written: %2").arg(quoted(QFileInfo(p).fileName()), e->message));
    return true;
}

NSData* NSURL::bookmarkDataWithContentsOfURL(const NSURL* bookmarkFileURL, NSError** error) {
    if (!bookmarkFileURL || !requireFileURL(bookmarkFileURL, error))
        return nullptr;
    const QString p = bookmarkFileURL->path();
    struct stat st {};
    // Checked apart from the reading, so that a missing file and a file that is no bookmark give
    // different errors.
    if (!lstatPath(p, st)) {
        missing(error, p);
        return nullptr;
    }
    // A link is refused even when it points to a bookmark file, as lstat describes the link.
    const std::optional<QByteArray> bytes = S_ISREG(st.st_mode) ? bookmarkFileData(p) : std::nullopt;
    if (!bytes) {
        fail(error, NSCocoaErrorDomain, kReadCorruptFile,
             QStringLiteral("The file %1 is not a bookmark file.").arg(quoted(QFileInfo(p).fileName())));
        return nullptr;
    }
    return NSData::dataWithBytes(bytes->constData(), bytes->size());
}

} // namespace macos
