/*
 * Hooks the diagnostics window into the shell's services, the window class registry and its own
 * feedback hook, each through a function that runs when it is called, not at registration.
 */
#include "identities/IdentityWindows.h"

#include "docframework/WindowClasses.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "identities/identityMenu.h"
#include "shell/ShellServices.h"

namespace identities {

void registerIdentityWindows() {
    registerIdentityServices();
    shell::services().codesigningDiagnostics = [] { return static_cast<QWidget*>(codesigningDiagnosticsv2::instance()); };
    // isOpen() is asked first, so a report for a closed window is an empty string and instance()
    // isn't called.
    shell::services().codesigningDiagnosticsReport = [] {
        return codesigningDiagnosticsv2::isOpen() ? codesigningDiagnosticsv2::instance()->stringResults() : QString();
    };
    WindowClasses::registerWindowClass(QString::fromLatin1(WindowClasses::kCodesignDiagnostics),
                                       [] { return static_cast<QWidget*>(codesigningDiagnosticsv2::instance()); });
    codesigningDiagnosticsv2::sendFeedbackHook() = [] { shell::sendFeedbackMail(); };
}

} // namespace identities
