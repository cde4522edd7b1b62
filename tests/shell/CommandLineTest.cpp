// The program's command line: help and version, wrong options, and files
// that don't exist, answered on the terminal without any window.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome runProgram(const QStringList& arguments) {
    QTemporaryDir home;
    for (const char* folder : {"runtime", "data", "config"})
        QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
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
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: crateloom [options] [files or links...]", ""},
        {{QStringLiteral("-h")}, 0, "-v, --version", ""},
        {{QStringLiteral("--version")}, 0, "Crateloom ", ""},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-v")}, 0, "Crateloom ", ""},
        {{QStringLiteral("--bogus")}, 2, "", "crateloom: Unknown option 'bogus'."},
        {{QStringLiteral("-x"), QStringLiteral("/missing.plist")}, 2, "", "Unknown option 'x'."},
        {{QStringLiteral("/missing.plist")}, 1, "", "crateloom: \u201c/missing.plist\u201d does not exist."},
        // After "--" a name that looks like an option is a file.
        {{QStringLiteral("--"), QStringLiteral("-x")}, 1, "", "\u201c-x\u201d does not exist."},
    };
    for (const auto& c : cases) {
        const QString what = c.arguments.join(QLatin1Char(' '));
        const Outcome run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << what.toStdString() << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.out))) << what.toStdString() << "\n" << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err))) << what.toStdString() << "\n" << run.err.toStdString();
    }
}
