/*
 * Ties the program together at its top level: it answers menu commands, prepares the launch, sends
 * opened files to the right window and resets the settings of a document. The constructor binds
 * handlers by name and connects the menu bar's actions to the dispatcher; Open then completes the
 * menus, starts listening for notifications and puts the update check off to the event loop.
 * Features that a build may lack are reached through the function slots of shell::services(),
 * which are tested before use and mostly replaced by a log line when empty.
 */
#include "shell/App.h"

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QRandomGenerator>
#include <QTimer>
#include <QWindow>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/MakerAddresses.h"
#include "bridge/MenuItems.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocumentController.h"
#include "document/SigningServices.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "nativeui/ManagedMenus.h"
#include "nativeui/NSUserNotificationCenter.h"
#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"
#include "services/TWBookmark.h"
#include "services/TWRecentItems.h"
#include "services/twNotificationCenter.h"
#include "services/twNotificationListener.h"
#include "shell/AppTexts.h"
#include "document/CrateloomFiles.h"
#include "shell/ShellServices.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "shell/prefsWindow.h"

namespace {

// Open registers for the first two names and notificationReceived tells them apart; the identifier
// below travels with the user notification and is recognised again in didActivateNotification.
const QString kResetNotification = QStringLiteral("crateloomNotificationResetDocument");
const QString kWhatsNewNotification = QStringLiteral("whatsNewWindow.statusHasChanged");
const QString kWhatsNewIdentifier = QStringLiteral("com.tallowick.whatsNew.displayWhatsNew");

// Seconds between 1 January 1904 and 1 January 1970, the framework's dates' origin.
constexpr double kFrameworkEpochOffset = 2082844800.0;

// Stands between the notification centre, which keeps weak pointers to shared listeners, and the
// App, which is no shared_ptr object. The App owns the listener through m_listener, so the
// registration lasts as long as the App does.
class Listener final : public twNotificationListener {
public:
    explicit Listener(App* app) : m_app(app) {}
    void notificationReceived(const QString& name, const fw::Variant& payload, const fw::Variant& poster) override {
        if (m_app)
            m_app->notificationReceived(name, payload, poster);
    }

private:
    // Null once the App is gone: the centre locks a listener while it delivers, so the listener
    // can outlive its App for a moment, and a late notification is then dropped.
    QPointer<App> m_app;
};

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A window the desktop shows with a close box.
bool hasCloseBox(const QWidget* window) {
    // Qt gives a window its default title bar buttons unless CustomizeWindowHint is set. A window
    // without that hint therefore counts as having a close box even if the close flag is absent; a
    // null window gives false, which lets callers pass frontWindow() untested.
    const Qt::WindowFlags flags = window ? window->windowFlags() : Qt::WindowFlags();
    return window && (flags.testFlag(Qt::WindowCloseButtonHint) || !flags.testFlag(Qt::CustomizeWindowHint));
}

} // namespace

// The listener is only made here; it is registered in Open. Binding and connecting may rely on the
// menu bar being built already, as bar() is asked for it first.
App::App() : m_listener(std::make_shared<Listener>(this)) {
    setMenuBar(mainMenuBar::bar());
    bindMenuHandlers();
    connectMenuItems();
}

// This has to happen in the destructor's body, while m_listener still holds the listener:
// stopListening compares by locking the weak entries, and an entry whose listener has died would
// no longer match.
App::~App() { twNotificationCenter::stopListening(m_listener.get()); }

// Null when there is no application object or when it is not an App, so callers that may run in
// such a setting must test the result.
App* App::instance() { return qobject_cast<App*>(TWDocBasedApplication::instance()); }

// --- Preferences of the application ------------------------------------------------------

QString App::developerIdentity() const {
    // An empty stored text counts as no choice made, and the development identity stands in for
    // it.
    const QString stored = Preferences::stringForKey(QStringLiteral("developerIdentity"));
    if (stored.isEmpty())
        return identityMenu::developmentIdentity();
    return stored;
}

void App::setDeveloperIdentity(const QString& identity) {
    Preferences::setObjectforKey(fw::Variant(identity), QStringLiteral("developerIdentity"));
}

int App::xojoScriptFormat() const { return Preferences::integerForKey(QStringLiteral("xojoScriptFormat")); }

void App::setXojoScriptFormat(int format) { Preferences::setIntegerforKey(format, QStringLiteral("xojoScriptFormat")); }

// --- Menu handlers -------------------------------------------------------------------------------

void App::bindMenuHandlers() {
    // The names must equal the object names of the menu actions, since connectMenuItems passes
    // objectName() to the dispatcher. Each handler returns whether it answered the command;
    // terminate() gives no such answer, so the FileQuit row returns true itself.
    const std::pair<const char*, std::function<bool()>> rows[] = {
        {"EditPreferences", [this] { return EditPreferences(); }},
        {"FileImportCrateloom3datafile", [this] { return FileImportCrateloom3datafile(); }},
        {"FileOpen", [this] { return FileOpen(); }},
        {"ViewCHeckforUpdate", [this] { return ViewCHeckforUpdate(); }},
        {"AppleCodeSignIdentities", [this] { return AppleCodeSignIdentities(); }},
        {"ViewSimpleScript", [this] { return ViewSimpleScript(); }},
        {"HelpDMGSigner", [this] { return HelpDMGSigner(); }},
        {"FileNew", [this] { return FileNew(); }},
        // The override: File > Open shows the launcher, never the Open panel.
        {"FileOpen", [this] { return FileOpen(); }},
        {"FormatShowColors", [this] { return FormatShowColors(); }},
        {"HelpAboutApplication", [this] { return HelpAboutApplication(); }},
        {"HelpApplicationHelp", [this] { return HelpApplicationHelp(); }},
        {"windowBringAllToFront", [this] { return windowBringAllToFront(); }},
        {"OtherProducts", [this] { return OtherProducts(); }},
        {"HelpSendFeedback", [this] { return HelpSendFeedback(); }},
        {"FileCloseAll", [this] { return FileCloseAll(); }},
        {"windowZoom", [this] { return windowZoom(); }},
        {"windowMinimize", [this] { return windowMinimize(); }},
        // Items the platform would own on a desktop with an application menu.
        {"HelpAboutAppName", [this] { return HelpAboutApplication(); }},
        {"FileQuit", [this] { terminate(); return true; }},
    };
    for (const auto& [name, handler] : rows)
        menuHandlers().bind(QString::fromLatin1(name), handler);
}

bool App::hasMenuHandler(const QString& name) const { return menuHandlers().hasHandler(name); }

// An empty result of run and a handler that returns false look the same to the caller;
// hasMenuHandler is there to ask whether a name is bound.
bool App::handleMenuCommand(const QString& name) { return menuHandlers().run(name).value_or(false); }

void App::connectMenuItems() {
    // The front window answers first, then the application's table.
    std::function<void(QMenu*)> connectMenu = [&](QMenu* menu) {
        // An action that carries a submenu is walked into and not connected itself. The walk is
        // made once, from the constructor, so the items that Open adds later get no connection
        // here.
        for (QAction* action : menu->actions()) {
            if (action->menu()) {
                connectMenu(action->menu());
                continue;
            }
            if (action->isSeparator())
                continue;
            // The action is captured by value because the connection outlives this loop, while
            // connectMenu may capture by reference as it is only called before the function
            // returns. The name is read when the item is chosen, not when it is connected.
            connect(action, &QAction::triggered, this, [action] {
                const QString name = action->objectName();
                if (docframework::dispatchMenuCommand(name))
                    return;
                // Full Screen of a window that binds no handler of its own.
                QWidget* front = docframework::frontWindow();
                // The exclusive or flips only the full screen bit. A maximized window becomes
                // maximized and full screen, and the next choice of the item leaves it maximized
                // again rather than at its normal size.
                if (front && name.compare(QLatin1String("ViewFullScreen"), Qt::CaseInsensitive) == 0)
                    front->setWindowState(front->windowState() ^ Qt::WindowFullScreen);
                // Close of one that binds none: a window with a close box closes.
                if (name.compare(QLatin1String("FileClose"), Qt::CaseInsensitive) == 0 && hasCloseBox(front))
                    front->close();
            });
        }
    };
    for (QAction* top : mainMenuBar::bar()->actions()) {
        if (QMenu* menu = top->menu())
            connectMenu(menu);
    }
}

bool App::FileOpen() {
    ToolWindows::show(ToolWindows::Launcher);
    return true;
}

bool App::EditPreferences() {
    prefsWindow::instance()->show();
    prefsWindow::instance()->raise();
    return true;
}

// The false marks a check asked for from the menu, where dailyUpdateCheck passes true. The command
// counts as answered even when there is no updater, and the moment of the daily check is not
// changed.
bool App::ViewCHeckforUpdate() {
    if (shell::services().checkForUpdate)
        shell::services().checkForUpdate(false);
    else
        shell::logLine(QStringLiteral("App.ViewCHeckforUpdate no updater; the check was not made."));
    return true;
}

bool App::AppleCodeSignIdentities() {
    ToolWindows::show(ToolWindows::CodesignDiagnostics);
    return true;
}

bool App::ViewSimpleScript() {
    ToolWindows::show(ToolWindows::SimpleScript);
    return true;
}

bool App::HelpDMGSigner() {
    ToolWindows::show(ToolWindows::DMGSigner);
    return true;
}

// --- Events -------------------------------------------------------------------------------------

void App::buildMenuBar() {
    // The bar is complete as mainMenuBar builds it; the Open event completes it.
}

// Apart from updateEditItems, this only turns things on. When the front window has no close box,
// FileClose keeps the enabled state it had before. Each item is looked up by name and may be
// absent from the bar.
void App::EnableMenuItems() {
    if (QAction* prefs = mainMenuBar::item(QStringLiteral("EditPreferences")))
        prefs->setEnabled(true);
    // Close All is a plain item here: no swap with Close under a modifier key.
    for (const char* name : {"FileClose", "FileCloseAll"}) {
        if (QAction* a = mainMenuBar::item(QString::fromLatin1(name)))
            a->setVisible(true);
    }
    // Every window with a close box closes with Close (connectMenuItems),
    // whether or not it answers the command itself.
    if (QAction* close = mainMenuBar::item(QStringLiteral("FileClose")); close && hasCloseBox(docframework::frontWindow()))
        close->setEnabled(true);
    mainMenuBar::updateEditItems();
}

void App::Activate() {
    if (shell::services().checkForDMGCanvas)
        shell::services().checkForDMGCanvas();
}

// Both ways out return true, in keeping with the message that the program goes on. An exception
// thrown by the reporter is swallowed, so that it cannot replace the error being reported.
bool App::UnhandledException(const shell::ErrorReport& exception) {
    // The report is made in a handler of its own: whatever goes wrong while
    // its facts are gathered falls back to the plain message.
    if (shell::services().reportError) {
        try {
            shell::services().reportError(exception);
            return true;
        } catch (...) {
        }
    }
    docframework::dialogs().showMessageBox(QStringLiteral("An unexpected error occurred; %1 goes on.\n\n%2")
                                               .arg(Halyard2015::localizedAppName(), exception.message),
                                           nullptr);
    return true;
}

// Translates both ways between the native notification class and shell::UserNotification, so the
// rest of the shell needs only the latter. The two hooks hold a bare pointer to this App and may
// be called only while it lives.
void App::useNotificationCentre() {
    // The application decides what is shown and what a click opens.
    NSUserNotificationCenter::shouldPresentNatification = [this](const NSUserNotificationCenter::NSUserNotification& n) {
        return shouldPresentNotification(shell::UserNotification{n.title(), n.informativeText(), n.identifier()});
    };
    NSUserNotificationCenter::didActivateNotification = [this](const NSUserNotificationCenter::NSUserNotification& n) {
        return didActivateNotification(shell::UserNotification{n.title(), n.informativeText(), n.identifier()});
    };
    // Until this slot is filled, whatsNewStatusChanged writes its notification to the log instead.
    shell::services().deliverNotification = [](const shell::UserNotification& n) {
        NSUserNotificationCenter::NSUserNotification note;
        note.setTitle(n.title);
        note.setInformativeText(n.informativeText);
        note.setIdentifier(n.identifier);
        NSUserNotificationCenter::deliverNotification(note);
    };
    shell::services().removeAllDeliveredNotifications = [] { NSUserNotificationCenter::removeAllDeliveredNotifications(); };
}

// Runs after the constructor has connected the plain items and replaces or adopts them in place.
// Items are found by object name, so the recent-items menu that Open has just put into the File
// menu does not disturb the search.
void App::installStandardMenuItems() {
    // In the native layer's order: Close All, the Window menu, About, full screen.
    if (QAction* fileTop = mainMenuBar::item(QStringLiteral("FileMenu")); fileTop && fileTop->menu()) {
        QMenu* file = fileTop->menu();
        QAction* plain = nullptr;
        for (QAction* a : file->actions())
            if (a->objectName() == QLatin1String("FileCloseAll"))
                plain = a;
        QAction* closeAll = tillerset::menuItemFileCloseAll(file);
        // Inserted before the plain item is removed, so that the new one takes exactly its
        // position. With no plain item the pointer is null, and Qt then appends the new one at the
        // end of the menu.
        file->insertAction(plain, closeAll);
        if (plain) {
            // removeAction only takes the item off the menu and does not delete it, hence the
            // deleteLater, which frees it once control is back in the event loop.
            file->removeAction(plain);
            plain->deleteLater();
        }
    }
    if (QAction* window = mainMenuBar::item(QStringLiteral("WindowMenu")); window && window->menu() &&
                                                                             window->menu()->isEmpty())
        tillerset::setAsWindowMenu(window);
    if (QAction* about = mainMenuBar::item(QStringLiteral("HelpAboutAppName")))
        tillerset::setAsAboutMenuItem(about);
    if (QAction* full = mainMenuBar::item(QStringLiteral("ViewFullScreen")))
        tillerset::setAsFullScreenMenuItem(full);
}

void App::emailSupport() {
    if (shell::services().sendFeedback)
        shell::services().sendFeedback();
    else
        shell::logLine(QStringLiteral("App.emailSupport no feedback form in this build."));
}

void App::newDocument() { ToolWindows::show(ToolWindows::Launcher); }

// The launch sequence. Several steps depend on earlier ones: preferences are checked for a reset
// before they are read, the updater is configured before a check can start, and the menus are
// completed after the constructor has built the bar.
void App::Open() {
    TWBookmark::useSecurityScopedBookmarks = false;
    removeAbandonedWorkFolders(dataFolder());
    if (shell::services().checkForDMGCanvas)
        shell::services().checkForDMGCanvas();
    // Comes ahead of the reads of autoQuit and lastUpdateCheck, so that they see the preferences
    // as this check leaves them.
    Preferences::checkForHardReset();
    // The centre drops posts sent before any listener has registered and delivers others only to
    // those registered at that time, so a reset posted earlier than this may never arrive.
    // Listening twice would do no harm, as the centre ignores a second entry of the same listener.
    twNotificationCenter::listen(m_listener, QStringList{kResetNotification, kWhatsNewNotification});

    if (QAction* fileTop = mainMenuBar::item(QStringLiteral("FileMenu")); fileTop && fileTop->menu())
        TWRecentItems::InstallRecentMenu(fileTop->menu(), 1);
    installStandardMenuItems();
    // Every window opens wholly on the screen of the window it came from.
    tillerset::keepWindowsOnScreen();

    // May hold up the launch until its dialog is answered. Choosing the action button only queues
    // the quit, so the steps below are still carried out first.
    checkDeveloperTools();
    // The updater learns where the feed is and whose signature an update
    // package must carry before any check can run.
    if (shell::services().configureUpdater)
        shell::services().configureUpdater(MakerAddresses::kUpdateFeed, MakerAddresses::kUpdateCertificateName, false);
    else
        shell::logLine(QStringLiteral("App.Open no updater to configure."));
    // The check builds the update window and starts the network's threads:
    // it waits for the next turn of the event loop, after the first window
    // has been shown.
    QTimer::singleShot(0, this, [this] { dailyUpdateCheck(); });
    // The windows of the last quit come back through the framework's start.
    if (Preferences::boolForKey(QStringLiteral("autoQuit")))
        setAutoQuit(true);
    addHelpItems();
}

// Collects one line of text for each missing tool and clears the matching ability. The flags are
// only ever cleared here, never set. If just the allocate tool is missing, for example, the dialog
// shows one line, canCodeSign becomes false and canBuildInstaller stays as it was.
void App::checkDeveloperTools() {
    QStringList missing;
    if (!codeSigningFunctions::codesignAvailable()) {
        missing << AppTexts::kCodesignToolIsNotInstalledThisIsRequiredForCodeSigningApplications();
        canCodeSign = false;
    }
    if (!codeSigningFunctions::allocateAvailable()) {
        missing << AppTexts::kCodesign_allocateIsNotInstalledThisIsRequiredForCodeSigningApplications();
        canCodeSign = false;
    }
    if (!codeSigningFunctions::productBuildAvailable()) {
        missing << AppTexts::kProductbuildToolIsNotInstalledThisIsRequiredForBuildingAppleInstallersRequirementForTheMacAppStore();
        canBuildInstaller = false;
    }
    if (missing.isEmpty())
        return;
    const QString appName = Halyard2015::localizedAppName();
    docframework::MessageDialogRequest request;
    request.message = QStringLiteral("There are some files missing which will prevent \"%1\" from being able to Code "
                                     "sign applications or build installers.")
                          .arg(appName);
    request.explanation = missing.join(QLatin1Char('\n')) +
                          QStringLiteral("\n\nPlease download the \"Command Line Tools\" from the Apple Developer section "
                                         "on the Apple Web Site.");
    request.icon = docframework::DialogIcon::Caution;
    // The action button opens the download page and then quits; the cancel button reads as
    // Continue and lets the program run on with the abilities cleared above.
    request.actionCaption = AppTexts::kVisitAppleDeveloper();
    request.cancelCaption = AppTexts::kContinue();
    request.cancelShown = true;
    if (docframework::dialogs().showMessageDialog(request) == docframework::DialogButton::Action) {
        shell::openURL(QUrl(MakerAddresses::kDeveloperToolsPage));
        // After the launch has finished: the quit goes through the usual sequence.
        QMetaObject::invokeMethod(this, [this] { terminate(); }, Qt::QueuedConnection);
    }
}

void App::dailyUpdateCheck() {
    // Moments are stored as seconds since 1904, so the offset is added to the Unix time:
    // 1700000000 becomes 3782844800. Whoever reads or writes lastUpdateCheck must use the same
    // origin, or the difference below is wrong by 66 years.
    const double nowSeconds = double(shell::now().toSecsSinceEpoch()) + kFrameworkEpochOffset;
    double last = Preferences::doubleForKey(QStringLiteral("lastUpdateCheck"));
    // A moment in the future (a clock set wrong) counts as no check at all.
    if (last > nowSeconds)
        last = 0;
    // With last at 0 this is the whole time since 1904, far more than a day, so the check is made.
    const double elapsed = nowSeconds - last;
    const double minutes = elapsed / 60;
    // The C locale keeps the log's numbers alike whatever language the user has set. The unit
    // follows the size: 5400 seconds are 90 minutes and read "1.50 hours ago", while 13 hours are
    // past the limit of 720 minutes and read "1 days ago", since 780 / 1440 rounds to 1.
    const QLocale c = QLocale::c();
    if (minutes < 60)
        fw::systemLog(QStringLiteral("App.Open lastUpdate was ") + c.toString(minutes, 'f', 0) + QStringLiteral(" minutes ago."));
    else if (minutes < 720)
        fw::systemLog(QStringLiteral("App.Open lastUpdate check was ") + c.toString(minutes / 60, 'f', 2) +
                      QStringLiteral(" hours ago."));
    else
        fw::systemLog(QStringLiteral("App.Open lastUpdateCheck was ") + c.toString(minutes / 1440, 'f', 0) +
                      QStringLiteral(" days ago"));
    // Strictly more than 24 hours: a launch exactly 86400 seconds after the last check does not
    // start another.
    if (elapsed > 86400) {
        // The updater answers later through the event loop: the launch never waits.
        if (shell::services().checkForUpdate)
            shell::services().checkForUpdate(true);
        else
            shell::logLine(QStringLiteral("App.Open no updater; the daily check was not made."));
        // Written when the check is started, not when it is answered. A check that fails is
        // therefore not repeated by a launch on the same day, and the value is the moment taken at
        // the top of this method.
        Preferences::setDoubleforKey(QStringLiteral("lastUpdateCheck"), nowSeconds);
    }
}

void App::addHelpItems() {
    QAction* helpTop = mainMenuBar::item(QStringLiteral("HelpMenu"));
    QMenu* help = helpTop ? helpTop->menu() : nullptr;
    // Without a Help menu there is nothing to hold the items, so none of them is made.
    if (!help)
        return;
    // Set before the items are made, so that it is in place whether they read it at once or when
    // they are chosen.
    Halyard2015::productURL = MakerAddresses::kProductPage;
    // Passes ownership from the unique_ptr to the menu. Adding an action to a menu does not make
    // the menu its owner; the parent does, and it deletes the action along with itself. Setting it
    // here also covers an item that was made without a parent, and the help menu must be non-null
    // by now.
    const auto adopt = [help](std::unique_ptr<QAction> item) {
        QAction* raw = item.release();
        raw->setParent(help);
        help->addAction(raw);
    };
    adopt(Halyard2015::menuItemApplicationInfo(help));
    help->addSeparator();
    adopt(Halyard2015::menuItemLikeUsOnFacebook(help));
    adopt(Halyard2015::menuItemMoreApps(false, help));
    if (shell::services().addPromotionItems)
        shell::services().addPromotionItems(help);
    else
        shell::logLine(QStringLiteral("App.Open no promotion items in this build."));
    help->addSeparator();
    adopt(Halyard2015::menuItemApplicationHelp(QString()));
}

// --- Settings documents --------------------------------------------------------------------------

fw::FileRef App::closeWindowViaIdentifier(const QString& bundleIdentifier, bool* refused) {
    // Cleared first, so the caller can trust it on each way out. A null result alone is ambiguous:
    // no matching document, a document that has no file yet, or a refusal; only the last sets this
    // flag.
    if (refused)
        *refused = false;
    // The loop goes over a list of its own, because closing a window may change the controller's.
    // It ends at the first document whose bundle has the identifier, compared without regard to
    // letter case.
    for (const auto& doc : QList(TWDocumentController::documents())) {
        auto settings = std::dynamic_pointer_cast<crateloomDocument>(doc);
        if (!settings || !settings->applicationBundle)
            continue;
        if (!sameName(settings->applicationBundle->bundleIdentifier(), bundleIdentifier))
            continue;
        // Read before the close, so that the answer does not depend on what closing does to the
        // document. A document without a window skips the close, and its file is returned just the
        // same.
        const fw::FileRef file = settings->file();
        if (TWDocBasedWindow* window = settings->window(); window && !window->close()) {
            // The user kept the document with its changes: it would write
            // its settings back over whatever came next.
            if (refused)
                *refused = true;
            return nullptr;
        }
        return file;
    }
    return nullptr;
}

// The centre matches names without regard to letter case but hands over the name as it was posted,
// so the comparison here must ignore case too. A payload that is not text becomes an empty
// identifier, which is left to the validity check in resetDocument.
void App::notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant&) {
    if (sameName(name, kResetNotification))
        resetDocument(first.kind() == fw::Kind::Text ? first.toText() : QString());
    else if (sameName(name, kWhatsNewNotification))
        whatsNewStatusChanged();
}

// Works in a fixed order: check the identifier, close the document, move its folder to the Trash,
// open the document again. Closing comes before the move because an open document could write its
// old settings back afterwards.
void App::resetDocument(const QString& bundleIdentifier) {
    // The identifier names a folder inside the program's data folder: only a
    // valid one may ("..", "" or a path would lead elsewhere).
    if (!crateloomDocument::isValidBundleIdentifier(bundleIdentifier)) {
        docframework::dialogs().showMessageBox(crateloomDocument::kInvalidBundleIdentifier().replace(
                                                   QStringLiteral("<id>"), bundleIdentifier),
                                               nullptr);
        return;
    }
    bool refused = false;
    const fw::FileRef reopen = closeWindowViaIdentifier(bundleIdentifier, &refused);
    if (refused) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The settings of \"%1\" were not reset: its document was not closed.").arg(bundleIdentifier),
            nullptr);
        return;
    }
    const fw::FileRef folder = crateloomDocument::findDataFolder(bundleIdentifier);
    // A folder that was never made or no longer exists counts as already reset. If the move fails,
    // the user is told, and the method still goes on to the reopening below.
    if (folder && folder->exists() && !Halyard2015::moveToTrash(folder)) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The settings of \"%1\" could not be moved to the Trash; they were kept.").arg(bundleIdentifier),
            nullptr);
    }
    // Null when no document was open for the identifier or it had no file; then nothing is opened.
    // After a failed move the document comes back with the settings it had.
    if (reopen)
        handleOpeningOfFiles({reopen});
}

void App::whatsNewStatusChanged() {
    // An empty slot counts as nothing waiting, which leads to the branch that clears
    // notifications.
    const bool waiting = shell::services().whatsNewWaiting && shell::services().whatsNewWaiting();
    if (waiting) {
        const shell::UserNotification n{QStringLiteral("🌟 What's New 🌟"),
                                        QStringLiteral("Click to view what's new at ") + MakerAddresses::kWebsiteDomain,
                                        kWhatsNewIdentifier};
        if (shell::services().deliverNotification)
            shell::services().deliverNotification(n);
        else
            shell::logLine(QStringLiteral("App notification: ") + n.title + QStringLiteral(" - ") + n.informativeText);
    } else if (shell::services().removeAllDeliveredNotifications) {
        // Clears all delivered notifications, not just the one about news, so any other kind added
        // later would vanish here too.
        shell::services().removeAllDeliveredNotifications();
    }
}

// Only the identifier decides; title and text are not looked at. The result is false whether or
// not the page was shown.
bool App::didActivateNotification(const shell::UserNotification& notification) {
    if (sameName(notification.identifier, kWhatsNewIdentifier) && shell::services().whatsNewShowPage)
        shell::services().whatsNewShowPage();
    return false;
}

void App::showSubscriptionWindow() {
    if (shell::services().showSubscribeWindow)
        shell::services().showSubscribeWindow();
    else
        shell::logLine(QStringLiteral("App.showSubscriptionWindow no mailing list in this build."));
}

// Builds one text from the signing report and the open documents. An empty report leaves its
// heading out as well. A document with a file adds its short path, a settings document adds its
// log, and one that is both adds the two in that order.
QString App::gatherAppInfo() {
    QStringList lines;
    const QString report =
        shell::services().codesigningDiagnosticsReport ? shell::services().codesigningDiagnosticsReport() : QString();
    if (!report.isEmpty()) {
        lines << QStringLiteral("\n### ") + AppTexts::codesigningDiagnosticsv2WindowTitle();
        lines << report;
    }
    for (const auto& doc : TWDocumentController::documents()) {
        if (doc->file())
            lines << Halyard2015::shortpath(doc->file()->nativePath());
        if (auto settings = std::dynamic_pointer_cast<crateloomDocument>(doc))
            lines << settings->log() + QLatin1Char('\n');
    }
    return lines.join(QLatin1Char('\n'));
}

// --- Opening files -----------------------------------------------------------------------------

FileTypeRef App::fileTypeFromExtension(const QString& extension) {
    // The order matters where an extension fits more than one type: the first match wins. A type
    // that is null is passed over, and an extension that fits none gives null.
    for (const FileTypeRef& type : {XojoFormats::xojo_script_file(), XojoFormats::RealBasicScript(),
                                    Otherformats::ApplicationBundles(), Otherformats::PropertyListFiles(),
                                    Otherformats::EntitlementFiles()}) {
        if (type && TWDocumentController::isFileType(*type, extension))
            return type;
    }
    return nullptr;
}

std::shared_ptr<TWDocument> App::documentFromFileTypeOrClassName(const FileTypeRef& type, const QString& className) {
    // The class name is enough by itself, whatever the type. Otherwise the type reference must
    // equal one of these three; property lists and entitlement files, which fileTypeFromExtension
    // also knows, go on to the otherDocument slot.
    if (sameName(className, QString::fromLatin1(crateloomDocument::kClassName)) ||
        (type && (type == XojoFormats::xojo_script_file() || type == XojoFormats::RealBasicScript() ||
                  type == Otherformats::ApplicationBundles())))
        return std::make_shared<crateloomDocument>();
    if (shell::services().otherDocument)
        return shell::services().otherDocument(type, className);
    return nullptr;
}

// The result says only whether a settings document was opened from its data folder. Files handled
// in other ways, such as an imported data file, an installer package or a disk image, leave it
// false, so false does not mean that nothing happened.
bool App::openDocuments(const QList<fw::FileRef>& files) {
    QList<fw::FileRef> images;
    bool opened = false;
    for (const fw::FileRef& file : files) {
        if (!file)
            continue;
        // Asked before the file type, and the continue keeps such a folder out of the type chain
        // below. If initWithFile fails, the new document is released at the end of the block and
        // the loop goes on with the next file.
        if (crateloomDocument::isCrateloomDataFolder(file)) {
            auto doc = std::make_shared<crateloomDocument>();
            if (doc->initWithFile(file, nullptr, false)) {
                doc->showWindow();
                opened = true;
            }
            continue;
        }
        const FileTypeRef type = FileTypeRegistry::typeForFile(file);
        // Types are told apart by name from here on, and a file of unknown or nameless type is
        // skipped without a message.
        const QString typeName = type ? type->name : QString();
        if (typeName.isEmpty())
            continue;
        if (sameName(typeName, CrateloomFiles::compressedCrateloomDataFile()->name)) {
            importCrateloom3DataFile(file);
        } else if (sameName(typeName, Otherformats::ApplicationBundles()->name)) {
            // opened on the document path
        } else if (sameName(typeName, Otherformats::InstallerPackage()->name)) {
            ToolWindows::showInstallerTester(file);
        } else if (sameName(typeName, Otherformats::EntitlementFiles()->name) ||
                   sameName(typeName, Otherformats::PropertyListFiles()->name)) {
            // A file that yields no dictionary is passed over silently. The last argument is true
            // for entitlement files and false for plain property lists, which share this branch.
            if (const NSDictionaryRef d = NSDictionary::dictionaryWithContentsOfFolderItem(file))
                ToolWindows::showDictionary(d, file->name(),
                                            sameName(typeName, Otherformats::EntitlementFiles()->name));
        } else if (sameName(typeName, Otherformats::DMG()->name)) {
            // Only gathered here and handed over after the loop, so that several images opened
            // together arrive in a single call.
            images << file;
        }
    }
    if (!images.isEmpty())
        ToolWindows::addDMGFiles(images);
    return opened;
}

void App::prepareOpenPanel(docframework::OpenDialogRequest& dialog) {
    // The panel takes its types as one text, the names joined by semicolons.
    dialog.fileTypes = QStringList{Otherformats::ApplicationBundles()->name, Otherformats::PropertyListFiles()->name,
                                   Otherformats::EntitlementFiles()->name}
                           .join(QLatin1Char(';'));
    // A data folder is a folder on disk but is to be chosen like a file. The test is the same one
    // openDocuments starts with, so a folder the panel accepts is also recognised there.
    dialog.folderIsDocument = [](const QString& folder) {
        return crateloomDocument::isCrateloomDataFolder(fw::FileHandle::make(folder));
    };
}
