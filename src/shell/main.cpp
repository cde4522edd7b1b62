// The program's entry: starts the desktop application. The application
// object and its windows are added by the shell as they land; for now the
// program starts, runs its event loop once and quits cleanly.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "macos/Bundle.h"
#include "macos/EventLoop.h"
#include "macos/Runtime.h"

int main(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Crateloom"));
    QApplication::setOrganizationDomain(QStringLiteral("crateloom.com"));
    QApplication::setApplicationVersion(QStringLiteral(CRATELOOM_VERSION));
    QApplication app(argc, argv);
    macos::drainAutoreleasePoolsWithEventLoop(&app);
    const QString ownBundle = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Crateloom.app"));
    if (QFileInfo(ownBundle).isDir() && qEnvironmentVariableIsEmpty("CRATELOOM_MAIN_BUNDLE"))
        macos::NSBundle::setMainBundlePath(ownBundle);

    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("Crateloom %s\n", CRATELOOM_VERSION);
        return 0;
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
