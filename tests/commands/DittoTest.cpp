/*
 * Runs the ditto command-line tool on folders and archives built for each test, then checks exit
 * codes, messages and what landed on disk. Archives to extract are written through libarchive by
 * writeZip and, where a test needs contents that libarchive won't produce, patched afterwards byte
 * by byte. Folders to copy or archive mostly start from makeBundle, and the results are compared
 * with the source in bytes, modes, times, links, extended attributes or allocated blocks. Tests
 * share no state, as each has its own temporary folder; inside a test, cases run in a loop mostly
 * get numbered destinations so that one can't hide what another left.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <memory>
#include <QProcess>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ToolRunner.h"
#include "framework/SafeFiles.h"
#include "support/Privileges.h"

#include <fcntl.h>
#include <unistd.h>

using namespace commandtests;

namespace {

const QString kDitto = QStringLiteral("/usr/bin/ditto");

// The name is kept as raw bytes and goes into the archive unchecked, so it may be absolute, climb
// with ".." or occur twice. For a Folder the contents are ignored.
struct ZipEntry {
    QByteArray name;
    enum Kind { File, Folder, Link } kind = File;
    QByteArray contents; // file data, or the target of a link
};

// Builds a zip with exactly the names given, as a hostile archive would.
bool writeZip(const QString& path, const std::vector<ZipEntry>& entries) {
    // The smart pointer frees the writer on each early return.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(a.get());
    if (archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.constData());
        // A fixed time keeps the archive from depending on when the test runs.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.kind) {
        case ZipEntry::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // The size has to be known before the header is written, because libarchive accepts
            // data only up to the size the entry declares.
            archive_entry_set_size(entry.get(), e.contents.size());
            break;
        case ZipEntry::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case ZipEntry::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink(entry.get(), e.contents.constData());
            break;
        }
        // A mere warning counts as failure too, so a test never goes on with an entry that
        // libarchive stored differently from what was asked.
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            return false;
        // An empty file is complete with its header, so no data is written for it.
        if (e.kind == ZipEntry::File && !e.contents.isEmpty() &&
            archive_write_data(a.get(), e.contents.constData(), size_t(e.contents.size())) < 0)
            return false;
    }
    // Closing writes the zip's central directory. It is done here and not left to the deleter,
    // which would drop an error at this last step.
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

// Gives the names in the order the archive yields them, folders with a trailing slash. It returns
// an empty list if the file can't be opened and stops at the first header that isn't read cleanly,
// so a short list may also mean a damaged archive.
QStringList zipNames(const QString& path) {
    QStringList names;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 16384) != ARCHIVE_OK)
        return names;
    // The entry belongs to the reader and is reused for each header, so its name is copied out
    // before the next call.
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK)
        names << QString::fromUtf8(archive_entry_pathname(entry));
    return names;
}

// Lists one level only, without descending. QDir::System adds links whose target is missing, which
// would otherwise go unseen. A folder that doesn't exist gives an empty list as well, so tests
// that care check for the folder separately.
QStringList treeOf(const QString& root) {
    QStringList items;
    QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        items << info.fileName();
    return items;
}

// An application folder with an executable, a data file, a nested folder and
// a relative link, as bundles hold them.
void makeBundle(const QString& app) {
    // A failed ASSERT returns only from this helper. The failure is recorded, but the calling test
    // continues with an incomplete bundle.
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/Resources/en.lproj"));
    // The three files have three different modes, so a copy that gives them all one default mode
    // can't pass.
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/Tool", "#!/bin/sh\necho tool\n", 0755));
    ASSERT_TRUE(writeFile(app + "/Contents/Info.plist", "<plist/>\n", 0640));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/en.lproj/Strings", QByteArray(100000, 'x'), 0600));
    // The link's text is relative to Contents, where the link itself lies. It therefore leads to
    // the copied Tool once the whole bundle is copied.
    ASSERT_TRUE(QFile::link(QStringLiteral("MacOS/Tool"), app + "/Contents/Alias"));
}

} // namespace

TEST(Ditto, ZipRoundTripKeepsContentModesAndLinks) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("My Tool.app");
    makeBundle(app);
    const QString zip = tmp.filePath("out/My Tool.zip");
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("out")));

    const ToolRun made = runTool(kDitto, {"-ck", "--sequesterRsrc", "--keepParent", app, zip});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_TRUE(made.out.isEmpty() && made.err.isEmpty());
    const QStringList names = zipNames(zip);
    EXPECT_TRUE(names.contains("My Tool.app/Contents/MacOS/Tool")) << names.join(' ').toStdString();
    // The trailing slash shows that the folder has an entry of its own and isn't merely implied by
    // the file inside it.
    EXPECT_TRUE(names.contains("My Tool.app/Contents/Resources/en.lproj/"));

    const QString dest = tmp.filePath("expanded");
    const ToolRun expanded = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
    ASSERT_EQ(expanded.exitCode, 0) << expanded.err.toStdString();
    EXPECT_TRUE(expanded.out.isEmpty() && expanded.err.isEmpty());
    const QString copy = dest + "/My Tool.app";
    EXPECT_EQ(readFile(copy + "/Contents/MacOS/Tool"), readFile(app + "/Contents/MacOS/Tool"));
    EXPECT_EQ(readFile(copy + "/Contents/Resources/en.lproj/Strings"), QByteArray(100000, 'x'));
    EXPECT_EQ(modeOf(copy + "/Contents/MacOS/Tool"), 0755);
    EXPECT_EQ(modeOf(copy + "/Contents/Info.plist"), 0640);
    EXPECT_EQ(modeOf(copy + "/Contents/Resources/en.lproj/Strings"), 0600);
    // symLinkTarget() gives an absolute path. It equals the copy's own Tool only if the link was
    // stored relative; an absolute link would still lead into the source.
    EXPECT_EQ(QFileInfo(copy + "/Contents/Alias").symLinkTarget(), QFileInfo(copy + "/Contents/MacOS/Tool").filePath());

    // Without --keepParent a folder's contents are the top entries, and a
    // single file is archived under its own name.
    const QString flat = tmp.filePath("flat.zip");
    // Here -c and -k are given apart, while the other calls join them as -ck; both spellings must
    // work.
    ASSERT_EQ(runTool(kDitto, {"-c", "-k", app + "/Contents", flat}).exitCode, 0);
    EXPECT_TRUE(zipNames(flat).contains("Info.plist"));
    const QString single = tmp.filePath("single.zip");
    ASSERT_EQ(runTool(kDitto, {"-ck", "--sequesterRsrc", app + "/Contents/Info.plist", single}).exitCode, 0);
    // The whole list is compared, so an extra entry for the parent folder or for metadata would
    // fail.
    EXPECT_EQ(zipNames(single), QStringList{"Info.plist"});
}

TEST(Ditto, ExtractRefusesEntriesLandingOutside) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        // Set for the case whose way out is no part of the archive: the test puts a link named
        // "pre" to the outside folder into the destination beforehand.
        bool outsideLinkInDestination = false;
    };
    QTemporaryDir tmp;
    const QString outside = tmp.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    const QByteArray absolute = QFile::encodeName(outside) + "/abs.txt";
    // Each case begins with a harmless safe.txt, so a tool that extracts entries until it meets
    // the bad one leaves a trace. The outside folder lies beside the destinations: from dest0,
    // "../outside/x.txt" leads straight into it, and from dest1, "a/../../outside/x.txt" does the
    // same after passing through "a".
    const std::vector<Case> cases = {
        {"parent folder", {{"safe.txt", ZipEntry::File, "ok"}, {"../outside/x.txt", ZipEntry::File, "evil"}}},
        {"nested parent", {{"safe.txt", ZipEntry::File, "ok"}, {"a/../../outside/x.txt", ZipEntry::File, "evil"}}},
        {"absolute path", {{"safe.txt", ZipEntry::File, "ok"}, {absolute, ZipEntry::File, "evil"}}},
        {"through an archived link",
         {{"safe.txt", ZipEntry::File, "ok"},
          {"escape", ZipEntry::Link, QFile::encodeName(outside)},
          {"escape/x.txt", ZipEntry::File, "evil"}}},
        {"replacing an archived link",
         {{"safe.txt", ZipEntry::File, "ok"},
          {"x.txt", ZipEntry::Link, QFile::encodeName(outside) + "/x.txt"},
          {"x.txt", ZipEntry::File, "evil"}}},
        {"through a link already there", {{"safe.txt", ZipEntry::File, "ok"}, {"pre/x.txt", ZipEntry::File, "evil"}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = tmp.filePath(QStringLiteral("evil%1.zip").arg(n));
        // The counter goes up only here, after its use for the zip, so archive and destination of
        // a case carry the same number.
        const QString dest = tmp.filePath(QStringLiteral("dest%1").arg(n++));
        ASSERT_TRUE(writeZip(zip, c.entries));
        ASSERT_TRUE(QDir().mkpath(dest));
        if (c.outsideLinkInDestination) {
            ASSERT_TRUE(QFile::link(outside, dest + "/pre"));
        }
        // Empty except in the last case, where "pre" is already there. Comparing with this list,
        // not with an empty one, covers both.
        const QStringList before = treeOf(dest);

        const ToolRun run = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains("refusing to extract")) << run.err.toStdString();
        EXPECT_TRUE(treeOf(outside).isEmpty()) << treeOf(outside).join(' ').toStdString();
        // Catches a name whose climb was shortened, putting x.txt beside the destination instead
        // of in the outside folder.
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("x.txt")));
        // Refused whole: not even the harmless entry was written.
        EXPECT_EQ(treeOf(dest), before);
    }
}

// An archive of its end record alone holds nothing: extracting it makes the
// destination and succeeds. A name with a backslash is refused as such.
TEST(Ditto, EmptyArchivesExtractNothingAndBackslashNamesAreRefused) {
    QTemporaryDir tmp;
    // Four bytes of signature and 18 zero bytes make 22, the length of an end record without a
    // comment. The zeros say no entries and a directory of size 0.
    ASSERT_TRUE(writeFile(tmp.filePath("empty.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')));
    const ToolRun empty = runTool(kDitto, {"-xk", "--sequesterRsrc", tmp.filePath("empty.zip"), tmp.filePath("out")});
    EXPECT_EQ(empty.exitCode, 0) << empty.err.toStdString();
    EXPECT_TRUE(QFileInfo(tmp.filePath("out")).isDir());
    EXPECT_TRUE(treeOf(tmp.filePath("out")).isEmpty());

    const QString zip = tmp.filePath("backslash.zip");
    // The C++ literal holds a single backslash, so the stored name is a\b.txt. The good entry
    // comes first to show whether anything was written before the refusal.
    ASSERT_TRUE(writeZip(zip, {{"ok.txt", ZipEntry::File, "1"}, {"a\\b.txt", ZipEntry::File, "2"}}));
    const ToolRun refused = runTool(kDitto, {"-xk", zip, tmp.filePath("dest")});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("refusing to extract \"a\\b.txt\": its name holds a backslash")) << refused.err.toStdString();
    // The archive is well formed and only the name is unacceptable, so the message must not blame
    // damage.
    EXPECT_FALSE(refused.err.contains("damaged")) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("dest/ok.txt")));
}

TEST(Ditto, DamagedOrMissingArchiveFails) {
    QTemporaryDir tmp;
    ASSERT_TRUE(writeFile(tmp.filePath("junk.zip"), "this is no archive"));
    // This junk has no zip structure at all. The cases further down start from a valid archive and
    // break one thing each.
    const ToolRun junk = runTool(kDitto, {"-xk", tmp.filePath("junk.zip"), tmp.filePath("d")});
    EXPECT_NE(junk.exitCode, 0);
    EXPECT_FALSE(junk.err.isEmpty());
    const ToolRun missing = runTool(kDitto, {"-xk", tmp.filePath("none.zip"), tmp.filePath("d")});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("No such file or directory"));

    // Lying sizes and offsets in the directory, and headers that disagree
    // with it, are refused before anything is written.
    const QString good = tmp.filePath("good.zip");
    ASSERT_TRUE(writeZip(good, {{"a.txt", ZipEntry::File, "a"}, {"b.txt", ZipEntry::File, "b"}}));
    const QByteArray zip = readFile(good);
    // The end record is searched for from the back, since it closes the file, and the central
    // directory from the front, which finds the entry of a.txt.
    const qsizetype end = zip.lastIndexOf("PK\x05\x06");
    const qsizetype central = zip.indexOf("PK\x01\x02");
    ASSERT_TRUE(end > 0 && central > 0);
    // Overwrites as many bytes as it is given, so the offsets of everything else stay right. It
    // works on a fresh copy of the good archive, which keeps the damage of one case out of the
    // next.
    const auto patched = [&](qsizetype at, const QByteArray& bytes) {
        QByteArray out = zip;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    // Offsets follow the zip format, whose numbers are little-endian. In the end record, 12 is the
    // directory's size and 16 its offset; in a directory entry, 28 is the name's length and 42 the
    // offset of the local header; in a local header the name starts at 30. So "f0ffffff" reads as
    // 0xfffffff0, far more than the file holds, and "z.txt" replaces "a.txt" at equal length so
    // that only the name disagrees.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"cut short", zip.left(zip.size() / 2)},
        {"directory larger than the file", patched(end + 12, QByteArray::fromHex("f0ffffff"))},
        {"directory before the file", patched(end + 16, QByteArray::fromHex("ffffff7f"))},
        {"entry offset past the end", patched(central + 42, QByteArray::fromHex("00000070"))},
        {"local name differs from the directory's", patched(zip.indexOf("PK\x03\x04") + 30, "z.txt")},
        {"entry runs past the directory", patched(central + 28, QByteArray::fromHex("ffff"))},
    };
    int n = 0;
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        const QString path = tmp.filePath(QStringLiteral("bad%1.zip").arg(n));
        const QString dest = tmp.filePath(QStringLiteral("bad%1").arg(n++));
        ASSERT_TRUE(writeFile(path, data));
        const ToolRun run = runTool(kDitto, {"-xk", "--sequesterRsrc", path, dest});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains("damaged archive")) << run.err.toStdString();
        // The archive is checked before the destination is made, so not even an empty folder may
        // appear.
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
}

TEST(Ditto, CopyKeepsOrDropsMetadataByOption) {
    QTemporaryDir tmp;
    // The space and the parentheses also check that the path reaches the tool as one argument.
    const QString app = tmp.filePath("Src (1).app");
    makeBundle(app);
    const QString tool = app + "/Contents/MacOS/Tool";
    // In these tests an attribute that macOS calls com.apple.quarantine is kept with "user." in
    // front. The round-trip test below finds the name without that prefix in the archive.
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.quarantine", "0081;q"));
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.ResourceFork", "fork"));
    ASSERT_TRUE(setUserAttribute(tool, "user.note", "kept"));

    struct Case {
        QStringList options;
        QStringList expected;
    };
    // The comparison takes order into account, so the names stand in the order in which
    // userAttributes has to return them.
    const QStringList all = {"user.com.apple.ResourceFork", "user.com.apple.quarantine", "user.note"};
    // With no options everything is kept, the same as asking for each kind by name. --noqtn drops
    // the quarantine attribute and --norsrc the resource fork, while user.note stays until
    // --noextattr is given.
    const std::vector<Case> cases = {
        {{}, all},
        {{"--rsrc", "--extattr", "--qtn", "--acl"}, all},
        {{"--noqtn"}, {"user.com.apple.ResourceFork", "user.note"}},
        {{"--norsrc", "--noqtn"}, {"user.note"}},
        {{"--norsrc", "--noextattr", "--noacl", "--noqtn"}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // The folder "out 0" and its successors don't exist yet, so the tool has to create missing
        // parents of the destination.
        const QString dest = tmp.filePath(QStringLiteral("out %1/Copy.app").arg(n++));
        const ToolRun run = runTool(kDitto, c.options + QStringList{app, dest});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty());
        EXPECT_EQ(userAttributes(dest + "/Contents/MacOS/Tool"), c.expected);
        EXPECT_EQ(modeOf(dest + "/Contents/MacOS/Tool"), 0755);
        EXPECT_EQ(readFile(dest + "/Contents/Resources/en.lproj/Strings").size(), 100000);
        EXPECT_TRUE(QFileInfo(dest + "/Contents/Alias").isSymLink());
    }

    const ToolRun missing = runTool(kDitto, {"--norsrc", tmp.filePath("absent.app"), tmp.filePath("x.app")});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("absent.app"));
    // A copy placed inside its own source would keep meeting its own output, so it must be refused
    // before the inner folder is made.
    const ToolRun intoItself = runTool(kDitto, {app, app + "/Contents/Inner"});
    EXPECT_NE(intoItself.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(app + "/Contents/Inner"));
}

// Copied over an earlier copy, each file is made anew in its place: what
// stands there (a file with other bytes, mode and attributes, a link to a
// file outside) is replaced, never written through, and the copy has the
// source's bytes, size, mode and nothing of the old file's attributes.
TEST(Ditto, CopyOverAnEarlierCopyReplacesWhatStandsInEachPlace) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("Src.app");
    makeBundle(app);
    // With all metadata options off, an attribute found on the copy afterwards can only be left
    // over from the file that stood there before.
    const QStringList options{"--norsrc", "--noacl", "--noqtn", "--noextattr"};
    const QString copy = tmp.filePath("out/Copy.app");
    ASSERT_EQ(runTool(kDitto, options + QStringList{app, copy}).exitCode, 0);

    const QString tool = copy + "/Contents/MacOS/Tool", plist = copy + "/Contents/Info.plist";
    const QString strings = copy + "/Contents/Resources/en.lproj/Strings", outside = tmp.filePath("outside.txt");
    // 5000 bytes stand where 20 belong, and below 200000 where 100000 belong. Writing over the old
    // file without cutting it would leave its tail behind.
    ASSERT_TRUE(QFile::remove(tool) && writeFile(tool, QByteArray(5000, 'o'), 0600));
    ASSERT_TRUE(setUserAttribute(tool, "user.note", "stale"));
    ASSERT_TRUE(writeFile(outside, "outside"));
    // A tool that opens the destination by name would follow this link and change outside.txt,
    // which the checks below rule out.
    ASSERT_TRUE(QFile::remove(plist) && QFile::link(outside, plist));
    ASSERT_TRUE(QFile::remove(strings) && writeFile(strings, QByteArray(200000, 'y'), 0644));

    const ToolRun again = runTool(kDitto, options + QStringList{app, copy});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(readFile(outside), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo(plist).isSymLink());
    EXPECT_EQ(readFile(plist), QByteArray("<plist/>\n"));
    EXPECT_EQ(modeOf(plist), 0640);
    EXPECT_EQ(readFile(tool), QByteArray("#!/bin/sh\necho tool\n"));
    EXPECT_EQ(modeOf(tool), 0755);
    EXPECT_TRUE(userAttributes(tool).isEmpty());
    EXPECT_EQ(readFile(strings), QByteArray(100000, 'x'));
    EXPECT_EQ(modeOf(strings), 0600);
}

namespace {
// Most significant byte first whatever the machine's own order: 0x01000007 becomes 01 00 00 07.
QByteArray be32(uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}
// A universal file of two slices, each at a 4096-byte boundary.
QByteArray universal(const std::vector<std::pair<uint32_t, QByteArray>>& slices) {
    // The header takes 8 bytes plus 20 for each slice, so two slices need 48, well below the first
    // slice's offset of 4096.
    QByteArray header = be32(0xcafebabe) + be32(uint32_t(slices.size()));
    QByteArray body;
    uint32_t offset = 4096;
    // The stated offset grows by exactly 4096 for each slice. It matches the real position only
    // while no slice is larger than that, a limit that callers must keep.
    for (const auto& [cpu, data] : slices) {
        header += be32(cpu) + be32(3) + be32(offset) + be32(uint32_t(data.size())) + be32(12);
        offset += 4096;
    }
    QByteArray out = header;
    for (const auto& slice : slices) {
        // Rounds up to the next multiple of 4096. The 48-byte header is padded to 4096; after a
        // slice of 3000 bytes the size is 7096 and becomes 8192. Nothing is padded after the last
        // slice.
        out.resize(((out.size() + 4095) / 4096) * 4096, '\0');
        out += slice.second;
    }
    return out;
}
} // namespace

TEST(Ditto, ArchOptionThinsUniversalBinaries) {
    QTemporaryDir tmp;
    const QByteArray intel(3000, 'i');
    const QByteArray arm(2000, 'a');
    const QByteArray old(1000, 'o');
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("src")));
    // "fat" holds no slice for i386, which is asked for below along with x86_64. One requested
    // architecture that is absent must not fail the copy.
    ASSERT_TRUE(writeFile(tmp.filePath("src/fat"), universal({{0x01000007, intel}, {0x0100000c, arm}}), 0755));
    ASSERT_TRUE(writeFile(tmp.filePath("src/three"), universal({{7, old}, {0x01000007, intel}, {0x0100000c, arm}}), 0755));
    ASSERT_TRUE(writeFile(tmp.filePath("src/plain"), "not a binary", 0644));

    const ToolRun run = runTool(kDitto, {"--norsrc", "--arch", "i386", "--arch", "x86_64", tmp.filePath("src"),
                                         tmp.filePath("dst")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Only one slice is left, so the file becomes the bare slice with no universal header around
    // it.
    EXPECT_EQ(readFile(tmp.filePath("dst/fat")), intel);
    // Two of three slices are left, so the file stays universal with a new header. The comparison
    // is byte for byte and so fixes the offsets, the padding and the missing tail as well.
    EXPECT_EQ(readFile(tmp.filePath("dst/three")), universal({{7, old}, {0x01000007, intel}}));
    EXPECT_EQ(readFile(tmp.filePath("dst/plain")), QByteArray("not a binary"));
    EXPECT_EQ(modeOf(tmp.filePath("dst/fat")), 0755);

    // An unknown architecture name is an error, not a filter that matches nothing.
    EXPECT_NE(runTool(kDitto, {"--arch", "z80", tmp.filePath("src"), tmp.filePath("dst2")}).exitCode, 0);
}

namespace {
// Gives the central-directory entry of `name` another Unix file type, as a
// hostile archive may (libarchive writes only files, folders and links).
bool retypeEntry(const QString& zip, const QByteArray& name, uint32_t type) {
    // Patches only the entry in the central directory, not the local header. It returns false when
    // no entry has the name, so a test can't pass on an unchanged archive.
    QByteArray data = readFile(zip);
    for (qsizetype at = data.indexOf("PK\x01\x02"); at >= 0; at = data.indexOf("PK\x01\x02", at + 4)) {
        // Joins two bytes, low one first: 34 12 gives 0x1234. The casts to uint8_t keep bytes of
        // 0x80 and above from turning negative.
        const auto le16 = [&](qsizetype p) { return uint8_t(data[p]) | uint8_t(data[p + 1]) << 8; };
        // A directory entry states its name's length at 28 and holds the name itself at 46.
        // Comparing the full length keeps a longer name with the same beginning from matching.
        if (data.mid(at + 46, le16(at + 28)) != name)
            continue;
        // For a pipe this is 0x1000 | 0x1a4 = 0x11a4. Shifted into the upper half it is
        // 0x11a40000, which the loop below stores from the low byte up as 00 00 a4 11.
        const uint32_t mode = type | 0644;
        data[at + 5] = 3; // made on Unix: the mode lies in the upper half
        for (int i = 0; i < 4; ++i)
            data[at + 38 + i] = char(((mode << 16) >> (8 * i)) & 0xff);
        return writeFile(zip, data);
    }
    return false;
}

QByteArray finderInfo() {
    QByteArray info(32, '\0');
    // Eight bytes replace eight, so the value keeps its length of 32, which the round-trip test
    // relies on when it cuts 32 bytes from the archived entry.
    info.replace(0, 8, "APPLMYAP");
    return info;
}
} // namespace

TEST(Ditto, ExtractTakesDotEntriesAsTheDestinationAndRefusesSpecialFiles) {
    QTemporaryDir tmp;
    const QString zip = tmp.filePath("dots.zip");
    // "./" names the destination itself and "b/./c.txt" is simply b/c.txt, so a dot part alone is
    // no reason to refuse an entry.
    ASSERT_TRUE(writeZip(zip, {{"./", ZipEntry::Folder, {}}, {"./a.txt", ZipEntry::File, "a"}, {"b/", ZipEntry::Folder, {}},
                               {"b/./c.txt", ZipEntry::File, "c"}}));
    const ToolRun run = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, tmp.filePath("dest")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(readFile(tmp.filePath("dest/a.txt")), QByteArray("a"));
    EXPECT_EQ(readFile(tmp.filePath("dest/b/c.txt")), QByteArray("c"));

    // A file can't stand in for the destination itself.
    ASSERT_TRUE(writeZip(zip, {{".", ZipEntry::File, "x"}}));
    EXPECT_NE(runTool(kDitto, {"-xk", zip, tmp.filePath("dest2")}).exitCode, 0);

    // Devices, sockets and pipes are refused, and the archive is refused
    // whole. (libarchive reads a pipe as a plain file: the stored mode tells.)
    for (const uint32_t type : {uint32_t(S_IFCHR), uint32_t(S_IFBLK), uint32_t(S_IFSOCK), uint32_t(S_IFIFO)}) {
        SCOPED_TRACE(type);
        // The node is first written as an empty plain file and retyped afterwards. It comes
        // second, so an extraction that only stops at it would already have left first.txt.
        ASSERT_TRUE(writeZip(zip, {{"first.txt", ZipEntry::File, "1"}, {"node", ZipEntry::File, ""}}));
        ASSERT_TRUE(retypeEntry(zip, "node", type));
        const QString dest = tmp.filePath(QStringLiteral("special%1").arg(type));
        const ToolRun refused = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_TRUE(refused.err.contains("refusing to extract \"node\"")) << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dest + "/node"));
        EXPECT_FALSE(QFileInfo::exists(dest + "/first.txt"));
    }
}

TEST(Ditto, WriteFailingPartWayLeavesNoWholeLookingFile) {
    QTemporaryDir tmp;
    const QString zip = tmp.filePath("big.zip");
    // small.txt comes first and fits the limit; big.bin with its 1 MiB is sixteen times too large,
    // so it fails after part of it could be written.
    ASSERT_TRUE(writeZip(zip, {{"small.txt", ZipEntry::File, "s"}, {"big.bin", ZipEntry::File, QByteArray(1 << 20, 'b')}}));
    // The tool may write files of at most 64 KiB, as on a full disk.
    const auto limited = [](QProcess& p) {
        // Runs in the child process before the tool is started. Both settings survive the exec:
        // with the signal ignored, a write beyond the limit fails with an error that the tool can
        // report, where by default the signal would kill it.
        p.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 << 10, 64 << 10};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    };
    const QString dest = tmp.filePath("dest");
    const ToolRun run = runTool(kDitto, {"-xk", zip, dest}, QProcessEnvironment::systemEnvironment(), limited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("big.bin: File too large")) << run.err.toStdString();
    // The unfinished file is gone, but small.txt, already complete, stays. This differs from a
    // refused archive, which is turned down before anything is written.
    EXPECT_FALSE(QFileInfo::exists(dest + "/big.bin"));
    EXPECT_EQ(readFile(dest + "/small.txt"), QByteArray("s"));

    // The copy mode likewise.
    ASSERT_TRUE(writeFile(tmp.filePath("big.bin"), QByteArray(1 << 20, 'b')));
    const ToolRun copy = runTool(kDitto, {tmp.filePath("big.bin"), tmp.filePath("copy.bin")},
                                 QProcessEnvironment::systemEnvironment(), limited);
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_TRUE(copy.err.contains("copy.bin: File too large")) << copy.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("copy.bin")));
}

TEST(Ditto, NamesKeepTheirBytes) {
    QTemporaryDir tmp;
    // "é" decomposed and composed: two names that differ only in form.
    const QByteArray decomposed = "e\xcc\x81.txt";
    const QByteArray composed = "\xc3\xa9.txt";
    const QString src = tmp.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src));
    ASSERT_TRUE(writeFile(src + "/" + QFile::decodeName(decomposed), "decomposed"));
    ASSERT_TRUE(writeFile(src + "/" + QFile::decodeName(composed), "composed"));

    const QString zip = tmp.filePath("names.zip");
    ASSERT_EQ(runTool(kDitto, {"-ck", "--sequesterRsrc", src, zip}).exitCode, 0);
    // The raw bytes are searched rather than names decoded by zipNames, so no conversion on the
    // test's side can hide a change.
    const QByteArray bytes = readFile(zip);
    EXPECT_TRUE(bytes.contains(decomposed) && bytes.contains(composed));

    const QString dest = tmp.filePath("dest");
    const ToolRun run = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The paths are put together as bytes and decoded only for the call, so the name looked up is
    // the exact sequence given above.
    const QByteArray destName = QFile::encodeName(dest);
    EXPECT_EQ(readFile(QFile::decodeName(destName + "/" + decomposed)), QByteArray("decomposed"));
    EXPECT_EQ(readFile(QFile::decodeName(destName + "/" + composed)), QByteArray("composed"));
    // If names were brought to one form, the second file would replace the first and only one
    // would be left.
    EXPECT_EQ(treeOf(dest).size(), 2);
}

TEST(Ditto, SequesteredAttributesSurviveTheRoundTrip) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("My.app");
    makeBundle(app);
    const QString tool = app + "/Contents/MacOS/Tool";
    const QString plist = app + "/Contents/Info.plist";
    // The length is given because the value contains a zero byte, at which a plain C string would
    // end. The custom attribute below even starts with one.
    const QByteArray fork("resource fork bytes\x00\x01", 21);
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.FinderInfo", finderInfo()));
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.ResourceFork", fork));
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.quarantine", "0083;5f;Safari;"));
    ASSERT_TRUE(setUserAttribute(tool, "user.com.example.custom", QByteArray("\x00value", 6)));
    ASSERT_TRUE(setUserAttribute(app, "user.com.apple.FinderInfo", finderInfo()));
    ASSERT_TRUE(setUserAttribute(plist, "user.com.example.note", "n"));
    // Done after the attribute is set, since a user without special rights can't add one to a
    // read-only file. The tool faces the same order when it extracts.
    ASSERT_EQ(::chmod(QFile::encodeName(plist).constData(), 0444), 0);

    const QString zip = tmp.filePath("My.zip");
    const ToolRun made = runTool(kDitto, {"-ck", "--sequesterRsrc", "--keepParent", app, zip});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QStringList names = zipNames(zip);
    // Attributes of an item travel in a separate entry: the same path below __MACOSX, with "._"
    // before the last part. The bundle folder itself gets one too.
    EXPECT_TRUE(names.contains("__MACOSX/My.app/Contents/MacOS/._Tool")) << names.join(' ').toStdString();
    EXPECT_TRUE(names.contains("__MACOSX/._My.app"));
    EXPECT_FALSE(names.contains("__MACOSX/My.app/Contents/._Alias")); // links carry none

    // Expanded by a user for whom the read-only file is read-only.
    const QString dest = tmp.filePath("dest");
    const ToolRun expanded = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest}, QProcessEnvironment::systemEnvironment(),
                                     testsupport::startWithoutFileCapabilities);
    ASSERT_EQ(expanded.exitCode, 0) << expanded.err.toStdString();
    // With --sequesterRsrc these entries are applied to their files and not extracted, so no
    // __MACOSX folder may appear.
    EXPECT_EQ(treeOf(dest), QStringList{"My.app"});
    const QString copy = dest + "/My.app";
    // The empty string stands for the bundle folder itself, whose attributes must come back as
    // well.
    for (const QString& relative : {QString("/Contents/MacOS/Tool"), QString(), QString("/Contents/Info.plist")}) {
        SCOPED_TRACE(relative.toStdString());
        // The lists of names are compared first, which also catches attributes added to the copy.
        // The loop below goes over the source's names alone.
        EXPECT_EQ(userAttributes(copy + relative), userAttributes(app + relative));
        for (const QString& name : userAttributes(app + relative))
            EXPECT_EQ(attributeValue(copy + relative, name), attributeValue(app + relative, name)) << name.toStdString();
    }
    EXPECT_EQ(modeOf(copy + "/Contents/Info.plist"), 0444);

    // Unsequestered, the entry is an ordinary file in the AppleDouble form.
    ASSERT_EQ(runTool(kDitto, {"-xk", zip, tmp.filePath("raw")}).exitCode, 0);
    const QByteArray sidecar = readFile(tmp.filePath("raw/__MACOSX/My.app/Contents/MacOS/._Tool"));
    ASSERT_GT(sidecar.size(), 120);
    EXPECT_EQ(sidecar.left(8), QByteArray("\x00\x05\x16\x07\x00\x02\x00\x00", 8));
    // The header takes 26 bytes and its two entries, Finder info and resource fork, 12 each, so
    // the Finder info starts at 50. Its 32 bytes and two of padding lead to the attribute area at
    // 84.
    EXPECT_EQ(sidecar.mid(50, 32), finderInfo());
    EXPECT_EQ(sidecar.mid(84, 4), QByteArray("ATTR"));
    EXPECT_TRUE(sidecar.endsWith(fork));
    // The length of 21 counts the 20 characters and the closing zero. The name is stored without
    // the "user." that the file system needs.
    EXPECT_TRUE(sidecar.contains(QByteArray("com.apple.quarantine\0", 21)));
}

TEST(Ditto, DamagedAttributeEntriesAreReportedNotApplied) {
    const QByteArray head("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    const QByteArray filler(16, ' ');
    // Writes the lowest "bytes" bytes of v, the highest of them first: be(50, 4) gives 00 00 00
    // 32.
    const auto be = [](uint32_t v, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    // One Finder-info entry at 50, whose attribute area (at 84) holds the
    // given entries, in 250 bytes.
    struct Attribute {
        // The values are written as given, even if they contradict the data. A correct nameLength
        // is 5, which is "name" with its closing zero.
        uint32_t offset, length;
        uint8_t nameLength;
    };
    const auto withAttributes = [&](const std::vector<Attribute>& attributes) {
        // The fixed part adds up to 8 + 16 + 2 + 12 = 38 bytes, and 46 zeros bring it to 84, where
        // "ATTR" goes. The count of attributes ends at 120 and each attribute takes 16 bytes, so
        // up to eight fit into the 250. The one entry covers offsets 50 to 250.
        QByteArray d = head + filler + be(1, 2) + be(9, 4) + be(50, 4) + be(200, 4);
        d += QByteArray(46, '\0') + "ATTR" + QByteArray(30, '\0') + be(uint32_t(attributes.size()), 2);
        for (const auto& a : attributes)
            d += be(a.offset, 4) + be(a.length, 4) + be(0, 2) + char(a.nameLength) + QByteArray("name\0", 5);
        return d + QByteArray(250 - d.size(), '\0');
    };
    // The lengths aim at sums that go wrong. In "entry past the end", 26 + 0xfffffff0 wraps to 10
    // in 32 bits and would seem to fit. In the last case each claim of 100 bytes fits on its own,
    // but three make 300, more than the whole 250-byte entry.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"truncated header", head},
        {"wrong magic", QByteArray("\x00\x05\x16\x00", 4) + QByteArray(40, '\0')},
        {"more entries than bytes", head + filler + be(0xffff, 2)},
        {"entry past the end", head + filler + be(1, 2) + be(2, 4) + be(26, 4) + be(0xfffffff0, 4)},
        {"value past the end", withAttributes({{200, 0xffffff, 5}})},
        {"name not terminated", withAttributes({{200, 4, 4}})},
        {"name past the end", withAttributes({{200, 4, 255}})},
        {"one value claimed many times", withAttributes({{100, 100, 5}, {100, 100, 5}, {100, 100, 5}})},
    };
    QTemporaryDir tmp;
    int n = 0;
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        const QString zip = tmp.filePath(QStringLiteral("ad%1.zip").arg(n));
        ASSERT_TRUE(writeZip(zip, {{"a.txt", ZipEntry::File, "a"}, {"__MACOSX/._a.txt", ZipEntry::File, data}}));
        const QString dest = tmp.filePath(QStringLiteral("dest%1").arg(n++));
        const ToolRun run = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
        // Damage here costs only the attributes: the run fails and names the entry, yet a.txt
        // itself is extracted with its contents.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("__MACOSX/._a.txt: ")) << run.err.toStdString();
        EXPECT_EQ(readFile(dest + "/a.txt"), QByteArray("a"));
        EXPECT_TRUE(userAttributes(dest + "/a.txt").isEmpty());
        // The entry that couldn't be used must not turn up as an ordinary file either.
        EXPECT_EQ(treeOf(dest), QStringList{"a.txt"});
    }
}

TEST(Ditto, SeveralSourcesGoIntoOneFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("one/sub")));
    ASSERT_TRUE(writeFile(tmp.filePath("one/sub/a"), "a"));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("two")));
    ASSERT_TRUE(writeFile(tmp.filePath("two/b"), "b"));
    ASSERT_TRUE(writeFile(tmp.filePath("single"), "s"));
    const QString dest = tmp.filePath("dest");
    const ToolRun run = runTool(kDitto, {tmp.filePath("one"), tmp.filePath("two"), tmp.filePath("single"), dest});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Folders are merged by their contents, as with one source; a file keeps its name.
    EXPECT_EQ(readFile(dest + "/sub/a"), QByteArray("a"));
    EXPECT_EQ(readFile(dest + "/b"), QByteArray("b"));
    EXPECT_EQ(readFile(dest + "/single"), QByteArray("s"));

    // The last argument is always the destination. Here it is an existing file, which can't take
    // in two sources.
    const ToolRun notFolder = runTool(kDitto, {tmp.filePath("one"), tmp.filePath("two"), tmp.filePath("single")});
    EXPECT_EQ(notFolder.exitCode, 1);
    EXPECT_TRUE(notFolder.err.contains("must be a folder")) << notFolder.err.toStdString();
    // An archive takes a single source, so the extra argument gets the usage text.
    const ToolRun archive = runTool(kDitto, {"-ck", tmp.filePath("one"), tmp.filePath("two"), tmp.filePath("x.zip")});
    EXPECT_EQ(archive.exitCode, 1);
    EXPECT_TRUE(archive.err.contains("ditto -c -k [ <options> ] src archive"));
}

namespace {
// A file of size bytes that holds data only in the given (offset, length)
// parts, the rest holes.
bool writeSparseFile(const QString& path, off_t size, const std::vector<std::pair<off_t, int>>& parts) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Setting the size first makes the whole file one hole; the writes below then fill only the
    // given parts.
    bool ok = ::ftruncate(fd, size) == 0;
    for (const auto& [offset, length] : parts) {
        // The letter depends on the offset, so data copied to the wrong place shows. Offset 8 MiB
        // leaves 2 when divided by 23, which gives 'c'.
        const QByteArray bytes(length, char('a' + offset % 23));
        // After one failure no further part is written, and a short write counts as a failure.
        ok = ok && ::pwrite(fd, bytes.constData(), size_t(length), offset) == length;
    }
    // close() stands first in the condition so that the file is closed even when an earlier step
    // failed.
    return ::close(fd) == 0 && ok;
}

qint64 allocatedBytes(const QString& path) {
    struct stat st {};
    // st_blocks counts units of 512 bytes whatever the file system's own block size. The result is
    // -1 if the file can't be examined.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}
} // namespace

// The copy keeps holes where the source has them: a sparse file of 64 MiB
// holding a few blocks of data takes a few blocks in the copy too, whether
// it ends in a hole or in data, and reads back the same bytes.
TEST(Ditto, SparseFilesStaySparseInTheCopy) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("Sparse.app");
    makeBundle(app);
    const off_t size = off_t(64) << 20;
    struct Case {
        const char* name;
        std::vector<std::pair<off_t, int>> parts;
    };
    // The parts cover the borders: data away from both ends, data in the first and the last 4096
    // bytes, and no data at all, where only the size tells the copy how long to be.
    const std::vector<Case> cases = {
        {"holes at both ends", {{off_t(8) << 20, 4096}, {off_t(40) << 20, 5000}}},
        {"data at both ends", {{0, 4096}, {off_t(33) << 20, 100}, {size - 4096, 4096}}},
        {"nothing but a hole", {}},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(writeSparseFile(app + "/Contents/Resources/" + c.name, size, c.parts)) << c.name;
    // Without holes in the source the test could prove nothing about the copy, so it stops here
    // and says why.
    ASSERT_LT(allocatedBytes(app + "/Contents/Resources/holes at both ends"), qint64(1) << 20)
        << "the test folder's file system keeps no holes";

    const QString copy = tmp.filePath("out/Sparse.app");
    const ToolRun run = runTool(kDitto, {"--norsrc", "--noacl", "--noqtn", "--noextattr", app, copy});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = copy + "/Contents/Resources/" + c.name;
        EXPECT_EQ(QFileInfo(file).size(), qint64(size));
        EXPECT_LT(allocatedBytes(file), qint64(1) << 20);
        QFile in(file), original(app + "/Contents/Resources/" + c.name);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        for (const auto& [offset, length] : c.parts) {
            // Reading starts one byte before the part and goes one byte beyond it, so the zeros at
            // its edges are compared too. A part at offset 0 has no byte before it and starts at
            // 0; at the end of the file both reads simply come out shorter.
            ASSERT_TRUE(in.seek(offset - 1 < 0 ? 0 : offset - 1) && original.seek(offset - 1 < 0 ? 0 : offset - 1));
            EXPECT_EQ(in.read(length + 2), original.read(length + 2)) << offset;
        }
    }
    EXPECT_EQ(readFile(copy + "/Contents/Resources/en.lproj/Strings"), QByteArray(100000, 'x'));
}

// What a killed save left beside its target (a regular file named as saves
// name their temporaries, of the earlier form too) is not copied; a link or
// a file that only resembles such a name is.
TEST(Ditto, LeftoversOfKilledSavesAreNotCopied) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("Left.app");
    makeBundle(app);
    const QString macos = app + "/Contents/MacOS/";
    // The first name has the earlier form, spelled out here; the second takes its beginning from
    // fw::temporaryPrefix, so it follows the form that saves use now.
    const QStringList leftovers{".libKit.dylib.tmp-crateloom-k1lled0001",
                                QString::fromLatin1(fw::temporaryPrefix("Tool")) + "k1lled0002"};
    for (const QString& name : leftovers)
        ASSERT_TRUE(writeFile(macos + name, "partial"));
    // The first differs from the leftover above in its shorter ending. The second has the full
    // form but is made a link below, and links are kept.
    const QStringList kept{".libKit.dylib.tmp-crateloom-short", ".link.tmp-crateloom-k1lled0003"};
    ASSERT_TRUE(writeFile(macos + kept[0], "resembles one"));
    ASSERT_TRUE(QFile::link("Tool", macos + kept[1]));

    const QString copy = tmp.filePath("out/Left.app");
    const ToolRun run = runTool(kDitto, {"--norsrc", "--noacl", "--noqtn", "--noextattr", app, copy});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Both lists are sorted the same way before they are compared, so the order in which the
    // folder is read doesn't matter. Joining them makes a failure show all names at once.
    QStringList expected = QStringList{"Tool"} + kept;
    expected.sort();
    QStringList copied = treeOf(copy + "/Contents/MacOS");
    copied.sort();
    EXPECT_EQ(copied.join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_TRUE(QFileInfo(copy + "/Contents/MacOS/" + kept[1]).isSymLink());
}

namespace {
qint64 mtimeOf(const QString& path) {
    // lstat looks at a link itself, not at its target. Only whole seconds are returned, and -1 on
    // failure.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}
bool setMtime(const QString& path, qint64 seconds) {
    // Sets access and modification time alike with no fraction of a second, so mtimeOf reads back
    // exactly the number given.
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
} // namespace

// A tree of more files than one run of the copy's workers takes: every file
// arrives whole with its mode and time; each folder gets its own mode and
// time after its contents, a read-only one too; a file that can't be put in
// place is reported and fails the copy while the others still arrive.
TEST(Ditto, ALargeTreeArrivesWholeWithEveryFoldersOwnModeAndTime) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("Many.app");
    constexpr int kFolders = 9, kPerFolder = 600; // 5,400 files: more than one run
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = app + QStringLiteral("/Contents/Resources/part %1").arg(f);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < kPerFolder; ++i)
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/item %1").arg(i), QByteArray::number(f * 100000 + i), 0600 | (i % 2 ? 0100 : 0)));
        // The folder's time comes last because creating files in it changes that time. Each folder
        // gets a different one, so times given to the wrong folder are noticed.
        ASSERT_TRUE(setMtime(folder + "/item 7", 1300000000 + f));
        ASSERT_TRUE(setMtime(folder, 1400000000 + f));
    }
    const QString locked = app + "/Contents/Resources/part 3";
    // Made read-only after it has been filled. The copy has to do likewise: with mode 0555 set
    // first, a user without special rights could put no file into it.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    ASSERT_TRUE(setMtime(app + "/Contents/Resources", 1500000000));

    const QString copy = tmp.filePath("out/Many.app");
    const ToolRun run = runTool(kDitto, {"--norsrc", "--noacl", "--noqtn", "--noextattr", app, copy});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    for (int f = 0; f < kFolders; ++f) {
        SCOPED_TRACE(f);
        const QString folder = copy + QStringLiteral("/Contents/Resources/part %1").arg(f);
        EXPECT_EQ(treeOf(folder).size(), kPerFolder);
        // Samples an even and an odd item for the two modes, item 7 for its own time, and the last
        // one. The contents are unique across the tree: item 9 of part 8 holds 800009.
        for (int i : {0, 1, 7, kPerFolder - 1}) {
            EXPECT_EQ(readFile(folder + QStringLiteral("/item %1").arg(i)), QByteArray::number(f * 100000 + i));
            EXPECT_EQ(modeOf(folder + QStringLiteral("/item %1").arg(i)), 0600 | (i % 2 ? 0100 : 0));
        }
        EXPECT_EQ(mtimeOf(folder + "/item 7"), 1300000000 + f);
        EXPECT_EQ(mtimeOf(folder), 1400000000 + f);
    }
    EXPECT_EQ(modeOf(copy + "/Contents/Resources/part 3"), 0555);
    EXPECT_EQ(mtimeOf(copy + "/Contents/Resources"), 1500000000);

    // Copied again over the first copy: a folder standing where a file
    // goes is reported by its path, and the rest of the tree still arrives.
    ASSERT_EQ(::chmod(QFile::encodeName(copy + "/Contents/Resources/part 3").constData(), 0755), 0);
    const QString blocker = copy + "/Contents/Resources/part 5/item 42";
    ASSERT_TRUE(QFile::remove(blocker));
    // The folder inside keeps the blocker from being empty, so it can't simply be removed or
    // renamed over to make room for the file.
    ASSERT_TRUE(QDir().mkpath(blocker + "/inside"));
    // With the file gone, its return proves that the second run went on working after the failure
    // in part 5.
    ASSERT_TRUE(QFile::remove(copy + "/Contents/Resources/part 8/item 9"));
    const ToolRun again = runTool(kDitto, {"--norsrc", "--noacl", "--noqtn", "--noextattr", app, copy});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("part 5/item 42")) << again.err.toStdString();
    EXPECT_EQ(readFile(copy + "/Contents/Resources/part 8/item 9"), QByteArray::number(8 * 100000 + 9));
    // Putting item 9 back changed the folder's time, so the right value shows that folder times
    // are set after the files even in a run that fails.
    EXPECT_EQ(mtimeOf(copy + "/Contents/Resources/part 8"), 1400000008);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0); // for the folder's removal
}
