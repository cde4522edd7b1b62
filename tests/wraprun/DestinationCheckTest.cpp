// The destination test over described volumes and running programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "macos/VolumeInfo.h"
#include "wraprun/DestinationCheck.h"

#include "support/QtPrinters.h"

namespace {

// Puts lambdas into the shared volume probes that read this object's fields on each call, so a
// test may change a field after construction and the next check sees it. They capture this, so the
// object must outlive the checks and must not be copied. The defaults describe a volume that
// passes.
struct Probes {
    bool acls = true, links = true, found = true, locked = false, dropboxRunning = false;
    Probes() {
        macos::volumeProbes().volume = [this](const QString&) {
            macos::VolumeValues v;
            v.found = found;
            v.volumePath = QStringLiteral("/Volumes/Disk");
            v.supportsExtendedSecurity = acls;
            v.supportsSymbolicLinks = links;
            v.error = QStringLiteral("no volume");
            return v;
        };
        macos::volumeProbes().locked = [this](const QString&) { return locked; };
        macos::volumeProbes().running = [this](const QString& id) {
            // Only this one identifier is ever reported as running, and only while the flag is
            // set.
            return dropboxRunning && id == QStringLiteral("com.getdropbox.dropbox") ? 1 : 0;
        };
    }
    // Clears the shared probes, since their lambdas point into this object. Without it a later
    // test, such as the one for the real probes, would call into a dead object.
    ~Probes() { macos::volumeProbes() = {}; }
};

} // namespace

TEST(DestinationCheck, RulesApplyInOrder) {
    struct Case {
        bool acls, links, locked, found;
        const char* reason;
    };
    // Several rows fail more than one rule, which fixes the order. Row two lacks ACLs and links
    // and is locked, yet expects the lock reason; row three lacks both features and expects ACLs.
    // In the last row the volume isn't found: that counts as no ACL support although the probe
    // says true, and the disk name stays empty although a path was filled in.
    const Case cases[] = {
        {true, true, false, true, ""},
        {false, false, true, true, "The folder or the disk is locked."},
        {false, false, false, true, "The disk \"Disk\" doesn't appear to support ACLs."},
        {true, false, false, true, "The disk \"Disk\" doesn't appear to support relative links."},
        {true, true, false, false, "The disk \"\" doesn't appear to support ACLs."},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Built anew for each row, so no probe setting carries over from the row before.
        Probes p;
        p.acls = c.acls;
        p.links = c.links;
        p.locked = c.locked;
        p.found = c.found;
        const fw::Expected<void> checked = destination::evaluateDestination(fw::FileHandle::make(dir.path()));
        EXPECT_EQ(checked.ok(), QString(c.reason).isEmpty());
        EXPECT_EQ(checked.message(), c.reason);
    }
}

TEST(DestinationCheck, AFileOrAnUnwritableParentIsNoDestination) {
    Probes p;
    QTemporaryDir dir;
    // The path exists but is a plain file, so the refusal comes from its kind and not from a
    // missing folder.
    QFile file(dir.path() + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const fw::Expected<void> checked = destination::evaluateDestination(fw::FileHandle::make(file.fileName()));
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.message(), "Unable to write to the folder.");
    // A folder not made yet passes when its parent can hold it.
    EXPECT_TRUE(destination::evaluateDestination(fw::FileHandle::make(dir.path() + "/new")));
}

// Follows one refusal to its end: the folder lies inside a listed Dropbox folder, the reporter is
// asked once, and its answer is judged in turn and accepted.
TEST(DestinationCheck, RunFormLogsAsksAgainAndRefusesDropboxFolders) {
    Probes p;
    p.dropboxRunning = true;
    QTemporaryDir home;
    const QString box = home.path() + "/Dropbox";
    QDir().mkpath(box + "/a/b/c");
    QDir().mkpath(home.path() + "/.dropbox");
    // Of the three entries written below, only "personal" holds a path. The number and the entry
    // without a path must be passed over without losing the good one.
    QFile info(home.path() + "/.dropbox/info.json");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // The listed path differs from the folder's in letter case only.
    info.write(QString("{\"personal\": {\"path\": \"%1\"}, \"junk\": 3, \"nopath\": {}}").arg(box.toUpper()).toUtf8());
    info.close();
    // Points the Dropbox lookup at the temporary home, so the info.json written above is the one
    // that is read.
    destination::homeFolderForDropbox() = home.path();

    QStringList log, prompts;
    destination::Reporter reporter;
    reporter.log = [&](const QString& l) { log << l; };
    reporter.chooseFolder = [&](const QString& prompt) -> fw::FileRef {
        prompts << prompt;
        // Only the first question gets a folder. A second refusal would receive null, which ends
        // the asking instead of repeating it forever.
        return prompts.size() == 1 ? fw::FileHandle::make(home.path()) : nullptr;
    };
    const auto result = destination::evaluateDestination(fw::FileHandle::make(box + "/a/b/c"), reporter);
    ASSERT_TRUE(result.folder);
    // The chosen folder is not the destination itself: a "Wrapped Application" folder is made
    // inside it and returned.
    EXPECT_EQ(result.folder->nativePath(), home.path() + "/Wrapped Application");
    EXPECT_TRUE(QFileInfo(home.path() + "/Wrapped Application").isDir());
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(prompts[0].startsWith("Unable to wrap in folder \"c\". \""));
    EXPECT_TRUE(prompts[0].endsWith(" is a DropBox folder. Choose a different location."));
    EXPECT_EQ(log.mid(0, 6), (QStringList{"", QString(49, '/'), "//  Double check the destination", QString(49, '/'), "",
                                          "Destination: " + box + "/a/b/c"}));
    EXPECT_TRUE(log.contains("The disk \"Disk\" supportsACLS:YES supportsRelativeLinks:YES"));
    EXPECT_TRUE(log.contains("New destination: " + home.path() + "/Wrapped Application"));

    // Unattended: nobody is asked.
    reporter.unattended = true;
    // With the list empty again, a question asked by mistake would be answered with the home
    // folder, and the two expectations on folder and prompts would both fail.
    prompts.clear();
    // This time the listed folder itself is passed, not one three levels below it.
    const auto unattended = destination::evaluateDestination(fw::FileHandle::make(box), reporter);
    EXPECT_FALSE(unattended.folder);
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_TRUE(unattended.reason.endsWith(" is a DropBox folder."));
}

TEST(DestinationCheck, HostileInfoFilesGiveNoFolders) {
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/.dropbox");
    EXPECT_TRUE(destination::dropboxFolders(home.path()).isEmpty()); // missing
    QDir().mkpath(home.path() + "/.dropbox/info.json");               // a folder
    EXPECT_TRUE(destination::dropboxFolders(home.path()).isEmpty());
    // The folder must go first, because a file can't be opened for writing under its name.
    QDir(home.path() + "/.dropbox/info.json").removeRecursively();
    QFile huge(home.path() + "/.dropbox/info.json");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // The JSON is well formed and its first entry has a path, so only the size, a pad of 2 << 20 =
    // 2,097,152 bytes, can explain the empty result.
    huge.write("{\"a\": {\"path\": \"/x\"}, \"pad\": \"");
    huge.write(QByteArray(2 << 20, 'x'));
    huge.write("\"}");
    huge.close();
    EXPECT_TRUE(destination::dropboxFolders(home.path()).isEmpty());
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly | QIODevice::Truncate));
    huge.write("{\"a\": {\"path\": ");
    huge.close();
    EXPECT_TRUE(destination::dropboxFolders(home.path()).isEmpty());
}

TEST(DestinationCheck, RealProbesAnswerForATemporaryFolder) {
    QTemporaryDir dir;
    const macos::VolumeValues v = macos::volumeValues(dir.path());
    EXPECT_TRUE(v.found);
    EXPECT_FALSE(v.volumePath.isEmpty());
    EXPECT_FALSE(macos::isLocked(dir.path()));
    EXPECT_EQ(macos::runningApplicationsWithBundleIdentifier("com.example.none"), 0);
}

// A destination that is not made yet is judged by the folder that is to
// hold it (the wrap-to location the user chose), and the question names
// that folder, not the child that does not exist.
TEST(DestinationCheck, ARefusedLocationIsNamedByItsOwnName) {
    QTemporaryDir dir;
    const QString chosen = dir.path() + "/Releases";
    QDir().mkpath(chosen);
    struct Case {
        bool lockedLocation, acls;
        const char* reason;
    };
    const Case cases[] = {
        {true, true, "The folder or the disk is locked."},
        {false, false, "The disk \"Disk\" doesn't appear to support ACLs."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Probes p;
        p.acls = c.acls;
        const bool locked = c.lockedLocation;
        // Replaces the lock probe set by Probes, so p.locked has no effect here. It says locked
        // for the chosen folder's exact path alone, so the lock reason appears only if the check
        // asks about the parent and not about "Tool wrapped".
        macos::volumeProbes().locked = [chosen, locked](const QString& path) { return locked && path == chosen; };
        QStringList prompts;
        destination::Reporter reporter;
        reporter.chooseFolder = [&](const QString& prompt) -> fw::FileRef {
            prompts << prompt;
            // A null answer means no other folder was chosen, so the run ends without a
            // destination after one question.
            return nullptr;
        };
        const auto result = destination::evaluateDestination(fw::FileHandle::make(chosen + "/Tool wrapped"), reporter);
        EXPECT_FALSE(result.folder);
        EXPECT_EQ(prompts, QStringList{QString("Unable to wrap in folder \"Releases\". ") + c.reason +
                                       " Choose a different location."});
        // A refused destination must not leave a newly made folder behind.
        EXPECT_FALSE(QFileInfo::exists(chosen + "/Tool wrapped"));
    }
}
