/*
 * Carries out the program's file operations: names and types, sizes, display paths, removal,
 * aliases, archives and workspace requests. Many entry points first pass their handle through
 * require(), which throws for nil, and then work on its native path. Sizes and removal deal with
 * the items themselves and do not follow links, while type, icon and launch questions go to the
 * shared workspace inside objcGuard. The archive calls run the ditto tool and hand back its text.
 * No state is kept between calls.
 */
#include "bridge/FilesAndWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "bridge/Halyard2015.h"
#include "bridge/NSObject.h"
#include "bridge/ObjCGuard.h"
#include "framework/ChildProcess.h"
#include "framework/Exceptions.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "macos/ByteCountFormatter.h"
#include "macos/FileManager.h"
#include "macos/NSDocument.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"
#include "macos/UTType.h"
#include "macos/Workspace.h"

namespace {

// The reference points into the caller's shared pointer, so it is good only while that pointer is
// held. The operation name goes into the exception's message.
const fw::FileHandle& require(const fw::FileRef& file, const char* operation) {
    if (!file)
        throw fw::NilObjectException(QStringLiteral("Halyard2015.%1: the file handle is nil").arg(QLatin1String(operation)));
    return *file;
}

macos::NSWorkspace* workspace() {
    return objcGuard([] { return macos::NSWorkspace::sharedWorkspace(); });
}

macos::NSURL* fileURL(const fw::FileRef& file) {
    return objcGuard([&] { return macos::messageTarget<macos::NSURL>(Halyard2015::NSURLRef(file), "path"); });
}

// The item itself, never what a link names.
struct ItemInfo {
    bool exists = false;
    bool link = false;
    bool folder = false;
    qint64 size = 0;
};

ItemInfo lstatItem(const QString& path) {
    ItemInfo info;
    struct stat st {};
    // Any failure, not just a missing item, leaves exists false and the size 0.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return info;
    info.exists = true;
    info.link = S_ISLNK(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.size = qint64(st.st_size);
    return info;
}

// Resource forks live in the "com.apple.ResourceFork" extended attribute.
qint64 resourceForkLength(const QString& path) {
    // With a null buffer of size 0 the call only reports the attribute's length. A missing
    // attribute or any other error gives -1, which counts as 0 below.
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), "user.com.apple.ResourceFork", nullptr, 0);
    return n > 0 ? qint64(n) : 0;
}

// A link counts only the length lstat gives for it; a file counts its data plus its resource fork,
// so 1000 and 200 bytes make 1200.
qint64 itemLength(const QString& path, const ItemInfo& info) {
    return info.link ? info.size : info.size + resourceForkLength(path);
}

// The entries of a folder, links and hidden items included, never followed.
QStringList folderItems(const QString& folder) {
    QStringList out;
    // QDir::System is needed for links whose target is gone, which Qt otherwise leaves out.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : names)
        out << folder + QLatin1Char('/') + n;
    return out;
}

// The ditto tool, run with an argument vector; output and errors merged.
bool runDitto(const QStringList& arguments, QString& output) {
    fw::ToolStart start;
    start.program = macos::platformPath(QStringLiteral("/usr/bin/ditto"));
    start.arguments = arguments;
    const fw::Expected<fw::ToolRun> run = fw::runTool(start);
    if (!run) {
        // A tool that could not be run reports the reason through the same text as one that ran
        // and failed, so callers have one place to look.
        output = run.error().message;
        return false;
    }
    output = QString::fromUtf8(run->output);
    // The exit code means something only after a normal exit; a tool ended by a signal counts as
    // failed.
    return run->exitedNormally && run->exitCode == 0;
}

// Walks a folder depth first and adds up its items; the folders' own sizes are not counted, and a
// link to a folder is counted as a link, so the walk can't loop through one. A nil handle is
// caught at its own level, logged and counted as 0, so it does not stop the sum around it.
double completeLengthOf(const fw::FileRef& file) {
    double sum = 0;
    try {
        const QString path = require(file, "completeLength").nativePath();
        const ItemInfo info = lstatItem(path);
        if (info.folder) {
            for (const QString& item : folderItems(path))
                sum += completeLengthOf(fw::FileHandle::make(item));
        } else if (info.exists) {
            sum += double(itemLength(path, info));
        }
    } catch (const fw::NilObjectException& e) {
        fw::systemLog(QStringLiteral("Halyard2015.completeLength encounted an unexpected error: 0 ") + e.message());
    }
    return sum;
}

} // namespace

namespace Halyard2015 {

QString nameExtension(const fw::FileRef& file) {
    const QString name = require(file, "nameExtension").name();
    // Only the last dot counts: "a.tar.gz" gives "gz". Both "name" and "name." give an empty text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString nameWithoutExtension(const fw::FileRef& file) {
    const QString name = require(file, "nameWithoutExtension").name();
    if (!name.contains(QLatin1Char('.')))
        return name;
    // The extra 1 is the dot: "a.tar.gz" has 8 characters, less 2 and 1 leaves "a.tar". "name."
    // becomes "name", and ".hidden" becomes empty.
    return name.left(name.size() - nameExtension(file).size() - 1);
}

QString UTI(const fw::FileRef& file) {
    const QString path = require(file, "UTI").nativePath();
    macos::NSError* error = nullptr;
    macos::NSString* type = objcGuard([&] { return workspace()->typeOfFile(path, &error); });
    // An error ends the query with an empty text; the fall-back by extension below is only for an
    // answer that came without one.
    if (error) {
        fw::systemLog(QStringLiteral("Halyard2015.UTI error:") + description(error));
        return {};
    }
    const QString answer = macos::toQString(type);
    // A "dyn." identifier is one the system makes up for a type nobody declared, so it is treated
    // like a blank answer and the name's extension decides instead.
    if (answer.trimmed().isEmpty() || answer.left(4).compare(QLatin1String("dyn."), Qt::CaseInsensitive) == 0)
        return UTIForExtension(file->name());
    return answer;
}

QString UTIDescription(const fw::FileRef& file) {
    const QString uti = UTI(file);
    return objcGuard([&] { return macos::UTTypeCopyDescription(uti); });
}

QString UTIForExtension(const QString& extensionOrName) {
    // Takes a whole name or a bare extension: "song.mp3" and "mp3" both look up "mp3". A name
    // without a dot is therefore taken as an extension itself.
    const qsizetype dot = extensionOrName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? extensionOrName : extensionOrName.mid(dot + 1);
    return objcGuard([&] {
        return macos::UTTypeCreatePreferredIdentifierForTag(macos::kUTTagClassFilenameExtension, extension);
    });
}

bool UTTypeConformsTo(const QString& uti, const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        // An equal name is settled here, whatever its case and without asking the type system. An
        // empty candidate list gives false.
        if (candidate.compare(uti, Qt::CaseInsensitive) == 0)
            return true;
        if (objcGuard([&] { return macos::UTTypeConformsTo(uti, candidate); }))
            return true;
    }
    return false;
}

double completeLength(const fw::FileRef& file) { return completeLengthOf(file); }

QString AsFileSize(double byteCount) {
    // Truncated toward zero into the unsigned count the formatter takes;
    // what lies outside its range is clamped rather than wrapped.
    uint64_t count = 0;
    // As a double this constant is 2 to the power 64, the first value that no longer fits
    // uint64_t; converting it would be undefined. Negative numbers and NaN fail both tests and
    // stay 0, and 1536.9 becomes 1536.
    if (byteCount >= 18446744073709551615.0)
        count = UINT64_MAX;
    else if (byteCount > 0)
        count = uint64_t(byteCount);
    // The formatter is given a signed count, so the upper half of the unsigned range is held at
    // INT64_MAX instead of turning negative.
    const int64_t shown = count > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(count);
    return objcGuard([&] { return macos::NSByteCountFormatter::stringFromByteCount(shown, macos::NSByteCountFormatter::File); });
}

QString shortpath(const QString& path) {
    QString home = QDir::homePath();
    // A trailing slash would take away the separator that the test on the rest of the path looks
    // for.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home.isEmpty() || home == QLatin1String("/") || !path.startsWith(home, Qt::CaseInsensitive))
        return path;
    const QString rest = path.mid(home.size());
    // The match must end at a folder boundary: with the home "/home/u", "/home/u2/x" leaves "2/x"
    // and is returned unchanged, while "/home/u/x" becomes "~/x" and the home itself "~".
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        return path;
    return QStringLiteral("~") + rest;
}

QString prettyPath(const QString& path) {
    QString p = shortpath(path);
    if (p.endsWith(QLatin1Char(':')))
        p.chop(1);
    // Must come before the leading slash is removed and the separators are replaced, so that
    // colons get the same treatment.
    p.replace(QLatin1Char(':'), QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    p.replace(QLatin1Char('/'), QStringLiteral(" \u2023 "));
    return p;
}

void deleteFolder(const fw::FileRef& file) {
    const QString path = require(file, "deleteFolder").nativePath();
    // Everything that can go goes; the item and each folder that stays is
    // named in the log. No link is followed on the way.
    fw::TreeRemovalObserver observer;
    observer.keepGoing = true;
    // The cleaned absolute form, without a trailing slash, is what entry.path is compared with, so
    // that a top item that is a plain file or link is logged as well.
    const QString top = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    observer.removed = [&](const fw::TreeEntry& entry, int err) {
        // Files below the top that stay are not logged themselves.
        if (err != 0 && (S_ISDIR(entry.st.st_mode) || entry.path == top))
            fw::systemLog(QStringLiteral("Halyard2015.deleteFolder failed to delete: ") + entry.path);
    };
    fw::removeTree(path, observer);
}

bool moveToTrash(const fw::FileRef& file) {
    require(file, "moveToTrash");
    macos::NSURL* url = fileURL(file);
    return objcGuard([&] { return workspace()->recycleURL(url, nullptr, nullptr); });
}

// Tests for a link in three steps, each tried only if the one before said no: the handle's own
// answer, the URL layer's alias key, then the item's type. An item that passes none comes back as
// the same handle.
fw::FileRef resolveAlias(const fw::FileRef& file) {
    const fw::FileHandle& item = require(file, "resolveAlias");
    bool isLink = item.isAlias();
    if (!isLink) {
        // Alias (bookmark) files are regular files that the URL layer knows.
        macos::id value = nullptr;
        macos::NSURL* u = objcGuard([&] { return macos::NSURL::fileURLWithPath(item.nativePath()); });
        if (objcGuard([&] { return u->getResourceValue(&value, macos::NSURLIsAliasFileKey, nullptr); }))
            if (auto* n = dynamic_cast<macos::NSNumber*>(value))
                isLink = n->boolValue();
    }
    if (!isLink)
        isLink = UTTypeConformsTo(UTI(file), {QStringLiteral("public.symlink")});
    if (!isLink)
        return file;

    macos::NSURL* url = objcGuard([&] { return macos::NSURL::fileURLWithPath(item.nativePath()); });
    // Data here means a bookmark file; none means that the item has to be resolved as a symbolic
    // link.
    macos::NSData* data = objcGuard([&] { return macos::NSURL::bookmarkDataWithContentsOfURL(url, nullptr); });
    macos::NSURL* target = nullptr;
    if (!data) {
        target = objcGuard([&] { return url->URLByResolvingSymlinksInPath(); });
        // A link whose target is gone resolves to nothing.
        if (target && !lstatItem(target->path()).exists)
            target = nullptr;
        // A path that comes back unchanged means that nothing was resolved, so it does not count
        // as a target.
        if (target && target->path() == item.nativePath())
            target = nullptr;
    } else {
        bool stale = false;
        macos::NSError* error = nullptr;
        target = objcGuard([&] { return macos::NSURL::URLByResolvingBookmarkData(data, 0, nullptr, &stale, &error); });
        if (!target)
            fw::systemLog(QStringLiteral("Halyard2015.resolveAlias ") + description(error));
    }
    if (target)
        return fw::FileHandle::make(target->path());
    // Without a target the answer is the parent's child of the same name, or nullptr when the item
    // has no parent.
    const fw::FileRef parent = item.parent();
    return parent ? parent->child(item.name()) : nullptr;
}

bool isPackage(const fw::FileRef& file) {
    const QString path = require(file, "isPackage").nativePath();
    return objcGuard([&] { return workspace()->isFilePackageAtPath(path); });
}

bool isExecutable(const fw::FileRef& file) {
    // Unlike most calls here, a nil handle is an ordinary "no" and does not throw. So are a
    // missing URL, a failed query and a value that is not a number.
    if (!file)
        return false;
    macos::NSURL* url = fileURL(file);
    if (!url)
        return false;
    macos::id value = nullptr;
    if (!objcGuard([&] { return url->getResourceValue(&value, macos::NSURLIsExecutableKey, nullptr); }))
        return false;
    auto* n = dynamic_cast<macos::NSNumber*>(value);
    return n && n->boolValue();
}

bool zipTo(const fw::FileRef& source, const fw::FileRef& archive, QString& output) {
    const fw::FileHandle& src = require(source, "zipTo");
    const fw::FileHandle& zip = require(archive, "zipTo");
    // In ditto's terms -c creates an archive and -k makes it a zip; --sequesterRsrc puts resource
    // forks in a separate folder inside it.
    QStringList arguments{QStringLiteral("-ck"), QStringLiteral("--sequesterRsrc")};
    // Without --keepParent ditto stores only a folder's contents, and unpacking would spill them
    // loose into the destination.
    if (src.isFolder())
        arguments << QStringLiteral("--keepParent");
    arguments << src.nativePath() << zip.nativePath();
    return runDitto(arguments, output);
}

bool unzipTo(const fw::FileRef& archive, const fw::FileRef& destination, QString& output) {
    const fw::FileHandle& zip = require(archive, "unzipTo");
    const fw::FileHandle& dest = require(destination, "unzipTo");
    // The counterpart of zipTo: -x extracts, again in zip format.
    return runDitto({QStringLiteral("-xk"), QStringLiteral("--sequesterRsrc"), zip.nativePath(), dest.nativePath()},
                    output);
}

void showInFinder(const fw::FileRef& file) {
    objcGuard([&] {
        macos::NSMutableArray* items = macos::NSMutableArray::array();
        items->addObject(NSURLRef(file));
        workspace()->activateFileViewerSelectingURLs(items);
    });
}

macos::id iconForFile(const fw::FileRef& file) {
    const QString path = require(file, "iconForFile").nativePath();
    return objcGuard([&] { return workspace()->iconForFile(path); });
}

macos::id NSWorkspace() { return workspace(); }

macos::id NSFileManager() {
    return objcGuard([] { return macos::NSFileManager::defaultManager(); });
}

bool NSWorkspaceLaunchAppWithBundleIdentifier(const QString& bundleIdentifier) {
    return objcGuard([&] { return workspace()->launchAppWithBundleIdentifier(bundleIdentifier, 0, nullptr, nullptr); });
}

bool NSWorkspaceLaunchAppWithName(const QString& appName) {
    return objcGuard([&] { return workspace()->launchApplication(appName); });
}

bool NSWorkspaceOpenFileWithApplication(const fw::FileRef& file, const QString& appName) {
    const QString path = require(file, "NSWorkspaceOpenFileWithApplication").nativePath();
    return objcGuard([&] { return workspace()->openFile(path, appName); });
}

QString NSWorkspaceAbsolutePathForAppBundleWithIdentifier(const QString& bundleIdentifier) {
    return objcGuard([&] { return workspace()->absolutePathForAppBundleWithIdentifier(bundleIdentifier); });
}

CocoaObjectRef NSDocumentRef(const fw::FileRef& file) {
    require(file, "NSDocumentRef");
    macos::id doc = NSObject::init(NSObject::alloc(QStringLiteral("NSDocument")));
    if (!doc)
        return nullptr;
    // alloc and init already give an owned reference, so the wrapper is made with retain false; a
    // second retain would keep the document alive for good.
    auto ref = std::make_shared<CocoaObject>(doc, false);
    macos::NSURL* url = fileURL(file);
    objcGuard([&] { macos::messageTarget<macos::NSDocument>(doc, "setFileURL:")->setFileURL(url); });
    return ref;
}

fw::FileRef autosavedInformation() {
    macos::id urls = objcGuard([] {
        return static_cast<macos::id>(macos::NSFileManager::defaultManager()->URLsForDirectory(
            macos::NSAutosavedInformationDirectory, macos::NSUserDomainMask));
    });
    // An index of 0 is valid only in a list that has at least one entry.
    if (!urls || NSArrayCount(urls) < 1)
        return nullptr;
    const fw::Variant v = XojoValue(NSArrayObjectAtIndex(urls, 0), false);
    return v.object<fw::FileHandle>();
}

} // namespace Halyard2015

namespace Halyard2014 {

int64_t deleteRecursively(const fw::FileRef& file) {
    const QString path = require(file, "deleteRecursively").nativePath();
    // Every file removed adds its data and resource-fork length, read from
    // the entry as it lies just before it goes.
    int64_t count = 0;
    // Carries one entry's length from the removing callback to the removed callback, which relies
    // on the two being called in pairs for the same entry.
    int64_t pending = 0;
    fw::TreeRemovalObserver observer;
    observer.keepGoing = true;
    observer.removing = [&](const fw::TreeEntry& entry) {
        // Cleared for each entry, folders included, so that no length from an earlier one is left
        // over.
        pending = 0;
        if (S_ISDIR(entry.st.st_mode))
            return;
        pending = qint64(entry.st.st_size);
        // Reaches the entry through its parent's open descriptor, so the length is read in the
        // folder being emptied even if its path has since been renamed. A link has no fork added.
        if (!S_ISLNK(entry.st.st_mode))
            pending += resourceForkLength(QStringLiteral("/proc/self/fd/%1/").arg(entry.parentFd) +
                                          QFile::decodeName(entry.name));
    };
    observer.removed = [&](const fw::TreeEntry& entry, int err) {
        // Only now is the length counted, so a file that could not be removed adds nothing and the
        // result is the number of bytes whose entries are gone.
        if (err == 0 && !S_ISDIR(entry.st.st_mode))
            count += pending;
    };
    fw::removeTree(path, observer);
    return count;
}

} // namespace Halyard2014
