// The program's command line: help and version, wrong options, and files
// that don't exist, answered on the terminal without any window, and without
// a display to open one on; and what a start of the program loads.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <signal.h>

#include "support/XdgFolders.h"

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome runProgram(const QStringList& arguments) {
    QTemporaryDir home;
    // No display and no platform chosen: what the command line answers must
    // not need the window system.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    testsupport::usePrivateXdgFolders(environment, home.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(CRATELOOM_PROGRAM), arguments);
    Outcome run;
    // What needs no window ends by itself; a start that shows its launcher
    // runs until it is asked to quit, as a session end asks.
    if (!program.waitForFinished(8000)) {
        ::kill(pid_t(program.processId()), SIGTERM);
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished();
            return run;
        }
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

} // namespace

TEST(CommandLine, OptionsAndMissingFilesAreAnsweredOnTheTerminal) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out; // contained in standard output
        const char* err; // contained in standard error
        const char* notErr = nullptr; // not in standard error
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: crateloom [options] [files or links...]", ""},
        {{QStringLiteral("-h")}, 0, "-v, --version", ""},
        {{QStringLiteral("--version")}, 0, "Crateloom ", ""},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-v")}, 0, "Crateloom ", ""},
        {{QStringLiteral("-style=Fusion"), QStringLiteral("-reverse"), QStringLiteral("--version")}, 0, "Crateloom ", ""},
        {{QStringLiteral("--bogus")}, 2, "", "crateloom: Unknown option 'bogus'."},
        {{QStringLiteral("-reverse"), QStringLiteral("--bogus")}, 2, "", "crateloom: Unknown option 'bogus'."},
        // Qt's options are not listed, so the help that would list them is not offered.
        {{QStringLiteral("--help-all")}, 2, "", "crateloom: Unknown option 'help-all'."},
        {{QStringLiteral("-x"), QStringLiteral("/missing.plist")}, 2, "", "Unknown option 'x'."},
        {{QStringLiteral("/missing.plist")}, 1, "", "crateloom: \u201c/missing.plist\u201d does not exist."},
        // The value of one of Qt's options is not a file.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("/missing.plist")}, 1, "",
         "crateloom: \u201c/missing.plist\u201d does not exist.\n", "offscreen"},
        // After "--" a name that looks like an option is a file.
        {{QStringLiteral("--"), QStringLiteral("-x")}, 1, "", "\u201c-x\u201d does not exist."},
    };
    for (const auto& c : cases) {
        const QString what = c.arguments.join(QLatin1Char(' '));
        const Outcome run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << what.toStdString() << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.out))) << what.toStdString() << "\n" << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err))) << what.toStdString() << "\n" << run.err.toStdString();
        if (c.notErr)
            EXPECT_FALSE(run.err.contains(QString::fromUtf8(c.notErr))) << what.toStdString() << "\n" << run.err.toStdString();
    }
}

// The web engine is for the mailing-list window alone, and the image
// library for the picture filters: a start that shows the launcher loads
// neither.
TEST(ProgramStart, TheWebEngineWaitsForTheSignUpWindow) {
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    testsupport::usePrivateXdgFolders(environment, home.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(CRATELOOM_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // Its single-instance socket is made once the application object is up.
    QElapsedTimer waited;
    waited.start();
    while (QDir(runtime).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System) && waited.elapsed() < 60000 &&
           program.state() == QProcess::Running)
        QThread::msleep(50);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets")); // the program is up
    EXPECT_FALSE(mapped.contains("libQt6WebEngine")) << "the web engine is loaded at the start";
    EXPECT_FALSE(mapped.contains("/libvips.so")) << "the image library is loaded at the start";
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
}
