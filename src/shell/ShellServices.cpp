#include "shell/ShellServices.h"

#include "framework/SystemLog.h"
#include "macos/NSURL.h"
#include "macos/Runtime.h"
#include "macos/Workspace.h"

namespace shell {

ShellServices& services() {
    static ShellServices s;
    return s;
}

QDateTime now() { return services().now ? services().now() : QDateTime::currentDateTimeUtc(); }

void openURL(const QUrl& url) {
    if (services().openURL)
        services().openURL(url);
    else {
        // The workspace tells the user when nothing opens the address.
        macos::AutoreleasePool pool;
        macos::NSWorkspace::sharedWorkspace()->openURL(macos::NSURL::URLWithString(QString::fromUtf8(url.toEncoded())));
    }
}

void logLine(const QString& text) { fw::systemLog(text); }

} // namespace shell
