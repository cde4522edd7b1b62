/*
 * Runs chmod through runTool on files and folders prepared for each case, then reads modes,
 * access-control lists and contents back from the file system. The first test removes lists from a
 * tree and needs a file system that keeps them. The second goes through a table of numeric and
 * symbolic modes, then checks recursion, links and the error messages.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <memory>

#include "ToolRunner.h"

using namespace commandtests;

namespace {
const QString kChmod = QStringLiteral("/bin/chmod");

// False when the text does not parse or the file system refuses the list. The outcome is stored
// first so that the parsed list is freed either way.
bool setAcl(const QString& path, acl_type_t type, const char* text) {
    acl_t acl = acl_from_text(text);
    if (!acl)
        return false;
    const bool ok = acl_set_file(QFile::encodeName(path).constData(), type, acl) == 0;
    acl_free(acl);
    return ok;
}
// Gives 1 when the path has entries beyond the ordinary mode or a default list, 0 when it has none
// and -1 on an error. The tests compare with exact numbers because -1 would also count as true.
int extended(const QString& path) {
    return acl_extended_file(QFile::encodeName(path).constData());
}
// A temporary folder on a file system that keeps access-control lists: the
// shared temporary folder normally does, the build tree is the fallback.
std::unique_ptr<QTemporaryDir> folderWithAccessControl() {
    for (const QString& base : {QDir::tempPath(), QCoreApplication::applicationDirPath()}) {
        auto dir = std::make_unique<QTemporaryDir>(base + "/acl-XXXXXX");
        const QString probe = dir->filePath("probe");
        // Only setting a list with a named user proves that the file system keeps one. A folder
        // that fails the probe is removed when its QTemporaryDir goes out of scope.
        if (dir->isValid() && writeFile(probe, "") &&
            setAcl(probe, ACL_TYPE_ACCESS, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---"))
            return dir;
    }
    return nullptr;
}
} // namespace

TEST(Chmod, RecursiveNRemovesAccessControlLists) {
    const auto tmp = folderWithAccessControl();
    ASSERT_TRUE(tmp) << "neither the temporary folder nor the build tree keeps access-control lists";
    const QString folder = tmp->filePath("Framework");
    ASSERT_TRUE(QDir().mkpath(folder + "/Versions/A"));
    const QString file = folder + "/Versions/A/Lib";
    ASSERT_TRUE(writeFile(file, "lib", 0640));
    // With a list in place the group bits of the mode show the mask, here rwx, so the file reads
    // as 0670. Once the list is gone the owning group's r-- counts again, which gives the 0640
    // expected below.
    ASSERT_TRUE(setAcl(file, ACL_TYPE_ACCESS, "u::rw-,u:nobody:rwx,g::r--,m::rwx,o::---"));
    // A default list is inherited only by what is created later, so A and Lib, which already
    // exist, do not get it.
    ASSERT_TRUE(setAcl(folder + "/Versions", ACL_TYPE_DEFAULT, "u::rwx,u:nobody:r-x,g::r-x,m::r-x,o::r-x"));
    ASSERT_EQ(extended(file), 1);
    ASSERT_EQ(extended(folder + "/Versions"), 1);

    const ToolRun run = runTool(kChmod, {"-RN", folder});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty());
    EXPECT_EQ(extended(file), 0);
    EXPECT_EQ(extended(folder + "/Versions"), 0);
    // The owner, owning group and others keep what they had.
    EXPECT_EQ(modeOf(file), 0640);
    EXPECT_EQ(readFile(file), QByteArray("lib"));
}

TEST(Chmod, SetsOrdinaryModes) {
    struct Case {
        QString mode;
        int before;
        int after;
        bool folder = false;
    };
    // "X" adds execute only to a folder or to a file that already has it: 0600 becomes 0711 on the
    // folder and stays 0600 on the file.
    const std::vector<Case> cases = {
        {"755", 0600, 0755},    {"644", 0777, 0644},      {"u+w", 0444, 0644},   {"go-w", 0666, 0644},
        {"a+X", 0600, 0711, true}, {"a+X", 0600, 0600},   {"u=rwx,go=rx", 0, 0755}, {"+x", 0644, 0755},
    };
    QTemporaryDir tmp;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.mode + (c.folder ? " on a folder" : "")).toStdString());
        const QString path = tmp.filePath(QString::number(n++));
        if (c.folder) {
            // The umask also filters the mode that mkdir gives, so the starting mode is set
            // explicitly.
            ASSERT_TRUE(QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(c.before)) == 0);
        } else {
            ASSERT_TRUE(writeFile(path, "x", c.before));
        }
        // A mode without a "who", such as "+x", is filtered by the umask, which a child process
        // inherits. 022 masks write bits only, so 0644 still becomes 0755 whatever the caller's
        // umask was.
        const mode_t old = ::umask(022);
        const ToolRun run = runTool(kChmod, {c.mode, path});
        ::umask(old);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(modeOf(path), c.after);
    }

    // -R reaches everything below, but no link leads it out.
    const QString tree = tmp.filePath("tree");
    ASSERT_TRUE(QDir().mkpath(tree + "/sub"));
    ASSERT_TRUE(writeFile(tree + "/sub/f", "f", 0600));
    ASSERT_TRUE(writeFile(tmp.filePath("target"), "t", 0600));
    ASSERT_TRUE(QFile::link(tmp.filePath("target"), tree + "/link"));
    EXPECT_EQ(runTool(kChmod, {"-R", "755", tree}).exitCode, 0);
    EXPECT_EQ(modeOf(tree + "/sub/f"), 0755);
    EXPECT_EQ(modeOf(tmp.filePath("target")), 0600);
    // -h on a link changes the link itself, which here has no mode to change.
    EXPECT_EQ(runTool(kChmod, {"-h", "755", tree + "/link"}).exitCode, 0);
    EXPECT_EQ(modeOf(tmp.filePath("target")), 0600);

    ToolRun bad = runTool(kChmod, {"u+q", tree});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("Invalid file mode"));
    bad = runTool(kChmod, {"644", tmp.filePath("absent")});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("No such file or directory"));
}
