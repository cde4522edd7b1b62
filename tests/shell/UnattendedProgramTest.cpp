// The built program, handed links as a build script hands them: a run whose
// window stays open with the issues it found holds back neither a second
// link nor a termination request.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include <signal.h>

#include "support/AppBundleBuilder.h"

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
        for (const char* folder : {"runtime", "data", "config", "cache", "state", "apps", "tmp"})
            ASSERT_TRUE(QDir().mkpath(temp.filePath(QString::fromLatin1(folder))));
        QFile::setPermissions(temp.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), temp.path());
        const std::pair<const char*, const char*> places[] = {{"XDG_RUNTIME_DIR", "runtime"}, {"XDG_DATA_HOME", "data"},
                                                              {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                                                              {"XDG_STATE_HOME", "state"},   {"TMPDIR", "tmp"}};
        for (const auto& [variable, folder] : places)
            environment.insert(QString::fromLatin1(variable), temp.filePath(QString::fromLatin1(folder)));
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
    // link that wraps it.
    QString linkToNewApplication(const QString& name, const QString& identifier) {
        const QString bundle = temp.filePath(QStringLiteral("apps/") + name);
        fixtures::writeApplication(bundle, QStringLiteral("Tool"), identifier);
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

    // A second start hands its link to the running program and ends.
    QProcess* second = start({linkToNewApplication(QStringLiteral("Second.app"), QStringLiteral("com.example.second"))});
    ASSERT_TRUE(second);
    EXPECT_TRUE(endsWithin(second, kUnattendedQuitLimitMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(saidWithin(resultsShownFor(QStringLiteral("Second.app")), kUnattendedRunLimitMs)) << errors.toStdString();

    ::kill(pid_t(first->processId()), SIGTERM);
    EXPECT_TRUE(endsWithin(first, kUnattendedQuitLimitMs));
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
