/*
 * Runs the xattr tool as a child process on files in temporary folders and checks its exit code,
 * output and error text. Attributes are planted and read back through helpers that use the full
 * name on disk, with its "user." prefix, while the tool takes and prints names without it, so the
 * tests look at the result from both sides. Every test builds its own folder, which QTemporaryDir
 * removes at the end, so the tests do not depend on each other's order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolRunner.h"
#include "support/Privileges.h"

using namespace commandtests;

namespace {
const QString kXattr = QStringLiteral("/usr/bin/xattr");
}

TEST(Xattr, ListsPrintsWritesAndDeletesByMacName) {
    QTemporaryDir tmp;
    // The name holds blanks, so a path that got split on its way to the tool would name no
    // existing file.
    const QString file = tmp.filePath("item with blanks");
    ASSERT_TRUE(writeFile(file, "data"));
    ASSERT_TRUE(setUserAttribute(file, "user.com.apple.quarantine", "0081;5f"));

    ToolRun run = runTool(kXattr, {file});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "com.apple.quarantine\n");

    EXPECT_EQ(runTool(kXattr, {"-w", "com.example.note", "hello world", file}).exitCode, 0);
    // The list comparison depends on order as well as content, and the name given to -w without a
    // prefix has to appear on disk with "user." before it.
    EXPECT_EQ(userAttributes(file), QStringList({"user.com.apple.quarantine", "user.com.example.note"}));
    run = runTool(kXattr, {"-p", "com.example.note", file});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "hello world\n");

    EXPECT_EQ(runTool(kXattr, {"-d", "com.apple.quarantine", file}).exitCode, 0);
    EXPECT_EQ(userAttributes(file), QStringList{"user.com.example.note"});
    run = runTool(kXattr, {"-p", "com.apple.quarantine", file});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("No such xattr: com.apple.quarantine")) << run.err.toStdString();

    run = runTool(kXattr, {tmp.filePath("absent")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("No such file or directory"));
}

TEST(Xattr, ClearRecursiveLeavesLinkTargetsAlone) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("App.app");
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/App", "bin", 0755));
    const QString outside = tmp.filePath("outside.txt");
    ASSERT_TRUE(writeFile(outside, "o"));
    // This link inside the bundle leads to a file outside it. A recursive clear that followed
    // links would strip that file's attribute, which the comparison for the outside file further
    // down would show.
    ASSERT_TRUE(QFile::link(outside, app + "/Contents/Outside"));
    for (const QString& p : {app, app + "/Contents", app + "/Contents/MacOS/App", outside})
        ASSERT_TRUE(setUserAttribute(p, "user.com.apple.FinderInfo", "f"));

    // With -r a line carries the path, a colon and then the name; the plain listing of one file in
    // the first test has the name alone.
    ToolRun listing = runTool(kXattr, {"-r", app});
    EXPECT_TRUE(listing.out.contains(app + "/Contents/MacOS/App: com.apple.FinderInfo")) << listing.out.toStdString();

    const ToolRun run = runTool(kXattr, {"-crs", app});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty());
    for (const QString& p : {app, app + "/Contents", app + "/Contents/MacOS/App"})
        EXPECT_TRUE(userAttributes(p).isEmpty()) << p.toStdString();
    EXPECT_EQ(userAttributes(outside), QStringList{"user.com.apple.FinderInfo"});
    // The clean state reads as empty output.
    EXPECT_TRUE(runTool(kXattr, {app + "/Contents/MacOS/App"}).out.isEmpty());
    // Nothing is left to delete by now, and clearing a tree without attributes still has to count
    // as success.
    EXPECT_EQ(runTool(kXattr, {"-rc", app}).exitCode, 0);
}

TEST(Xattr, LinksCountAsHavingNoAttributes) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("App.app");
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/Frameworks/Kit.framework/Versions/A"));
    const QString kit = app + "/Contents/Frameworks/Kit.framework";
    ASSERT_TRUE(writeFile(kit + "/Versions/A/Kit", "bin", 0755));
    ASSERT_TRUE(QFile::link("A", kit + "/Versions/Current"));
    // The top Kit leads to Versions/Current/Kit and, as Current leads to A, on to Versions/A/Kit.
    // The one real file can be reached by three paths, yet the listings below expect it once.
    ASSERT_TRUE(QFile::link("Versions/Current/Kit", kit + "/Kit"));
    ASSERT_TRUE(QFile::link("missing", app + "/Contents/Dangling"));
    for (const QString& p : {app, kit + "/Versions/A/Kit"})
        ASSERT_TRUE(setUserAttribute(p, "user.com.apple.FinderInfo", "f"));

    struct Case {
        QStringList args;
        QString out;
    };
    const std::vector<Case> cases = {
        {{"-r", app}, app + ": com.apple.FinderInfo\n" + kit + "/Versions/A/Kit: com.apple.FinderInfo\n"},
        {{"-rs", app}, app + ": com.apple.FinderInfo\n" + kit + "/Versions/A/Kit: com.apple.FinderInfo\n"},
        {{"-s", kit + "/Kit"}, ""},
        {{"-cs", kit + "/Kit"}, ""},
        {{"-rd", "com.apple.FinderInfo", app}, ""},
        {{"-rds", "com.apple.FinderInfo", app}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Planted anew for each case, because -rd takes the attributes away and the -rds case
        // after it would otherwise have nothing to delete.
        for (const QString& p : {app, kit + "/Versions/A/Kit"})
            ASSERT_TRUE(setUserAttribute(p, "user.com.apple.FinderInfo", "f"));
        const ToolRun run = runTool(kXattr, c.args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err.toStdString(), "");
        EXPECT_EQ(run.out.toStdString(), c.out.toStdString());
    }
    EXPECT_TRUE(userAttributes(kit + "/Versions/A/Kit").isEmpty());
    // Named on its own, a link has no attribute to print or delete.
    for (const QString& option : {QString("-ps"), QString("-ds")}) {
        const ToolRun run = runTool(kXattr, {option, "com.apple.FinderInfo", kit + "/Kit"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("No such xattr: com.apple.FinderInfo")) << run.err.toStdString();
    }
}

TEST(Xattr, FileWithoutPermissionGivesMessage) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("locked");
    ASSERT_TRUE(writeFile(file, "x", 0444));
    ASSERT_TRUE(setUserAttribute(file, "user.com.apple.quarantine", "q"));
    // Without the file capabilities even the superuser meets the permission
    // bits, wherever the temporary folder lies.
    for (const QStringList& args : {QStringList{"-w", "com.example.x", "v", file}, QStringList{"-c", file},
                                    QStringList{"-d", "com.apple.quarantine", file}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun run = runTool(kXattr, args, QProcessEnvironment::systemEnvironment(),
                                    testsupport::startWithoutFileCapabilities);
        EXPECT_EQ(run.exitCode, 1);
        // The system has two ways to refuse, EACCES and EPERM, and these are their texts. Either
        // passes, as long as the file's path stands before it.
        EXPECT_TRUE(run.err.contains(file + ": Permission denied") ||
                    run.err.contains(file + ": Operation not permitted"))
            << run.err.toStdString();
    }
    // None of the refused commands may leave a trace: com.example.x was not added and the planted
    // attribute is still there.
    EXPECT_EQ(userAttributes(file), QStringList{"user.com.apple.quarantine"});
}
