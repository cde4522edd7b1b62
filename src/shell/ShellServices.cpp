/*
 * Keeps one shared table of hooks and offers calls that run a hook when it is set and a built-in
 * default when it is not. The hook is looked up again on each call, so one that is replaced takes
 * effect at once. Start-up code can ask for the names of hooks still empty, once the subsystems
 * have registered theirs.
 */
#include "shell/ShellServices.h"

#include <QUrlQuery>
#include <QWidget>

#include "docframework/DialogService.h"
#include "framework/SystemLog.h"
#include "nativeui/Dotwell.h"
#include "macos/NSURL.h"
#include "macos/Runtime.h"
#include "macos/Workspace.h"
#include "services/Preferences.h"
#include "shell/App.h"

namespace shell {

// Built on the first call, so registration does not depend on the order in which source files are
// initialised. Callers get the shared object itself, and assigning to a member changes it for
// everyone.
ShellServices& services() {
    static ShellServices s;
    return s;
}

QStringList unfilledHooks() {
    const ShellServices& s = services();
    QStringList empty;
    int listed = 0;
    // Generic because the hooks have different signatures. It counts filled hooks as well as empty
    // ones, since the assertion below needs the length of the whole list.
    const auto check = [&](const auto& hook, const char* name) {
        ++listed;
        if (!hook)
            empty << QString::fromLatin1(name);
    };
// The name is taken from the member itself, so the reported text cannot differ from the hook
// tested.
#define CRATELOOM_HOOK(name) check(s.name, #name)
    CRATELOOM_HOOK(openWindow);
    CRATELOOM_HOOK(simpleScriptGenerator);
    CRATELOOM_HOOK(codesigningDiagnostics);
    CRATELOOM_HOOK(codesigningDiagnosticsReport);
    CRATELOOM_HOOK(DMGSigner);
    CRATELOOM_HOOK(addDMGFiles);
    CRATELOOM_HOOK(installerTester);
    CRATELOOM_HOOK(dictionaryViewer);
    CRATELOOM_HOOK(otherDocument);
    CRATELOOM_HOOK(checkForDMGCanvas);
    CRATELOOM_HOOK(configureUpdater);
    CRATELOOM_HOOK(checkForUpdate);
    CRATELOOM_HOOK(reportError);
    CRATELOOM_HOOK(sendFeedback);
    CRATELOOM_HOOK(addPromotionItems);
    CRATELOOM_HOOK(showSubscribeWindow);
    CRATELOOM_HOOK(whatsNewWaiting);
    CRATELOOM_HOOK(whatsNewShowPage);
    CRATELOOM_HOOK(showSocialMedia);
    CRATELOOM_HOOK(deliverNotification);
    CRATELOOM_HOOK(removeAllDeliveredNotifications);
    CRATELOOM_HOOK(postBanner);
#undef CRATELOOM_HOOK
    // Every member is a hook of one size: a hook added to the services and
    // not to the list above would never be checked.
    // Answered by the shell itself when empty: the clock, the browser and the
    // promotion button's picture from the program's own resources.
    constexpr int kAnsweredByDefault = 3; // now, openURL, socialMediaIcon
    static_assert(sizeof(ShellServices) % sizeof(std::function<void()>) == 0);
    // With 22 hooks listed and 3 answered by default, the struct must hold 25. A new member needs
    // a line above or a higher kAnsweredByDefault. Builds that disable Q_ASSERT skip this check.
    Q_ASSERT(listed + kAnsweredByDefault == int(sizeof(ShellServices) / sizeof(std::function<void()>)));
    return empty;
}

// The default is in UTC; a hook's value is passed on with whatever time zone it carries.
QDateTime now() { return services().now ? services().now() : QDateTime::currentDateTimeUtc(); }

void openURL(const QUrl& url) {
    if (services().openURL)
        services().openURL(url);
    else {
        // The workspace tells the user when nothing opens the address.
        macos::AutoreleasePool pool;
        // NSURL expects a percent-encoded string, hence toEncoded() and not the readable form.
        macos::NSWorkspace::sharedWorkspace()->openURL(macos::NSURL::URLWithString(QString::fromUtf8(url.toEncoded())));
    }
}

std::optional<DWPicture> socialMediaIcon() {
    if (services().socialMediaIcon)
        return services().socialMediaIcon();
    // Stays empty when the resource is missing, and callers must allow for that. Only a picture
    // that was found is marked as a template.
    std::optional<DWPicture> picture = Dotwell::imageNamed(QStringLiteral("facebookTemplate16"));
    if (picture)
        Dotwell::setTemplate(*picture, true);
    return picture;
}

// A null control is accepted by the fallback, whose message box then has no parent window.
void showSocialMedia(QWidget* control, const QRect& rect, int edge) {
    if (services().showSocialMedia) {
        services().showSocialMedia(control, rect, edge);
        return;
    }
    // No promotion popover in this build: as with no product address.
    docframework::dialogs().showMessageBox(QStringLiteral("No product URL specified in halyard2015.productURL"),
                                           control ? control->window() : nullptr);
}

void logLine(const QString& text) { fw::systemLog(text); }

void sendFeedbackMail() {
    if (services().sendFeedback) {
        services().sendFeedback();
        return;
    }
    class App* app = App::instance();
    const QString subject = QStringLiteral("Crateloom Feedback");
    // Without an application object the body is just the line break.
    const QString body = QStringLiteral("\n") + (app ? app->gatherAppInfo() : QString());
    QUrl mail(QStringLiteral("mailto:") + Preferences::stringForKey(QStringLiteral("supportEmailAddress")));
    QUrlQuery query;
    // Encoded before it is added because QUrlQuery takes its items as already encoded. An "&" in
    // the application information becomes %26 and stays in the body instead of starting a new
    // item.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    mail.setQuery(query);
    // Goes straight to the desktop's opener, so the openURL hook does not see this address. When
    // no opener is set, nothing happens.
    if (const auto open = macos::workspaceDesktop().openUrl)
        open(mail);
}

} // namespace shell
