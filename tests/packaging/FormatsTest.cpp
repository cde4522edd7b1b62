/*
 * Checks the readers and writers of xar archives, Boms, UDIF images, cpio payloads and block-wise
 * gzip. The usual pattern is to write a small valid sample, read it back and compare, then to feed
 * a table of damaged variants to the reader, which must answer with a failure and a message. The
 * damage functions take their bytes by value, so the cases do not affect one another, and setBE
 * patches header fields in place. Two results get an outside judge: zlib's own inflate for gzip
 * and the cksum program for the payload's checksums. The tests share no state.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <random>
#include <utility>
#include <zlib.h>

#include "packaging/Bom.h"
#include "packaging/Bytes.h"
#include "packaging/ParallelGzip.h"
#include "packaging/PackagingFixtures.h"
#include "packaging/Payload.h"
#include "packaging/Udif.h"
#include "packaging/Xar.h"
#include "support/TestFiles.h"

using namespace packaging;
using namespace packagingtests;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes value with the high byte first over width bytes already in the array, so at + width must
// stay within it. setBE(b, 16, 10, 8) leaves seven zero bytes and then 0x0a.
void setBE(QByteArray& bytes, qsizetype at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
}

// A small archive: a compressed document, a folder and a stored member.
QByteArray sampleXar(const QString& folder) {
    const QString stored = folder + QStringLiteral("/stored.bin");
    const QByteArray storedBytes(5000, 'S');
    testfiles::writeFile(stored, storedBytes);
    XarWriter w;
    w.addData(QStringLiteral("Distribution"), QByteArray(3000, 'd'), true);
    w.addFolder(QStringLiteral("Pkg.pkg"));
    w.addData(QStringLiteral("Pkg.pkg/PackageInfo"), QByteArray("<pkg-info/>"), true);
    w.addStoredFile(QStringLiteral("Pkg.pkg/Payload"), stored, std::uint64_t(storedBytes.size()), sha1(storedBytes));
    const QString out = folder + QStringLiteral("/sample.xar");
    EXPECT_TRUE(w.write(out).ok());
    return readAll(out);
}

fw::Expected<XarArchive> openXar(const QByteArray& bytes) {
    return XarArchive::open(std::make_shared<MemorySource>(bytes));
}

}  // namespace

TEST(Xar, MembersRoundTripWithTheirChecksums) {
    QTemporaryDir dir;
    const QByteArray bytes = sampleXar(dir.path());
    ASSERT_EQ(bytes.left(4), QByteArray("xar!"));
    auto xar = openXar(bytes);
    ASSERT_TRUE(xar) << xar.message().toStdString();
    QStringList paths;
    for (const auto& m : xar->members())
        paths << m.path;
    EXPECT_EQ(paths, (QStringList{"Distribution", "Pkg.pkg", "Pkg.pkg/PackageInfo", "Pkg.pkg/Payload"}));
    EXPECT_EQ(*xar->readMember(*xar->find("Distribution"), 1 << 20), QByteArray(3000, 'd'));
    EXPECT_TRUE(xar->find("Distribution")->zlib);
    EXPECT_FALSE(xar->find("Pkg.pkg/Payload")->zlib);
    const fw::Expected<void> verified = xar->verifyMembers();
    EXPECT_TRUE(verified) << verified.message().toStdString();
    EXPECT_EQ(xar->tocChecksum(), sha1(xar->tocCompressed()));
}

// Every kind of damage gives an error from open or from the member check,
// never a crash or a success.
TEST(Xar, DamagedArchivesAreRefused) {
    QTemporaryDir dir;
    const QByteArray good = sampleXar(dir.path());
    // The compressed table's length is the 64-bit big-endian field at bytes 8 to 15. Read from the
    // sample, it lets the cases aim at places after the table without a fixed size.
    const std::uint64_t tocLength = [&] {
        std::uint64_t v = 0;
        for (int i = 8; i < 16; ++i)
            v = (v << 8) | std::uint8_t(good[i]);
        return v;
    }();
    // The heap follows the 28-byte header and the table, so heap - 5 cuts into the table and heap
    // + 3 lies just inside the heap.
    const qsizetype heap = 28 + qsizetype(tocLength);
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> damage;
    };
    // The fields patched are the table's stored length at 8, its uncompressed size at 16 and the
    // checksum kind at 24. The lengths lie in both directions: 2^30 runs past the file, tocLength
    // - 10 stops short of the table's end, and 2^40 claims a terabyte.
    const std::vector<Case> cases = {
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"truncated header", [](QByteArray b) { return b.left(20); }},
        {"truncated table", [&](QByteArray b) { return b.left(heap - 5); }},
        {"truncated heap", [&](QByteArray b) { return b.left(b.size() - 100); }},
        {"bad magic", [](QByteArray b) { b[0] = 'y'; return b; }},
        {"table length beyond the file", [](QByteArray b) { setBE(b, 8, 1u << 30, 8); return b; }},
        {"table length lies short", [&](QByteArray b) { setBE(b, 8, tocLength - 10, 8); return b; }},
        {"uncompressed size lies", [](QByteArray b) { setBE(b, 16, 10, 8); return b; }},
        {"huge uncompressed size", [](QByteArray b) { setBE(b, 16, std::uint64_t(1) << 40, 8); return b; }},
        {"no checksum kind", [](QByteArray b) { setBE(b, 24, 0, 4); return b; }},
        {"changed table byte", [&](QByteArray b) { b[40] = char(b[40] ^ 1); return b; }},
        {"changed checksum", [&](QByteArray b) { b[heap + 3] = char(b[heap + 3] ^ 1); return b; }},
        {"changed member byte", [](QByteArray b) { b[b.size() - 10] = char(b[b.size() - 10] ^ 1); return b; }},
        {"garbage", [](QByteArray b) { b.fill('\x5a'); return b; }},
    };
    for (const Case& c : cases) {
        auto xar = openXar(c.damage(good));
        // Some damage, such as a changed member byte, can leave the table intact, so an archive
        // that opens gets its member checksums verified too. An empty message stands for success
        // in both branches.
        const QString error = xar ? xar->verifyMembers().message() : xar.message();
        const bool refused = !error.isEmpty();
        EXPECT_TRUE(refused) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

// Hand-made tables of contents: a bomb, lying offsets and names that climb.
TEST(Xar, HostileTablesOfContentsAreRefused) {
    // Wraps any XML in an otherwise valid archive: a header of 4 + 2 + 2 + 8 + 8 + 4 = 28 bytes,
    // the compressed table, its true SHA-1 and 64 filler bytes. With the checksum right, a refusal
    // has to come from what the table says. A declaredSize of 0 means the real size.
    auto archiveWith = [](const QByteArray& xml, std::uint64_t declaredSize = 0) {
        const QByteArray toc = zlibCompress(xml);
        QByteArray b;
        put32(b, kXarMagic);
        put16(b, 28);
        put16(b, 1);
        put64(b, std::uint64_t(toc.size()));
        put64(b, declaredSize ? declaredSize : std::uint64_t(xml.size()));
        put32(b, 1);
        return b + toc + sha1(toc) + QByteArray(64, 'x');
    };
    const QByteArray head = "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>";
    const QByteArray tail = "</toc></xar>";
    // Offset and length are text, so a case can state numbers at the limit of 64 bits. With offset
    // 20, a length of 18446744073709551615 would make a 64-bit sum wrap to 19 and seem to lie
    // inside the heap.
    auto member = [](const char* name, const char* offset, const char* length) {
        return QByteArray("<file id=\"1\"><name>") + name + "</name><type>file</type><data><offset>" + offset +
               "</offset><length>" + length + "</length><size>" + length +
               "</size><encoding style=\"application/octet-stream\"/>"
               "<archived-checksum style=\"sha1\">0000000000000000000000000000000000000000</archived-checksum>"
               "<extracted-checksum style=\"sha1\">0000000000000000000000000000000000000000</extracted-checksum></data></file>";
    };
    QByteArray deep = head;
    for (int i = 0; i < 500; ++i)
        deep += "<file id=\"1\"><name>d</name><type>directory</type>";
    for (int i = 0; i < 500; ++i)
        deep += "</file>";
    deep += tail;
    // The bomb's 80 MiB of spaces compress to very little, and its declared size is true. The heap
    // is 20 + 64 = 84 bytes, so two members at 20 with 60 bytes each end at 80, within it; what is
    // wrong is that they overlap.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"bomb", archiveWith(head + QByteArray(80u << 20, ' ') + tail)},
        {"offset outside", archiveWith(head + member("a", "99999999", "10") + tail)},
        {"length outside", archiveWith(head + member("a", "20", "18446744073709551615") + tail)},
        {"climbing name", archiveWith(head + member("..", "20", "4") + tail)},
        {"slash in a name", archiveWith(head + member("a/../../b", "20", "4") + tail)},
        {"deep nesting", archiveWith(deep)},
        {"members sharing their bytes", archiveWith(head + member("a", "20", "60") + member("b", "20", "60") + tail)},
        {"not XML", archiveWith("<xar><toc><checksum")},
    };
    for (const auto& [name, bytes] : cases) {
        const auto xar = openXar(bytes);
        EXPECT_FALSE(xar) << name;
        EXPECT_FALSE(xar.message().isEmpty()) << name;
    }
}

TEST(Bom, EntriesRoundTripAcrossManyLeaves) {
    std::vector<BomEntry> entries;
    // Modes are octal with the file type in the top digits: 04 for a folder, 010 for a file, 012
    // for a link.
    entries.push_back({".", BomEntry::Folder, 040775, 0, 80, 1, 0, 0, {}});
    entries.push_back({"./A.app", BomEntry::Folder, 040755, 0, 80, 2, 0, 0, {}});
    for (int i = 0; i < 1200; ++i)
        entries.push_back({QStringLiteral("./A.app/f%1").arg(i), BomEntry::File, 0100644, 0, 80, 3, std::uint64_t(i), std::uint32_t(i * 31), {}});
    entries.push_back({"./A.app/link", BomEntry::Link, 0120755, 0, 80, 4, 2, 77, "f1"});
    const auto back = readBom(writeBom(entries));
    ASSERT_TRUE(back) << back.message().toStdString();
    ASSERT_EQ(back->size(), entries.size());
    // Entries are matched by index, so the order has to survive too: f2 stands before f10 here,
    // though text order would swap them. Sizes and checksums differ from file to file, so entries
    // mixed up between leaves would show.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ((*back)[i].path, entries[i].path);
        EXPECT_EQ((*back)[i].type, entries[i].type);
        EXPECT_EQ((*back)[i].mode, entries[i].mode);
        EXPECT_EQ((*back)[i].gid, 80u);
        EXPECT_EQ((*back)[i].size, entries[i].size);
        EXPECT_EQ((*back)[i].checksum, entries[i].checksum);
    }
    EXPECT_EQ(back->back().linkTarget, QByteArray("f1"));
}

TEST(Bom, LyingIndicesAreRefused) {
    const QByteArray good = writeBom({{".", BomEntry::Folder, 040755, 0, 0, 0, 0, 0, {}},
                                      {"./a", BomEntry::File, 0100644, 0, 0, 0, 3, 9, {}}});
    auto field = [&](qsizetype at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | std::uint8_t(good[at + i]);
        return v;
    };
    // The word at 16 is the offset of the block index, and the index starts with its count. Past
    // that word and the first eight-byte entry, indexOffset + 4 + 8 is the address in the second
    // entry.
    const qsizetype indexOffset = qsizetype(field(16));
    const std::vector<std::pair<const char*, std::function<QByteArray(QByteArray)>>> cases = {
        {"no magic", [](QByteArray b) { b[0] = 'X'; return b; }},
        {"index outside", [](QByteArray b) { setBE(b, 16, 0x7fffffff, 4); return b; }},
        {"block count lies", [&](QByteArray b) { setBE(b, indexOffset, 0x10000000, 4); return b; }},
        {"block outside", [&](QByteArray b) { setBE(b, indexOffset + 4 + 8, 0x7ffffff0, 4); return b; }},
        {"truncated", [](QByteArray b) { return b.left(600); }},
    };
    for (const auto& [name, damage] : cases) {
        const auto read = readBom(damage(good));
        EXPECT_FALSE(read) << name;
        EXPECT_FALSE(read.message().isEmpty()) << name;
    }
    // Every single-block index pointed at the wrong place still ends cleanly.
    for (qsizetype at = indexOffset + 4; at + 8 <= good.size(); at += 4) {
        // A fresh copy each round, so just one word is overwritten at a time. The result is
        // ignored, as some words may not matter to the reader; the check is that it returns at
        // all.
        QByteArray b = good;
        setBE(b, at, 1, 4);
        (void)readBom(b);
    }
}

TEST(Udif, ImagesRoundTripAndAcceptASignature) {
    QTemporaryDir dir;
    QByteArray raw(3 * 1024 * 1024 + 1536, '\0');  // zero runs, data and a partial last chunk
    for (qsizetype i = 1024 * 1024; i < 2 * 1024 * 1024; ++i)
        raw[i] = char((i * 131) >> 3);
    testfiles::writeFile(dir.filePath("raw.img"), raw);
    ASSERT_TRUE(writeUdif(dir.filePath("raw.img"), dir.filePath("out.dmg")).ok());
    QByteArray image = readAll(dir.filePath("out.dmg"));
    ASSERT_EQ(image.mid(image.size() - 512, 4), QByteArray("koly"));
    // The code-signature fields are left for the signer.
    EXPECT_EQ(image.mid(image.size() - 512 + 0x128, 16), QByteArray(16, '\0'));

    // Runs both reading steps and gathers the output. The callback appends what it is given, so
    // the pieces have to arrive in order; nullopt never equals raw, so a failure at either step
    // fails the comparison.
    auto expand = [](const QByteArray& bytes, QString& error) -> std::optional<QByteArray> {
        MemorySource source(bytes);
        auto parsed = readUdif(source);
        if (!parsed) {
            error = parsed.message();
            return std::nullopt;
        }
        QByteArray out;
        if (const auto expanded = expandUdif(source, *parsed, [&](const char* d, std::size_t n) { out.append(d, qsizetype(n)); return true; });
            !expanded) {
            error = expanded.message();
            return std::nullopt;
        }
        return out;
    };
    QString error;
    EXPECT_EQ(expand(image, error), raw) << error.toStdString();

    // A signed image: a signature blob before the trailer, the trailer naming it.
    QByteArray signedImage = image.left(image.size() - 512) + QByteArray(900, 's') + image.right(512);
    const qsizetype koly = signedImage.size() - 512;
    // The blob starts where the trailer used to, so the old size less 512 is its offset; the next
    // field is its length. The data before it has not moved, and the image must expand to the same
    // bytes.
    setBE(signedImage, koly + 0x128, std::uint64_t(image.size() - 512), 8);
    setBE(signedImage, koly + 0x130, 900, 8);
    EXPECT_EQ(expand(signedImage, error), raw) << error.toStdString();
}

TEST(Udif, DamagedImagesAreRefused) {
    QTemporaryDir dir;
    testfiles::writeFile(dir.filePath("raw.img"), QByteArray(2 * 1024 * 1024, 'r'));
    ASSERT_TRUE(writeUdif(dir.filePath("raw.img"), dir.filePath("out.dmg")).ok());
    const QByteArray good = readAll(dir.filePath("out.dmg"));
    const qsizetype koly = good.size() - 512;
    // Finds the first data element of the property list. The tag put in its place is also six
    // bytes long, so the offsets and lengths in the trailer still hold.
    const qsizetype mishAt = good.indexOf("<data>");
    // The 2^30 values lie outside the file. 2^60 sectors of 512 bytes make 2^69, which wraps to 0
    // in 64 bits, so a check of the product alone would miss it.
    const std::vector<std::pair<const char*, std::function<QByteArray(QByteArray)>>> cases = {
        {"bad koly magic", [&](QByteArray b) { b[koly] = 'x'; return b; }},
        {"short file", [](QByteArray b) { return b.left(100); }},
        {"property list outside", [&](QByteArray b) { setBE(b, koly + 0xD8, 1u << 30, 8); return b; }},
        {"data fork outside", [&](QByteArray b) { setBE(b, koly + 0x20, 1u << 30, 8); return b; }},
        {"code signature outside", [&](QByteArray b) { setBE(b, koly + 0x130, 1u << 30, 8); return b; }},
        {"huge sector count", [&](QByteArray b) { setBE(b, koly + 0x1EC, std::uint64_t(1) << 60, 8); return b; }},
        {"garbage plist", [&](QByteArray b) { b.replace(mishAt, 6, "<date>"); return b; }},
        {"changed chunk data", [](QByteArray b) { b[10] = char(b[10] ^ 0x55); b[11] = char(b[11] ^ 0x55); return b; }},
    };
    for (const auto& [name, damage] : cases) {
        const QByteArray bytes = damage(good);
        MemorySource source(bytes);
        auto image = readUdif(source);
        // A failure to parse is carried over into expanded, so damage found while reading the
        // trailer and damage found while expanding chunks are judged alike. The callback discards
        // the output.
        const fw::Expected<void> expanded =
            image ? expandUdif(source, *image, [](const char*, std::size_t) { return true; }) : fw::failure(image.error());
        const bool refused = !expanded;
        const QString error = expanded.message();
        EXPECT_TRUE(refused) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
}

// Each hostile payload is refused whole: nothing of it reaches the disk.
TEST(Payload, EntriesLeadingOutsideAreRefusedBeforeAnythingIsWritten) {
    using E = CpioEntry;
    // The cases begin with a harmless ./ok, which an extraction that wrote as it went would leave
    // behind. In the last case the link itself points inside, and the file placed beneath it is
    // what must be refused.
    const std::vector<std::pair<const char*, std::vector<E>>> cases = {
        {"parent folder", {{"./ok", E::File, "x"}, {"./../evil", E::File, "x"}}},
        {"absolute name", {{"./ok", E::File, "x"}, {"/tmp/evil", E::File, "x"}}},
        {"link leading outside", {{"./ok", E::File, "x"}, {"./l", E::Link, "../../outside"}}},
        {"absolute link", {{"./ok", E::File, "x"}, {"./l", E::Link, "/etc"}}},
        {"through a link", {{"./ok", E::File, "x"}, {"./l", E::Link, "."}, {"./l/f", E::File, "x"}}},
    };
    for (const auto& [name, entries] : cases) {
        QTemporaryDir dir;
        // The target lies two levels down so that ../evil and ../../outside still land in the
        // temporary folder, where describeTree would show them.
        QDir().mkpath(dir.filePath("dest/inner"));
        const MemorySource source(makeCpio(entries));
        const fw::Expected<void> extracted = extractPayload(source, 0, source.size(), dir.filePath("dest/inner"));
        EXPECT_FALSE(extracted) << name;
        EXPECT_FALSE(extracted.message().isEmpty()) << name;
        EXPECT_EQ(describeTree(dir.path()), (QStringList{"dest/inner:folder", "dest:folder"})) << name;
    }
    // A link already on disk is not written through either.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("dest"));
    QDir().mkpath(dir.filePath("elsewhere"));
    QFile::link(dir.filePath("elsewhere"), dir.filePath("dest/App.app"));
    const MemorySource source(makeCpio({{"./App.app/f", E::File, "x"}}));
    EXPECT_FALSE(extractPayload(source, 0, source.size(), dir.filePath("dest")));
    EXPECT_TRUE(QDir(dir.filePath("elsewhere")).isEmpty());
}

TEST(Payload, WrittenPayloadListsAndExtractsToTheSameTree) {
    QTemporaryDir dir;
    const QString app = writeSampleApplication(dir.filePath("src"));
    // Files of more pieces than the checksum thread's ring holds, of one
    // whole piece, and of none, among the small ones.
    for (const auto& [name, size] : {std::pair{"many-pieces.bin", (11 << 20) / 2}, std::pair{"one-piece.bin", 1 << 20},
                                     std::pair{"empty.bin", 0}}) {
        QByteArray bytes(size, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + i / 4093) % 253);
        testfiles::writeFile(app + QStringLiteral("/Contents/Resources/") + QString::fromLatin1(name), bytes);
    }
    QFile out(dir.filePath("Payload"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const auto summary = writePayload(app, out.handle());
    out.close();
    ASSERT_TRUE(summary) << summary.message().toStdString();
    EXPECT_EQ(summary->entries.front().path, QStringLiteral("."));
    // The Bom's checksums are those of cksum.
    for (const BomEntry& entry : summary->entries) {
        if (entry.type != BomEntry::File)
            continue;
        // Paths start with "./" and name the application folder, so mid(1) turns ./Sample
        // Tool.app/x into /Sample Tool.app/x, which is added to the folder that holds the
        // application.
        const QString file = QFileInfo(app).path() + entry.path.mid(1);
        const ProgramRun cksum = runProgram("cksum", {file});
        EXPECT_EQ(cksum.output.section(' ', 0, 0).toUInt(), entry.checksum) << entry.path.toStdString();
        EXPECT_EQ(cksum.output.section(' ', 1, 1).toULongLong(), entry.size) << entry.path.toStdString();
    }
    EXPECT_EQ(summary->sha1, sha1(readAll(dir.filePath("Payload"))));
    const MemorySource source(readAll(dir.filePath("Payload")));
    const auto names = listPayload(source, 0, source.size());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), qsizetype(summary->entries.size()));
    EXPECT_TRUE(names->contains("./Sample Tool.app/Contents/Frameworks/data-link"));
    QDir().mkpath(dir.filePath("dest"));
    const fw::Expected<void> extracted = extractPayload(source, 0, source.size(), dir.filePath("dest"));
    ASSERT_TRUE(extracted) << extracted.message().toStdString();
    EXPECT_EQ(describeTree(dir.filePath("dest/Sample Tool.app")), describeTree(app));
}

// Blocks compressed apart join into one gzip stream that inflates whole,
// at block edges and for empty input alike.
TEST(ParallelGzip, BlocksJoinIntoOneStream) {
    auto gunzip = [](const QByteArray& gz) {
        z_stream z{};
        // 16 + 15 selects the gzip wrapper with the largest window. The output has a fixed 1 MiB,
        // more than the inputs below, as inflate is called just once with Z_FINISH.
        inflateInit2(&z, 16 + 15);
        QByteArray out(1 << 20, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
        z.avail_in = uInt(gz.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int rc = inflate(&z, Z_FINISH);
        out.resize(out.size() - qsizetype(z.avail_out));
        // inflate stops at the end of the first gzip member, so leftover input means that the
        // blocks were written as several members and not as one.
        const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
        inflateEnd(&z);
        return whole ? std::optional<QByteArray>(out) : std::nullopt;
    };
    // With blocks of 1000 bytes these sizes sit just below, at and above an edge; 7013 leaves a
    // last block of 13.
    for (const qsizetype size : {0, 1, 999, 1000, 1001, 7 * 1000 + 13, 100000}) {
        QByteArray input(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            input[i] = char("repeated words compress across blocks "[(i * 3 + i / 977) % 38]);
        QByteArray gz;
        ParallelGzip writer([&](const char* d, std::size_t n) { gz.append(d, qsizetype(n)); return true; }, 3, 1000);
        // Written in uneven pieces, as the archive writer hands them over.
        for (qsizetype at = 0; at < size; at += 333)
            ASSERT_TRUE(writer.write(input.constData() + at, std::size_t(std::min<qsizetype>(333, size - at))));
        // For size 0 the loop above writes nothing, so finish() alone has to produce a valid empty
        // stream.
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(gunzip(gz), input) << size;
        if (size == 100000) {
            EXPECT_LT(gz.size(), size / 5);  // the dictionary carries across blocks
        }
    }
    // Incompressible blocks go in as stored blocks between deflated ones;
    // the stream stays one, the last block (stored or not) ends it, and the
    // text around them still compresses.
    std::mt19937 random(7);
    const qsizetype block = 64 * 1024;
    for (const QString& layout : {QStringLiteral("tr"), QStringLiteral("rt"), QStringLiteral("rtrrt"), QStringLiteral("r")}) {
        QByteArray input;
        qsizetype textBytes = 0;
        for (const QChar kind : layout) {
            // The 77 extra bytes shift what follows off the block edges. In tr the second block is
            // 77 bytes of text and 65459 random ones, and 77 random bytes are left for a short
            // last block.
            const qsizetype size = block + (kind == QLatin1Char('r') ? 0 : 77);
            for (qsizetype i = 0; i < size; ++i)
                input.append(kind == QLatin1Char('r') ? char(random()) : char("plain words "[(i * 5 + i / 311) % 12]));
            if (kind == QLatin1Char('t'))
                textBytes += size;
        }
        QByteArray gz;
        ParallelGzip writer([&](const char* d, std::size_t n) { gz.append(d, qsizetype(n)); return true; }, 2, std::size_t(block));
        ASSERT_TRUE(writer.write(input.constData(), std::size_t(input.size())));
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(gunzip(gz), input) << layout.toStdString();
        // The text has to shrink to about half its size or less, with 1024 bytes to spare for
        // framing. For tr that is 131149 - 32806 + 1024 = 99367; for r there is no text, and the
        // bound just limits growth.
        EXPECT_LT(gz.size(), input.size() - textBytes / 2 + 1024) << layout.toStdString();
        EXPECT_LT(gz.size(), input.size() + 1024) << layout.toStdString();
    }
}
