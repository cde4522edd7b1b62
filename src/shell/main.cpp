// The program's entry. A second start hands its files and URLs to the
// running program and ends; the first start creates the application object
// and launches it through the document framework.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>

#include "docframework/DocumentFramework.h"
#include "docframework/EventIntake.h"
#include "macos/Bundle.h"
#include "macos/EventLoop.h"
#include "services/TW_Sandbox_Kit.h"
#include "shell/App.h"
#include "shell/Startup.h"

namespace {

// An exception that no handler caught reaches the application object,
// which reports it; the program goes on.
class Application final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            if (App* app = App::instance())
                app->UnhandledException(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            if (App* app = App::instance())
                app->UnhandledException(QStringLiteral("An exception of an unknown kind."));
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Crateloom %s\n", CRATELOOM_VERSION);
            return 0;
        }
    }
    QApplication::setApplicationName(QStringLiteral("Crateloom"));
    QApplication::setOrganizationDomain(QStringLiteral("crateloom.com"));
    QApplication::setApplicationVersion(QStringLiteral(CRATELOOM_VERSION));
    Application qtApp(argc, argv);
    macos::drainAutoreleasePoolsWithEventLoop(&qtApp);
    const QString ownBundle = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Crateloom.app"));
    if (QFileInfo(ownBundle).isDir() && qEnvironmentVariableIsEmpty("CRATELOOM_MAIN_BUNDLE"))
        macos::NSBundle::setMainBundlePath(ownBundle);

    const QStringList args = qtApp.arguments();
    shell::initFileTypes();
    App app;
    EventIntake intake(EventIntake::defaultServerName(app.bundleIdentifier()));
    if (intake.start(args.mid(1), QDir::currentPath()) == EventIntake::Role::Forwarded)
        return 0;
    shell::registerApplication(app);

    // Every quit goes through the framework, so the windows are stored and
    // the documents asked; with automatic quitting on, closing the last
    // window is one.
    qtApp.setQuitOnLastWindowClosed(false);
    QObject::connect(&qtApp, &QGuiApplication::lastWindowClosed, &app, [&app] {
        if (app.autoQuit())
            app.terminate();
    });
    QObject::connect(&qtApp, &QGuiApplication::applicationStateChanged, &app, [&app](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            app.Activate();
    });

    const std::unique_ptr<DocumentFramework> framework = DocumentFramework::start(app, {&intake, true});
    // Restored windows wait for this turn of the event loop.
    QTimer::singleShot(0, &app, [] { TW_Sandbox_Kit::showWindowsNow(); });
    return qtApp.exec();
}
