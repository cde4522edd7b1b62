// The program's entry. A second start hands its files and URLs to the
// running program and ends; the first start launches the application
// object through the document framework. The application knows no document
// types yet (the settings document comes later): files it is handed are
// reported, URLs are logged, and with no window of its own it quits once
// start-up is over and no window is open.
#include "nativeui/tillerset.h"
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bridge/MenuItems.h"
#include "docframework/DialogService.h"
#include "docframework/DocumentFramework.h"
#include "docframework/EventIntake.h"
#include "docframework/FileTypes.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"
#include "document/CrateloomFiles.h"
#include "document/DocumentServices.h"
#include "framework/Dictionary.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/EventLoop.h"
#include "macos/Runtime.h"
#include "services/TWRecentItems.h"
#include "services/TW_Sandbox_Kit.h"

namespace {

// The file types exist from start-up, before the application object.
void initFileTypes() {
    supportedImageFiles::_Initialize();
    IconFiles::_Initialize();
    XojoFormats::_Initialize();
    Otherformats::_Initialize();
    CrateloomFiles::_Initialize();
}

class App final : public TWDocBasedApplication {
public:
    ~App() override { delete m_menuBar; }

protected:
    void buildMenuBar() override {
        // Only the items the framework looks up by name; the full menus come
        // with the application's own windows.
        m_menuBar = new QMenuBar;
        QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
        addItem(file, QStringLiteral("New"), QStringLiteral("FileNew"), QKeySequence::New, [this] { FileNew(); });
        addItem(file, QStringLiteral("Open..."), QStringLiteral("FileOpen"), QKeySequence::Open, [this] { FileOpen(); });
        TWRecentItems::InstallRecentMenu(file, int(file->actions().size()));
        file->addSeparator();
        addWindowItem(file, QStringLiteral("Close"), QStringLiteral("FileClose"), QKeySequence::Close);
        addItem(file, QStringLiteral("Close All"), QStringLiteral("FileCloseAll"), QKeySequence(),
                [this] { FileCloseAll(); });
        addWindowItem(file, QStringLiteral("Save"), QStringLiteral("FileSave"), QKeySequence::Save);
        addWindowItem(file, QStringLiteral("Save As..."), QStringLiteral("FileSaveAs"), QKeySequence::SaveAs);
        addWindowItem(file, QStringLiteral("Duplicate"), QStringLiteral("FileDuplicate"), QKeySequence());
        file->addSeparator();
        addItem(file, QStringLiteral("Quit"), QStringLiteral("FileQuit"), QKeySequence::Quit, [this] { terminate(); });
        QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
        addWindowItem(view, QStringLiteral("Enter Full Screen"), QStringLiteral("ViewFullScreen"), QKeySequence());
        // A menu about to open is the moment its items are brought up to date.
        for (QMenu* menu : {file, view}) {
            QObject::connect(menu, &QMenu::aboutToShow, this, [this] {
                if (auto* window = qobject_cast<TWDocBasedWindow*>(Halyard2015::firstDocWindow(qApp, true)))
                    window->enableMenuItems();
                Event_EnableMenuItems();
            });
        }
        setMenuBar(m_menuBar);
    }

    bool openDocuments(const QList<fw::FileRef>& files) override {
        QStringList paths;
        for (const fw::FileRef& file : files)
            paths << file->nativePath();
        docframework::dialogs().showMessageBox(
            QStringLiteral("%1 can't open these files: no document of their kind is available yet.\n\n%2")
                .arg(QCoreApplication::applicationName(), paths.join(QLatin1Char('\n'))),
            nullptr);
        return true;
    }

    bool HandleURL(const std::shared_ptr<fw::Dictionary>& values) override {
        // The keys only: a value may carry more than belongs in a log.
        QStringList keys;
        for (const fw::Variant& key : values->keys())
            keys << key.toText();
        fw::systemLog(QStringLiteral("App.HandleURL nothing handles this link yet; its keys: ") +
                      keys.join(QStringLiteral(", ")));
        return true;
    }

private:
    template <class F>
    void addItem(QMenu* menu, const QString& caption, const QString& name, const QKeySequence& keys, F action) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(name);
        item->setShortcut(keys);
        QObject::connect(item, &QAction::triggered, this, action);
    }
    // An item that the frontmost document window answers.
    void addWindowItem(QMenu* menu, const QString& caption, const QString& name, const QKeySequence& keys) {
        addItem(menu, caption, name, keys, [name] {
            if (auto* window = qobject_cast<TWDocBasedWindow*>(Halyard2015::firstDocWindow(qApp, true)))
                window->handleMenuItem(name);
        });
    }

    QMenuBar* m_menuBar = nullptr;
};

bool anyWindowOpen() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !qobject_cast<QMenuBar*>(w))
            return true;
    }
    return false;
}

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
    QApplication qtApp(argc, argv);
    macos::drainAutoreleasePoolsWithEventLoop(&qtApp);
    // The bridge's drawing and picture services come from the native layer.
    tillerset::registerNativeServices();
    const QString ownBundle = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Crateloom.app"));
    if (QFileInfo(ownBundle).isDir() && qEnvironmentVariableIsEmpty("CRATELOOM_MAIN_BUNDLE"))
        macos::NSBundle::setMainBundlePath(ownBundle);

    const QStringList args = qtApp.arguments();
    initFileTypes();
    document::registerDefaultServices();
    App app;
    EventIntake intake(EventIntake::defaultServerName(app.bundleIdentifier()));
    if (intake.start(args.mid(1), QDir::currentPath()) == EventIntake::Role::Forwarded)
        return 0;

    // Every quit goes through the framework, so the windows are stored and
    // the documents asked; closing the last window is one.
    qtApp.setQuitOnLastWindowClosed(false);
    QObject::connect(&qtApp, &QGuiApplication::lastWindowClosed, &app, [&app] { app.terminate(); });

    const std::unique_ptr<DocumentFramework> framework = DocumentFramework::start(app, {&intake, true});
    QTimer::singleShot(0, &app, [&app] {
        // Restored windows wait for this turn of the event loop.
        TW_Sandbox_Kit::showWindowsNow();
        if (!anyWindowOpen())
            app.terminate();
    });
    return qtApp.exec();
}
