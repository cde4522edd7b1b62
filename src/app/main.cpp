// The program's entry. It reads its command line (help, version and errors
// need no window system); a second start hands its files and URLs to the
// running program and ends; the first start creates the application object
// and launches it through the document framework.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QScopeGuard>
#include <QTimer>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "app/Registrations.h"
#include "docframework/DocServices.h"
#include "docframework/DocumentFramework.h"
#include "docframework/EventIntake.h"
#include "document/crateloomDocument.h"
#include "framework/Exceptions.h"
#include "framework/GlobalPool.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/EventLoop.h"
#include "services/ShellProcess.h"
#include "services/TW_Sandbox_Kit.h"
#include "shell/App.h"
#include "shell/DeferredIconStyle.h"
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
        } catch (const fw::RuntimeException& e) {
            if (App* app = App::instance())
                app->UnhandledException({e.errorNumber(), e.message(), e.stack()});
        } catch (const std::exception& e) {
            if (App* app = App::instance())
                app->UnhandledException({0, QString::fromLocal8Bit(e.what()), {}});
        } catch (...) {
            if (App* app = App::instance())
                app->UnhandledException({0, QStringLiteral("An exception of an unknown kind."), {}});
        }
        return false;
    }
};

// Qt's own options, which QApplication takes out of the command line: known
// here too, so that the command line is read whole before any window system
// is asked for, and the value of one is not taken for a file.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowicon", "icon",
    "qwindowtitle", "title", "session", "display", "name", "visual", "style", "stylesheet", "qmljsdebugger", "dialogs",
    "fontengine"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "cmap"};

// The options and arguments the program takes. The help lists the program's
// own; Qt's are taken but not listed, and no "--help-all" offers them.
void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Prepares finished Mac applications for distribution. A copy that is already running "
                       "is handed the files and links. Qt's own options, such as -platform offscreen, are "
                       "accepted too."));
    // Qt's options are single words after one dash, as Qt reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options.")));
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Applications, settings documents and crateloom:// links to open."),
                                 QStringLiteral("[files or links...]"));
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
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

// Read once, before QApplication, so that help, version, a wrong command
// line and missing files need no window system.
CommandLine readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    describeCommandLine(parser);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("crateloom"))).fileName();
    if (!parser.parse(arguments)) {
        printTo(stderr, QStringLiteral("%1: %2\nTry \"%1 --help\".\n").arg(program, parser.errorText()));
        return {2, {}};
    }
    if (parser.isSet(QStringLiteral("help"))) {
        printTo(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"), program));
        return {0, {}};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printTo(stdout, QStringLiteral("Crateloom %1\n").arg(QStringLiteral(CRATELOOM_VERSION)));
        return {0, {}};
    }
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

// A start that handed its files and links to the running copy says what
// became of them, as the running copy told it: a build script's log shows
// whether its wrap started, waits for another run, or was refused (exit 1).
int tellWhatTheRunningCopyDid(const QString& program, const EventIntake::Answer& answer) {
    if (!answer.given) {
        printTo(stderr, QStringLiteral("%1: the running copy took this but has not said what became of it.\n")
                            .arg(program));
        return 0;
    }
    const bool refused = answer.result == AppleEventReply::Result::Refused;
    for (const QString& line : answer.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        printTo(refused ? stderr : stdout, QStringLiteral("%1: %2\n").arg(program, line));
    return refused ? 1 : 0;
}

// A copy is running but did not take what this start handed it: a second
// program beside it would never hear later starts and never end, so this
// one says what it did not open and ends.
int tellTheRunningCopyDidNotAnswer(const QString& program, const QStringList& targets) {
    printTo(stderr, QStringLiteral("%1: a running copy holds the way in for files and links but did not answer in time.\n")
                        .arg(program));
    for (const QString& target : targets)
        printTo(stderr, QStringLiteral("%1: not opened: %2\n").arg(program, target));
    return 1;
}

// How long after the start the temporary folder's leftovers are swept.
constexpr int kSweepDelayMs = 1000;

// The program from its application object to that object's end.
int launch(int& argc, char** argv, const QStringList& rawArguments, const CommandLine& commandLine) {
    // The program's own bundle sits beside it (found before the application
    // object, which would say the same).
    const QString ownBundle =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2) +
        QStringLiteral("/Crateloom.app");
    const bool ownBundleInUse = QFileInfo(ownBundle).isDir() && qEnvironmentVariableIsEmpty("CRATELOOM_MAIN_BUNDLE");
    // Qt warns when it has no runtime folder: it gets the one the
    // single-instance intake uses, so that both agree, and a copy started
    // from a shell without the variable still finds this one.
    if (const QString runtime = EventIntake::runtimeFolder();
        !runtime.isEmpty() && runtime != qEnvironmentVariable("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    Application qtApp(argc, argv);
    fw::nameGlobalPoolThreads();
    macos::drainAutoreleasePoolsWithEventLoop(&qtApp);
    // Nothing on the first window needs a standard icon before it is drawn.
    shell::deferStandardIcons();
    app::registerParts();
    if (ownBundleInUse)
        macos::NSBundle::setMainBundlePath(ownBundle);

    shell::initFileTypes();
    App app;
    app.useNotificationCentre();
    EventIntake intake(EventIntake::defaultServerName(app.bundleIdentifier()));
    switch (intake.start(commandLine.targets, QDir::currentPath())) {
    case EventIntake::Role::Forwarded:
        return tellWhatTheRunningCopyDid(QFileInfo(rawArguments.value(0)).fileName(), intake.forwardedAnswer());
    case EventIntake::Role::Unanswered:
        return tellTheRunningCopyDidNotAnswer(QFileInfo(rawArguments.value(0)).fileName(), commandLine.targets);
    case EventIntake::Role::Primary:
        break;
    }
    shell::registerApplication(app);
    // A hook left empty ends a Part's road silently (a banner never shown,
    // a window never made): the test build refuses to start with one, the
    // program itself logs it.
    if (const QStringList empty = app::unfilledHooks(); !empty.isEmpty()) {
        const QString text = QStringLiteral("Nothing registered for: ") + empty.join(QStringLiteral("; "));
#ifdef CRATELOOM_EVERY_HOOK_FILLED
        printTo(stderr, QStringLiteral("%1: %2\n").arg(QFileInfo(rawArguments.value(0)).fileName(), text));
        return 70;
#else
        fw::systemLog(text);
#endif
    }
    // What a killed earlier run left in the temporary folder goes soon after
    // the start, not at the next signing test or tool run, which may never
    // come (a folder in use is locked by its holder and stays). On a thread
    // of its own and once the first window is up: listing a crowded
    // temporary folder (thousands of items) takes processor time that the
    // first window needs on a machine with few processors.
    std::thread sweep;
    const auto joinSweep = qScopeGuard([&sweep] {
        if (sweep.joinable())
            sweep.join();
    });
    QTimer::singleShot(kSweepDelayMs, &app, [&sweep] {
        try {
            sweep = std::thread([] {
                crateloomDocument::removeAbandonedSigningTests();
                ShellProcess::removeAbandonedReports();
            });
        } catch (const std::system_error&) {
            // No thread to spare now: the next start sweeps.
        }
    });

    // Every quit goes through the framework, so the windows are stored and
    // the documents asked; the framework watches for the last window (with
    // automatic quitting on, closing it is a quit; otherwise the launcher
    // shows).
    qtApp.setQuitOnLastWindowClosed(false);
    QObject::connect(&qtApp, &QGuiApplication::applicationStateChanged, &app, [&app](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            app.Activate();
    });

    // A termination request (the session ending, `kill`) is a quit like the
    // menu's: the documents are asked and the windows stored.
    static int terminationPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> terminationNotifier;
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            (void)!::write(terminationPipe[1], &byte, 1);
        };
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        terminationNotifier = std::make_unique<QSocketNotifier>(terminationPipe[0], QSocketNotifier::Read);
        QObject::connect(terminationNotifier.get(), &QSocketNotifier::activated, &app, [&app] {
            char bytes[16];
            while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
            }
            app.terminate();
        });
    }

    // Qt's quit does nothing until the program's own loop turns, and a box
    // shown at the start (a file that failed to open) turns one before it:
    // a quit then ends the loops that are up, and the start ends rather
    // than enter its loop.
    bool loopRunning = false;
    bool endedAtTheStart = false;
    docframework::DocServices::shared().endApplication = [&loopRunning, &endedAtTheStart] {
        if (loopRunning) {
            QCoreApplication::quit();
            return;
        }
        endedAtTheStart = true;
        QCoreApplication::exit(0);
    };
    const auto forgetEnd = qScopeGuard([] { docframework::DocServices::shared().endApplication = nullptr; });

    const std::unique_ptr<DocumentFramework> framework = DocumentFramework::start(app, {&intake, true});
    const QString program = QFileInfo(rawArguments.value(0)).fileName();
    for (const QString& refusal : framework->startRefusals())
        printTo(stderr, QStringLiteral("%1: %2\n").arg(program, refusal));
    if (framework->startRefusedWhole())
        return docframework::exitCode();
    if (endedAtTheStart)
        return docframework::exitCode();
    // Restored windows wait for this turn of the event loop.
    QTimer::singleShot(0, &app, [] { TW_Sandbox_Kit::showWindowsNow(); });
    loopRunning = true;
    const int exitCode = qtApp.exec();
    return exitCode != 0 ? exitCode : docframework::exitCode();
}

} // namespace

int main(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Crateloom"));
    QApplication::setOrganizationDomain(QStringLiteral("crateloom.com"));
    QApplication::setApplicationVersion(QStringLiteral(CRATELOOM_VERSION));
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = readCommandLine(rawArguments);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    const int exitCode = launch(argc, argv, rawArguments, commandLine);
    // The static objects go once main returns, while a thread of the global
    // pool (the workspace's moves to the Trash ran there) may still be
    // running its own end: its thread-local objects, what it autoreleased.
    fw::waitForGlobalPoolThreadsToEnd();
    return exitCode;
}
