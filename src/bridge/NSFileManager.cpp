/*
 * Turns file handles into native paths or URL bindings and hands them to Cocoa's shared file
 * manager or to Core Services. The public functions pass their handles through requireFile before
 * anything else, so a nil one raises with the operation's name before any Cocoa message is sent.
 * relativePath works on text alone, and nothing is kept between calls.
 */
#include "bridge/NSFileManager.h"

#include <QDir>

#include "bridge/NSURL.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/FileManager.h"
#include "macos/UTType.h"

namespace NSFileManager {

namespace {

macos::NSFileManager* defaultManager() {
    return objcGuard([] { return macos::NSFileManager::defaultManager(); });
}

void requireFile(const fw::FileRef& file, const char* operation) {
    if (!file)
        throw fw::NilObjectException(QStringLiteral("NSFileManager.%1: the file handle is nil").arg(QLatin1String(operation)));
}

} // namespace

bool removeItem(const fw::FileRef& file) {
    requireFile(file, "removeItem");
    // With nullptr for the error, only true or false comes back; the cause of a failure is not
    // kept.
    return objcGuard([&] { return defaultManager()->removeItemAtPath(file->nativePath(), nullptr); });
}

QString relativePath(const fw::FileRef& file) {
    requireFile(file, "relativePath");
    const QString path = file->nativePath();
    // The user's real home folder, and only as a whole leading folder:
    // "/home/annabel" is not under "/home/anna".
    QString home = QDir::homePath();
    // With a slash left on, home "/home/anna/" and path "/home/anna/x" would leave "x", which
    // fails the slash test below, and the path would not be shortened.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // An empty home is a prefix of any path and would turn "/etc" into "~/etc".
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    // Case is ignored in the match only: the rest is cut from the path itself and keeps its
    // spelling.
    if (!path.startsWith(home, Qt::CaseInsensitive))
        return path;
    const QString rest = path.mid(home.size());
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        return path;
    return QStringLiteral("~") + rest;
}

bool copyItem(const fw::FileRef& source, const fw::FileRef& destination) {
    requireFile(source, "copyItem");
    requireFile(destination, "copyItem");
    // These bindings own the URL objects, so they must live until the copy is done: fromURL and
    // toURL are plain pointers.
    const NSURL from(source);
    const NSURL to(destination);
    const auto* fromURL = objcGuard([&] { return macos::messageTarget<macos::NSURL>(from.Handle, "path"); });
    const auto* toURL = objcGuard([&] { return macos::messageTarget<macos::NSURL>(to.Handle, "path"); });
    return objcGuard([&] { return defaultManager()->copyItemAtURL(fromURL, toURL, nullptr); });
}

QString UTIIdentifier(const fw::FileRef& file) {
    requireFile(file, "UTIIdentifier");
    const QString name = file->name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz"; a name without a dot is passed on whole.
    const QString extension = dot < 0 ? name : name.mid(dot + 1);
    return objcGuard([&] {
        return macos::UTTypeCreatePreferredIdentifierForTag(macos::kUTTagClassFilenameExtension, extension);
    });
}

} // namespace NSFileManager
