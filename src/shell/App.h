#pragma once
// The program's single application object. The document framework raises
// its events: the launch sequence (Open), the choice of document class for
// opened files and the hand-over of other files to their tools, the URL
// scheme that starts unattended wraps, and the application's own menu
// commands, which it binds by item name once at start-up. It also imports
// zipped settings files, resets an application's settings on the editor's
// notification and answers the support text of error reports. Main thread.
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <exception>

#include "docframework/TWDocBasedApplication.h"
#include "framework/Variant.h"
#include "shell/ShellServices.h"

class twNotificationListener;

class App final : public TWDocBasedApplication {
    Q_OBJECT
public:
    App();
    ~App() override;

    // The registered application object; nullptr before start-up made it.
    static App* instance();

    // The once-a-day silent update check: when "lastUpdateCheck" is more
    // than 86400 seconds old, a silent check starts and now is stored. The
    // launch and the updater's own automatic check both come here.
    static void dailyUpdateCheck();

    // Outcome of the launch's tool check.
    bool canCodeSign = true;
    bool canBuildInstaller = true;

    // "developerIdentity": empty reads as the first development identity of
    // the catalogue, or none when it has none (not stored).
    QString developerIdentity() const;
    void setDeveloperIdentity(const QString& identity);
    // "xojoScriptFormat": 0 "2014r3 and newer", 1 "2014r2 and older".
    int xojoScriptFormat() const;
    void setXojoScriptFormat(int format);

    // Closes the editor window of the first open settings document whose
    // application has the identifier (letter case ignored); its file, or nil.
    // When the document stays open (the user kept its unsaved changes),
    // refused becomes true and the answer is nil.
    fw::FileRef closeWindowViaIdentifier(const QString& bundleIdentifier, bool* refused = nullptr);

    // The import of a zipped settings folder (reports to the user itself).
    void importCrateloom3DataFile(const fw::FileRef& file);
    // Removes the work folders of imports that a killed process left in the
    // data folder; those of an import under way are kept. Run at launch.
    static void removeAbandonedWorkFolders(const fw::FileRef& dataFolder);

    void notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant& second);
    bool didActivateNotification(const shell::UserNotification& notification);
    bool shouldPresentNotification(const shell::UserNotification&) { return true; }
    // The desktop's notification service behind the shell's two notification
    // hooks, with this application's answers as its delegates.
    void useNotificationCentre();
    void showSubscriptionWindow();
    QString gatherAppInfo();

    // --- Menu handlers (true: handled) ---------------------------------------------
    bool FileOpen(); // the launcher, never the framework's Open panel
    bool EditPreferences();
    bool FileImportCrateloom3datafile() { return false; }
    bool ViewCHeckforUpdate();
    bool AppleCodeSignIdentities();
    bool ViewSimpleScript();
    bool HelpDMGSigner();
    // Runs the handler bound to the item name (letter case ignored); false
    // when none is bound or it did not handle the command.
    bool handleMenuCommand(const QString& name);
    bool hasMenuHandler(const QString& name) const;

    // An exception no code handled: reported, and the program goes on.
    bool UnhandledException(const shell::ErrorReport& exception);
    // The program became the active application.
    void Activate();

    // Public for the program's entry and the tests: the events below.
    using TWDocBasedApplication::getDocument;

    // The file types of the settings data and the application's own
    // fileTypeFromExtension, for the framework's choices.
    FileTypeRef typeFromExtension(const QString& extension) { return fileTypeFromExtension(extension); }
    bool openOtherDocuments(const QList<fw::FileRef>& files) { return openDocuments(files); }
    bool handleURLValues(const std::shared_ptr<fw::Dictionary>& values) { return HandleURL(values); }

    // The keys a URL may set in the wrapped copy's Info.plist.
    static const QStringList& allowedURLKeys();

protected:
    bool CancelClose() override { return false; }
    void newDocument() override;
    void Open() override;
    void EnableMenuItems() override;
    void prepareOpenPanel(docframework::OpenDialogRequest& dialog) override;
    FileTypeRef fileTypeFromExtension(const QString& extension) override;
    void buildMenuBar() override;
    bool HandleURL(const std::shared_ptr<fw::Dictionary>& values) override;
    bool openDocuments(const QList<fw::FileRef>& files) override;
    std::shared_ptr<TWDocument> documentFromFileTypeOrClassName(const FileTypeRef& type,
                                                                const QString& className) override;
    void emailSupport() override;

private:
    void bindMenuHandlers();
    void connectMenuItems();
    // The Window menu, About, full-screen and Close All items of the native layer.
    void installStandardMenuItems();
    void checkDeveloperTools();
    void addHelpItems();
    void resetDocument(const QString& bundleIdentifier);
    void whatsNewStatusChanged();
    QString handleURLRequest(const std::shared_ptr<fw::Dictionary>& values);
    // Tells a refused link's reason to the log, its sender and, in a running
    // copy, the desktop's notification; never a box.
    void refuseURL(const QString& title, const QString& detail);
    QString importArchive(const fw::FileRef& file, bool& cancelled);

    std::shared_ptr<twNotificationListener> m_listener;
};
