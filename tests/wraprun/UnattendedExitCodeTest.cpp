// The built program started by a build script with a wrap link: the code
// it ends with says whether the unattended run wrapped.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <signal.h>

#include "support/AppBundleBuilder.h"
#include "support/IconFixtures.h"
#include "support/XdgFolders.h"

#ifndef CRATELOOM_PROGRAM
#error "the program's path comes from the build (CRATELOOM_PROGRAM)"
#endif

namespace {

// Generous: it catches a program that never ends, not a slow one.
constexpr int kRunLimitMs = 180000;

// Goes into both the saved settings and the link, so that the two agree.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

// Gives the program a home, settings and temporary folder below one temporary directory, so that a
// run neither reads nor changes those of the user. Each call of run() starts a new process; what
// the runs of a test share is the files.
class UnattendedExitCode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // Made before any run, because TMPDIR points at "tmp" and the applications are written
        // below "apps".
        for (const char* folder : {"apps", "tmp"})
            ASSERT_TRUE(QDir().mkpath(temp.filePath(QString::fromLatin1(folder))));
        // Starts from the inherited environment, so that the later entries replace only what has
        // to differ.
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), temp.path());
        testsupport::usePrivateXdgFolders(environment, temp.path());
        environment.insert(QStringLiteral("TMPDIR"), temp.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("CRATELOOM_PLATFORM_ROOT"), qEnvironmentVariable("CRATELOOM_STAGED_ROOT"));
        // run() follows the program by its standard error, so the log lines it waits for have to
        // appear there.
        environment.insert(QStringLiteral("CRATELOOM_LOG_ECHO"), QStringLiteral("1"));
    }

    // An application without issues (a creator code and an icon), with saved
    // settings that carry the link's token; the link that wraps it.
    QString linkToNewApplication(const QString& name, const QString& identifier) {
        const QString bundle = temp.filePath(QStringLiteral("apps/") + name);
        testsupport::writeFile(bundle + QStringLiteral("/Contents/Resources/App.icns"),
                               testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}}));
        fixtures::writeApplication(bundle, QStringLiteral("Tool"), identifier, fixtures::plainExecutable(), QStringLiteral("APPL"),
                                   {{QStringLiteral("CFBundleSignature"), QStringLiteral("TOOL")},
                                    {QStringLiteral("CFBundleIconFile"), QStringLiteral("App.icns")}});
        // The settings folder is named after the identifier, so applications with different
        // identifiers keep separate settings.
        const QString folder = temp.filePath(QStringLiteral("data/com.crateloom.Crateloom/") + identifier);
        QDir().mkpath(folder);
        QFile settings(folder + QStringLiteral("/mainDataFile.plist"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                      "<key>wrapToken</key><string>%1</string></dict></plist>\n")
                           .arg(kToken)
                           .toUtf8());
        // Slashes stay readable, while a character such as "&" is encoded and can't end the wrap
        // value early. Both values go into one arg() call: with two calls, a "%20" in the encoded
        // path could be taken for a place marker by the second.
        return QStringLiteral("crateloom://wrap=%1&token=%2")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(bundle, "/")), kToken);
    }

    // The exit code means something only when ended is true, so check that first.
    struct Ended {
        bool ended = false;
        int exitCode = -1;
        QString errors;
    };
    // A cold start with the link; once the program has said `line`, a
    // termination request (the program stays for more links), then its end.
    Ended run(const QString& link, const QString& line) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(temp.path());
        QString errors;
        // The wait below runs the event loop, which delivers this signal and lets the text grow
        // while the line is looked for.
        QObject::connect(&program, &QProcess::readyReadStandardError, &program,
                         [&] { errors += QString::fromUtf8(program.readAllStandardError()); });
        program.start(QStringLiteral(CRATELOOM_PROGRAM), {link});
        Ended out;
        // The request is sent only after the line was seen; sent earlier, it could stop the
        // program before the outcome under test was reached.
        if (program.waitForStarted(30000) && QTest::qWaitFor([&] { return errors.contains(line); }, kRunLimitMs)) {
            ::kill(pid_t(program.processId()), SIGTERM);
            out.ended = program.waitForFinished(kRunLimitMs);
        }
        // Reached when the start failed, the line never came or the request wasn't obeyed. No
        // process may outlive the test's folder.
        if (!out.ended) {
            program.kill();
            program.waitForFinished();
        }
        // A program that dies from the signal counts as a crash exit and gives -1. A code of 0 or
        // 1 therefore means that it handled the request and ended by itself.
        out.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        // Adds what arrived after the last delivered signal, so that failure messages show the
        // complete output.
        out.errors = errors + QString::fromUtf8(program.readAllStandardError());
        return out;
    }

    QTemporaryDir temp;
    QProcessEnvironment environment;
};

TEST_F(UnattendedExitCode, ARunThatWasNotStartedEndsNonZeroOneThatWrappedEndsWithZero) {
    // The destination's name is taken by a file: the run can't start.
    const QString blocked = linkToNewApplication(QStringLiteral("Blocked.app"), QStringLiteral("com.example.blocked"));
    ASSERT_TRUE(testsupport::writeFile(temp.filePath(QStringLiteral("apps/Wrapped Application")), "in the way"));
    // This line comes from the refusal itself, so the request to end can't be what kept the run
    // from starting.
    const Ended notStarted = run(blocked, QStringLiteral("The run was not started: Unable to write to the folder."));
    ASSERT_TRUE(notStarted.ended) << notStarted.errors.toStdString();
    EXPECT_EQ(notStarted.exitCode, 1) << notStarted.errors.toStdString();

    // Frees the name again; otherwise the second run would be blocked as well.
    QFile::remove(temp.filePath(QStringLiteral("apps/Wrapped Application")));
    const Ended wrapped = run(linkToNewApplication(QStringLiteral("Fine.app"), QStringLiteral("com.example.fine")),
                              QStringLiteral("wrappingWindow.notificationReceived close document window"));
    ASSERT_TRUE(wrapped.ended) << wrapped.errors.toStdString();
    // The copy in the destination shows that the zero below belongs to a run that really wrapped.
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral("apps/Wrapped Application/Fine.app"))).isDir()) << wrapped.errors.toStdString();
    EXPECT_EQ(wrapped.exitCode, 0) << wrapped.errors.toStdString();
}

} // namespace
