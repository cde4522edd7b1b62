#pragma once
// What the application object needs of the subsystems above it (tool
// windows, the updater, the error reporter, the promotion items, user
// notifications) and of the outside world (the clock, the browser). Each
// subsystem registers its part at start-up; until then the defaults below
// answer: a tool window without a maker is named in one message box, the
// outside services write a log line. Tests replace the hooks. Main thread.
#include <QDateTime>
#include <QRect>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/NSDictionary.h"
#include "bridge/NativeServices.h"
#include "docframework/FileTypes.h"
#include "framework/FileHandle.h"

class QMenu;
class QWidget;
class TWDocument;

namespace shell {

// An exception that no code handled, as the error report shows it.
struct ErrorReport {
    int errorNumber = 0;
    QString message;
    QStringList stack; // one entry per call frame; empty when unknown
};

// A user notification of the system's notification centre.
struct UserNotification {
    QString title;
    QString informativeText;
    QString identifier;
};

struct ShellServices {
    // --- Tool windows (single windows: the maker finds the open one) -----------
    // The launcher; not set: the plain launcher of ToolWindows.cpp.
    std::function<QWidget*()> openWindow;
    std::function<QWidget*()> simpleScriptGenerator;
    std::function<QWidget*()> codesigningDiagnostics;
    // The diagnostics window's report while it is open; empty otherwise.
    std::function<QString()> codesigningDiagnosticsReport;
    std::function<QWidget*()> DMGSigner;
    // Queues the disk images on the signer (showing it when needed).
    std::function<void(const QList<fw::FileRef>& images)> addDMGFiles;
    // A new installer tester analysing the package.
    std::function<QWidget*(const fw::FileRef& package)> installerTester;
    // A new read-only viewer of a dictionary.
    std::function<QWidget*(const NSDictionaryRef& dictionary, const QString& title, bool entitlements)> dictionaryViewer;

    // --- Documents and tools of the layers above ------------------------------------
    // A document of a kind other than the settings document, for a file type
    // or a stored window's class name; null when neither is one of its kinds.
    // Not set: only settings documents open.
    std::function<std::shared_ptr<TWDocument>(const FileTypeRef& type, const QString& className)> otherDocument;
    // Looks the outside disk-image design tool up again (at the start and on
    // each activation, as it may have been installed or moved meanwhile).
    std::function<void()> checkForDMGCanvas;

    // --- Updater, error reporter, promotion --------------------------------------
    // The feed's address, the certificate name every update package must be
    // signed with, and whether test versions are offered; set at launch.
    std::function<void(const QString& feedURL, const QString& packageSignature, bool includeTestVersion)>
        configureUpdater;
    // Starts a check and returns at once; silent keeps the window hidden.
    std::function<void(bool silent)> checkForUpdate;
    // Not set: the exception's text in a message box; the program goes on.
    std::function<void(const ErrorReport& exception)> reportError;
    std::function<void()> sendFeedback;
    // Adds the promotion items (mailing list, what's new, advertisement,
    // support) to the Help menu.
    std::function<void(QMenu* helpMenu)> addPromotionItems;
    std::function<void()> showSubscribeWindow;
    std::function<bool()> whatsNewWaiting; // not set: false
    std::function<void()> whatsNewShowPage;
    // The promotion popover: the picture of the buttons that open it, and
    // showing it anchored to a control (a null rect: the whole control) on
    // AppKit's edge. Not set: the picture "facebookTemplate16" of the
    // resources as a template, and the message box of a missing product
    // address in place of the popover.
    std::function<std::optional<DWPicture>()> socialMediaIcon;
    std::function<void(QWidget* control, const QRect& rect, int edge)> showSocialMedia;

    // --- Notifications ---------------------------------------------------------------
    std::function<void(const UserNotification& notification)> deliverNotification;
    std::function<void()> removeAllDeliveredNotifications;
    // The banner of a finished import: title, subtitle and the archive.
    std::function<void(const QString& title, const QString& subTitle, const fw::FileRef& file)> postBanner;

    // --- The outside world ----------------------------------------------------------
    std::function<QDateTime()> now;                // not set: the current time
    std::function<void(const QUrl& url)> openURL; // not set: QDesktopServices
};

// The services in use.
ShellServices& services();

// The hooks of the services that nothing has filled, by name. Those the
// shell answers itself (now, openURL, socialMediaIcon) are not counted. The
// program's start-up checks that none is left.
QStringList unfilledHooks();

// The calls, each falling back to its default.
QDateTime now();
void openURL(const QUrl& url);
std::optional<DWPicture> socialMediaIcon();
void showSocialMedia(QWidget* control, const QRect& rect, int edge);
void logLine(const QString& text);
// Feedback by e-mail: the error reporter's when one is installed, else a
// message of the application information to the support address (the user
// default "supportEmailAddress") in the user's mail program.
void sendFeedbackMail();

} // namespace shell
