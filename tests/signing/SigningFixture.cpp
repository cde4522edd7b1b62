/*
 * Runs staged programs for the signing tests and prepares the files and identities they work on.
 * runTool takes a path of the platform and puts CRATELOOM_STAGED_ROOT before it, while runProgram
 * takes a real path and an environment and keeps the output as bytes. loadsQt joins runProgram
 * with the environment of withLoaderReport and searches the loader's report. SetUp makes the
 * identities first and then the environment that points at the same two folders.
 */
#include "SigningFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace signingtests {

ToolResult runTool(const QString& macPath, const QStringList& arguments) {
    QProcess process;
    process.setProgram(qEnvironmentVariable("CRATELOOM_STAGED_ROOT") + macPath);
    process.setArguments(arguments);
    process.start();
    ToolResult result;
    // A tool that doesn't start or end in time keeps the exit code -1 and gives its reason in err;
    // QProcess's destructor kills one that still runs.
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        result.err = QStringLiteral("did not run: ") + process.errorString();
        return result;
    }
    // exitCode() has no meaning after a crash, so -1 stands for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString staged(const QString& macPath) { return qEnvironmentVariable("CRATELOOM_STAGED_ROOT") + macPath; }

QString copyOfCodesignFront(const QString& folder) {
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString front = folder + QStringLiteral("/codesign");
    // QFile::copy doesn't overwrite, so the folder must not hold a codesign yet.
    EXPECT_TRUE(QFile::copy(staged(QStringLiteral("/usr/bin/codesign")), front));
    QFile::setPermissions(front, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return front;
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun result;
    result.finished = process.waitForStarted(10000) && process.waitForFinished(60000);
    if (!result.finished) {
        process.kill();
        // Waits for the killed program to end before the QProcess goes away; the result keeps exit
        // code -1 and empty outputs.
        process.waitForFinished(10000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcessEnvironment withLoaderReport() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    // With this variable set, the loader would write its report to a file and standard error would
    // lack it.
    environment.remove(QStringLiteral("LD_DEBUG_OUTPUT"));
    return environment;
}

bool loadsQt(const QString& program, const QStringList& arguments) {
    const ProgramRun r = runProgram(program, arguments, withLoaderReport());
    // Without this check, a missing report would pass for a run that loaded no Qt.
    EXPECT_TRUE(r.finished && r.err.contains("calling init:")) << r.err.toStdString();
    return r.err.contains("libQt6Core");
}

// The closures capture path and bytes by value, since they run after this function has returned.
// real must be longer than 64 KiB for the cut to shorten it.
std::vector<ModuleDamage> moduleDamages(const QString& module, const QByteArray& real) {
    return {
        {"none", [] {}, "No such file or directory"},
        {"not a shared object", [=] { writeAll(module, QByteArray(8192, '\x7f')); }, "not a shared object"},
        {"cut short", [=] { writeAll(module, real.left(64 * 1024)); }, "shorter than its segments"},
        {"headers cut off", [=] { writeAll(module, real.left(80)); }, "program headers"},
        {"a folder", [=] { QDir().mkpath(module); }, "not a regular file"},
        {"a pipe", [=] { ASSERT_EQ(::mkfifo(QFile::encodeName(module).constData(), 0600), 0); }, "not a regular file"},
    };
}

// An unreadable file gives the same empty result as an empty one, so a caller that depends on the
// contents must check them.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void flipByte(const QString& path, qint64 offset) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    char c = 0;
    ASSERT_TRUE(file.getChar(&c));
    // getChar moved the position past the byte, so it is set back before the write.
    file.seek(offset);
    file.putChar(char(c ^ 0x01));
}

// dir is declared before the two pointers, so the folder outlives what was built in it.
void SigningTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    identities = std::make_unique<fixtures::TestIdentities>(path("Identities"), path("Trust"));
    identities->addStandardSet();
    environment = std::make_unique<fixtures::IdentityEnvironment>(path("Identities"), path("Trust"));
    developerId = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
}

} // namespace signingtests
