// The framework validator on frameworks built for each finding: what check
// mode reports without touching anything, what repair mode makes of it, and
// that a repair never loses a framework's resources.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/NSDictionary.h"
#include "executables/frameworkValidator2014r2.h"
#include "framework/SystemLog.h"
#include "support/AppBundleBuilder.h"
#include "support/BundleBuilder.h"
#include "support/Privileges.h"

// GoogleTest finds printers by argument-dependent lookup, so they must sit in the namespace of the
// Qt types. The macros matter when Qt was built inside a namespace of its own.
QT_BEGIN_NAMESPACE
#include "support/QtPrinters.h"
QT_END_NAMESPACE

using namespace fixtures;
namespace fv = frameworkValidator2014r2;

namespace {

// Returns a marker when the file cannot be opened, so that a missing file is not mistaken for an
// empty one in a comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every item below the folder with its kind, link text or bytes: equal
// listings mean nothing was changed.
QStringList listing(const QString& root) {
    QStringList out;
    // Hidden brings in names such as .DS_Store, and System brings in dangling links and pipes.
    // Without FollowSymlinks the iterator lists a link but does not descend into it.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = path.mid(root.size());
        // The link test has to come first, because isDir() follows links and would report a link
        // to a folder as a folder.
        if (info.isSymLink())
            out << rel + QStringLiteral(" -> ") + QString::fromUtf8(QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            out << rel + QStringLiteral("/");
        else
            out << rel + QStringLiteral(" = ") + QString::fromLatin1(readAll(path).toHex().left(64));
    }
    // QDirIterator promises no order, so two listings can be compared only once they are sorted.
    out.sort();
    return out;
}

// Returns the text stored in the link itself, so that a relative destination such as
// Versions/Current/Resources can be checked as written. The result is null when the path is
// missing or is not a link.
QString linkText(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink does not end the text with a zero byte, so its return value is needed as the
    // length.
    return n < 0 ? QString() : QString::fromUtf8(buffer, int(n));
}

class FrameworkValidator : public ::testing::Test {
protected:
    // The default layout is a sound framework. Tests change single fields of it to bring in one
    // fault at a time.
    QString make(const QString& name, const FrameworkLayout& layout = {}) { return writeFramework(dir.path(), name, layout); }
    static fv::frameworkStatus run(const QString& path, bool checkOnly, QString& message) {
        return fv::validate(fw::FileHandle::make(path), checkOnly, message);
    }
    // Both modes find the framework broken, say so in `expected`, and change nothing.
    static void expectBrokenAndUntouched(const QString& path, const QString& expected) {
        // One listing taken before both runs is enough: a change made by either mode shows in the
        // comparison at the end. In repair mode this also rules out a repair that starts and then
        // gives up.
        const QStringList before = listing(path);
        for (const bool checkOnly : {true, false}) {
            QString message;
            EXPECT_EQ(run(path, checkOnly, message), fv::broken);
            EXPECT_EQ(message, expected);
        }
        EXPECT_EQ(listing(path), before);
    }
    QTemporaryDir dir;
};

TEST_F(FrameworkValidator, SoundFrameworkIsValidInBothModes) {
    const QString path = make(QStringLiteral("Good"));
    const QStringList before = listing(path);
    for (const bool checkOnly : {true, false}) {
        // Starting from old text shows that validate() resets the message rather than appending to
        // it or leaving it alone.
        QString message = QStringLiteral("stale");
        EXPECT_EQ(run(path, checkOnly, message), fv::valid);
        EXPECT_EQ(message, QString());
    }
    EXPECT_EQ(listing(path), before);
}

// One fault and both reports about it. The findings are the lines of check mode and the repairs
// those of repair mode, each in the order the validator writes them, since they are joined with
// newlines and compared whole.
struct FixableCase {
    const char* label;
    std::function<void(FrameworkLayout&)> damage;
    QStringList findings;
    QStringList repairs;
};

TEST_F(FrameworkValidator, FixableFrameworksAreReportedThenRepaired) {
    // An empty list of repairs still means a repair: cleaning out non-standard files ends in the
    // status fixed with an empty message. Where Current or the version's Resources is missing, the
    // top-level Resources link dangles, so it is deleted and made again.
    const std::vector<FixableCase> cases = {
        {"headers link", [](FrameworkLayout& l) { l.headers = true; },
         {QStringLiteral("Need to clean non-standard files in framework")}, {}},
        {"desktop file", [](FrameworkLayout& l) { l.dsStore = true; },
         {QStringLiteral("Need to clean non-standard files in framework")}, {}},
        // The other links lead through Current, so they are missing too.
        {"no current link", [](FrameworkLayout& l) { l.currentLink = false; },
         {QStringLiteral("The current alias is missing"), QStringLiteral("The resources alias is missing"),
          QStringLiteral("The executable alias is missing")},
         {QStringLiteral("Created Current Alias"), QStringLiteral("Deleted folder in the way of the Resources Alias"),
          QStringLiteral("Created Resources Alias"), QStringLiteral("Created Executable Alias")}},
        {"no executable link", [](FrameworkLayout& l) { l.executableLink = false; },
         {QStringLiteral("The executable alias is missing")}, {QStringLiteral("Created Executable Alias")}},
        {"no resources link", [](FrameworkLayout& l) { l.resourcesLink = false; },
         {QStringLiteral("The resources alias is missing")}, {QStringLiteral("Created Resources Alias")}},
        {"no resources folder", [](FrameworkLayout& l) { l.resourcesInVersion = false; },
         {QStringLiteral("Resources is missing, may not be able to fix."), QStringLiteral("The property list file is missing")},
         {QStringLiteral("Created a Resources folder."), QStringLiteral("Deleted folder in the way of the Resources Alias"),
          QStringLiteral("Created Resources Alias"), QStringLiteral("Update the property list file.")}},
        {"mangled property list", [](FrameworkLayout& l) { l.plistEntries = {{QStringLiteral("x"), QStringLiteral("<oops")}}; },
         {QStringLiteral("The property list file is mangled")}, {QStringLiteral("Update the property list file.")}},
        {"outdated property list",
         [](FrameworkLayout& l) {
             // This list can be parsed, unlike the mangled one, but its version is a number rather
             // than text and its executable name is not that of the framework, so it is updated.
             l.plistEntries = {{QStringLiteral("CFBundleExecutable"), QStringLiteral("<string>Kit</string>")},
                               {QStringLiteral("CFBundleVersion"), QStringLiteral("<real>1</real>")}};
         },
         {QStringLiteral("Some of the property list data needs updating")}, {QStringLiteral("Update the property list file.")}},
    };
    for (const FixableCase& c : cases) {
        SCOPED_TRACE(c.label);
        FrameworkLayout layout;
        c.damage(layout);
        // The label becomes part of the name, for example Kit_no_current_link, which keeps the
        // cases apart in the one temporary folder.
        const QString path = make(QStringLiteral("Kit_") + QString::fromLatin1(c.label).replace(QLatin1Char(' '), QLatin1Char('_')), layout);
        const QStringList before = listing(path);
        QString message;
        // Check mode runs first, on the untouched damage. The repair below then works on the same
        // framework, so both reports describe one state.
        EXPECT_EQ(run(path, true, message), fv::fixable);
        EXPECT_EQ(message, c.findings.join(QLatin1Char('\n')));
        EXPECT_EQ(listing(path), before) << "check mode changed the framework";

        // Opened just before the repair, and its lines are read right after it, ahead of the final
        // check.
        fw::SystemLogCapture log;
        EXPECT_EQ(run(path, false, message), fv::fixed);
        EXPECT_EQ(message, c.repairs.join(QLatin1Char('\n')));
        // The access-control lists went through the platform's chmod without complaint.
        EXPECT_EQ(log.lines(), QStringList());
        // A single repair must be enough: the next check finds nothing left to report.
        EXPECT_EQ(run(path, true, message), fv::valid) << message.toStdString();
    }
}

TEST_F(FrameworkValidator, RepairedPropertyListHoldsTextVersionAndValidIdentifier) {
    FrameworkLayout layout;
    // Only the name is given, so the values checked below have to be filled in by the repair. The
    // space and the plus sign in the framework's name exercise the clean-up of the identifier.
    layout.plistEntries = {{QStringLiteral("CFBundleName"), QStringLiteral("<string>My Kit+</string>")}};
    const QString path = make(QStringLiteral("My Kit+"), layout);
    QString message;
    ASSERT_EQ(run(path, false, message), fv::fixed);
    const NSDictionaryRef info = NSDictionary::dictionaryWithContentsOfFolderItem(
        fw::FileHandle::make(path + QStringLiteral("/Versions/A/Resources/Info.plist")));
    ASSERT_TRUE(info);
    // The default is an empty Variant, not text, so a missing key fails the check below. The
    // version has to be text here, as a number would count as outdated.
    const fw::Variant version = info->lookup(QStringLiteral("CFBundleVersion"), fw::Variant());
    ASSERT_TRUE(version.isText());
    EXPECT_EQ(version.get<QString>(), QStringLiteral("1"));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleIdentifier"), QString()).toText(),
              QStringLiteral("com.tallowick.frameworkValidator2014r2.My-Kit-"));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleExecutable"), QString()).toText(), QStringLiteral("My Kit+"));
    // The signature is the first four characters of the name, the space included.
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleSignature"), QString()).toText(), QStringLiteral("My K"));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundlePackageType"), QString()).toText(), QStringLiteral("FMWK"));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleGetInfoString"), QString()).toText(), QStringLiteral("Fixed by Crateloom"));

    // Letters, digits, dots and hyphens are kept, while the underscore and the space each become a
    // hyphen.
    EXPECT_EQ(fv::identifierFor(QStringLiteral("a_b c.d-9")), QStringLiteral("a-b-c.d-9"));
    // Letters outside ASCII are replaced too, one hyphen for each character and not for each byte
    // of its UTF-8 form.
    EXPECT_EQ(fv::identifierFor(QStringLiteral("Ünï")), QStringLiteral("-n-"));
}

TEST_F(FrameworkValidator, RealResourcesFolderIsMovedIntoTheVersionNotDeleted) {
    FrameworkLayout layout;
    // Together these two settings leave the real top-level folder as the sole holder of the
    // resources. Deleting it to make room for the link would lose them for good.
    layout.flatResources = true;
    layout.resourcesInVersion = false;
    layout.identifier = QStringLiteral("com.example.keepme");
    // One file sits in a subfolder, so the move has to carry whole folders and not just the files
    // directly inside.
    layout.resourceFiles = {{QStringLiteral("en.lproj/Localizable.strings"), "\"a\" = \"b\";"},
                            {QStringLiteral("picture.png"), QByteArray(300, 'p')}};
    const QString path = make(QStringLiteral("Flat"), layout);
    QString message;
    EXPECT_EQ(run(path, true, message), fv::fixable);
    ASSERT_EQ(run(path, false, message), fv::fixed) << message.toStdString();
    // The link can take the folder's place only after its contents have been moved, and the reads
    // below show that they arrived.
    EXPECT_EQ(linkText(path + QStringLiteral("/Resources")), QStringLiteral("Versions/Current/Resources"));
    const QString resources = path + QStringLiteral("/Versions/A/Resources/");
    EXPECT_EQ(readAll(resources + QStringLiteral("en.lproj/Localizable.strings")), QByteArray("\"a\" = \"b\";"));
    EXPECT_EQ(readAll(resources + QStringLiteral("picture.png")), QByteArray(300, 'p'));
    // The property list came along with its own values.
    const NSDictionaryRef info = NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(resources + QStringLiteral("Info.plist")));
    ASSERT_TRUE(info);
    // An identifier that is already there is kept, not replaced by one made from the framework's
    // name.
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleIdentifier"), QString()).toText(), QStringLiteral("com.example.keepme"));
    EXPECT_EQ(run(path, true, message), fv::valid) << message.toStdString();
}

TEST_F(FrameworkValidator, ConflictingResourcesFailInsteadOfBeingLost) {
    FrameworkLayout layout;
    layout.flatResources = true; // Info.plist and a file in the real top-level folder
    layout.resourceFiles = {{QStringLiteral("data.bin"), "top"}};
    const QString path = make(QStringLiteral("Clash"), layout);
    // The version folder holds a different file of the same name.
    ASSERT_TRUE(BundleBuilder::writeFile(path + QStringLiteral("/Versions/A/Resources/data.bin"), "version"));
    QString message;
    // Neither copy of data.bin can be dropped without losing data, so the repair has to fail
    // rather than choose one. Both files are read below to show that neither was overwritten.
    EXPECT_EQ(run(path, false, message), fv::broken);
    // Looks for the one line that matters, since the message may hold the lines of other steps
    // too.
    EXPECT_TRUE(message.contains(QStringLiteral("Failed to create the Resources Alias"))) << message.toStdString();
    EXPECT_EQ(readAll(path + QStringLiteral("/Resources/data.bin")), QByteArray("top"));
    EXPECT_EQ(readAll(path + QStringLiteral("/Versions/A/Resources/data.bin")), QByteArray("version"));
}

TEST_F(FrameworkValidator, BrokenFrameworksAreNeverChanged) {
    // In the first row there is neither a Current link nor an executable to tell the version
    // folder by. In the second the folder is found but its executable is not, and the fixable
    // headers link is reported beside it yet left in place, because one finding that cannot be
    // repaired stops the others from being acted on.
    struct Case {
        const char* label;
        std::function<void(FrameworkLayout&)> damage;
        QString message;
    } cases[] = {
        {"no version with executable", [](FrameworkLayout& l) { l.executableInVersion = false; l.currentLink = false; },
         QStringLiteral("Can't find current version folder")},
        {"executable missing",
         [](FrameworkLayout& l) { l.executableInVersion = false; l.headers = true; },
         QStringLiteral("The executable file cannot be found.\nNeed to clean non-standard files in framework")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameworkLayout layout;
        c.damage(layout);
        // The difference of the two pointers is the row's index, giving Broken_0 and Broken_1. The
        // loop has to run by reference for this, since a copy would not lie inside the array.
        const QString path = make(QStringLiteral("Broken_") + QString::number(&c - cases), layout);
        expectBrokenAndUntouched(path, c.message);
    }
    QString message;
    EXPECT_EQ(run(dir.filePath(QStringLiteral("Absent.framework")), true, message), fv::broken);
    EXPECT_EQ(message, QStringLiteral("Can't read framework"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Empty.framework"))));
    // Repair mode is used on purpose: an empty folder is refused, not filled with a new version
    // folder.
    EXPECT_EQ(run(dir.filePath(QStringLiteral("Empty.framework")), false, message), fv::broken);
    EXPECT_EQ(message, QStringLiteral("Can't find current version folder"));
}

TEST_F(FrameworkValidator, LockedFrameworkIsBrokenAndUntouched) {
    FrameworkLayout layout;
    // Gives the validator something it would normally clean, so that the lock is what stands in
    // the way.
    layout.dsStore = true;
    const QString path = make(QStringLiteral("Locked"), layout);
    // Without write permission on the folder, no entry can be created in it or removed from it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Without the file capabilities the lock binds root as well.
    EXPECT_EQ(testsupport::inChildWithoutFileCapabilities([&] {
                  // This body runs in a child process, where a failed expectation would not reach
                  // the parent. The result travels back as a number instead: 1 for a wrong status,
                  // 2 for a wrong message and 0 for success.
                  QString message;
                  if (run(path, false, message) != fv::broken)
                      return 1;
                  return message == QStringLiteral("Need to clean non-standard files in framework\n"
                                                   "Cannot modify the framework as it's locked.")
                      ? 0
                      : 2;
              }),
              0);
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/.DS_Store")));
    // Write permission comes back so that the temporary folder can be deleted when the test ends.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A framework is outside input: its Info.plist or version Resources may be
// a link to anywhere. Such a link is reported and left alone, and nothing
// is ever written or removed through it.
TEST_F(FrameworkValidator, NeverWritesThroughALink) {
    const QString outside = dir.filePath(QStringLiteral("Outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(BundleBuilder::writeFile(outside + QStringLiteral("/Info.plist"), "not mine"));
    // Bait for the clean-up: a validator that followed the Resources link would find a .DS_Store
    // here and remove it.
    ASSERT_TRUE(BundleBuilder::writeFile(outside + QStringLiteral("/.DS_Store"), "not mine either"));
    const QStringList outsideBefore = listing(outside);

    const QString plistLink = QStringLiteral("The property list file is a link, cannot fix.");
    const QString resourcesLink = QStringLiteral("\"Resources\" in the version folder is a link, cannot fix.");
    // The rows cover a link to an existing file, which could be overwritten, a link to a file that
    // does not exist, which a write would create, and a linked folder, where files could be both
    // written and removed.
    struct Case {
        const char* label;
        const char* item;        // below Versions/A, replaced by a link
        QString destination;
        QString message;
    } cases[] = {
        {"Info.plist to a file elsewhere", "Resources/Info.plist", outside + QStringLiteral("/Info.plist"), plistLink},
        {"dangling Info.plist", "Resources/Info.plist", outside + QStringLiteral("/Created.plist"), plistLink},
        {"Resources to a folder elsewhere", "Resources", outside, resourcesLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = make(QStringLiteral("Linked") + QString::number(&c - cases));
        const QString item = path + QStringLiteral("/Versions/A/") + QLatin1String(c.item);
        // The item is a folder in the last row and a file in the others, and each kind needs its
        // own call. It has to go before a link can take its name.
        ASSERT_TRUE(QFileInfo(item).isDir() ? QDir(item).removeRecursively() : QFile::remove(item));
        ASSERT_TRUE(makeLink(c.destination, item));
        expectBrokenAndUntouched(path, c.message);
        // Checked after each row, so a change outside is reported under the label of the row that
        // caused it.
        EXPECT_EQ(listing(outside), outsideBefore);
    }
}

TEST_F(FrameworkValidator, PropertyListThatIsAPipeIsReplaced) {
    const QString path = make(QStringLiteral("Piped"));
    const QString plist = path + QStringLiteral("/Versions/A/Resources/Info.plist");
    ASSERT_TRUE(QFile::remove(plist));
    // Opening a pipe for reading waits until somebody opens it for writing, so a validator that
    // read the list without looking at its type first would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(plist).constData(), 0644), 0);
    QString message;
    EXPECT_EQ(run(path, true, message), fv::fixable);
    EXPECT_EQ(message, QStringLiteral("The property list file is mangled"));
    EXPECT_EQ(run(path, false, message), fv::fixed);
    // True for a regular file but not for a pipe, so the pipe itself was replaced rather than
    // written into.
    EXPECT_TRUE(QFileInfo(plist).isFile());
    EXPECT_EQ(run(path, true, message), fv::valid) << message.toStdString();
}

TEST_F(FrameworkValidator, VersionFolderIsChosenByNameAndNeverOutside) {
    // Without Current, the last version by name wins, "10" after "9".
    FrameworkLayout layout;
    // Compared as plain text, "10" would sort before "9" and the older folder would win. Version
    // 10 gets its own executable and property list below, so that it is complete.
    layout.version = QStringLiteral("9");
    layout.currentLink = false;
    const QString path = make(QStringLiteral("Multi"), layout);
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Versions/10/Resources")));
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("/Versions/9/Multi"), path + QStringLiteral("/Versions/10/Multi")));
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("/Versions/9/Resources/Info.plist"),
                            path + QStringLiteral("/Versions/10/Resources/Info.plist")));
    QString message;
    EXPECT_EQ(run(path, false, message), fv::fixed);
    // The link holds the bare folder name, relative to Versions, so it still works after the
    // framework is moved.
    EXPECT_EQ(linkText(path + QStringLiteral("/Versions/Current")), QStringLiteral("10"));

    // A Current that leads out of Versions is no version folder: it is replaced.
    const QString outside = dir.filePath(QStringLiteral("Outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // The file has the name of the framework's executable, so by its contents the folder would
    // pass as a version. Only its location rules it out.
    ASSERT_TRUE(BundleBuilder::writeFile(outside + QStringLiteral("/Escape"), "not mine"));
    layout = {};
    layout.currentLink = false;
    const QString escape = make(QStringLiteral("Escape"), layout);
    // Seen from Versions, the two steps up lead out of the framework and into the temporary
    // folder, where Outside lies.
    ASSERT_TRUE(makeLink(QStringLiteral("../../Outside"), escape + QStringLiteral("/Versions/Current")));
    EXPECT_EQ(run(escape, true, message), fv::fixable);
    // Only the first line is fixed here, as the aliases that lead through Current are reported
    // after it.
    EXPECT_TRUE(message.startsWith(QStringLiteral("The current alias is missing\n"))) << message.toStdString();
    EXPECT_EQ(run(escape, false, message), fv::fixed);
    EXPECT_EQ(linkText(escape + QStringLiteral("/Versions/Current")), QStringLiteral("A"));
    // Replacing Current removed the link and left the folder it led to as it was.
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("Escape")});
}

TEST_F(FrameworkValidator, CopiesLeftByALinkDroppingCopyAreReplacedByLinks) {
    // A copy that followed the links leaves real duplicates where the links were.
    const QString path = make(QStringLiteral("Copied"));
    // QFile::remove deletes a link and not its destination, so the files in Versions/A survive.
    // Two of the three are put back below as real copies, while Current stays missing and has to
    // be made again by the repair.
    for (const char* item : {"Copied", "Resources", "Versions/Current"}) {
        const QString at = path + QLatin1Char('/') + QLatin1String(item);
        ASSERT_TRUE(QFile::remove(at));
    }
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("/Versions/A/Copied"), path + QStringLiteral("/Copied")));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Resources")));
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("/Versions/A/Resources/Info.plist"), path + QStringLiteral("/Resources/Info.plist")));
    QString message;
    // The copies match the files in the version folder, so links can replace them without any
    // loss.
    EXPECT_EQ(run(path, false, message), fv::fixed) << message.toStdString();
    EXPECT_EQ(linkText(path + QStringLiteral("/Copied")), QStringLiteral("Versions/Current/Copied"));
    EXPECT_EQ(linkText(path + QStringLiteral("/Resources")), QStringLiteral("Versions/Current/Resources"));
    EXPECT_EQ(run(path, true, message), fv::valid) << message.toStdString();

    // A different file where the executable link belongs is not thrown away.
    const QString other = make(QStringLiteral("Other"));
    ASSERT_TRUE(QFile::remove(other + QStringLiteral("/Other")));
    // Same name as the executable but different bytes, so this is no leftover copy, and the repair
    // has to stop instead of deleting it.
    ASSERT_TRUE(BundleBuilder::writeFile(other + QStringLiteral("/Other"), "something else"));
    EXPECT_EQ(run(other, false, message), fv::broken);
    EXPECT_EQ(message, QStringLiteral("Failed to create the Executable Alias"));
    EXPECT_EQ(readAll(other + QStringLiteral("/Other")), QByteArray("something else"));
}

} // namespace
