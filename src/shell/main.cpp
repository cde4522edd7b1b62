// The program's entry: starts the desktop application. The application
// object and its windows are added by the shell as they land; for now the
// program starts, runs its event loop once and quits cleanly.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "macos/EventLoop.h"
#include "macos/Runtime.h"

int main(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Crateloom"));
    QApplication::setOrganizationDomain(QStringLiteral("crateloom.com"));
    QApplication::setApplicationVersion(QStringLiteral(CRATELOOM_VERSION));
    QApplication app(argc, argv);
    macos::drainAutoreleasePoolsWithEventLoop(&app);

    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("Crateloom %s\n", CRATELOOM_VERSION);
        return 0;
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
