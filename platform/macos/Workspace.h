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
    // QDesktopServices and QProcess::startDetached.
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

    // The folders the registry scans, in order.
    static QStringList applicationFolders();

private:
    NSWorkspace() = default;
};

} // namespace macos
