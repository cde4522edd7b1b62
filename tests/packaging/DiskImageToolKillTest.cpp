// The disk-image tool killed while it makes a volume: its xorriso ends with
// it, and the work folder it leaves goes with the next run.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include "commands/ToolRunner.h"
#include "macos/PlatformRoot.h"
#include "packaging/PackagingFixtures.h"
#include "support/DiskImageTool.h"
#include "support/TestFiles.h"

namespace {

// The processes whose parent is pid, as /proc tells, zombies left out.
QList<qint64> diskImageKillChildrenOf(qint64 pid) {
    QList<qint64> children;
    // A process can end between the listing and the open, so an entry whose stat file does not
    // open is skipped rather than treated as an error.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name sits in parentheses and may itself hold spaces or a closing
        // parenthesis, so fields are counted from the last one. For "812 (my tool) S 640 1", the
        // part left is "S 640 1": field 0 is the state, field 1 the parent's id.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" && fields.at(1).toLongLong() == pid)
            children << entry.toLongLong();
    }
    return children;
}

bool diskImageKillIsAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // A zombie counts as dead: it has ended and merely waits for its new parent to collect it.
    return !line.mid(line.lastIndexOf(')') + 2).startsWith('Z');
}

} // namespace

TEST(DiskImageToolKill, AKilledRunTakesXorrisoAlongAndItsWorkFolderGoesNextTime) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app = packagingtests::writeSampleApplication(dir.filePath(QStringLiteral("src")));
    // Incompressible bytes, so the volume takes a while to make.
    QByteArray noise(48 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run. 48 << 20 is 50331648 bytes, filled as
    // 12582912 words of four bytes.
    QRandomGenerator(45).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    testfiles::writeFile(app + QStringLiteral("/Contents/Resources/noise.bin"), noise);
    testfiles::writeFile(dir.filePath(QStringLiteral("Tool.dmgcanvas")),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                         "<key>VolumeName</key><string>Sample Tool</string><key>Items</key><array>"
                         "<dict><key>Source</key><string>src/Sample Tool.app</string></dict></array></dict></plist>");
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With a temporary folder of its own, anything found there later comes from these runs.
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    const QString tool = macos::platformPath(testsupport::diskImageTool());
    const QStringList arguments{dir.filePath(QStringLiteral("Tool.dmgcanvas")), dir.filePath(QStringLiteral("a.dmg"))};

    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(tool, arguments);
    ASSERT_TRUE(run.waitForStarted(30000));
    QList<qint64> xorriso;
    // Polls every millisecond so that the kill lands while the child is still at work. The loop
    // also ends after 60 seconds.
    for (QDeadlineTimer deadline(60000); xorriso.isEmpty() && !deadline.hasExpired() && run.state() == QProcess::Running;
         QThread::msleep(1))
        xorriso = diskImageKillChildrenOf(run.processId());
    ASSERT_FALSE(xorriso.isEmpty()) << "the run ended before xorriso was seen";
    ::kill(pid_t(run.processId()), SIGKILL);
    ASSERT_TRUE(run.waitForFinished(30000));
    bool alive = true;
    // The child may take a moment to go after its parent, so it gets up to ten seconds.
    for (QDeadlineTimer deadline(10000); alive && !deadline.hasExpired(); QThread::msleep(20))
        alive = diskImageKillIsAlive(xorriso.first());
    EXPECT_FALSE(alive) << "xorriso outlived the killed tool";
    // Keeps a failed test from leaving a process behind.
    if (alive)
        ::kill(pid_t(xorriso.first()), SIGKILL);
    EXPECT_FALSE(QDir(temporary).isEmpty()); // what the kill left

    // The same environment hands the second run the same temporary folder, leftovers included.
    const auto next = commandtests::runTool(testsupport::diskImageTool(), arguments, environment);
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    // Comparing the joined names, rather than a count, makes a failure print what was left.
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString(), "");
}
