// The built program, handed links as a build script hands them: a run whose
// window stays open with the issues it found holds back neither a second
// link nor a termination request.
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

#include <signal.h>
#include <sys/stat.h>

#include "support/AppBundleBuilder.h"
#include "support/IconFixtures.h"
#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

#ifndef CRATELOOM_PROGRAM
#error "the program's path comes from the build (CRATELOOM_PROGRAM)"
#endif

namespace {

// Generous: these limits catch a program that waits for ever, not a slow one.
constexpr int kUnattendedRunLimitMs = 180000;
constexpr int kUnattendedQuitLimitMs = 60000;

const QString kUnattendedToken = QStringLiteral("0123456789abcdef0123456789abcdef");

class UnattendedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        for (const char* folder : {"apps", "tmp"})
            ASSERT_TRUE(QDir().mkpath(temp.filePath(QString::fromLatin1(folder))));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), temp.path());
        testsupport::usePrivateXdgFolders(environment, temp.path());
        environment.insert(QStringLiteral("TMPDIR"), temp.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("CRATELOOM_PLATFORM_ROOT"), qEnvironmentVariable("CRATELOOM_STAGED_ROOT"));
        // The lines the test waits for are the program's log, which goes to
        // its file unless it is asked to echo it.
        environment.insert(QStringLiteral("CRATELOOM_LOG_ECHO"), QStringLiteral("1"));
    }
    void TearDown() override {
        for (const auto& program : programs) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished();
            }
        }
    }

    // An application with saved settings that carry the link's token; the
    // link that wraps it. One without issues has a creator code and an icon:
    // its unattended run closes its windows when it ends.
    enum class Issues { Some, None };
    QString linkToNewApplication(const QString& name, const QString& identifier, Issues issues = Issues::Some) {
        const QString bundle = temp.filePath(QStringLiteral("apps/") + name);
        std::vector<std::pair<QString, QString>> keys;
        if (issues == Issues::None) {
            keys = {{QStringLiteral("CFBundleSignature"), QStringLiteral("TOOL")},
                    {QStringLiteral("CFBundleIconFile"), QStringLiteral("App.icns")}};
            testsupport::writeFile(bundle + QStringLiteral("/Contents/Resources/App.icns"),
                                   testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}}));
        }
        fixtures::writeApplication(bundle, QStringLiteral("Tool"), identifier, fixtures::plainExecutable(),
                                   QStringLiteral("APPL"), keys);
        const QString folder = temp.filePath(QStringLiteral("data/com.crateloom.Crateloom/") + identifier);
        QDir().mkpath(folder);
        QFile settings(folder + QStringLiteral("/mainDataFile.plist"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                      "<key>wrapToken</key><string>%1</string></dict></plist>\n")
                           .arg(kUnattendedToken)
                           .toUtf8());
        return QStringLiteral("crateloom://wrap=%1&token=%2")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(bundle, "/")), kUnattendedToken);
    }

    QProcess* start(const QStringList& arguments) {
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(environment);
        program->setWorkingDirectory(temp.path());
        QProcess* p = program.get();
        QObject::connect(p, &QProcess::readyReadStandardError, p, [this, p] { errors += p->readAllStandardError(); });
        p->start(QStringLiteral(CRATELOOM_PROGRAM), arguments);
        programs.push_back(std::move(program));
        return p->waitForStarted(30000) ? p : nullptr;
    }
    // A platform root whose copying tool waits for the returned file before
    // it copies: a run stays at work until the test lets it go on. Each
    // copy it starts adds a line to copiesStarted().
    QString holdCopiesUntilAFileIsThere() {
        const QString staged = qEnvironmentVariable("CRATELOOM_STAGED_ROOT");
        const QDir root(temp.filePath(QStringLiteral("root")));
        EXPECT_TRUE(root.mkpath(QStringLiteral("usr/bin")));
        for (const QString& entry : QDir(staged).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (entry != QLatin1String("usr"))
                QFile::link(QDir(staged).filePath(entry), root.filePath(entry));
        QFile::link(staged + QStringLiteral("/usr/sbin"), root.filePath(QStringLiteral("usr/sbin")));
        for (const QString& tool : QDir(staged + QStringLiteral("/usr/bin")).entryList(QDir::Files))
            if (tool != QLatin1String("ditto"))
                QFile::link(staged + QStringLiteral("/usr/bin/") + tool, root.filePath(QStringLiteral("usr/bin/") + tool));
        const QString go = temp.filePath(QStringLiteral("go"));
        QFile ditto(root.filePath(QStringLiteral("usr/bin/ditto")));
        EXPECT_TRUE(ditto.open(QIODevice::WriteOnly));
        ditto.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.05; done\n"
                                   "exec '%3/usr/bin/ditto' \"$@\"\n")
                        .arg(copiesFile(), go, staged)
                        .toUtf8());
        ditto.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("CRATELOOM_PLATFORM_ROOT"), root.path());
        return go;
    }
    QString copiesFile() const { return temp.filePath(QStringLiteral("copies")); }
    int copiesStarted() const {
        QFile file(copiesFile());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    // A start that hands its arguments to the running program: what it
    // printed and how it ended.
    struct Sent {
        bool ended = false;
        int exitCode = -1;
        QString output;
        QString errors;
    };
    Sent send(const QStringList& arguments) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(temp.path());
        program.start(QStringLiteral(CRATELOOM_PROGRAM), arguments);
        Sent sent;
        sent.ended = program.waitForFinished(kUnattendedQuitLimitMs);
        if (!sent.ended) {
            program.kill();
            program.waitForFinished();
        }
        sent.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        sent.output = QString::fromUtf8(program.readAllStandardOutput());
        sent.errors = QString::fromUtf8(program.readAllStandardError());
        return sent;
    }

    bool saidWithin(const QString& line, int milliseconds) {
        return QTest::qWaitFor([&] { return QString::fromUtf8(errors).contains(line); }, milliseconds);
    }
    static bool endsWithin(QProcess* program, int milliseconds) {
        return QTest::qWaitFor([program] { return program->state() == QProcess::NotRunning; }, milliseconds);
    }
    // The line the program logs when an unattended run keeps its window.
    static QString resultsShownFor(const QString& name) {
        return QStringLiteral("wrappingWindow: %1: Wrapping completed in").arg(name);
    }

    QTemporaryDir temp;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> programs;
    QByteArray errors; // what the programs logged
};

TEST_F(UnattendedProgramTest, ATerminationRequestEndsTheProgramWhileARunShowsItsResults) {
    QProcess* program = start({linkToNewApplication(QStringLiteral("Kept.app"), QStringLiteral("com.example.kept"))});
    ASSERT_TRUE(program);
    ASSERT_TRUE(saidWithin(resultsShownFor(QStringLiteral("Kept.app")), kUnattendedRunLimitMs)) << errors.toStdString();

    ::kill(pid_t(program->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(program, kUnattendedQuitLimitMs)) << errors.toStdString();
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
}

TEST_F(UnattendedProgramTest, ASecondLinkStartsItsRunWhileTheFirstShowsItsResults) {
    QProcess* first = start({linkToNewApplication(QStringLiteral("First.app"), QStringLiteral("com.example.first"))});
    ASSERT_TRUE(first);
    ASSERT_TRUE(saidWithin(resultsShownFor(QStringLiteral("First.app")), kUnattendedRunLimitMs)) << errors.toStdString();

    // A second start hands its link to the running program, says what became
    // of it and ends.
    const Sent second = send({linkToNewApplication(QStringLiteral("Second.app"), QStringLiteral("com.example.second"))});
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.exitCode, 0) << second.errors.toStdString();
    EXPECT_EQ(second.output, QStringLiteral("crateloom: Wrapping \"Second.app\" started.\n"));
    EXPECT_TRUE(saidWithin(resultsShownFor(QStringLiteral("Second.app")), kUnattendedRunLimitMs)) << errors.toStdString();

    ::kill(pid_t(first->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(first, kUnattendedQuitLimitMs));
}

// A build script sends the same link twice: the second start is told that
// its wrap waits for the first, and the wrap runs once the first has ended,
// though the first, unattended and without issues, closes its windows as it
// ends. A link the program can't follow is refused, and its sender hears why.
TEST_F(UnattendedProgramTest, ALinkForAnApplicationBeingWrappedIsToldItWaitsAndRunsWhenTheFirstEnds) {
    const QString go = holdCopiesUntilAFileIsThere();
    const QString link = linkToNewApplication(QStringLiteral("Twice.app"), QStringLiteral("com.example.twice"), Issues::None);
    QProcess* first = start({link});
    ASSERT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesStarted() == 1; }, kUnattendedRunLimitMs)) << errors.toStdString();

    const Sent second = send({link});
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.exitCode, 0) << second.errors.toStdString();
    EXPECT_EQ(second.output, QStringLiteral("crateloom: A run of \"Twice.app\" was asked for while one is working: it "
                                            "starts when that one ends.\n"));
    const Sent nothing = send({QStringLiteral("crateloom://open=%1").arg(temp.filePath(QStringLiteral("apps/Twice.app")))});
    EXPECT_TRUE(nothing.ended);
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_TRUE(nothing.errors.contains(QStringLiteral("crateloom: The link names no application to wrap (it has no \"wrap=\").\n")))
        << nothing.errors.toStdString();
    EXPECT_TRUE(nothing.output.isEmpty());

    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_TRUE(saidWithin(QStringLiteral("wrappingWindow.notificationReceived close document window"), kUnattendedRunLimitMs))
        << errors.toStdString();
    EXPECT_EQ(copiesStarted(), 2) << errors.toStdString();
    EXPECT_EQ(errors.count("wrappingWindow.notificationReceived hide Window"), 2) << errors.toStdString();
    EXPECT_FALSE(errors.contains("was not started")) << errors.toStdString();

    // Both runs over, a termination request ends the program.
    ::kill(pid_t(first->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(first, kUnattendedQuitLimitMs)) << errors.toStdString();
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

// Links the program can't take, each sent at a cold start and to a running
// copy: the sender hears the reason and exits 1, the log has it, no window
// or box opens (the cold start ends; the running copy takes the next link
// at once).
TEST_F(UnattendedProgramTest, ALinkItCantTakeIsRefusedWithItsReasonAndNoBoxAtAColdStartAndInARunningCopy) {
    const auto withInfoPlist = [&](const QString& name, const std::function<void(const QString&)>& make) {
        const QString link = linkToNewApplication(name, QStringLiteral("com.example.hostile"));
        const QString plist = temp.filePath(QStringLiteral("apps/") + name + QStringLiteral("/Contents/Info.plist"));
        QFile::remove(plist);
        make(plist);
        return link;
    };
    const QString noTool = linkToNewApplication(QStringLiteral("NoTool.app"), QStringLiteral("com.example.notool"));
    QFile::remove(temp.filePath(QStringLiteral("apps/NoTool.app/Contents/MacOS/Tool")));
    const QString unsaved = linkToNewApplication(QStringLiteral("Unsaved.app"), QStringLiteral("com.example.unsaved"));
    QFile::remove(temp.filePath(QStringLiteral("data/com.crateloom.Crateloom/com.example.unsaved/mainDataFile.plist")));
    const std::pair<QString, QString> cases[] = {
        {unsaved, QStringLiteral("There are no saved settings for ")},
        {withInfoPlist(QStringLiteral("Passwd.app"), [](const QString& p) { QFile::link(QStringLiteral("/etc/passwd"), p); }),
         QStringLiteral("Failed to open the plist file. \u201cInfo.plist\u201d is a symbolic link.")},
        {withInfoPlist(QStringLiteral("Zero.app"), [](const QString& p) { QFile::link(QStringLiteral("/dev/zero"), p); }),
         QStringLiteral("Failed to open the plist file. \u201cInfo.plist\u201d is a symbolic link.")},
        {withInfoPlist(QStringLiteral("Fifo.app"), [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }),
         QStringLiteral("Failed to open the plist file. \u201cInfo.plist\u201d is not a regular file.")},
        {withInfoPlist(QStringLiteral("Huge.app"),
                       [](const QString& p) {
                           QFile f(p);
                           f.open(QIODevice::WriteOnly);
                           f.resize(100 * 1024 * 1024);
                       }),
         QStringLiteral("Failed to open the plist file. \u201cInfo.plist\u201d is larger than")},
        {noTool, QStringLiteral("failed to open the file \"NoTool.app\" correctly.")},
    };
    const QString refused = QStringLiteral("crateloom: Unable to open the passed document: ");
    for (const auto& [link, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        const Sent cold = send({link});
        EXPECT_TRUE(cold.ended);
        EXPECT_EQ(cold.exitCode, 1);
        EXPECT_TRUE(cold.errors.contains(refused) && cold.errors.contains(reason)) << cold.errors.toStdString();
        EXPECT_TRUE(cold.errors.contains(QStringLiteral("App.HandleURL refused a link: ")));
        EXPECT_TRUE(cold.output.isEmpty()) << cold.output.toStdString();
    }

    QProcess* running = start({});
    ASSERT_TRUE(running);
    const QString socket = temp.filePath(QStringLiteral("runtime/com.crateloom.Crateloom.intake"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, kUnattendedRunLimitMs));
    for (const auto& [link, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        errors.clear();
        const Sent sent = send({link});
        EXPECT_TRUE(sent.ended);
        EXPECT_EQ(sent.exitCode, 1);
        EXPECT_TRUE(sent.errors.startsWith(refused) && sent.errors.contains(reason)) << sent.errors.toStdString();
        EXPECT_FALSE(sent.errors.contains(QStringLiteral("shows a dialog"))) << sent.errors.toStdString();
        EXPECT_TRUE(saidWithin(QStringLiteral("App.HandleURL refused a link: Unable to open the passed document: "), 10000));
    }
    EXPECT_EQ(running->state(), QProcess::Running);
    ::kill(pid_t(running->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(running, kUnattendedQuitLimitMs)) << errors.toStdString();
    EXPECT_EQ(running->exitCode(), 0) << errors.toStdString();
}

// Started with a link it takes and one it can't: the run goes on, the
// refusal is said at once, and the program's end tells the script that not
// all it asked for was done.
TEST_F(UnattendedProgramTest, AStartWithARefusedLinkBesideATakenOneEndsWithExitCodeOne) {
    const QString unsaved = linkToNewApplication(QStringLiteral("Unsaved.app"), QStringLiteral("com.example.unsaved"));
    QFile::remove(temp.filePath(QStringLiteral("data/com.crateloom.Crateloom/com.example.unsaved/mainDataFile.plist")));
    QProcess* program = start({unsaved, linkToNewApplication(QStringLiteral("Kept.app"), QStringLiteral("com.example.kept"))});
    ASSERT_TRUE(program);
    ASSERT_TRUE(saidWithin(resultsShownFor(QStringLiteral("Kept.app")), kUnattendedRunLimitMs)) << errors.toStdString();
    EXPECT_TRUE(errors.contains("crateloom: Unable to open the passed document: There are no saved settings for "));
    ::kill(pid_t(program->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(program, kUnattendedQuitLimitMs)) << errors.toStdString();
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 1);
}

// A file handed to the running copy fails to open there and a box says
// so: the start that handed it over hears it at once, a file handed over
// while the box is up hears that it waits for the box, and a termination
// request still ends the program.
TEST_F(UnattendedProgramTest, AFileThatFailsToOpenAnswersItsSenderAtOnceAndTheBoxKeepsNoTerminationOut) {
    linkToNewApplication(QStringLiteral("Broken.app"), QStringLiteral("com.example.broken"));
    QFile::remove(temp.filePath(QStringLiteral("apps/Broken.app/Contents/MacOS/Tool")));
    linkToNewApplication(QStringLiteral("Later.app"), QStringLiteral("com.example.later"));
    QProcess* running = start({});
    ASSERT_TRUE(running);
    const QString socket = temp.filePath(QStringLiteral("runtime/com.crateloom.Crateloom.intake"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, kUnattendedRunLimitMs));

    const Sent broken = send({temp.filePath(QStringLiteral("apps/Broken.app"))});
    EXPECT_TRUE(broken.ended);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.errors.contains(QStringLiteral("failed to open the file \"Broken.app\" correctly."))) << broken.errors.toStdString();
    const Sent later = send({temp.filePath(QStringLiteral("apps/Later.app"))});
    EXPECT_TRUE(later.ended);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(later.output, QStringLiteral("crateloom: Crateloom shows a dialog: it takes this when the dialog is closed.\n"));

    ::kill(pid_t(running->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(running, kUnattendedQuitLimitMs)) << errors.toStdString();
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);

    // Started with the file, the program shows the box before its own loop
    // turns: a termination request ends it there too.
    errors.clear();
    QProcess* cold = start({temp.filePath(QStringLiteral("apps/Broken.app"))});
    ASSERT_TRUE(cold);
    ASSERT_TRUE(saidWithin(QStringLiteral("TWDocument.initWithFile failed to open the file"), kUnattendedRunLimitMs));
    QTest::qWait(200); // the box is up
    ::kill(pid_t(cold->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(cold, kUnattendedQuitLimitMs)) << errors.toStdString();
    EXPECT_EQ(cold->exitStatus(), QProcess::NormalExit);
}

// Root on a bare window manager has no runtime folder: the program says
// nothing about it, and a second start from such a shell still hands its
// link to the running copy.
TEST_F(UnattendedProgramTest, WithoutARuntimeFolderTheProgramIsQuietAndASecondStartFindsTheFirst) {
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess* first = start({linkToNewApplication(QStringLiteral("First.app"), QStringLiteral("com.example.first"))});
    ASSERT_TRUE(first);
    ASSERT_TRUE(saidWithin(resultsShownFor(QStringLiteral("First.app")), kUnattendedRunLimitMs)) << errors.toStdString();

    QProcess* second = start({linkToNewApplication(QStringLiteral("Second.app"), QStringLiteral("com.example.second"))});
    ASSERT_TRUE(second);
    EXPECT_TRUE(endsWithin(second, kUnattendedQuitLimitMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(saidWithin(resultsShownFor(QStringLiteral("Second.app")), kUnattendedRunLimitMs)) << errors.toStdString();
    EXPECT_FALSE(errors.contains("XDG_RUNTIME_DIR")) << errors.toStdString();

    ::kill(pid_t(first->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(first, kUnattendedQuitLimitMs));
}

} // namespace
