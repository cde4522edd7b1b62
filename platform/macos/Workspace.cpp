/*
 * Opens files, addresses and applications, shows items in the file manager and moves them to the
 * Trash, for a Linux desktop behind NSWorkspace's interface. Outside actions go through the
 * callbacks of a WorkspaceDesktop, either one that was set or the system's, which uses D-Bus,
 * xdg-open, xdg-email and detached processes. Applications are found by scanning the application
 * folders anew for each lookup and reading the bundles' Info.plist. The methods that open or
 * launch tell the user of a failure through reportDesktopFailure, while the Trash methods answer
 * with an NSError. Only recycleURLs leaves the caller's thread: it moves on the pool and answers
 * on the application's thread.
 */
#include "macos/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrlQuery>
#include <optional>

#include <Block.h>

#include "macos/PropertyList.h"
#include "macos/ImageNamed.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"
#include "macos/UTType.h"
#include "framework/ChildProcess.h"
#include "framework/HandOver.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"

namespace macos {

MACOS_DEFINE_CLASS(NSWorkspace, Object, "activateFileViewerSelectingURLs:", "openURL:", "openFile:",
                   "openFile:withApplication:", "launchApplication:",
                   "launchAppWithBundleIdentifier:options:additionalEventParamDescriptor:launchIdentifier:",
                   "absolutePathForAppBundleWithIdentifier:", "URLForApplicationWithBundleIdentifier:",
                   "fullPathForApplication:", "isFilePackageAtPath:", "iconForFile:", "iconForFileType:", "typeOfFile:error:", "recycleURL:resultingURL:error:",
                   "recycleURLs:completionHandler:")

namespace {

// Guards the three variables below. They are copied out under the lock and called after it is
// released, because the callbacks may come back into this code and QMutex is not recursive.
QMutex g_desktopMutex;
WorkspaceDesktop g_desktop;
// Tells a desktop that was set from the untouched default, in which case the system's own is used.
bool g_desktopSet = false;
DesktopFailureReporter g_failureReporter;

QString quoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// How the user knows the item: a file by its name, an address as written.
QString itemName(const QUrl& url) {
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString();
}

// Asks the file manager over the session bus to show and select the items. It blocks the caller
// for up to five seconds; no bus, an error reply or a timeout gives false, and the caller then
// opens the folders instead.
bool dbusShowItems(const QList<QUrl>& items) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList uris;
    for (const QUrl& u : items)
        uris << QString::fromUtf8(u.toEncoded());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Moves an item into the user's Trash. Qt of Debian 12 writes the item's
// path raw into the Trash's information file, where the Trash's format asks
// for it percent-encoded: a name with "%" or a line end would be put back
// under another name. The information file is written again, with the path
// encoded and Qt's deletion date.
bool moveIntoTrash(const QString& path, QString* inTrashOut) {
    // Worked out before the move, while the item is still in place. A symbolic link is not
    // resolved here, so the path recorded is that of the link itself.
    const QString original = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Qt of Debian 12 can't make the user's Trash where the data folder is
    // missing too, and then moves the item into "files" of the working
    // folder: the Trash is made first, as the format asks, for its owner only.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!home.isEmpty() && !QFileInfo(home + QStringLiteral("/Trash")).exists()) {
        const QString trash = home + QStringLiteral("/Trash");
        if (QDir().mkpath(trash))
            QFile::setPermissions(trash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        return false;
    // From here on the item has been moved, so each later failure is only logged and the answer
    // stays true. A false would tell the caller that the item is still in its old place.
    if (inTrashOut)
        *inTrashOut = inTrash;
    const QFileInfo moved(inTrash);
    // The Trash keeps items in "files" and their records in "info" beside it: Trash/files/a.txt
    // belongs to Trash/info/a.txt.trashinfo. The name is taken from where the item ended up, as it
    // may have been changed to avoid a clash.
    const QString info = QDir::cleanPath(moved.absolutePath() + QStringLiteral("/../info/") + moved.fileName() +
                                         QStringLiteral(".trashinfo"));
    const fw::CheckedRead written = fw::readRegularFile(info, 64 * 1024, fw::FinalLink::Refuse);
    if (written.error) {
        fw::systemLog(QStringLiteral("NSWorkspace the Trash's information file ") + info +
                      QStringLiteral(" could not be read: ") + written.error->message);
        return true;
    }
    // Qt's date is its last line; a raw path may have brought lines of its own.
    static const QRegularExpression date(QStringLiteral("^DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$"));
    QByteArray deleted;
    // The last match wins. A file name with a line end followed by
    // "DeletionDate=2001-01-01T00:00:00" matches first, and Qt's own line further down then
    // replaces it.
    for (const QByteArray& line : written.data.split('\n'))
        if (const QRegularExpressionMatch m = date.match(QString::fromLatin1(line)); m.hasMatch())
            deleted = m.captured(1).toLatin1();
    // Without a readable date the present local time is used, in the same form.
    if (deleted.isEmpty())
        deleted = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
    // The slash is exempt from the encoding so that the path keeps its parts: "/home/50% off.txt"
    // is written as "/home/50%25%20off.txt". A line end becomes %0A and can't start a line of its
    // own.
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFile::encodeName(original), "/") +
                            "\nDeletionDate=" + deleted + "\n";
    if (const std::optional<fw::FileError> failed = fw::saveAtomically(info, text))
        fw::systemLog(QStringLiteral("NSWorkspace ") + failed->message);
    return true;
}

// Starts a program of the desktop on its own: it goes on after this program
// ends. What it prints (xdg-open's complaints, a started application's
// chatter) goes to the program's log, not to its standard error, once the
// program has a log file.
bool detachedStart(const QString& program, const QStringList& arguments) {
    fw::ToolStart start;
    start.program = program;
    start.arguments = arguments;
    // The start only borrows the descriptor, so log must live until startDetached has returned; it
    // is closed here when the function ends.
    const fw::UniqueFd log(fw::openSystemLogFile());
    if (log.valid())
        start.output = log.get();
    const fw::Expected<void> started = fw::startDetached(start);
    if (!started)
        fw::systemLog(QStringLiteral("NSWorkspace ") + started.message());
    // True means that the program was started. Whether it then managed to open anything is not
    // known here.
    return started.ok();
}

// The desktop's opener takes the address (its mail program's, xdg-email, a
// mail address), as Qt's desktop services would hand it over, but with its
// output in the program's log. Files go as paths.
bool desktopOpenUrl(const QUrl& url) {
    // The desktop's openers need a display; the command-line tools have none.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const bool mail = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
    // Looked up for each call. When the opener is missing the answer is false, and the caller
    // words the message.
    const QString opener = QStandardPaths::findExecutable(mail ? QStringLiteral("xdg-email") : QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    return detachedStart(opener, {url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded())});
}

// One application bundle found by the registry.
struct AppEntry {
    // The cleaned path of the bundle; it is set even when its Info.plist can't be read.
    QString path;
    QString bundleIdentifier;
    QString executable; // empty when the bundle names none that can run
};

bool isAppBundle(const QFileInfo& fi) {
    // isDir() follows links, so a link to a bundle counts as a bundle.
    return fi.isDir() && fi.suffix().compare(QLatin1String("app"), Qt::CaseInsensitive) == 0;
}

// A name read from an Info.plist names a file only when it is one plain name.
bool isPlainName(const QString& name) {
    // The name is appended to the bundle's Contents/MacOS folder. One with a slash, or "..", could
    // lead out of the bundle, and a null character would cut the path short for the system.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

AppEntry readApp(const QString& path) {
    AppEntry e;
    e.path = QDir::cleanPath(path);
    // Releases the autoreleased objects of the reading when the function returns, so that a scan
    // over many bundles doesn't pile them up. What is kept is copied into QStrings.
    AutoreleasePool pool;
    const QString plist = e.path + QStringLiteral("/Contents/Info.plist");
    NSDictionary* info = dictionaryWithContentsOfURL(NSURL::fileURLWithPath(plist, false));
    // Such an entry can still be found by its file name, but not by an identifier, and launch
    // refuses it because it has no executable.
    if (!info)
        return e;
    e.bundleIdentifier = toQString(info->objectForKey(QStringLiteral("CFBundleIdentifier")));
    const QString exe = toQString(info->objectForKey(QStringLiteral("CFBundleExecutable")));
    if (!isPlainName(exe))
        return e;
    const QFileInfo fi(e.path + QStringLiteral("/Contents/MacOS/") + exe);
    // Must be a file that this user may execute; otherwise executable stays empty and the entry
    // can be found but not started.
    if (fi.isFile() && fi.isExecutable())
        e.executable = fi.absoluteFilePath();
    return e;
}

// The bundles of the application folders: their own ".app" items and those
// one folder further down (Applications/Utilities); never inside a bundle.
std::vector<AppEntry> scanApplications() {
    std::vector<AppEntry> out;
    QSet<QString> seen;
    // The order of the folders, and of the names in each, is the order of the result. The lookups
    // take the first match, so a bundle in the first folder wins over its double in the home
    // folder.
    for (const QString& folder : NSWorkspace::applicationFolders()) {
        const QFileInfoList items = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& fi : items) {
            // Either the bundle itself or, for a plain folder, what lies in it. A linked folder
            // that is not a bundle is not entered.
            QFileInfoList candidates;
            if (isAppBundle(fi))
                candidates << fi;
            else if (!fi.isSymLink())
                candidates = QDir(fi.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& c : candidates) {
                // Paths are compared as they are spelled, links unresolved, so a bundle and a link
                // to it are two entries.
                if (!isAppBundle(c) || seen.contains(c.absoluteFilePath()))
                    continue;
                seen.insert(c.absoluteFilePath());
                out.push_back(readApp(c.absoluteFilePath()));
            }
        }
    }
    return out;
}

std::optional<AppEntry> appWithIdentifier(const QString& bundleIdentifier) {
    // An empty identifier would otherwise match the first bundle whose Info.plist gives none.
    if (bundleIdentifier.isEmpty())
        return std::nullopt;
    for (const AppEntry& e : scanApplications())
        if (e.bundleIdentifier.compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

// A name ("Mail", "Mail.app") or the path of a bundle.
std::optional<AppEntry> appNamed(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    if (name.contains(QLatin1Char('/'))) {
        // A path is first tried as platformPath maps it, then as it was given. A path that leads
        // to no bundle finds nothing; its last part is not tried as a name.
        const QFileInfo fi(platformPath(name));
        if (isAppBundle(fi))
            return readApp(fi.absoluteFilePath());
        const QFileInfo local(name);
        if (isAppBundle(local))
            return readApp(local.absoluteFilePath());
        return std::nullopt;
    }
    QString wanted = name;
    // "Mail.app" and "mail" both find Mail.app: the ending is cut off here and the comparison
    // below ignores case.
    if (wanted.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        wanted.chop(4);
    // completeBaseName cuts only the last ending, so "My.Tool.app" is known as "My.Tool".
    for (const AppEntry& e : scanApplications())
        if (QFileInfo(e.path).completeBaseName().compare(wanted, Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

bool launch(const AppEntry& app, const QStringList& arguments) {
    if (app.executable.isEmpty())
        return false;
    // Works on a copy, so the program is started without holding the lock. A desktop that was set
    // without startProgram makes the launch fail; the system's one does not step in.
    const WorkspaceDesktop d = workspaceDesktop();
    return d.startProgram && d.startProgram(app.executable, arguments);
}

} // namespace

WorkspaceDesktop WorkspaceDesktop::system() {
    WorkspaceDesktop d;
    d.showItems = dbusShowItems;
    d.openUrl = desktopOpenUrl;
    d.startProgram = detachedStart;
    return d;
}

void setWorkspaceDesktop(const WorkspaceDesktop& desktop) {
    QMutexLocker lock(&g_desktopMutex);
    g_desktop = desktop;
    // One callback is enough to replace the whole desktop, and those left empty then fail their
    // actions. Setting a desktop with no callbacks brings the system's back.
    g_desktopSet = desktop.showItems || desktop.openUrl || desktop.startProgram;
}

WorkspaceDesktop workspaceDesktop() {
    QMutexLocker lock(&g_desktopMutex);
    return g_desktopSet ? g_desktop : WorkspaceDesktop::system();
}

void setDesktopFailureReporter(DesktopFailureReporter reporter) {
    QMutexLocker lock(&g_desktopMutex);
    // An empty reporter sends the messages to the system log again.
    g_failureReporter = std::move(reporter);
}

void reportDesktopFailure(const QString& message) {
    DesktopFailureReporter reporter;
    {
        QMutexLocker lock(&g_desktopMutex);
        // Only the copy is made under the lock. A reporter that reports again or sets another
        // reporter would otherwise wait for itself.
        reporter = g_failureReporter;
    }
    if (reporter)
        reporter(message);
    else
        fw::systemLog(QStringLiteral("NSWorkspace ") + message);
}

// The second half of a message, after a colon. It looks for the opener again, so that the user
// learns whether it is missing or has failed.
QString noOpenerReason() {
    // The desktop's opener is what Qt hands addresses and files to.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return QStringLiteral("no program on this desktop opens it (xdg-open is not installed).");
    return QStringLiteral("no program on this desktop opens it.");
}

QString noMailerReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty())
        return QStringLiteral("no program on this desktop sends mail (xdg-email is not installed).");
    return QStringLiteral("no program on this desktop sends mail.");
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
    // Made on first use and never deleted, so callers borrow the pointer and it stays valid until
    // the process ends.
    static NSWorkspace* shared = new NSWorkspace();
    return shared;
}

QStringList NSWorkspace::applicationFolders() {
    QStringList folders{platformPath(QStringLiteral("/Applications"))};
    const QString home = QDir::homePath() + QStringLiteral("/Applications");
    // When both places are the same folder it is listed once, which spares the scan a second pass.
    if (!folders.contains(home))
        folders << home;
    return folders;
}

void NSWorkspace::activateFileViewerSelectingURLs(const NSArray* fileURLs) const {
    if (!fileURLs)
        return;
    QList<QUrl> items;
    for (id o : fileURLs->objects()) {
        // Entries that are no file URLs are passed over. If none is left, nothing is shown and
        // nothing reported.
        auto* u = messageTarget<NSURL>(o, "isFileURL");
        if (u && u->isFileURL())
            items << QUrl::fromLocalFile(u->path());
    }
    if (items.isEmpty())
        return;
    const WorkspaceDesktop d = workspaceDesktop();
    // The file manager gets all items in one call. Only when that fails are their folders opened,
    // without a selection.
    if (d.showItems && d.showItems(items))
        return;
    QStringList opened;
    QStringList failed;
    for (const QUrl& u : items) {
        const QString folder = QFileInfo(u.toLocalFile()).absolutePath();
        // Each folder is tried once: for /a/x, /a/y and /b/z the folders /a and /b are opened. It
        // is noted before the attempt, so a folder that fails is not tried again for its next
        // item.
        if (opened.contains(folder))
            continue;
        opened << folder;
        if (!d.openUrl || !d.openUrl(QUrl::fromLocalFile(folder)))
            failed << quoted(itemName(u));
    }
    if (!failed.isEmpty())
        reportDesktopFailure(QStringLiteral("%1 could not be shown: no file manager answered, and %2")
                                 .arg(failed.join(QStringLiteral(", ")),
                                      QStringLiteral("its folder could not be opened either; ") + noOpenerReason()));
}

bool NSWorkspace::openURL(const NSURL* url) const {
    if (!url)
        return false;
    const WorkspaceDesktop d = workspaceDesktop();
    if (d.openUrl && d.openUrl(url->url()))
        return true;
    const QUrl address = url->url();
    if (address.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        // The whole encoded address, body and all, tells the user nothing:
        // the message is named by its recipient and subject.
        const QUrlQuery fields(address);
        QString subject;
        // Field names are compared without regard to case, and the last subject wins if there are
        // several. The decoded form is used so that the user reads spaces rather than "%20".
        for (const auto& [key, value] : fields.queryItems(QUrl::FullyDecoded))
            if (key.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0)
                subject = value;
        // In a mail address URL the part before the question mark is the recipient.
        const QString recipient = address.path(QUrl::FullyDecoded);
        const QString message =
            subject.isEmpty() ? QStringLiteral("The message to %1").arg(quoted(recipient))
                              : QStringLiteral("The message to %1 about %2").arg(quoted(recipient), quoted(subject));
        reportDesktopFailure(QStringLiteral("%1 could not be handed to a mail program: %2").arg(message, noMailerReason()));
        return false;
    }
    reportDesktopFailure(QStringLiteral("%1 could not be opened: %2").arg(quoted(itemName(address)), noOpenerReason()));
    return false;
}

bool NSWorkspace::openFile(const QString& path) const {
    // Checked first because the opener runs detached and its own complaint about a missing file
    // would never come back here. exists() follows links, so a link whose target is gone counts as
    // missing.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        reportDesktopFailure(QStringLiteral("%1 could not be opened: it does not exist.").arg(quoted(QFileInfo(path).fileName())));
        return false;
    }
    const WorkspaceDesktop d = workspaceDesktop();
    // The path is made absolute, so it no longer depends on the working folder of whoever opens
    // it.
    if (d.openUrl && d.openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())))
        return true;
    reportDesktopFailure(QStringLiteral("%1 could not be opened: %2").arg(quoted(QFileInfo(path).fileName()), noOpenerReason()));
    return false;
}

bool NSWorkspace::openFile(const QString& path, const QString& withApplication) const {
    // Without an application's name the desktop's default program opens the file.
    if (withApplication.isEmpty())
        return openFile(path);
    const QString name = quoted(QFileInfo(path).fileName());
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        reportDesktopFailure(QStringLiteral("%1 could not be opened: it does not exist.").arg(name));
        return false;
    }
    const auto app = appNamed(withApplication);
    if (!app) {
        reportDesktopFailure(QStringLiteral("%1 could not be opened with %2: no application of that name is installed.")
                                 .arg(name, quoted(withApplication)));
        return false;
    }
    // The document's absolute path is the program's only argument.
    if (launch(*app, {QFileInfo(path).absoluteFilePath()}))
        return true;
    reportDesktopFailure(QStringLiteral("%1 could not be opened with %2: the application could not be started.")
                             .arg(name, quoted(withApplication)));
    return false;
}

bool NSWorkspace::launchApplication(const QString& appName) const {
    const auto app = appNamed(appName);
    if (!app) {
        reportDesktopFailure(QStringLiteral("%1 could not be started: no application of that name is installed.").arg(quoted(appName)));
        return false;
    }
    if (launch(*app, {}))
        return true;
    reportDesktopFailure(QStringLiteral("%1 could not be started.").arg(quoted(appName)));
    return false;
}

// The options and the event descriptor have no names here and play no part. The launch identifier
// is set to null on success too, so callers must go by the returned bool.
bool NSWorkspace::launchAppWithBundleIdentifier(const QString& bundleIdentifier, unsigned long, id,
                                                id* launchIdentifier) const {
    if (launchIdentifier)
        *launchIdentifier = nullptr;
    const auto app = appWithIdentifier(bundleIdentifier);
    if (!app) {
        reportDesktopFailure(QStringLiteral("The application %1 could not be started: it is not installed.")
                                 .arg(quoted(bundleIdentifier)));
        return false;
    }
    if (launch(*app, {}))
        return true;
    // The bundle has been found by now, so the message can give its file name, such as "Mail.app",
    // instead of the identifier.
    reportDesktopFailure(QStringLiteral("The application %1 could not be started.").arg(quoted(QFileInfo(app->path).fileName())));
    return false;
}

// Scans the folders and reads the bundles on each call, so a caller that asks often should keep
// the answer. An empty string means that none was found.
QString NSWorkspace::absolutePathForAppBundleWithIdentifier(const QString& bundleIdentifier) const {
    const auto app = appWithIdentifier(bundleIdentifier);
    return app ? app->path : QString();
}

NSURL* NSWorkspace::URLForApplicationWithBundleIdentifier(const QString& bundleIdentifier) const {
    const auto app = appWithIdentifier(bundleIdentifier);
    return app ? NSURL::fileURLWithPath(app->path, true) : nullptr;
}

QString NSWorkspace::fullPathForApplication(const QString& appName) const {
    const auto app = appNamed(appName);
    return app ? app->path : QString();
}

id NSWorkspace::iconForFile(const QString& path) const { return macos::iconForFile(path); }
id NSWorkspace::iconForFileType(const QString& type) const { return macos::iconForFileType(type); }

bool NSWorkspace::isFilePackageAtPath(const QString& path) const {
    const QFileInfo fi(path);
    // The extension alone is not enough: a plain file named like a package is none.
    return fi.isDir() && UTTypeIsPackageExtension(fi.suffix());
}

NSString* NSWorkspace::typeOfFile(const QString& path, NSError** error) const {
    if (error)
        *error = nullptr;
    const QFileInfo fi(path);
    // exists() follows links and is false for a link whose target is gone; the second test lets
    // such a link through, since it has a type of its own.
    if (path.isEmpty() || (!fi.exists() && !fi.isSymLink())) {
        if (error)
            *error = NSError::error(NSCocoaErrorDomain, 260,
                                    QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened because there is no such file.")
                                        .arg(fi.fileName()));
        return nullptr;
    }
    QString uti;
    // Links come first because isDir() follows them: a link to a folder is a link, not a folder.
    // After that a folder is a package or plain, and a file goes by its extension. "README" has
    // none, so its execute permission decides between executable and data.
    if (fi.isSymLink())
        uti = QStringLiteral("public.symlink");
    else if (fi.isDir())
        uti = UTTypeIsPackageExtension(fi.suffix())
                  ? UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, fi.suffix())
                  : QStringLiteral("public.folder");
    else if (fi.fileName().contains(QLatin1Char('.')) && !fi.suffix().isEmpty())
        uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, fi.suffix());
    else
        uti = fi.isExecutable() ? QStringLiteral("public.unix-executable") : QStringLiteral("public.data");
    return NSString::stringWithString(uti);
}

bool NSWorkspace::recycleURL(const NSURL* fileURL, NSURL** resultingURL, NSError** error) const {
    // Both results are cleared before anything can fail, so the caller never reads a stale
    // pointer.
    if (resultingURL)
        *resultingURL = nullptr;
    if (error)
        *error = nullptr;
    if (!fileURL || !fileURL->isFileURL()) {
        if (error)
            *error = NSError::error(NSCocoaErrorDomain, 4, QStringLiteral("The item couldn\u2019t be moved to the Trash."));
        return false;
    }
    QString path = fileURL->path();
    QString inTrash;
    if (!moveIntoTrash(path, &inTrash)) {
        if (error)
            *error = NSError::error(NSCocoaErrorDomain, 513,
                                    QStringLiteral("\u201C%1\u201D couldn\u2019t be moved to the Trash.")
                                        .arg(QFileInfo(path).fileName()));
        return false;
    }
    // The move can succeed without a known place in the Trash; the result then stays null although
    // the answer is true.
    if (resultingURL && !inTrash.isEmpty())
        *resultingURL = NSURL::fileURLWithPath(inTrash);
    return true;
}

namespace {

// The part of a block every block has: whoever calls one goes through its
// invoke function, the block itself first.
struct BlockHeader {
    // The order and sizes of these fields are the block runtime's binary layout and must not
    // change. The signature of invoke also binds the handlers: they take two objects and return
    // nothing.
    void* isa;
    int32_t flags;
    int32_t reserved;
    void (*invoke)(void* block, id first, id second);
};

struct RecycleOutcome {
    // Holds plain Qt values only, so it can be copied from the worker to the main thread without
    // touching objects of the runtime.
    QList<QPair<QString, QString>> moved; // item's path, its place in the Trash
    QString failure;                      // the first item that could not be moved
};

} // namespace

void NSWorkspace::recycleURLs(const NSArray* fileURLs, void* completionHandler) const {
    // The paths are read out on the caller's thread, so the array and its URLs need not outlive
    // this call.
    QStringList paths;
    QString refused;
    // A null array skips the loop. The handler is still called, with an empty dictionary and no
    // error.
    for (qsizetype i = 0; fileURLs && i < fileURLs->count(); ++i) {
        auto* url = dynamic_cast<const NSURL*>(fileURLs->objectAtIndex(i));
        if (url && url->isFileURL())
            paths << url->path();
        else if (refused.isEmpty())
            refused = QStringLiteral("The item couldn\u2019t be moved to the Trash.");
    }
    // A block may live on the caller's stack, which is gone by the time the answer is given. The
    // copy lives on the heap and is given back by _Block_release after the handler has run.
    void* block = completionHandler ? _Block_copy(completionHandler) : nullptr;
    QObject* app = QCoreApplication::instance();
    // The moves may take long (another file system); the caller's thread
    // does not wait for them. The worker touches no object of the runtime:
    // the answer is made on the main thread.
    // The global pool is waited for when the application ends.
    auto work = [paths, refused, block, app] {
        RecycleOutcome outcome;
        // An entry that was no file URL was noted first, so it takes precedence over a move that
        // fails later: the handler gets one error for the whole call.
        outcome.failure = refused;
        // A failure doesn't end the loop. With three items of which the second fails, the handler
        // gets two new places and an error, so an error doesn't mean that nothing was moved.
        for (const QString& path : paths) {
            QString inTrash;
            if (moveIntoTrash(path, &inTrash))
                outcome.moved.append({path, inTrash});
            else if (outcome.failure.isEmpty())
                outcome.failure = QStringLiteral("\u201C%1\u201D couldn\u2019t be moved to the Trash.")
                                      .arg(QFileInfo(path).fileName());
        }
        // Captures by value, because it may run after the worker's function has returned and its
        // outcome is gone.
        auto answer = [outcome, block] {
            if (!block)
                return;
            AutoreleasePool pool;
            NSMutableDictionary* newURLs = NSMutableDictionary::make();
            // The keys are the items' old paths and the values the URLs of their places in the
            // Trash.
            for (const auto& [path, inTrash] : outcome.moved)
                newURLs->setObject(NSURL::fileURLWithPath(inTrash), path);
            NSError* error = outcome.failure.isEmpty() ? nullptr : NSError::error(NSCocoaErrorDomain, 513, outcome.failure);
            // Calls the block as compiled code would: through its invoke pointer, with the block
            // itself as the first argument.
            auto* header = static_cast<BlockHeader*>(block);
            if (header->invoke)
                header->invoke(block, newURLs, error);
            // The handler has returned, so this gives up the reference from make(). A handler that
            // needs the dictionary longer must retain it.
            newURLs->release();
            // Comes last, since this may free the block and all it has captured.
            _Block_release(block);
        };
        // Queued, so the handler runs from the event loop of the application's thread and needs
        // that loop to be running. Without an application object it runs at once on the thread
        // that made the moves.
        if (app)
            QMetaObject::invokeMethod(app, answer, Qt::QueuedConnection);
        else
            answer();
    };
    // Once the application object has gone, Qt has no global pool left: the
    // moves are made on the caller's thread, before this returns.
    if (QThreadPool* pool = QThreadPool::globalInstance())
        fw::startOnPool(*pool, std::move(work));
    else
        work();
}

} // namespace macos
