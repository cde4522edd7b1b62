#include "app/Registrations.h"

#include "bridge/FilesAndWorkspace.h"
#include "bridge/NativeServices.h"
#include "buildscripts/BuildScriptServices.h"
#include "controls/blackNotification.h"
#include "document/DocumentServices.h"
#include "editor/EditorParts.h"
#include "editor/scriptEditorWindow.h"
#include "helpbook/helpManifestEditor.h"
#include "identities/IdentityWindows.h"
#include "launcher/openWindow.h"
#include "nativeui/tillerset.h"
#include "outreach/Promotion.h"
#include "outreach/errorReporter2016r1.h"
#include "panes/CapabilitiesPane.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/plistOptionsControl.h"
#include "report/ReportRegistration.h"
#include "shell/ShellServices.h"
#include "tools/DMGSigner.h"
#include "tools/installerTester.h"
#include "updater/UpdaterRegistration.h"
#include "wraprun/DMGCanvas.h"
#include "wraprun/Sierra.h"
#include "wraprun/wrappingWindow.h"

namespace app {

void registerParts() {
    // The bridge's drawing and picture services come from the native layer.
    tillerset::registerNativeServices();
    // Settings documents open their runs in the run window.
    wrappingWindow::registerRunWindow();
    // The installer tester, also the run window's "Test Installer".
    tools::registerInstallerTester();
    // The disk-image signer: the Help menu's window and the images the
    // application is asked to open.
    tools::registerDMGSigner();
    // Settings documents show their settings in the editor window.
    editor::registerEditorWindow();
    // The help-book well and editor join the editor window.
    helpbook::registerHelpBookParts();
    // Unhandled exceptions and feedback become reports the user mails.
    outreach::registerErrorReporter();
    // The update window answers the check-for-update command and the daily check.
    updater::registerUpdater();
    // The Help menu's promotion items, the social button's popover and the what's-new check.
    outreach::registerPromotion();
    // The Info pane, the behaviour-flags popover and the Info.plist key table.
    panes::registerInfoPane();
    // The General pane's handlers, its build-script button and the Other pane.
    panes::registerGeneralPane();
    // The signing steps' cleaning serves the settings document.
    wraprun::registerSigningHooks();
    // The outside disk-image design tool, looked up at the start and on each activation.
    wraprun::registerDMGCanvas();
    // Saves of Xojo-made applications write their build scripts; the script generator window.
    buildscripts::registerServices();
    // The identity catalogue and pop-ups, and the diagnostics window.
    identities::registerIdentityWindows();
    // The Capabilities pane, the container-migration list and the entitlement names.
    panes::registerCapabilitiesPane();
    // The Report pane, the log window, the property-list viewer and documents.
    report::registerReport();
    // The launcher window, the program's way in.
    launcher::registerLauncher();
    // A finished import of zipped settings is confirmed by a banner: the
    // title, the archive's name and the line art of the archive's icon.
    shell::services().postBanner = [](const QString& title, const QString& subTitle, const fw::FileRef& file) {
        auto entry = fw::Dictionary::make();
        entry->setValue(fw::Variant("title"), fw::Variant(title));
        entry->setValue(fw::Variant("subTitle"), fw::Variant(subTitle));
        macos::id art = nullptr;
        if (macos::id icon = file ? Halyard2015::iconForFile(file) : nullptr)
            art = blackNotification::convertIcon(icon);
        if (art)
            entry->setValue(fw::Variant("icon"), fw::Variant(fw::Pointer{art}));
        blackNotification::post(entry);
        if (art)
            art->release();
    };
}

QStringList unfilledHooks() {
    QStringList empty;
    for (const QString& name : shell::unfilledHooks())
        empty << QStringLiteral("shell services: ") + name;
    for (const QString& name : document::unfilledHooks())
        empty << QStringLiteral("document services: ") + name;
    for (const QString& name : editor::unregisteredParts())
        empty << QStringLiteral("editor parts: ") + name;
    for (const QString& name : NativeServices::shared().unfilled())
        empty << QStringLiteral("native services: ") + name;
    return empty;
}

} // namespace app
