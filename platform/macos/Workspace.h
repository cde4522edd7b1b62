#pragma once
// AppKit's workspace of the stand-in. The desktop sides of it (the file
// manager that shows items, the handler that opens addresses, starting a
// program) go through WorkspaceDesktop, which tests replace to watch them
// without a desktop. Applications are found by a registry over the platform
// root's /Applications and the user's ~/Applications.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "macos/Foundation.h"

namespace macos {

class NSURL;

struct WorkspaceDesktop {
    // Shows the items selected in the file manager; false when none answered.
    std::function<bool(const QList<QUrl>& items)> showItems;
    // Opens an address in the user's default application for its scheme.
    std::function<bool(const QUrl& url)> openUrl;
    // Starts a program with an argument vector, without waiting for it.
    std::function<bool(const QString& program, const QStringList& arguments)> startProgram;

    // org.freedesktop.FileManager1.ShowItems over the session bus,
    // QDesktopServices and fw::startDetached.
    static WorkspaceDesktop system();
};

// The hooks in use; setWorkspaceDesktop replaces them (tests), and a
// default-made WorkspaceDesktop goes back to the system's.
void setWorkspaceDesktop(const WorkspaceDesktop& desktop);
WorkspaceDesktop workspaceDesktop();

// Where a request the desktop could not carry out is told: one sentence
// that names the item and what failed. The application shows it to the
// user; until one is set, and for the tools, it goes to the system log.
// Called on the thread of the request.
using DesktopFailureReporter = std::function<void(const QString& message)>;
void setDesktopFailureReporter(DesktopFailureReporter reporter);
void reportDesktopFailure(const QString& message);
// The reason an address found no program, for those sentences.
QString noOpenerReason();
// The reason a message found no mail program.
QString noMailerReason();

// One process as the system lists it: its identifier, the path of the
// program it runs (as the system gives it, a deleted program's with
// " (deleted)" after it) and its name (the program's file name).
struct RunningProcess {
    qint64 pid = 0;
    QString executable;
    QString name;
};
// The processes running now. The probe in use answers; an empty probe (the
// default) reads /proc. Tests set their own to list applications without
// starting processes. Any thread.
using RunningProcessProbe = std::function<QList<RunningProcess>()>;
// Setting a probe also forgets the list the workspace keeps.
void setRunningProcessProbe(RunningProcessProbe probe);
// The workspace keeps its list of running applications for half a second
// (it is asked at every keystroke of a search); this drops it.
void forgetRunningApplications();
QList<RunningProcess> runningProcesses();

// A running application: a process whose program lies in the
// "Contents/MacOS" folder of a "<name>.app" bundle. Names and identifiers
// come from the bundle's Info.plist, read with a bound and kept while the
// file is unchanged.
struct RunningApplication {
    qint64 processIdentifier = 0;
    // "CFBundleDisplayName", else "CFBundleName", else the bundle's name
    // without ".app".
    QString localizedName;
    QString bundleIdentifier; // empty when the Info.plist names none
    QString bundlePath;       // the local path of the bundle
    QString bundleURLPath;    // its macOS path (the path of bundleURL)
    // The bundle's icon (iconForFile), autoreleased; never nil.
    id icon() const;
};

class NSWorkspace : public Object {
    MACOS_CLASS(NSWorkspace)
public:
    static NSWorkspace* sharedWorkspace();

    // Shows the items selected; when no file manager answers, opens the
    // folders that hold them.
    void activateFileViewerSelectingURLs(const NSArray* fileURLs) const;
    bool openURL(const NSURL* url) const;
    bool openFile(const QString& path) const;
    // Opens the file with the named application (a name, "Name.app" or the
    // bundle's path); an empty name opens it with the default application.
    bool openFile(const QString& path, const QString& withApplication) const;
    bool launchApplication(const QString& appName) const;
    bool launchAppWithBundleIdentifier(const QString& bundleIdentifier, unsigned long options, id descriptor,
                                       id* launchIdentifier) const;
    // The local path of the application's bundle; empty when none has that identifier.
    QString absolutePathForAppBundleWithIdentifier(const QString& bundleIdentifier) const;
    NSURL* URLForApplicationWithBundleIdentifier(const QString& bundleIdentifier) const; // autoreleased or nil
    QString fullPathForApplication(const QString& appName) const;

    bool isFilePackageAtPath(const QString& path) const;
    // The item's icon (autoreleased NSImage, 32 x 32); never nil.
    id iconForFile(const QString& path) const;
    // A file type's icon (autoreleased NSImage); never nil (see iconForFileType of ImageNamed.h).
    id iconForFileType(const QString& type) const;
    // The item's type identifier (autoreleased), not following a final
    // symbolic link; nil with an error when there is no item.
    NSString* typeOfFile(const QString& path, NSError** error) const;

    // Moves the item to the user's Trash (the freedesktop Trash); the
    // item's place in the Trash comes back in resultingURL (autoreleased).
    bool recycleURL(const NSURL* fileURL, NSURL** resultingURL, NSError** error) const;
    // Moves the items (file URLs) to the Trash on a worker thread and
    // returns at once. The completion handler is a block, called as
    // (block, NSDictionary* newURLs, NSError* error): it is copied here and
    // called once on the main thread when every move has been tried, with
    // the items' places in the Trash (by the item's path) and nil, or an
    // error that names the first item that could not be moved; then it is
    // released. A null handler is allowed.
    void recycleURLs(const NSArray* fileURLs, void* completionHandler) const;

    // One entry per bundle, in the order of the processes (the first
    // process of a bundle stands for it), as of at most half a second ago.
    // Any thread.
    QList<RunningApplication> runningApplications() const;

    // How many processes run a bundle with this identifier (letter case ignored).
    static int processesOfBundleIdentifier(const QString& bundleIdentifier);

    // The folders the registry scans, in order.
    static QStringList applicationFolders();

private:
    NSWorkspace() = default;
};

} // namespace macos
