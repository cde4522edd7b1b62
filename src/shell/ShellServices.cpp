#include "shell/ShellServices.h"

#include <QDesktopServices>

#include "framework/SystemLog.h"

namespace shell {

ShellServices& services() {
    static ShellServices s;
    return s;
}

QDateTime now() { return services().now ? services().now() : QDateTime::currentDateTimeUtc(); }

void openURL(const QUrl& url) {
    if (services().openURL)
        services().openURL(url);
    else
        QDesktopServices::openUrl(url);
}

void logLine(const QString& text) { fw::systemLog(text); }

} // namespace shell
