// The program's entry. A second start hands its files and URLs to the
// running program and ends; the first start launches the application
// object through the document framework. The application knows no document
// types yet (the settings document comes later): files it is handed are
// reported, URLs are logged, and with no window of its own it quits once
// start-up is over and no window is open.
#include "nativeui/tillerset.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>

#include "bridge/MenuItems.h"
#include "docframework/DialogService.h"
#include "docframework/DocumentFramework.h"
#include "docframework/EventIntake.h"
#include "docframework/FileTypes.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"
#include "framework/Dictionary.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/EventLoop.h"
#include "macos/Runtime.h"
#include "services/TWRecentItems.h"
#include "services/TW_Sandbox_Kit.h"
#include "wraprun/wrappingWindow.h"

namespace {

// The file types exist from start-up, before the application object.
void initFileTypes() {
    supportedImageFiles::_Initialize();
    IconFiles::_Initialize();
    XojoFormats::_Initialize();
    Otherformats::_Initialize();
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

// The options and arguments the program takes. Qt's own options (-platform
// and the like) are taken out by QApplication before the second reading.
void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Prepares finished Mac applications for distribution. A copy that is already running "
                       "is handed the files and links."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Applications, settings documents and crateloom:// links to open."),
                                 QStringLiteral("[files or links...]"));
}

void printTo(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// What the command line decides: an exit code when the program is to end
// at once (help, version, a wrong command line, only missing files), else
// the files and links to open.
struct CommandLine {
    std::optional<int> exitCode;
    QStringList targets;
};

// Read twice: before QApplication, so that help and version need no window
// system, and after it, once Qt's own options are out. An unknown option is
// an error only at the second reading, as it may yet be one of Qt's.
CommandLine readCommandLine(const QStringList& arguments, bool qtOptionsRemoved) {
    QCommandLineParser parser;
    describeCommandLine(parser);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("crateloom"))).fileName();
    if (!parser.parse(arguments)) {
        if (!qtOptionsRemoved)
            return {};
        printTo(stderr, QStringLiteral("%1: %2\nTry \"%1 --help\".\n").arg(program, parser.errorText()));
        return {2, {}};
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        printTo(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"), program));
        return {0, {}};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printTo(stdout, QStringLiteral("Crateloom %1\n").arg(QStringLiteral(CRATELOOM_VERSION)));
        return {0, {}};
    }
    if (!qtOptionsRemoved)
        return {};
    // A file that isn't there is reported as missing, not offered to open.
    CommandLine line;
    const QStringList given = parser.positionalArguments();
    for (const QString& argument : given) {
        if (argument.isEmpty())
            continue;
        if (EventIntake::isURLArgument(argument) || QFileInfo::exists(QDir::current().absoluteFilePath(argument)))
            line.targets << argument;
        else
            printTo(stderr, QStringLiteral("%1: \u201c%2\u201d does not exist.\n").arg(program, argument));
    }
    if (!given.isEmpty() && line.targets.isEmpty())
        line.exitCode = 1;
    return line;
}

bool anyWindowOpen() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !qobject_cast<QMenuBar*>(w))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Crateloom"));
    QApplication::setOrganizationDomain(QStringLiteral("crateloom.com"));
    QApplication::setApplicationVersion(QStringLiteral(CRATELOOM_VERSION));
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (const CommandLine early = readCommandLine(rawArguments, false); early.exitCode)
        return *early.exitCode;

    QApplication qtApp(argc, argv);
    const CommandLine commandLine = readCommandLine(qtApp.arguments(), true);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    macos::drainAutoreleasePoolsWithEventLoop(&qtApp);
    // The bridge's drawing and picture services come from the native layer.
    tillerset::registerNativeServices();
    // Settings documents open their runs in the run window.
    wrappingWindow::registerRunWindow();
    const QString ownBundle = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Crateloom.app"));
    if (QFileInfo(ownBundle).isDir() && qEnvironmentVariableIsEmpty("CRATELOOM_MAIN_BUNDLE"))
        macos::NSBundle::setMainBundlePath(ownBundle);

    initFileTypes();
    App app;
    EventIntake intake(EventIntake::defaultServerName(app.bundleIdentifier()));
    if (intake.start(commandLine.targets, QDir::currentPath()) == EventIntake::Role::Forwarded)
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
