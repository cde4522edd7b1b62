// A program killed while its tool runs takes the tool with it, however the
// tool was started.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/wait.h>

#ifndef CRATELOOM_TOOL_STARTER
#error "the starter's path comes from the build (CRATELOOM_TOOL_STARTER)"
#endif

namespace {

// True while pid names a process that has not ended (a zombie that nobody
// reaps has ended).
bool toolLifetimeIsAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

// The pid that the tool wrote into pidFile, once it has; 0 when it never did.
qint64 toolLifetimePid(const QString& pidFile) {
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(20)) {
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll().trimmed().toLongLong();
    }
    return 0;
}

} // namespace

TEST(ToolLifetime, AKilledProgramTakesItsRunningToolWithIt) {
    for (const char* mode : {"sync", "async", "task"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString pidFile = dir.filePath(QStringLiteral("tool.pid"));
        QProcess starter;
        starter.setProcessChannelMode(QProcess::ForwardedChannels);
        // The tool says who it is, then works on long after the test.
        starter.start(QStringLiteral(CRATELOOM_TOOL_STARTER),
                      {QString::fromLatin1(mode), QStringLiteral("echo $$ > '%1.part' && mv '%1.part' '%1' && exec sleep 120").arg(pidFile)});
        ASSERT_TRUE(starter.waitForStarted(30000));
        const qint64 toolPid = toolLifetimePid(pidFile);
        ASSERT_GT(toolPid, 0) << "the tool never started";
        ASSERT_TRUE(toolLifetimeIsAlive(toolPid));

        ::kill(pid_t(starter.processId()), SIGKILL);
        ASSERT_TRUE(starter.waitForFinished(30000));
        bool alive = true;
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && alive; QThread::msleep(20))
            alive = toolLifetimeIsAlive(toolPid);
        EXPECT_FALSE(alive) << "the tool outlived its program";
        if (alive)
            ::kill(pid_t(toolPid), SIGKILL);
    }
}

// A step that follows its tool's progress hands the tool a report file in
// the temporary folder. Killed while the tool runs, the program leaves it;
// the next run that reports removes it, and its own goes when it ends.
TEST(ToolLifetime, TheProgressReportOfAKilledProgramGoesWithTheNextRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    const QString pidFile = dir.filePath(QStringLiteral("tool.pid"));
    const QString reportFile = dir.filePath(QStringLiteral("report.path"));
    QProcess starter;
    starter.setProcessEnvironment(environment);
    starter.setProcessChannelMode(QProcess::ForwardedChannels);
    starter.start(QStringLiteral(CRATELOOM_TOOL_STARTER),
                  {QStringLiteral("progress"),
                   QStringLiteral("echo \"$CRATELOOM_PROGRESS_FILE\" > '%2' && echo $$ > '%1.part' && mv '%1.part' '%1' && exec sleep 120")
                       .arg(pidFile, reportFile)});
    ASSERT_TRUE(starter.waitForStarted(30000));
    const qint64 toolPid = toolLifetimePid(pidFile);
    ASSERT_GT(toolPid, 0) << "the tool never started";
    QFile told(reportFile);
    ASSERT_TRUE(told.open(QIODevice::ReadOnly));
    const QString report = QString::fromLocal8Bit(told.readAll().trimmed());
    EXPECT_TRUE(report.startsWith(tmp + QLatin1Char('/'))) << report.toStdString();
    EXPECT_TRUE(QFileInfo(report).isFile()) << report.toStdString();

    ::kill(pid_t(starter.processId()), SIGKILL);
    ASSERT_TRUE(starter.waitForFinished(30000));
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && toolLifetimeIsAlive(toolPid); QThread::msleep(20)) {
    }
    ASSERT_FALSE(toolLifetimeIsAlive(toolPid));

    QProcess next;
    next.setProcessEnvironment(environment);
    next.setProcessChannelMode(QProcess::ForwardedChannels);
    next.start(QStringLiteral(CRATELOOM_TOOL_STARTER), {QStringLiteral("progress"), QStringLiteral("exit 0")});
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}
