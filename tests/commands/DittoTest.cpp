#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

#include "ToolRunner.h"

using namespace commandtests;

namespace {

const QString kDitto = QStringLiteral("/usr/bin/ditto");

struct ZipEntry {
    QByteArray name;
    enum Kind { File, Folder, Link } kind = File;
    QByteArray contents; // file data, or the target of a link
};

// Builds a zip with exactly the names given, as a hostile archive would.
bool writeZip(const QString& path, const std::vector<ZipEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(a.get());
    if (archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.constData());
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.kind) {
        case ZipEntry::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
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
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (e.kind == ZipEntry::File && !e.contents.isEmpty() &&
            archive_write_data(a.get(), e.contents.constData(), size_t(e.contents.size())) < 0)
            return false;
    }
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

QStringList zipNames(const QString& path) {
    QStringList names;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 16384) != ARCHIVE_OK)
        return names;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK)
        names << QString::fromUtf8(archive_entry_pathname(entry));
    return names;
}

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
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/Resources/en.lproj"));
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/Tool", "#!/bin/sh\necho tool\n", 0755));
    ASSERT_TRUE(writeFile(app + "/Contents/Info.plist", "<plist/>\n", 0640));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/en.lproj/Strings", QByteArray(100000, 'x'), 0600));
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
    EXPECT_EQ(QFileInfo(copy + "/Contents/Alias").symLinkTarget(), QFileInfo(copy + "/Contents/MacOS/Tool").filePath());

    // Without --keepParent a folder's contents are the top entries, and a
    // single file is archived under its own name.
    const QString flat = tmp.filePath("flat.zip");
    ASSERT_EQ(runTool(kDitto, {"-c", "-k", app + "/Contents", flat}).exitCode, 0);
    EXPECT_TRUE(zipNames(flat).contains("Info.plist"));
    const QString single = tmp.filePath("single.zip");
    ASSERT_EQ(runTool(kDitto, {"-ck", "--sequesterRsrc", app + "/Contents/Info.plist", single}).exitCode, 0);
    EXPECT_EQ(zipNames(single), QStringList{"Info.plist"});
}

TEST(Ditto, ExtractRefusesEntriesLandingOutside) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        bool outsideLinkInDestination = false;
    };
    QTemporaryDir tmp;
    const QString outside = tmp.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    const QByteArray absolute = QFile::encodeName(outside) + "/abs.txt";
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
        const QString dest = tmp.filePath(QStringLiteral("dest%1").arg(n++));
        ASSERT_TRUE(writeZip(zip, c.entries));
        ASSERT_TRUE(QDir().mkpath(dest));
        if (c.outsideLinkInDestination) {
            ASSERT_TRUE(QFile::link(outside, dest + "/pre"));
        }
        const QStringList before = treeOf(dest);

        const ToolRun run = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains("refusing to extract")) << run.err.toStdString();
        EXPECT_TRUE(treeOf(outside).isEmpty()) << treeOf(outside).join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("x.txt")));
        // Refused whole: not even the harmless entry was written.
        EXPECT_EQ(treeOf(dest), before);
    }
}

TEST(Ditto, DamagedOrMissingArchiveFails) {
    QTemporaryDir tmp;
    ASSERT_TRUE(writeFile(tmp.filePath("junk.zip"), "this is no archive"));
    const ToolRun junk = runTool(kDitto, {"-xk", tmp.filePath("junk.zip"), tmp.filePath("d")});
    EXPECT_NE(junk.exitCode, 0);
    EXPECT_FALSE(junk.err.isEmpty());
    const ToolRun missing = runTool(kDitto, {"-xk", tmp.filePath("none.zip"), tmp.filePath("d")});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("No such file or directory"));
}

TEST(Ditto, CopyKeepsOrDropsMetadataByOption) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("Src (1).app");
    makeBundle(app);
    const QString tool = app + "/Contents/MacOS/Tool";
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.quarantine", "0081;q"));
    ASSERT_TRUE(setUserAttribute(tool, "user.com.apple.ResourceFork", "fork"));
    ASSERT_TRUE(setUserAttribute(tool, "user.note", "kept"));

    struct Case {
        QStringList options;
        QStringList expected;
    };
    const QStringList all = {"user.com.apple.ResourceFork", "user.com.apple.quarantine", "user.note"};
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
    const ToolRun intoItself = runTool(kDitto, {app, app + "/Contents/Inner"});
    EXPECT_NE(intoItself.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(app + "/Contents/Inner"));
}

namespace {
QByteArray be32(uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}
// A universal file of two slices, each at a 4096-byte boundary.
QByteArray universal(const std::vector<std::pair<uint32_t, QByteArray>>& slices) {
    QByteArray header = be32(0xcafebabe) + be32(uint32_t(slices.size()));
    QByteArray body;
    uint32_t offset = 4096;
    for (const auto& [cpu, data] : slices) {
        header += be32(cpu) + be32(3) + be32(offset) + be32(uint32_t(data.size())) + be32(12);
        offset += 4096;
    }
    QByteArray out = header;
    for (const auto& slice : slices) {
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
    ASSERT_TRUE(writeFile(tmp.filePath("src/fat"), universal({{0x01000007, intel}, {0x0100000c, arm}}), 0755));
    ASSERT_TRUE(writeFile(tmp.filePath("src/three"), universal({{7, old}, {0x01000007, intel}, {0x0100000c, arm}}), 0755));
    ASSERT_TRUE(writeFile(tmp.filePath("src/plain"), "not a binary", 0644));

    const ToolRun run = runTool(kDitto, {"--norsrc", "--arch", "i386", "--arch", "x86_64", tmp.filePath("src"),
                                         tmp.filePath("dst")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(readFile(tmp.filePath("dst/fat")), intel);
    EXPECT_EQ(readFile(tmp.filePath("dst/three")), universal({{7, old}, {0x01000007, intel}}));
    EXPECT_EQ(readFile(tmp.filePath("dst/plain")), QByteArray("not a binary"));
    EXPECT_EQ(modeOf(tmp.filePath("dst/fat")), 0755);

    EXPECT_NE(runTool(kDitto, {"--arch", "z80", tmp.filePath("src"), tmp.filePath("dst2")}).exitCode, 0);
}
