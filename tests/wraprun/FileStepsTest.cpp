// The steps that walk the copy: permission reset, letter-case check, the
// clean before signing and the quarantine mark.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include "RecordingRunContext.h"
#include <sys/stat.h>
#include <unistd.h>

#include "ExtendedAttributes.h"
#include "support/Privileges.h"
#include "wraprun/Sierra.h"
#include "wraprun/checkLetterCase.h"
#include "wraprun/performCleaning.h"
#include "wraprun/resetPermissions.h"
#include "wraprun/StepTools.h"
#include "wraprun/setQuanrantine.h"
#include "wraprun/sierraCheckContents.h"

namespace {

// Makes the parent folders too. The mode is set after the file is written and closed, because
// creation is subject to the umask and a write may drop set-ID bits. The default content is one
// byte, which the count of recovered space further down relies on.
void writeFile(const QString& path, mode_t mode, const QByteArray& data = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Uses lstat, so for a link this is the link's own mode and not its target's. The mask 07777 keeps
// the permission, set-ID and sticky bits and drops the file type. A missing item gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QStringList messagesOf(const testsupport::RecordingRunContext& run, int type) { return run.texts(type); }

// An application copy with a space in its name and only Contents/MacOS inside; each test adds the
// files it needs.
class CopyTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        app = tmp.filePath(QStringLiteral("Out/My App.app"));
        QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
        run.wrappedApplication = fw::FileHandle::make(app);
    }
    // Takes a path with its leading slash, in the same form as the steps use in their messages and
    // keys.
    QString at(const QString& r) const { return app + r; }

    QTemporaryDir tmp;
    QString app;
    testsupport::RecordingRunContext run;
};

} // namespace

// Each item prepared here stands for one rule. Folders and listed executables go to 755 and other
// files to 644; links and ignored paths stay as they are. The modes are chosen so that some items
// gain bits, some lose them and one is already right.
TEST_F(CopyTree, PermissionsAreResetAndLossesAreAlwaysShown) {
    ::chmod(QFile::encodeName(at("/Contents")).constData(), 0700);
    writeFile(at("/Contents/MacOS/My App"), 0644);
    writeFile(at("/Contents/Resources/run.sh"), 0755);
    writeFile(at("/Contents/Resources/helper"), 04755);
    writeFile(at("/Contents/Resources/ok.txt"), 0644);
    writeFile(at("/Contents/Resources/sticky.txt"), 01644);
    writeFile(tmp.filePath("outside.txt"), 0600);
    // Changing the mode through a link would act on the file it points to, which lies outside the
    // copy.
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside.txt")).constData(),
                        QFile::encodeName(at("/Contents/Resources/link")).constData()), 0);
    // The folder and the file in it both have modes that would normally be reset, so the test
    // shows that ignoring a folder covers its contents.
    writeFile(at("/Contents/Keep/inner.txt"), 0600);
    ::chmod(QFile::encodeName(at("/Contents/Keep")).constData(), 0700);
    run.executableFile.insert(QStringLiteral("/contents/macos/my app")); // keys ignore letter case
    run.searchIgnoreFiles.insert(QStringLiteral("/Contents/Keep"));

    wraprun::resetPermissions(run, run.wrappedApplication, false);

    EXPECT_EQ(modeOf(at("/Contents")), 0755u);
    EXPECT_EQ(modeOf(at("/Contents/MacOS/My App")), 0755u);
    EXPECT_EQ(modeOf(at("/Contents/Resources/run.sh")), 0644u);
    EXPECT_EQ(modeOf(at("/Contents/Resources/helper")), 0644u);
    EXPECT_EQ(modeOf(at("/Contents/Resources/sticky.txt")), 0644u);
    EXPECT_EQ(modeOf(tmp.filePath("outside.txt")), 0600u); // the link's target is never touched
    EXPECT_EQ(modeOf(at("/Contents/Keep")), 0700u);
    EXPECT_EQ(modeOf(at("/Contents/Keep/inner.txt")), 0600u);

    // Shown although display is false, because lost execute or set-ID bits can break a program.
    // The helper loses both kinds and is reported for its set-ID bits. The lost sticky bit and the
    // gained bits go to the log only.
    EXPECT_EQ(messagesOf(run, RunContext::kPotentialIssue),
              (QStringList{"/Contents/Resources/run.sh, was 755 now 644: execute bits removed",
                           "/Contents/Resources/helper, was 4755 now 644: set-ID bits removed"}))
        << run.messages().size();
    EXPECT_TRUE(messagesOf(run, RunContext::kPermissionCorrected).isEmpty()); // display false: the log only
    const QStringList log = run.log();
    EXPECT_TRUE(log.contains("/Contents, was 700 now 755"));
    EXPECT_TRUE(log.contains("/Contents/MacOS/My App, was 644 now 755"));
    EXPECT_TRUE(log.contains("/Contents/Resources/sticky.txt, was 1644 now 644"));
    // Logged once for the folder itself; the file inside gets no line of its own.
    EXPECT_EQ(log.count("Ignored: /Contents/Keep"), 1);
    // A folder's own line follows its contents.
    EXPECT_GT(log.indexOf("/Contents, was 700 now 755"), log.indexOf("/Contents/MacOS/My App, was 644 now 755"));
}

// A folder's items are changed side by side, yet reported as one walk of
// the folder in its own order would report them: each file in its place,
// a folder's contents before the folder's own line.
TEST_F(CopyTree, ManyItemsOfOneFolderAreReportedInTheWalksOrder) {
    const QString web = at("/Contents/Resources/web");
    // Every third page, 20 of 60, starts at 0644 and needs no change, so the expected log has gaps
    // between the pages.
    for (int i = 0; i < 60; ++i)
        writeFile(web + QStringLiteral("/page%1.html").arg(i), i % 3 == 0 ? 0644 : 0600);
    for (int i = 0; i < 20; ++i)
        writeFile(web + QStringLiteral("/inner/part%1.txt").arg(i), 0664);
    ::chmod(QFile::encodeName(web + QStringLiteral("/inner")).constData(), 0700);
    ::chmod(QFile::encodeName(web).constData(), 0750);
    run.executableFile.insert(QStringLiteral("/Contents/Resources/web/page7.html"));

    // The lines a walk in the folders' own order gives.
    QStringList expected;
    // Works out the expected lines from the modes on disk, so it has to run before the reset
    // changes them. It takes the names in the order of folderItems and adds a folder's line after
    // the recursion into it.
    std::function<void(const QString&)> walk = [&](const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        const bool folder = S_ISDIR(st.st_mode);
        const QString r = path.mid(app.size());
        const mode_t wanted = folder || r.endsWith(QStringLiteral("page7.html")) ? 0755 : 0644;
        if (folder)
            for (const QString& name : wraprun::folderItems(path))
                walk(path + QLatin1Char('/') + name);
        if ((st.st_mode & 07777) != wanted)
            expected << r + QStringLiteral(", was ") + QString::number(st.st_mode & 07777, 8) + QStringLiteral(" now ") +
                            QString::number(wanted, 8);
    };
    walk(web);

    // The walk starts at a sub-folder, yet the logged paths are still relative to the application.
    wraprun::resetPermissions(run, fw::FileHandle::make(web), false);

    EXPECT_EQ(run.log(), expected);
    // 40 pages at 0600, the 20 inner parts and the two folders. This guards against an empty
    // expectation matching an empty log.
    EXPECT_EQ(expected.size(), 40 + 20 + 2);
    EXPECT_EQ(modeOf(web + QStringLiteral("/page7.html")), 0755u);
    EXPECT_EQ(modeOf(web + QStringLiteral("/page8.html")), 0644u);
    EXPECT_EQ(modeOf(web + QStringLiteral("/inner/part3.txt")), 0644u);
}

TEST_F(CopyTree, PermissionChangesAreMessagesWhenShownAndFailuresAreIssues) {
    writeFile(at("/Contents/Info.plist"), 0600);
    wraprun::resetPermissions(run, run.wrappedApplication, true);
    // The same change that went only to the log with display off is now a message. The list has
    // one entry, so the folders were already at 755.
    EXPECT_EQ(messagesOf(run, RunContext::kPermissionCorrected), QStringList{"/Contents/Info.plist, was 600 now 644"});

    // A file that is not ours cannot be changed: a type-5 message, no "was" line.
    writeFile(at("/Contents/Other"), 0600);
    // Giving the file to another user needs privileges in the test process, and the assertion
    // stops the test without them.
    ASSERT_EQ(::chown(QFile::encodeName(at("/Contents/Other")).constData(), 65534, 65534), 0);
    // Runs in a child process, so the privileges are dropped there and not for the rest of the
    // tests. The child's messages don't reach this process, hence a run context of its own and a
    // verdict passed back as 0 or 1.
    const int status = testsupport::inChildWithoutFileCapabilities([&] {
        testsupport::RecordingRunContext child;
        child.wrappedApplication = run.wrappedApplication;
        wraprun::resetPermissions(child, fw::FileHandle::make(at("/Contents/Other")), true);
        const QStringList issues = messagesOf(child, RunContext::kPotentialIssue);
        const bool ok = issues.size() == 1 && issues.first().startsWith("/Contents/Other: ")
                        && messagesOf(child, RunContext::kPermissionCorrected).isEmpty();
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(modeOf(at("/Contents/Other")), 0600u);
}

// Needs a file system that tells letter case apart; on another one the second write would land in
// the first file and leave no twins.
TEST_F(CopyTree, LetterCaseTwinsAreReportedAndLeftAlone) {
    writeFile(at("/Contents/Resources/Read Me"), 0600);
    writeFile(at("/Contents/Resources/read me"), 0600);
    writeFile(at("/Contents/Resources/other"), 0600);
    wraprun::checkLetterCase(run);
    const QStringList errors = messagesOf(run, RunContext::kCriticalError);
    ASSERT_EQ(errors.size(), 1);
    // The order in which a folder lists its items is not fixed, so either spelling may come first.
    const QRegularExpression shape(QStringLiteral(
        "^\"/Contents/Resources/(Read Me|read me)\" and \"/Contents/Resources/(Read Me|read me)\" differ only in "
        "letter case; a Mac volume can hold only one of them\\.$"));
    EXPECT_TRUE(shape.match(errors.first()).hasMatch()) << errors.first().toStdString();
    // Twins stop the run as well as being reported, since one of the two files would be lost on a
    // Mac volume.
    EXPECT_EQ(run.aborted.load(), 2);

    // The reset passes over both twins but still corrects the file beside them.
    wraprun::resetPermissions(run, run.wrappedApplication, false);
    EXPECT_EQ(modeOf(at("/Contents/Resources/Read Me")), 0600u);
    EXPECT_EQ(modeOf(at("/Contents/Resources/read me")), 0600u);
    EXPECT_EQ(modeOf(at("/Contents/Resources/other")), 0644u);
}

TEST_F(CopyTree, CleanBeforeSigningDeletesFinderFilesAndStaysInside) {
    // The two files are spelled differently so that their log lines can be told apart below. Both
    // must go, which shows that the name is matched in any letter case.
    writeFile(at("/.DS_Store"), 0644);
    writeFile(at("/Contents/.ds_store"), 0644);
    writeFile(at("/Contents/Resources/a.txt"), 0644);
    QDir().mkpath(at("/Contents/.DS_Store"));          // a folder of that name is visited, kept
    // Lies outside the application and is reachable only through the link made next.
    writeFile(tmp.filePath("elsewhere/.DS_Store"), 0644);
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("elsewhere")).constData(),
                        QFile::encodeName(at("/Contents/Linked")).constData()), 0);
    // Puts an extended attribute on an ordinary file: cleaning has to strip attributes as well as
    // delete files.
    ASSERT_EQ(commands::writeAttribute(QFile::encodeName(at("/Contents/Resources/a.txt")).toStdString(),
                                    "com.apple.FinderInfo", "x", false), 0);

    const QString log = wraprun::cleanContents(run.wrappedApplication);
    const QStringList lines = log.split('\n');
    EXPECT_EQ(lines.first(), QStringLiteral("Checking folder \"My App.app\"."));
    // A folder's deletions are logged after everything below it, so the top folder's own file
    // comes last.
    EXPECT_EQ(lines.last(), QStringLiteral("Deleted \".DS_Store\"."));
    // The sub-folder's block, its own deletion last, stands before the parent's deletion.
    const qsizetype inner = lines.indexOf("Deleted \".ds_store\".");
    EXPECT_GT(inner, lines.indexOf("\".ds_store\" marked for deletion."));
    // The top folder marks its file only after the sub-folder's block is complete, so the blocks
    // never mix.
    EXPECT_LT(inner, lines.indexOf("\".DS_Store\" marked for deletion.")) << log.toStdString();
    EXPECT_TRUE(log.contains("Checking folder \".DS_Store\"."));
    EXPECT_FALSE(log.contains("Error")) << log.toStdString();
    EXPECT_FALSE(QFile::exists(at("/.DS_Store")));
    EXPECT_FALSE(QFile::exists(at("/Contents/.ds_store")));
    EXPECT_TRUE(QFileInfo(at("/Contents/.DS_Store")).isDir());
    EXPECT_TRUE(QFile::exists(tmp.filePath("elsewhere/.DS_Store"))); // the link is not entered
    std::vector<std::string> names;
    // Reads the attribute names back from the file, which itself must survive the cleaning.
    commands::listAttributes(QFile::encodeName(at("/Contents/Resources/a.txt")).toStdString(), false, names);
    EXPECT_TRUE(names.empty());
}

TEST(CleanBeforeSigning, EmptyAndMissingFolders) {
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("Empty"));
    // An empty folder gives its heading and nothing else, without a trailing line break.
    EXPECT_EQ(wraprun::cleanContents(fw::FileHandle::make(tmp.filePath("Empty"))),
              QStringLiteral("Checking folder \"Empty\"."));
    const QStringList missing = wraprun::cleanContents(fw::FileHandle::make(tmp.filePath("Gone"))).split('\n');
    // Stops the test before at(1) is used on a list that is too short. The missing folder still
    // gets its heading, and the failure of one tool does not keep the next from being tried.
    ASSERT_GE(missing.size(), 3);
    EXPECT_TRUE(missing.at(1).startsWith("chmod Error: "));
    EXPECT_EQ(missing.filter(QRegularExpression("^xattr Error: ")).size(), 1);
}

TEST(Quarantine, ValueShapeAndWrite) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("Tool.app");
    QDir().mkpath(path);
    const fw::FileRef item = fw::FileHandle::make(path);
    // 1700000000 in hexadecimal is 6553f100, which is the second field below. A fixed instant
    // keeps the value predictable.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    // The letter outside ASCII shows whether the name survives being stored as UTF-8 and read
    // back.
    const QString agent = QStringLiteral("Crâteloom");
    const QString value = wraprun::quarantineValue(item, agent, now);
    const QStringList fields = value.split(';');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields.at(0), QStringLiteral("0002"));
    EXPECT_EQ(fields.at(1), QStringLiteral("6553f100")); // seconds since 1970, lower-case hex
    EXPECT_EQ(fields.at(2), agent);
    // An upper-case UUID in shape. The repeated call after this expects the same text, so it can't
    // be drawn at random each time.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(fields.at(3))
                    .hasMatch());
    EXPECT_EQ(wraprun::quarantineValue(item, agent, now), value); // one instant, one value

    // An older value is put there first, so the call that follows must replace it and not merely
    // add one.
    ASSERT_EQ(commands::writeAttribute(path.toStdString(), "com.apple.quarantine", "old", true), 0);
    ASSERT_TRUE(wraprun::setQuanrantine(item, agent));
    std::string stored;
    ASSERT_EQ(commands::readAttribute(path.toStdString(), "com.apple.quarantine", true, stored), 0);
    EXPECT_TRUE(QString::fromStdString(stored).startsWith("0002;"));
    EXPECT_EQ(QString::fromUtf8(stored.data(), stored.size()).split(';').at(2), agent);
    // An item that doesn't exist gives a false result.
    EXPECT_FALSE(wraprun::setQuanrantine(fw::FileHandle::make(tmp.filePath("gone")), agent));
}

// Sets up one file for each rule beside a near miss that must stay, so a rule that reaches too far
// shows up as clearly as one that does nothing.
TEST_F(CopyTree, CleaningRulesRemoveWhatTheyNameAndNothingElse) {
    writeFile(at("/Contents/MacOS/My App"), 0755);
    // Five bytes here and ten in notes.pdb; the different sizes let the total at the end show
    // which files were counted.
    writeFile(at("/Contents/Resources/fr.lproj/a.strings"), 0644, "12345");
    writeFile(at("/Contents/Resources/FR.lproj/a.strings"), 0644);           // language keys match exactly
    writeFile(at("/Contents/Resources/Base.lproj/a.strings"), 0644);
    writeFile(at("/Contents/Resources/notes.pdb"), 0644, "1234567890");
    writeFile(at("/Contents/Resources/pdb"), 0644);                          // no extension
    writeFile(at("/Contents/Resources/old.txt"), 0644);
    writeFile(at("/Contents/_CodeSignature/CodeResources"), 0644);
    writeFile(at("/Contents/Keep/x.pdb"), 0644);
    writeFile(at("/stray.txt"), 0644);
    writeFile(at("/keep me"), 0644);
    // Has an extension marked for removal but is reached only through the link below, so it would
    // vanish if the cleaning followed links.
    writeFile(tmp.filePath("outside/x.pdb"), 0644);
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside")).constData(),
                        QFile::encodeName(at("/Contents/Resources/linked")).constData()), 0);
    QDir().mkpath(at("/Contents/PlugIns/Flat.bundle/inner"));               // no Contents: no root rule
    run.executableFile.insert("", {"/Contents/MacOS/My App"});
    run.executableFile.insert("/Contents/PlugIns/Flat.bundle");
    // Written in another letter case than the file on disk: paths chosen by the user match
    // regardless of case, and so do the extensions below.
    run.userSelectedFilesToRemove.insert("/contents/resources/OLD.TXT");
    run.searchIgnoreFiles.insert("/Contents/Keep");
    run.searchIgnoreFiles.insert("/keep me");
    run.searchExtensions.insert("PDB");
    // Base.lproj is asked for here and still has to survive, so this language is kept even when
    // listed.
    run.cleanTheseLanguages = {"fr.lproj", "Base.lproj"};
    run.cleanLanguages = true;
    // With a signing identity set, the old _CodeSignature folder is removed. The next test leaves
    // it empty and expects the folder to stay.
    run.codesignature = "Developer ID Application: X";

    // The result is false although files are removed, so it does not tell whether anything was
    // cleaned.
    EXPECT_FALSE(wraprun::performCleaning(run, run.wrappedApplication));

    EXPECT_FALSE(QFile::exists(at("/Contents/Resources/fr.lproj")));
    EXPECT_TRUE(QFile::exists(at("/Contents/Resources/FR.lproj")));
    EXPECT_TRUE(QFile::exists(at("/Contents/Resources/Base.lproj")));
    EXPECT_FALSE(QFile::exists(at("/Contents/Resources/notes.pdb")));
    EXPECT_TRUE(QFile::exists(at("/Contents/Resources/pdb")));
    EXPECT_FALSE(QFile::exists(at("/Contents/Resources/old.txt")));
    EXPECT_FALSE(QFile::exists(at("/Contents/_CodeSignature")));
    EXPECT_TRUE(QFile::exists(at("/Contents/Keep/x.pdb")));
    EXPECT_FALSE(QFile::exists(at("/stray.txt")));
    EXPECT_TRUE(QFile::exists(at("/keep me")));
    EXPECT_TRUE(QFile::exists(tmp.filePath("outside/x.pdb")));            // never through a link
    EXPECT_TRUE(QFile::exists(at("/Contents/PlugIns/Flat.bundle/inner")));
    EXPECT_TRUE(QFile::exists(at("/Contents/MacOS/My App")));

    const QStringList removed = messagesOf(run, RunContext::kRemovedFile);
    EXPECT_TRUE(removed.contains("/Contents/Resources/fr.lproj  -removed language"));
    EXPECT_TRUE(removed.contains("/Contents/Resources/notes.pdb  -removed via extension"));
    EXPECT_TRUE(removed.contains("/Contents/Resources/old.txt  -removed as specified"));
    EXPECT_TRUE(removed.contains("/Contents/_CodeSignature"));
    EXPECT_TRUE(removed.contains("/stray.txt  -removed, in bundle root!"));
    // A stray item in the bundle root is reported twice, once as an announcement and once as a
    // removal. "/keep me" lies there too but is ignored, so it is missing from this list.
    EXPECT_EQ(messagesOf(run, RunContext::kAutoFix), QStringList{"/stray.txt  -will be removed, in bundle root!"});
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).isEmpty());
    EXPECT_EQ(run.log().count("Cleaning Ignored: /Contents/Keep"), 1);
    // fr.lproj 5, notes.pdb 10, old.txt, CodeResources and stray.txt 1 each
    EXPECT_EQ(run.recoveredSpace.load(), 18u);
}

TEST_F(CopyTree, CleaningWithoutSigningKeepsSignaturesAndReportsFrameworks) {
    writeFile(at("/Contents/_CodeSignature/CodeResources"), 0644);
    QDir().mkpath(at("/Contents/Frameworks/Bad.framework"));
    QDir().mkpath(at("/Contents/Frameworks/Fix.framework"));
    // The last argument carries the framework's state: 2 is reported as beyond repair, while 1 is
    // handed to repairFramework.
    run.executableFile.insert("/Contents/Frameworks/Bad.framework", {}, 2);
    run.executableFile.insert("/Contents/Frameworks/Fix.framework", {}, 1);
    // Answers with success whichever framework it gets, so the two different outcomes come from
    // the states set above.
    run.repairFramework = [](const fw::FileRef&, QString& text) {
        text = "made Versions/Current\nlinked the executable";
        return 1;
    };
    wraprun::performCleaning(run, run.wrappedApplication);
    EXPECT_TRUE(QFile::exists(at("/Contents/_CodeSignature/CodeResources")));
    EXPECT_EQ(messagesOf(run, RunContext::kCriticalError), QStringList{"Unable to fix the framework \"Bad.framework\"."});
    EXPECT_EQ(messagesOf(run, RunContext::kAutoFix), QStringList{"/Contents/Frameworks/Fix.framework"});
    // The repair's text has two lines; they are joined with a comma to make one log entry.
    EXPECT_TRUE(run.log().contains("made Versions/Current, linked the executable"));
}

TEST_F(CopyTree, DetritusCheckDeletesBrokenLinksAndFinderFiles) {
    writeFile(at("/Contents/Resources/.DS_Store"), 0644);
    writeFile(at("/Contents/Resources/a.txt"), 0644);
    writeFile(tmp.filePath("outside.txt"), 0644);
    const auto link = [&](const QString& target, const QString& r) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at(r)).constData()), 0);
    };
    // The four links fail in different ways: a missing target, a link to itself, and a pair that
    // point at each other. None of them can be followed to a file.
    link(tmp.filePath("gone"), "/Contents/Resources/broken");
    link(at("/Contents/Resources/self"), "/Contents/Resources/self");
    link(at("/Contents/Resources/loopB"), "/Contents/Resources/loopA");
    link(at("/Contents/Resources/loopA"), "/Contents/Resources/loopB");
    // Leads out of the application but to a file that exists, so the check must keep it.
    link(tmp.filePath("outside.txt"), "/Contents/Resources/sound");
    wraprun::sierraCheckContents(run, run.wrappedApplication);

    EXPECT_FALSE(QFile::exists(at("/Contents/Resources/.DS_Store")));
    // Asks about the link itself. QFile::exists follows links and would be false for these even if
    // they were still there.
    for (const char* r : {"/Contents/Resources/broken", "/Contents/Resources/self", "/Contents/Resources/loopA"})
        EXPECT_FALSE(QFileInfo(at(r)).isSymLink()) << r;
    EXPECT_TRUE(QFileInfo(at("/Contents/Resources/sound")).isSymLink());
    EXPECT_TRUE(QFile::exists(tmp.filePath("outside.txt")));
    // A deleted link is reported as an issue and again as a removed file, so both message types
    // are checked.
    const QStringList issues = messagesOf(run, RunContext::kPotentialIssue);
    EXPECT_TRUE(issues.contains("Broken Symlink deleted: /Contents/Resources/broken"));
    EXPECT_TRUE(issues.contains("Broken Symlink deleted: /Contents/Resources/self"));
    EXPECT_TRUE(messagesOf(run, RunContext::kRemovedFile).contains("/Contents/Resources/broken"));
    // A link to itself gets an extra log line with its full target, besides the message about its
    // deletion.
    EXPECT_TRUE(run.log().contains("Symlink Error: Refers to itself \"/Contents/Resources/self\" -> \""
                                   + at("/Contents/Resources/self") + "\"."));
    EXPECT_TRUE(run.log().contains("/Contents/Resources/.DS_Store - marked for deletion."));
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).isEmpty());
}
