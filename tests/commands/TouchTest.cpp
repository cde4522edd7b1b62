// The touch stand-in: the wrap touches its copy with "-acm", and a macOS
// tool path now runs only the platform root's tools.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "ToolRunner.h"

using namespace commandtests;

namespace {

const QString kTouch = QStringLiteral("/usr/bin/touch");

time_t modified(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mtime : 0;
}

void makeOld(const QString& path) {
    struct utimbuf old {1000000000, 1000000000};
    ::utime(QFile::encodeName(path).constData(), &old);
}

TEST(Touch, SetsTimesAndCreatesOnlyWhenAsked) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("My App.app");
    ASSERT_TRUE(QDir().mkpath(app));
    makeOld(app);
    const ToolRun run = runTool(kTouch, {"-acm", app});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_GT(modified(app), 1000000000);

    // -c creates nothing; without it a missing file is made, empty.
    EXPECT_EQ(runTool(kTouch, {"-c", tmp.filePath("none")}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("none")));
    EXPECT_EQ(runTool(kTouch, {tmp.filePath("new")}).exitCode, 0);
    EXPECT_TRUE(QFileInfo(tmp.filePath("new")).isFile());
    EXPECT_EQ(QFileInfo(tmp.filePath("new")).size(), 0);

    // -a leaves the modification time; -h touches a link, not its target.
    makeOld(tmp.filePath("new"));
    EXPECT_EQ(runTool(kTouch, {"-a", tmp.filePath("new")}).exitCode, 0);
    EXPECT_EQ(modified(tmp.filePath("new")), 1000000000);
    ASSERT_TRUE(QFile::link(tmp.filePath("new"), tmp.filePath("link")));
    EXPECT_EQ(runTool(kTouch, {"-h", tmp.filePath("link")}).exitCode, 0);
    EXPECT_EQ(modified(tmp.filePath("new")), 1000000000);
    EXPECT_GT(modified(tmp.filePath("link")), 1000000000);

    // A file that can't be made fails with its reason; a bad flag is refused.
    const ToolRun failed = runTool(kTouch, {tmp.filePath("no/such/folder/file")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains("touch: ")) << failed.err.toStdString();
    EXPECT_EQ(runTool(kTouch, {"-z", app}).exitCode, 1);
}

} // namespace
