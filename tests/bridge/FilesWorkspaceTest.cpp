// File helpers and the workspace: names, types, sizes, path texts, deleting
// walks, the Trash, links, zip archives through the ditto tool, revealing
// items and launching applications found in the platform root.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/Privileges.h"
#include "support/TestFiles.h"
#include "support/RecordingDesktop.h"
#include "bridge/FilesAndWorkspace.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/NSDocument.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"

namespace {

using fw::FileHandle;

using testfiles::writeFile;

// Makes a handle from a path; the item need not exist, and several tests rely on that to pass
// missing files.
fw::FileRef at(const QString& path) { return FileHandle::make(path); }

using testsupport::RecordingDesktop;

// Points the platform root at a folder for one test.
struct RootOverride {
    explicit RootOverride(const QString& root) { macos::setPlatformRoot(root); }
    // Resetting in the destructor also covers a test that leaves early through an ASSERT. It sets
    // an empty root, not the former one, so overrides must not be nested.
    ~RootOverride() { macos::setPlatformRoot({}); }
};

// The last dot divides the name: archive.tar.gz gives gz and archive.tar. A leading dot counts as
// well, so .hidden is all extension with an empty base, and a trailing dot leaves an empty
// extension and is dropped from the base.
TEST(FileNames, ExtensionAndBase) {
    struct Case {
        const char* name;
        const char* extension;
        const char* base;
    } cases[] = {
        {"archive.tar.gz", "gz", "archive.tar"},
        {".hidden", "hidden", ""},
        {"README", "", "README"},
        {"name.", "", "name"},
        {"R\u00e9sum\u00e9.pdf", "pdf", "R\u00e9sum\u00e9"},
    };
    for (const Case& c : cases) {
        const auto f = at(QStringLiteral("/tmp/") + QString::fromUtf8(c.name));
        EXPECT_EQ(Halyard2015::nameExtension(f), QString::fromUtf8(c.extension)) << c.name;
        EXPECT_EQ(Halyard2015::nameWithoutExtension(f), QString::fromUtf8(c.base)) << c.name;
    }
    EXPECT_THROW(Halyard2015::nameExtension(nullptr), fw::NilObjectException);
}

TEST(FileTypes, IdentifiersAndConformance) {
    // The lookup takes a bare extension, one with its dot, or a whole file name, and all three
    // must give the same type. An extension nobody has registered still gets an identifier, a
    // dynamic one starting with dyn.
    const QString png = Halyard2015::UTIForExtension(QStringLiteral("png"));
    EXPECT_EQ(png, QStringLiteral("public.png"));
    EXPECT_EQ(Halyard2015::UTIForExtension(QStringLiteral(".png")), png);
    EXPECT_EQ(Halyard2015::UTIForExtension(QStringLiteral("picture.png")), png);
    EXPECT_TRUE(Halyard2015::UTIForExtension(QStringLiteral("zqx")).startsWith(QStringLiteral("dyn.")));

    // A type conforms to itself without regard to case, even when the system doesn't know it. One
    // match in the list is enough, so an empty list can't match.
    EXPECT_TRUE(Halyard2015::UTTypeConformsTo(QStringLiteral("made.up.type"), {QStringLiteral("MADE.UP.TYPE")}));
    EXPECT_FALSE(Halyard2015::UTTypeConformsTo(QStringLiteral("public.png"), {}));
    EXPECT_TRUE(Halyard2015::UTTypeConformsTo(QStringLiteral("public.png"),
                                              {QStringLiteral("public.text"), QStringLiteral("public.image")}));
    EXPECT_TRUE(Halyard2015::UTTypeConformsTo(QStringLiteral("com.apple.application-bundle"),
                                              {QStringLiteral("com.apple.package")}));
    EXPECT_FALSE(Halyard2015::UTTypeConformsTo(QStringLiteral("public.png"), {QStringLiteral("public.text")}));

    QTemporaryDir dir;
    writeFile(dir.filePath("a.png"), "x");
    writeFile(dir.filePath("notes.zqx"), "x");
    // A folder with the .app ending and a Contents folder is enough to count as a bundle here; no
    // Info.plist is written.
    QDir().mkpath(dir.filePath("Tool.app/Contents"));
    EXPECT_EQ(Halyard2015::UTI(at(dir.filePath("a.png"))), png);
    // The workspace answers a dynamic type; the extension's is used instead.
    EXPECT_EQ(Halyard2015::UTI(at(dir.filePath("notes.zqx"))), Halyard2015::UTIForExtension(QStringLiteral("zqx")));
    EXPECT_EQ(Halyard2015::UTI(at(dir.filePath("Tool.app"))), QStringLiteral("com.apple.application-bundle"));
    EXPECT_EQ(Halyard2015::UTIDescription(at(dir.filePath("a.png"))), QStringLiteral("PNG image"));
    EXPECT_TRUE(Halyard2015::isPackage(at(dir.filePath("Tool.app"))));
    EXPECT_FALSE(Halyard2015::isPackage(at(dir.path())));

    // Capturing starts after the lookups that succeed, so the count below covers the missing file
    // alone.
    fw::SystemLogCapture log;
    // A missing file is no exception: the answer is an empty text and one log line. The
    // description is asked for after the count has been checked, so its own logging isn't pinned.
    EXPECT_EQ(Halyard2015::UTI(at(dir.filePath("missing.png"))), QString());
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Halyard2015.UTI error:")));
    EXPECT_EQ(Halyard2015::UTIDescription(at(dir.filePath("missing.png"))), QString());
}

// The home folder must match as a whole leading part of the path, without regard to case. With a
// home of /home/ann, /HOME/ANN/x becomes ~/x, but /home/annby/x stays as it is because the match
// doesn't end at a slash.
TEST(PathTexts, ShortAndPrettyPathsUseTheRealHomeFolder) {
    const QString home = QDir::homePath();
    // With / as the home folder the wanted texts below would make no sense, so the test stops
    // here.
    ASSERT_NE(home, QStringLiteral("/"));
    struct Case {
        QString in, shortForm;
    } cases[] = {
        {home + "/Documents", "~/Documents"},
        {home, "~"},
        {home.toUpper() + "/x", "~/x"},
        {home + "by/x", home + "by/x"},              // a longer user name is another folder
        {"/Volumes/Disk" + home + "/x", "/Volumes/Disk" + home + "/x"}, // only a leading home folder
        {"/Applications/Mail.app", "/Applications/Mail.app"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Halyard2015::shortpath(c.in), c.shortForm) << c.in.toStdString();

    // The path is split at its separators, with the home folder shown as ~. Paths written with
    // colons are split too, and empty parts are dropped, which is why Disk:Folder: has no trailing
    // mark and / gives an empty text.
    EXPECT_EQ(Halyard2015::prettyPath(home + "/Documents/a.txt"), QStringLiteral("~ \u2023 Documents \u2023 a.txt"));
    EXPECT_EQ(Halyard2015::prettyPath(QStringLiteral("/Applications/Mail.app")), QStringLiteral("Applications \u2023 Mail.app"));
    EXPECT_EQ(Halyard2015::prettyPath(QStringLiteral("Disk:Folder:")), QStringLiteral("Disk \u2023 Folder"));
    EXPECT_EQ(Halyard2015::prettyPath(QStringLiteral("/")), QString());
}

// The two files give 100 + 23 = 123 bytes, and each link adds the length of its own target text.
// Following the link to the outside folder would add 5000, and following the loop would lead back
// into the tree again and again.
TEST(Sizes, CompleteLengthCountsEveryFileAndNeverFollowsLinks) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("tree/empty"));
    writeFile(dir.filePath("tree/a.bin"), QByteArray(100, 'a'));
    writeFile(dir.filePath("tree/sub/b.bin"), QByteArray(23, 'b'));
    writeFile(dir.filePath("outside/big.bin"), QByteArray(5000, 'c'));
    // A loop back to the tree and a link to a big folder outside it.
    ASSERT_TRUE(QFile::link(dir.filePath("tree"), dir.filePath("tree/sub/loop")));
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), dir.filePath("tree/out")));
    // The length is taken in UTF-8 bytes, not characters, and from the links themselves, because
    // the temporary folder's path differs from run to run.
    const double links = double(QFileInfo(dir.filePath("tree/sub/loop")).symLinkTarget().toUtf8().size() +
                                QFileInfo(dir.filePath("tree/out")).symLinkTarget().toUtf8().size());

    EXPECT_EQ(Halyard2015::completeLength(at(dir.filePath("tree/empty"))), 0.0);
    EXPECT_EQ(Halyard2015::completeLength(at(dir.filePath("tree"))), 123.0 + links);

    // A resource fork counts with the data, where the file system keeps user attributes.
    const QByteArray fork(40, 'r');
    // Setting the attribute fails on file systems without user attributes, and then the fork
    // checks are skipped rather than failed.
    if (::setxattr(QFile::encodeName(dir.filePath("tree/a.bin")).constData(), "user.com.apple.ResourceFork",
                   fork.constData(), size_t(fork.size()), 0) == 0) {
        // 100 bytes of data and 40 of fork make 140. The deletion that follows reports the same
        // sum but removes a.bin, so it has to come after the measurements of the tree.
        EXPECT_EQ(Halyard2015::completeLength(at(dir.filePath("tree/a.bin"))), 140.0);
        EXPECT_EQ(Halyard2014::deleteRecursively(at(dir.filePath("tree/a.bin"))), 140);
    }

    fw::SystemLogCapture log;
    // A null file is logged and counts as 0, where the name helpers above throw for it.
    EXPECT_EQ(Halyard2015::completeLength(nullptr), 0.0);
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Halyard2015.completeLength encounted an unexpected error: ")));
}

// Units go in steps of 1000, and the number is rounded before the unit is settled: 999999 is
// 999.999 KB, which would round to 1000 KB and so reads 1 MB. Fractions of a byte don't show, and
// zero and negative sizes share one text.
TEST(Sizes, FileSizeTexts) {
    EXPECT_EQ(Halyard2015::AsFileSize(0), QStringLiteral("Zero KB"));
    EXPECT_EQ(Halyard2015::AsFileSize(1), QStringLiteral("1 byte"));
    EXPECT_EQ(Halyard2015::AsFileSize(999), QStringLiteral("999 bytes"));
    EXPECT_EQ(Halyard2015::AsFileSize(12345.9), QStringLiteral("12 KB"));
    EXPECT_EQ(Halyard2015::AsFileSize(1500000), QStringLiteral("1.5 MB"));
    EXPECT_EQ(Halyard2015::AsFileSize(999999), QStringLiteral("1 MB"));
    EXPECT_EQ(Halyard2015::AsFileSize(2340000000.0), QStringLiteral("2.34 GB"));
    EXPECT_EQ(Halyard2015::AsFileSize(-5), QStringLiteral("Zero KB"));
}

// A tree with a link to a folder outside it and a link loop inside it.
struct LinkedTree {
    QTemporaryDir dir;
    QString tree() const { return dir.filePath("tree"); }
    QString keep() const { return dir.filePath("keep/precious.txt"); }
    // The files in the tree hold 1000 + 10 + 3000 = 4010 bytes, a sum the counting test relies on.
    // The links are made last because writing b.bin has by then created the folders they lie in.
    LinkedTree() {
        writeFile(dir.filePath("tree/a.bin"), QByteArray(1000, 'a'));
        writeFile(dir.filePath("tree/.hidden"), QByteArray(10, 'h'));
        writeFile(dir.filePath("tree/sub/deeper/b.bin"), QByteArray(3000, 'b'));
        // Lies outside the tree and is reachable from it through a link, so its survival shows
        // that the link wasn't followed.
        writeFile(keep(), "keep me");
        QFile::link(dir.filePath("keep"), dir.filePath("tree/sub/outside"));
        QFile::link(dir.filePath("tree"), dir.filePath("tree/sub/deeper/loop"));
    }
};

TEST(Deletion, DeleteFolderRemovesLinksAsLinks) {
    LinkedTree t;
    fw::SystemLogCapture log;
    Halyard2015::deleteFolder(at(t.tree()));
    EXPECT_FALSE(QFileInfo::exists(t.tree()));
    EXPECT_TRUE(QFileInfo::exists(t.keep()));
    // A complete removal must leave the log empty; a line here would mean that the walk stumbled
    // over the links.
    EXPECT_EQ(log.count(), 0);

    // A single file, and a link to a folder: only the link goes.
    writeFile(t.dir.filePath("single.txt"), "x");
    Halyard2015::deleteFolder(at(t.dir.filePath("single.txt")));
    EXPECT_FALSE(QFileInfo::exists(t.dir.filePath("single.txt")));
    QFile::link(t.dir.filePath("keep"), t.dir.filePath("link"));
    Halyard2015::deleteFolder(at(t.dir.filePath("link")));
    // isSymLink asks about the link itself, while exists() would answer for the folder it leads
    // to.
    EXPECT_FALSE(QFileInfo(t.dir.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(t.keep()));
}

TEST(Deletion, DeleteFolderLogsWhatStays) {
    QTemporaryDir dir;
    writeFile(dir.filePath("locked/inner/x.txt"), "x");
    writeFile(dir.filePath("locked/free.txt"), "x");
    // Without write permission on inner, x.txt can't be unlinked from it. So inner stays, and then
    // locked can't be removed either because it isn't empty.
    QFile::setPermissions(dir.filePath("locked/inner"), QFile::ReadOwner | QFile::ExeOwner);
    // As an ordinary user would: without the capabilities that pass over permissions.
    const int code = testsupport::inChildWithoutFileCapabilities([&] {
        fw::SystemLogCapture log;
        Halyard2015::deleteFolder(at(dir.filePath("locked")));
        const QString failed = QStringLiteral("Halyard2015.deleteFolder failed to delete: ");
        return (log.contains(failed + dir.filePath("locked/inner")) ? 0 : 1) |
               (log.contains(failed + dir.filePath("locked")) ? 0 : 2) | (log.count() == 2 ? 0 : 4);
    });
    EXPECT_EQ(code, 0);
    // What could go went; what couldn't stays whole.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("locked/free.txt")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("locked/inner/x.txt")));
    // Write permission has to come back, or the temporary folder couldn't be cleared when dir goes
    // out of scope.
    QFile::setPermissions(dir.filePath("locked/inner"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A folder swapped for a link to elsewhere while the removal walks it: what
// the link leads to is never touched, whenever the swap lands.
TEST(Deletion, ALinkSwappedInDuringTheWalkLeadsNowhere) {
    QTemporaryDir dir;
    // Many files keep the walk busy long enough for swaps to land at different points in it.
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        writeFile(dir.filePath(QStringLiteral("outside/f%1").arg(i)), "keep");
    // The three paths are encoded once, before the threads start. They are declared outside the
    // loop, so they outlive each swapper that uses their bytes.
    const QByteArray sub = QFile::encodeName(dir.filePath("tree/sub"));
    const QByteArray aside = QFile::encodeName(dir.filePath("tree/aside"));
    const QByteArray outside = QFile::encodeName(dir.filePath("outside"));
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < kFiles; ++i)
            writeFile(dir.filePath(QStringLiteral("tree/sub/f%1").arg(i)), "x");
        // Shared by two threads, hence atomic; a plain bool would be a data race.
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // One turn moves the real folder aside, puts a link to the outside folder in its
            // place, then removes the link and moves the folder back. The system calls may fail
            // when the deletion gets in between, and such failures are part of the race.
            while (!stop) {
                // Once the walk has removed the folder this rename fails, and the swapper just
                // spins until it is told to stop.
                if (::rename(sub.constData(), aside.constData()) == 0) {
                    (void)::symlink(outside.constData(), sub.constData());
                    // Offers the walk a chance to run while the link is in place, which is the
                    // moment under test.
                    std::this_thread::yield();
                    ::unlink(sub.constData());
                    (void)::rename(aside.constData(), sub.constData());
                }
                std::this_thread::yield();
            }
        });
        // The two deletion routines take turns, so each goes through 30 of the 60 rounds.
        if (round % 2)
            Halyard2015::deleteFolder(at(dir.filePath("tree")));
        else
            Halyard2014::deleteRecursively(at(dir.filePath("tree")));
        stop = true;
        // Joining before the checks means that nothing is swapped while they look, and a thread
        // still joinable at its destruction would end the program.
        swapper.join();
        for (int i = 0; i < kFiles; ++i)
            ASSERT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("outside/f%1").arg(i)))) << "round " << round;
        // A swap can leave the folder or its files behind, so the rest is cleared before the next
        // round builds the tree again.
        QDir(dir.filePath("tree")).removeRecursively();
    }
}

TEST(Deletion, DeleteRecursivelyCountsEveryFileIn64Bits) {
    LinkedTree t;
    // Read before the deletion, since the links are gone afterwards.
    const qint64 links = QFileInfo(t.dir.filePath("tree/sub/outside")).symLinkTarget().toUtf8().size() +
                         QFileInfo(t.dir.filePath("tree/sub/deeper/loop")).symLinkTarget().toUtf8().size();
    // 4010 bytes of files plus the link texts. The 10 bytes of the hidden file are in the sum, so
    // skipping dot files would show.
    EXPECT_EQ(Halyard2014::deleteRecursively(at(t.tree())), 4010 + links);
    EXPECT_FALSE(QFileInfo::exists(t.tree()));
    EXPECT_TRUE(QFileInfo::exists(t.keep()));

    QDir().mkpath(t.dir.filePath("empty"));
    // A result of 0 doesn't mean that nothing was done: the empty folder is removed all the same.
    EXPECT_EQ(Halyard2014::deleteRecursively(at(t.dir.filePath("empty"))), 0);
    EXPECT_FALSE(QFileInfo::exists(t.dir.filePath("empty")));

    // Past 4 GiB the count keeps its high bits: a sparse file costs no space.
    const QString big = t.dir.filePath("big/sparse.bin");
    // Writing no data creates the folder and an empty file, which is then stretched without
    // filling it.
    writeFile(big, {});
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The cast comes before the shift because 5 << 30 doesn't fit a 32-bit int. The size is
    // 5368709120; a count cut to 32 bits would report 1073741824.
    ASSERT_TRUE(f.resize(qint64(5) << 30));
    f.close();
    EXPECT_EQ(Halyard2014::deleteRecursively(at(t.dir.filePath("big"))), qint64(5) << 30);
}

TEST(Trash, MoveToTrashUsesTheUsersTrash) {
    QTemporaryDir dir;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Sends the Trash into the temporary folder, so the test leaves the user's own Trash alone.
    // The old value is kept for the end of the test.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    writeFile(dir.filePath("work/old.txt"), "old");
    // The data folder itself is made, with the Trash in it.
    EXPECT_TRUE(Halyard2015::moveToTrash(at(dir.filePath("work/old.txt"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("work/old.txt")));
    EXPECT_TRUE(QFileInfo(dir.filePath("data/Trash/files/old.txt")).isFile());
    // Catches a Trash path that came out relative, which would drop the item into a files folder
    // under the working folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("files/old.txt")));
    // A missing item is reported through the result, not by an exception.
    EXPECT_FALSE(Halyard2015::moveToTrash(at(dir.filePath("work/gone.txt"))));

    // The information file that puts an item back names it percent-encoded,
    // so that "%" and a line end in a name come back as they were.
    for (const QString& name : {QStringLiteral("100%25 done"), QStringLiteral("two\nlines\nDeletionDate=x"),
                                QStringLiteral("plain \u00e9")}) {
        const QString item = dir.filePath(QStringLiteral("work/") + name);
        writeFile(item, "x");
        ASSERT_TRUE(Halyard2015::moveToTrash(at(item))) << name.toStdString();
        // Information files from earlier passes stay in the folder, so the right one is found by
        // its Path line and not by a guess at its file name.
        QStringList infos = QDir(dir.filePath("data/Trash/info")).entryList(QDir::Files);
        QStringList lines;
        for (const QString& info : infos) {
            QFile f(dir.filePath("data/Trash/info/") + info);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QStringList these = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            // Slashes are kept and the rest is encoded: a name of 100%25 done becomes
            // 100%2525%20done, because the percent sign is itself encoded. Left as it was, it
            // would come back as 100% done.
            if (these.contains(QStringLiteral("Path=") + QString::fromLatin1(QUrl::toPercentEncoding(item, "/"))))
                lines = these;
        }
        // Header, path, date and the empty piece after the last line end make four. A line end in
        // the name that wasn't encoded would give more, and could pass its DeletionDate=x off as a
        // line of its own. No matching file leaves the list empty and fails here too.
        ASSERT_EQ(lines.size(), 4) << name.toStdString() << " " << infos.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("[Trash Info]"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                        .match(lines[2])
                        .hasMatch())
            << lines[2].toStdString();
        EXPECT_EQ(lines[3], QString());
        // Skips the five characters of Path= and decodes the rest, which must give the original
        // path exactly.
        EXPECT_EQ(QUrl::fromPercentEncoding(lines[1].mid(5).toUtf8()), item);
    }
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

TEST(Links, ResolveAliasFollowsLinksAndAliases) {
    QTemporaryDir dir;
    writeFile(dir.filePath("plain.txt"), "x");
    QDir().mkpath(dir.filePath("target"));
    QFile::link(dir.filePath("target"), dir.filePath("link"));
    QFile::link(dir.filePath("nowhere"), dir.filePath("dangling"));

    const auto plain = at(dir.filePath("plain.txt"));
    // A file that is neither link nor alias comes back as it went in.
    EXPECT_EQ(Halyard2015::resolveAlias(plain), plain);
    EXPECT_EQ(Halyard2015::resolveAlias(at(dir.filePath("link")))->nativePath(), dir.filePath("target"));

    fw::SystemLogCapture log;
    const auto dangling = Halyard2015::resolveAlias(at(dir.filePath("dangling")));
    ASSERT_TRUE(dangling);
    // A link whose target is missing can't be resolved, so the answer is the link's own path and
    // not a null reference.
    EXPECT_EQ(dangling->nativePath(), dir.filePath("dangling"));

    // An alias file whose item has gone: one log line and the parent's child.
    writeFile(dir.filePath("doomed.txt"), "x");
    {
        // The URLs and the bookmark data are autoreleased, so the pool frees them at the end of
        // this block.
        macos::AutoreleasePool pool;
        auto* target = macos::NSURL::fileURLWithPath(dir.filePath("doomed.txt"));
        // The bookmark is made while its target exists. The alias is then resolved once with the
        // target in place and once after its removal, which shows that the second answer comes
        // from the loss of the file and not from a bad alias.
        auto* data = target->bookmarkDataWithOptions(macos::NSURLBookmarkCreationSuitableForBookmarkFile, nullptr,
                                                     nullptr, nullptr);
        ASSERT_TRUE(data);
        ASSERT_TRUE(macos::NSURL::writeBookmarkData(data, macos::NSURL::fileURLWithPath(dir.filePath("alias")), 0,
                                                    nullptr));
    }
    EXPECT_EQ(Halyard2015::resolveAlias(at(dir.filePath("alias")))->nativePath(), dir.filePath("doomed.txt"));
    QFile::remove(dir.filePath("doomed.txt"));
    // Drops whatever the earlier calls logged, so that the count of 1 belongs to the orphaned
    // alias.
    log.clear();
    const auto orphan = Halyard2015::resolveAlias(at(dir.filePath("alias")));
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Halyard2015.resolveAlias ")));
    // The unresolved alias answers with its own path, as the dangling link did.
    EXPECT_EQ(orphan->nativePath(), dir.filePath("alias"));
}

TEST(Kinds, ExecutableFlag) {
    QTemporaryDir dir;
    writeFile(dir.filePath("tool"), "#");
    writeFile(dir.filePath("data.txt"), "x");
    // Execute permission for the owner is the one thing that sets tool apart for this check; a
    // missing file and a null one answer false without throwing.
    QFile::setPermissions(dir.filePath("tool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(Halyard2015::isExecutable(at(dir.filePath("tool"))));
    EXPECT_FALSE(Halyard2015::isExecutable(at(dir.filePath("data.txt"))));
    EXPECT_FALSE(Halyard2015::isExecutable(at(dir.filePath("missing"))));
    EXPECT_FALSE(Halyard2015::isExecutable(nullptr));
}

// A ditto that prints the arguments it was given, one a line, and fails on request.
QString fakeDittoRoot(const QTemporaryDir& dir) {
    const QString tool = dir.filePath("root/usr/bin/ditto");
    // Quoting "$@" keeps each argument whole, so an argument with blanks still gives one line.
    // When DITTO_FAIL isn't empty the script also writes to its error output and ends with 1.
    writeFile(tool, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\n[ -z \"$DITTO_FAIL\" ] || { echo 'ditto: no such file' >&2; exit 1; }\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir.filePath("root");
}

TEST(Archives, DittoCommandLines) {
    QTemporaryDir dir;
    RootOverride root(fakeDittoRoot(dir));
    // The blank, semicolon and $( ) would be split or expanded if the command went through a
    // shell, so the name shows whether the arguments are passed on directly.
    const QString app = dir.filePath("Out dir/Tool;$(x).app");
    QDir().mkpath(app);
    writeFile(dir.filePath("single.txt"), "x");
    QString out;
    // A folder is packed with --keepParent, so its own name stays in the archive; the single file
    // further down goes without that option. The argument list has to match in full, order
    // included.
    ASSERT_TRUE(Halyard2015::zipTo(at(app), at(dir.filePath("Out dir/Tool.zip")), out));
    // Paths with blanks and shell characters reach the tool as one argument each.
    EXPECT_EQ(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{"-ck", "--sequesterRsrc", "--keepParent", app, dir.filePath("Out dir/Tool.zip")}));
    ASSERT_TRUE(Halyard2015::zipTo(at(dir.filePath("single.txt")), at(dir.filePath("s.zip")), out));
    EXPECT_EQ(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{"-ck", "--sequesterRsrc", dir.filePath("single.txt"), dir.filePath("s.zip")}));
    // Neither a.zip nor dest exists, which is enough here because the script prints its arguments
    // without looking at them.
    ASSERT_TRUE(Halyard2015::unzipTo(at(dir.filePath("a.zip")), at(dir.filePath("dest")), out));
    EXPECT_EQ(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{"-xk", "--sequesterRsrc", dir.filePath("a.zip"), dir.filePath("dest")}));

    // The script inherits this variable from the test process. It is removed again at the end so
    // that later runs of the tool succeed.
    qputenv("DITTO_FAIL", "1");
    EXPECT_FALSE(Halyard2015::unzipTo(at(dir.filePath("a.zip")), at(dir.filePath("dest")), out));
    // The tool's error output has to reach the caller in the same text as its normal output.
    EXPECT_TRUE(out.contains(QStringLiteral("ditto: no such file")));
    qunsetenv("DITTO_FAIL");
}

// Gives an empty path when the variable isn't set. The test that uses it then fails its executable
// check with a message and doesn't go on to run some other tool.
QString stagedDitto() {
    const QString staged = qEnvironmentVariable("CRATELOOM_STAGED_ROOT");
    return staged.isEmpty() ? QString() : staged + QStringLiteral("/usr/bin/ditto");
}

// A zip holding one entry of the given name.
void writeZipWithEntry(const QString& path, const QByteArray& entryName) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entryName.constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the header, so it must be set before the header is written and match the
    // four bytes of data that follow.
    archive_entry_set_size(e, 4);
    archive_write_header(a, e);
    archive_write_data(a, "evil", 4);
    archive_entry_free(e);
    // Closing writes the zip's closing directory; the handle is freed after that.
    archive_write_close(a);
    archive_write_free(a);
}

TEST(Archives, RealZipRoundTripAndHostileEntries) {
    ASSERT_TRUE(QFileInfo(stagedDitto()).isExecutable()) << "the ditto stand-in is not staged at " << stagedDitto().toStdString();
    QTemporaryDir dir;
    RootOverride root(qEnvironmentVariable("CRATELOOM_STAGED_ROOT"));
    writeFile(dir.filePath("Out/Tool.app/Contents/Info.plist"), "<plist/>");
    QString out;
    // Packing Tool.app with its parent name is what makes it reappear as dest/Tool.app below, and
    // not as a bare Contents folder.
    ASSERT_TRUE(Halyard2015::zipTo(at(dir.filePath("Out/Tool.app")), at(dir.filePath("Out/Tool.zip")), out)) << out.toStdString();
    QDir().mkpath(dir.filePath("dest"));
    ASSERT_TRUE(Halyard2015::unzipTo(at(dir.filePath("Out/Tool.zip")), at(dir.filePath("dest")), out)) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("dest/Tool.app/Contents/Info.plist")));

    // One name climbs out of the target folder and the other is absolute. Unpacked into evil/dest,
    // ../x would land at evil/x, which is the path checked below.
    for (const QByteArray& name : {QByteArray("../x"), QByteArray("/tmp/crateloom-evil-entry")}) {
        const QString zip = dir.filePath("evil.zip");
        QFile::remove(zip);
        writeZipWithEntry(zip, name);
        QDir().mkpath(dir.filePath("evil/dest"));
        // Skipping the entry quietly isn't enough: the call has to report failure and give a text
        // that says something.
        EXPECT_FALSE(Halyard2015::unzipTo(at(zip), at(dir.filePath("evil/dest")), out)) << name.constData();
        EXPECT_FALSE(out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil/x")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/crateloom-evil-entry")));
    }
}

TEST(Finder, ShowInFinderAsksTheFileManagerElseOpensTheFolder) {
    // Takes the place of the desktop for the test and records the requests, so the checks can read
    // what would have been shown, opened or started.
    RecordingDesktop desktop;
    QTemporaryDir dir;
    writeFile(dir.filePath("Out/Tool.zip"), "x");
    Halyard2015::showInFinder(at(dir.filePath("Out/Tool.zip")));
    ASSERT_EQ(desktop.shown.size(), 1);
    EXPECT_EQ(desktop.shown[0], QList<QUrl>{QUrl::fromLocalFile(dir.filePath("Out/Tool.zip"))});
    EXPECT_TRUE(desktop.opened.isEmpty());

    // When the file manager doesn't take the request, the folder holding the item is opened, not
    // the zip itself, which could start an unpacking program.
    desktop.fileManagerAnswers = false;
    Halyard2015::showInFinder(at(dir.filePath("Out/Tool.zip")));
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(dir.filePath("Out"))});

    // A null file raises ObjCException here, not the NilObjectException of the name helpers.
    EXPECT_THROW(Halyard2015::showInFinder(nullptr), fw::ObjCException);
}

// An application bundle in a folder of applications.
void makeApp(const QString& folder, const QString& name, const QString& identifier, const QString& executable) {
    const QString app = folder + "/" + name + ".app";
    writeFile(app + "/Contents/Info.plist",
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleIdentifier</key><string>%1</string>"
                             "<key>CFBundleExecutable</key><string>%2</string></dict></plist>\n")
                  .arg(identifier, executable)
                  .toUtf8());
    // The script is named after the bundle, while Info.plist names whatever executable was passed.
    // The two can therefore differ, and one bundle below makes use of that.
    const QString exe = app + "/Contents/MacOS/" + name;
    writeFile(exe, "#!/bin/sh\n");
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Workspace, ApplicationsByIdentifierAndName) {
    QTemporaryDir dir;
    const QString rootPath = dir.filePath("root");
    makeApp(rootPath + "/Applications", "Editor", "com.example.editor", "Editor");
    makeApp(rootPath + "/Applications/Utilities", "Helper", "com.example.helper", "Helper");
    // Counted from Contents/MacOS, four steps up pass Contents, the bundle and Applications and
    // reach the platform root, so the name leaves the bundle.
    makeApp(rootPath + "/Applications", "Sneaky", "com.example.sneaky", "../../../../bin/true");
    RootOverride root(rootPath);
    RecordingDesktop desktop;

    // The search covers the Applications folder and its Utilities folder, and an unknown
    // identifier gives an empty path rather than an exception.
    EXPECT_EQ(Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(QStringLiteral("com.example.editor")),
              rootPath + "/Applications/Editor.app");
    EXPECT_EQ(Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(QStringLiteral("com.example.helper")),
              rootPath + "/Applications/Utilities/Helper.app");
    EXPECT_EQ(Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(QStringLiteral("com.example.none")), QString());

    EXPECT_TRUE(Halyard2015::NSWorkspaceLaunchAppWithBundleIdentifier(QStringLiteral("com.example.editor")));
    EXPECT_TRUE(Halyard2015::NSWorkspaceLaunchAppWithName(QStringLiteral("Helper")));
    EXPECT_FALSE(Halyard2015::NSWorkspaceLaunchAppWithName(QStringLiteral("Nothing")));
    // An executable name that climbs out of the bundle is never run.
    EXPECT_FALSE(Halyard2015::NSWorkspaceLaunchAppWithBundleIdentifier(QStringLiteral("com.example.sneaky")));

    writeFile(dir.filePath("doc.txt"), "x");
    // The application's name may carry its .app ending, while the launch by name above goes
    // without it; both forms have to be found.
    EXPECT_TRUE(Halyard2015::NSWorkspaceOpenFileWithApplication(at(dir.filePath("doc.txt")), QStringLiteral("Editor.app")));
    EXPECT_FALSE(Halyard2015::NSWorkspaceOpenFileWithApplication(at(dir.filePath("doc.txt")), QStringLiteral("Nothing")));
    // Five launches by identifier, name or document were tried besides the bundle that climbs out,
    // and three may start something. A refused one must leave no record, so the list holds Editor,
    // Helper and Editor with the document as its argument.
    ASSERT_EQ(desktop.started.size(), 3);
    EXPECT_EQ(desktop.started[0], QStringList{rootPath + "/Applications/Editor.app/Contents/MacOS/Editor"});
    EXPECT_EQ(desktop.started[1], QStringList{rootPath + "/Applications/Utilities/Helper.app/Contents/MacOS/Helper"});
    EXPECT_EQ(desktop.started[2],
              (QStringList{rootPath + "/Applications/Editor.app/Contents/MacOS/Editor", dir.filePath("doc.txt")}));
}

TEST(CocoaObjects, DocumentIconAndAutosaveFolder) {
    QTemporaryDir dir;
    writeFile(dir.filePath("a.txt"), "x");
    macos::NSWorkspace::sharedWorkspace(); // lives for the process; made before counting
    // The balance is taken after the shared workspace exists, since that object stays alive and
    // would otherwise look like a leak.
    const int64_t before = macos::Object::liveObjects();
    {
        // Declared before doc, the pool is destroyed after it. Both the wrapper's reference and
        // the autoreleased objects are therefore gone when the count is compared.
        macos::AutoreleasePool pool;
        auto doc = Halyard2015::NSDocumentRef(at(dir.filePath("a.txt")));
        ASSERT_TRUE(doc && doc->ID());
        // ID() gives a general object, so the cast also proves that a real document was made.
        auto* d = dynamic_cast<macos::NSDocument*>(doc->ID());
        ASSERT_TRUE(d && d->fileURL());
        EXPECT_EQ(d->fileURL()->path(), dir.filePath("a.txt"));
        // The wrapper's reference is the single one, so the document goes away with it.
        EXPECT_EQ(doc->retainCount(), 1);

        // The icon comes as a plain pointer that isn't released here; the pool takes care of it,
        // and the pointer must not be used after the block.
        auto* icon = dynamic_cast<macos::NSImage*>(Halyard2015::iconForFile(at(dir.filePath("a.txt"))));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size().width, 32);
        EXPECT_FALSE(icon->image().isNull());
    }
    // An equal count shows that neither the document nor the icon outlives the block, and that
    // nothing made on the way was left behind.
    EXPECT_EQ(macos::Object::liveObjects(), before);

    const auto autosave = Halyard2015::autosavedInformation();
    ASSERT_TRUE(autosave);
    EXPECT_TRUE(autosave->nativePath().endsWith(QStringLiteral("Autosave Information")));
}

} // namespace
