// A program killed while its tool runs takes the tool with it, however the
// tool was started.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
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
        qint64 toolPid = 0;
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && toolPid == 0; QThread::msleep(20)) {
            QFile file(pidFile);
            if (file.open(QIODevice::ReadOnly))
                toolPid = file.readAll().trimmed().toLongLong();
        }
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
