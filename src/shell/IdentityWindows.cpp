/*
 * Joins the identities code to the shell by filling hooks: the service table, the window class
 * registry and the diagnostics window's feedback hook. The window hooks fetch the window when they
 * are called, not at registration. The feedback hook ends in sendFeedbackMail, which looks up its
 * own services at each call.
 */
#include "shell/IdentityWindows.h"

#include <QUrl>
#include <QUrlQuery>

#include "docframework/WindowClasses.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "identities/identityMenu.h"
#include "macos/Workspace.h"
#include "services/Preferences.h"
#include "shell/App.h"
#include "shell/ShellServices.h"

namespace shell {

void sendFeedbackMail() {
    if (services().sendFeedback) {
        services().sendFeedback();
        return;
    }
    App* app = App::instance();
    const QString subject = QStringLiteral("Crateloom Feedback");
    const QString body = QStringLiteral("\n") + (app ? app->gatherAppInfo() : QString());
    QUrl mail(QStringLiteral("mailto:") + Preferences::stringForKey(QStringLiteral("supportEmailAddress")));
    QUrlQuery query;
    // Encoded beforehand so that text cannot break the query: an "&" in a value becomes %26
    // instead of starting a new item, and the body's leading newline becomes %0A.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    mail.setQuery(query);
    if (const auto open = macos::workspaceDesktop().openUrl)
        open(mail);
}

void registerIdentityWindows() {
    identities::registerIdentityServices();
    using identities::codesigningDiagnosticsv2;
    services().codesigningDiagnostics = [] { return static_cast<QWidget*>(codesigningDiagnosticsv2::instance()); };
    services().codesigningDiagnosticsReport = [] {
        // isOpen() is asked first, so a closed window gives an empty report without a call to
        // instance().
        return codesigningDiagnosticsv2::isOpen() ? codesigningDiagnosticsv2::instance()->stringResults() : QString();
    };
    WindowClasses::registerWindowClass(QString::fromLatin1(WindowClasses::kCodesignDiagnostics),
                                       [] { return static_cast<QWidget*>(codesigningDiagnosticsv2::instance()); });
    codesigningDiagnosticsv2::sendFeedbackHook() = [] { sendFeedbackMail(); };
}

} // namespace shell
