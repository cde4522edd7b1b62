// Work folders that killed holders leave behind, and the one-step exchange
// that replaces a folder.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include "framework/SafeFiles.h"

namespace {

// A holder of a work folder in another process, as a tool holds one: the
// folder's lock is taken by a running program.
struct WorkFolderHolder {
    explicit WorkFolderHolder(const QString& folder) {
        // -o: the lock is flock's own, not its command's, so killing flock frees it.
        process.start(QStringLiteral("flock"), {QStringLiteral("-o"), folder, QStringLiteral("sleep"), QStringLiteral("120")});
        process.waitForStarted(30000);
        // Held once a second lock attempt fails.
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(20)) {
            QProcess probe;
            probe.start(QStringLiteral("flock"), {QStringLiteral("-n"), folder, QStringLiteral("true")});
            if (probe.waitForFinished(30000) && probe.exitCode() != 0)
                break;
        }
    }
    ~WorkFolderHolder() {
        process.kill();
        process.waitForFinished(30000);
    }
    // Until nobody holds the folder's lock: flock's child shares the lock
    // until it has closed its copy, which on a busy machine may come after
    // flock itself has gone.
    static void waitUntilFree(const QString& folder) {
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(20)) {
            QProcess probe;
            probe.start(QStringLiteral("flock"), {QStringLiteral("-n"), folder, QStringLiteral("true")});
            if (probe.waitForFinished(30000) && probe.exitCode() == 0)
                return;
        }
    }
    QProcess process;
};

} // namespace

TEST(WorkFolder, AFolderWhoseHolderWasKilledGoesAndAHeldOneStays) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString prefix = QStringLiteral("tool-work-");
    const QString held = parent.filePath(prefix + QStringLiteral("held"));
    const QString abandoned = parent.filePath(prefix + QStringLiteral("killed"));
    const QString outside = parent.filePath(QStringLiteral("outside"));
    for (const QString& folder : {held, abandoned, outside})
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    QFile(outside + QStringLiteral("/keep")).open(QIODevice::WriteOnly);
    // A link of the prefix's name to a folder outside is no work folder.
    ASSERT_TRUE(QFile::link(outside, parent.filePath(prefix + QStringLiteral("link"))));
    WorkFolderHolder holder(held);
    {
        WorkFolderHolder killed(abandoned);
        ::kill(pid_t(killed.process.processId()), SIGKILL);
    }
    WorkFolderHolder::waitUntilFree(abandoned);
    QString made;
    {
        // Made beside them, a new one clears what nobody holds.
        const fw::WorkFolder work(parent.path(), prefix);
        ASSERT_TRUE(work.valid());
        made = work.path();
        EXPECT_TRUE(made.startsWith(parent.filePath(prefix)));
        EXPECT_FALSE(QFileInfo::exists(abandoned));
        EXPECT_TRUE(QFileInfo::exists(held));
        EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));
        // A sweep elsewhere sees it held.
        EXPECT_EQ(fw::removeAbandonedWorkFolders(parent.path(), prefix), 0u);
        EXPECT_TRUE(QFileInfo::exists(made));
        QFile(work.filePath(QStringLiteral("part"))).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(QFileInfo::exists(made)); // its own end removes it
    EXPECT_TRUE(QFileInfo::exists(held));
}

TEST(WorkFolder, AnExchangeReplacesAFolderOrPutsOneWhereNoneWas) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString target = parent.filePath(QStringLiteral("Book"));
    const QString fresh = parent.filePath(QStringLiteral(".Book.new"));
    ASSERT_TRUE(QDir().mkpath(fresh + QStringLiteral("/new")));
    EXPECT_FALSE(fw::exchangeInto(fresh, target));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/new")));
    EXPECT_FALSE(QFileInfo::exists(fresh));

    ASSERT_TRUE(QDir().mkpath(fresh + QStringLiteral("/newer")));
    EXPECT_FALSE(fw::exchangeInto(fresh, target));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/newer")));
    EXPECT_TRUE(QFileInfo::exists(fresh + QStringLiteral("/new"))); // the old one, for the caller to remove

    const auto failed = fw::exchangeInto(parent.filePath(QStringLiteral("missing")), target);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->message.contains(QStringLiteral("Book")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/newer")));
}
