/*
 * Checks how MachO reads thin, fat, bundled and damaged executables, and how it turns install
 * names into paths. Tests build their bytes with MachOBuilder, buildFat or a real linker, put them
 * on disk in the fixture's temporary directory and compare the fields of the MachO that readfile
 * returns. Two tests call readDevice on a QBuffer, to count the bytes taken or to compare a read
 * from memory with one from disk. Damage is expected to show as text in Error, with libraries
 * found before it kept. Tables of cases run under SCOPED_TRACE, so a failed check names its row.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "executables/MachO.h"
#include "framework/Exceptions.h"
#include "support/MachOBuilder.h"
#include "support/Privileges.h"

using namespace fixtures;

namespace {

// The bytes 0 to 15 all differ, so a swapped or shifted byte shows up in the text form
// 00010203-0405-0607-0809-0A0B0C0D0E0F that the tests expect.
QByteArray sequenceUUID() {
    QByteArray b;
    for (int i = 0; i < 16; ++i)
        b.append(char(i));
    return b;
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty directory,
// and QTemporaryDir removes it with its contents when the object goes.
class MachOTest : public ::testing::Test {
protected:
    // Uses EXPECT and not ASSERT because a fatal assertion can only stand in a function that
    // returns void. Calls with the same name share one path, and the tests rely on a later call
    // replacing the earlier bytes.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // Goes through a real file so that the checks readfile makes on the path are covered as well
    // as the parsing. Name the file when a test needs more than one at a time.
    MachO read(const QByteArray& bytes, const QString& name = QStringLiteral("exe")) {
        return MachO::readfile(fw::FileHandle::make(write(name, bytes)));
    }
    QTemporaryDir dir;
};

TEST_F(MachOTest, ReadsTheFourThinKinds) {
    struct Case {
        MachOBuilder builder;
        const char* byteOrder;
        qint32 arch;
        bool is64;
    };
    // byteOrder is the magic number as its four bytes stand in the file, which is why the Intel
    // rows read backwards: 0xFEEDFACE stored little-endian gives CEFAEDFE. The arch values are
    // single bits, 1, 2, 4 and 8, so that a fat file can combine them.
    const Case cases[] = {
        {MachOBuilder::intel32(), "CEFAEDFE", 2, false},
        {MachOBuilder::intel64(), "CFFAEDFE", 4, true},
        {MachOBuilder::powerPC(), "FEEDFACE", 1, false},
        {MachOBuilder::powerPC64(), "FEEDFACF", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byteOrder);
        // The table is const and the builder's setters change the object they are called on, so
        // each row is copied before it is extended.
        MachOBuilder b = c.builder;
        b.fileType(6).dylib("/usr/lib/libSystem.B.dylib").uuid(sequenceUUID());
        const MachO m = read(b.build());
        // Qt compares a null and an empty QString as equal, so this accepts either as "no error".
        EXPECT_EQ(m.Error, QString());
        EXPECT_EQ(m.byteOrder, QLatin1String(c.byteOrder));
        // Architectures may be unset, so it is checked with ASSERT before it is dereferenced. A
        // failure here leaves the whole test, and the remaining rows do not run.
        ASSERT_TRUE(m.Architectures);
        EXPECT_EQ(m.Architectures->integerValue, c.arch);
        EXPECT_EQ(m.SixtyFourBit, c.is64);
        EXPECT_EQ(m.Type, 6);
        EXPECT_EQ(m.readableType(), QStringLiteral("Dynamically Bound Shared Library"));
        EXPECT_EQ(m.Libraries, QStringList{QStringLiteral("/usr/lib/libSystem.B.dylib")});
        EXPECT_EQ(m.UUID, QStringLiteral("00010203-0405-0607-0809-0A0B0C0D0E0F"));
        // Status 1 goes with a UUID that is present. Without one, 0 means there is room to add the
        // command and 2 means there is not, or that the kind of file rules it out.
        EXPECT_EQ(m.UUIDStatus, 1);
        EXPECT_TRUE(m.isValid());
        EXPECT_FALSE(m.isUniversal());
    }
}

TEST_F(MachOTest, CollectsLibrariesSignatureAndTypeInFileOrder) {
    MachOBuilder b = MachOBuilder::intel64();
    b.dylib("@rpath/Own.dylib", kIdDylib)
        .dylib("/System/Library/Frameworks/QTKit.framework/Versions/A/QTKit")
        .rpath("@executable_path/../Frameworks")
        .dylib("/usr/lib/libweak.dylib", kLoadWeakDylib)
        .dylib("/usr/lib/libreexport.dylib", kReexportDylib)
        .dylib("/usr/lib/liblazy.dylib", kLazyLoadDylib)
        .dylib("/usr/lib/libupward.dylib", kLoadUpwardDylib)
        .codeSignature(0x100, 0x20);
    // The data area makes the file longer than 0x120 bytes, where the signature range of offset
    // 0x100 and size 0x20 ends.
    b.dataSize(0x200);
    const MachO m = read(b.build());
    EXPECT_EQ(m.Error, QString());
    EXPECT_EQ(m.Type, 2);
    EXPECT_EQ(m.readableType(), QStringLiteral("Application"));
    // All six dylib commands count, whatever their kind, and the library's own identity from
    // kIdDylib comes first because its command does. The rpath command between them adds nothing
    // to the list.
    EXPECT_EQ(m.Libraries, (QStringList{QStringLiteral("@rpath/Own.dylib"),
                                        QStringLiteral("/System/Library/Frameworks/QTKit.framework/Versions/A/QTKit"),
                                        QStringLiteral("/usr/lib/libweak.dylib"),
                                        QStringLiteral("/usr/lib/libreexport.dylib"),
                                        QStringLiteral("/usr/lib/liblazy.dylib"),
                                        QStringLiteral("/usr/lib/libupward.dylib")}));
    // The search takes a bare name in any letter case and answers with the full path as the file
    // has it; a name that matches nothing gives an empty string.
    EXPECT_EQ(m.hasLibraryViaName(QStringLiteral("qtkit")),
              QStringLiteral("/System/Library/Frameworks/QTKit.framework/Versions/A/QTKit"));
    EXPECT_EQ(m.hasLibraryViaName(QStringLiteral("QuickTime")), QString());
    // Unlike the search by name, this compares whole paths. Letter case is ignored, but a leading
    // part such as /usr/lib/libweak does not match /usr/lib/libweak.dylib.
    EXPECT_TRUE(m.hasLibrary(QStringLiteral("/SYSTEM/Library/Frameworks/QTKit.framework/Versions/A/QTKIT")));
    EXPECT_FALSE(m.hasLibrary(QStringLiteral("/usr/lib/libweak")));
    // These are the raw eight bytes after the command's type and size, still little-endian: offset
    // 0x100 is 00 01 00 00 and size 0x20 is 20 00 00 00.
    EXPECT_EQ(m.codeSignature, QByteArray::fromHex("0001000020000000"));
    EXPECT_EQ(m.UUIDStatus, 2); // 64-bit: never patched
}

TEST_F(MachOTest, UUIDRoomFollowsTheFirstSection) {
    struct Case {
        MachOBuilder builder;
        quint32 freeSpace;
        int status;
    };
    // A UUID command takes 24 bytes, 8 for type and size and 16 for the UUID. So 16 free bytes
    // give status 2 and exactly 24 give 0. The PowerPC and 64-bit rows have 200 bytes free and
    // still give 2, since only 32-bit Intel files qualify.
    const Case cases[] = {
        {MachOBuilder::intel32(), 16, 2},
        {MachOBuilder::intel32(), 24, 0},
        {MachOBuilder::intel32(), 200, 0},
        {MachOBuilder::powerPC(), 200, 2},
        {MachOBuilder::intel64(), 200, 2},
    };
    for (const Case& c : cases) {
        MachOBuilder b = c.builder;
        // Both segments start at file offset 0, before the free room, and so must not count as its
        // end. The end comes from the first section of __TEXT.
        b.segment("__PAGEZERO", 0).segment("__TEXT", 0, {std::nullopt, std::nullopt}).freeSpace(c.freeSpace);
        SCOPED_TRACE(c.freeSpace);
        EXPECT_EQ(read(b.build()).UUIDStatus, c.status);
    }
    // A segment that starts inside the room blocks it, even when sections lie beyond.
    MachOBuilder b = MachOBuilder::intel32();
    b.freeSpace(100).segment("__TEXT", 0, {std::nullopt});
    // commandsEnd() is evaluated before this segment is added. Its command is 56 bytes long
    // without sections and moves the end by that much, so the segment's data starts 8 bytes into
    // the room, too few for the 24 that a UUID command needs.
    b.segment("__DATA", b.commandsEnd() + 8 + 56, {});
    EXPECT_EQ(read(b.build()).UUIDStatus, 2);
    // No section with data at all: nothing tells where free room ends.
    EXPECT_EQ(read(MachOBuilder::intel32().freeSpace(100).build()).UUIDStatus, 2);
}

TEST_F(MachOTest, RecognisesPEFAndRejectsUnknownMagic) {
    // A PEF file gets an error of its own and still reports PowerPC, bit 1, as its architecture.
    // Its Type stays -1 and it is not valid, because no Mach-O header was read.
    const MachO pef = read(buildPEF());
    EXPECT_EQ(pef.Error, MachO::kErrorIsaPEFFFile());
    EXPECT_EQ(pef.byteOrder, QStringLiteral("4A6F7921"));
    ASSERT_TRUE(pef.Architectures);
    EXPECT_EQ(pef.Architectures->integerValue, 1);
    EXPECT_EQ(pef.Type, -1);
    EXPECT_FALSE(pef.isValid());

    // This starts with the same four bytes, 4A6F7921, as the PEF file above but goes on
    // differently, so the reader must look past them before it calls a file PEF.
    const MachO joy = read(QByteArray("Joy!nope and more"));
    EXPECT_EQ(joy.Error, QStringLiteral("Unknown byte order code: \"4A6F7921\""));
    EXPECT_EQ(joy.byteOrder, MachO::kUnknown());

    // The code in the message is the file's first four bytes in hex: '#', '!', '/' and 'b' are 23,
    // 21, 2F and 62.
    const MachO text = read(QByteArray("#!/bin/sh\necho\n"));
    EXPECT_EQ(text.Error, QStringLiteral("Unknown byte order code: \"23212F62\""));
    EXPECT_FALSE(text.Architectures);

    // Two bytes are too few for a magic number, so the quoted code in the message is empty and not
    // half a number.
    const MachO tiny = read(QByteArray("\xCE\xFA", 2));
    EXPECT_EQ(tiny.Error, QStringLiteral("Unknown byte order code: \"\""));
    EXPECT_EQ(tiny.byteOrder, MachO::kUnknown());
}

TEST_F(MachOTest, FatFileIsReadInEverySlice) {
    MachOBuilder a = MachOBuilder::intel32();
    a.dylib("/usr/lib/libSystem.B.dylib").uuid(sequenceUUID()).codeSignature(0x40, 0x10);
    MachOBuilder b = MachOBuilder::intel64();
    b.dylib("/usr/lib/libSystem.B.dylib").dylib("/System/Library/Frameworks/QuickTime.framework/QuickTime");
    b.codeSignature(0x40, 0x10);

    // Only the first slice has a UUID here, while both have a signature and share one library. The
    // checks below show how each field is merged over the slices.
    const MachO oneUUID = read(buildFat({{kCPUIntel32, 3, a.build()}, {kCPUIntel64, 3, b.build()}}));
    EXPECT_EQ(oneUUID.Error, QString());
    EXPECT_TRUE(oneUUID.isUniversal());
    EXPECT_EQ(oneUUID.byteOrder, QStringLiteral("CAFEBABE"));
    ASSERT_TRUE(oneUUID.Architectures);
    // The bits of the slices are combined: 2 for 32-bit Intel and 4 for 64-bit Intel give 6.
    // SixtyFourBit is false because one slice is 32-bit.
    EXPECT_EQ(oneUUID.Architectures->integerValue, 6);
    EXPECT_FALSE(oneUUID.SixtyFourBit);
    EXPECT_EQ(oneUUID.Type, 2);
    ASSERT_EQ(oneUUID.chunks.size(), 2u);
    // The first slice starts at 4096, and the recorded offset lies four bytes further on, past the
    // slice's magic number.
    EXPECT_EQ(oneUUID.chunks[0].offset, 4096 + 4);
    ASSERT_EQ(oneUUID.slices.size(), 2u);
    EXPECT_EQ(oneUUID.slices[0].UUID, QStringLiteral("00010203-0405-0607-0809-0A0B0C0D0E0F"));
    // The second slice has no UUID, so the file as a whole has none it can vouch for.
    EXPECT_EQ(oneUUID.UUID, QString());
    EXPECT_EQ(oneUUID.UUIDStatus, 2);
    // Libraries of both slices count, once each.
    EXPECT_EQ(oneUUID.Libraries, (QStringList{QStringLiteral("/usr/lib/libSystem.B.dylib"),
                                              QStringLiteral("/System/Library/Frameworks/QuickTime.framework/QuickTime")}));
    // Both slices are signed, so the file counts as signed; the halfSigned case below shows that
    // one unsigned slice is enough to leave this empty.
    EXPECT_FALSE(oneUUID.codeSignature.isEmpty());
    EXPECT_TRUE(oneUUID.isValid());

    // The builder can be extended after build(), so the second slice now carries the same UUID as
    // the first and the file as a whole can report it.
    b.uuid(sequenceUUID());
    MachOBuilder unsignedSlice = MachOBuilder::intel64();
    unsignedSlice.uuid(sequenceUUID());
    const MachO both = read(buildFat({{kCPUIntel32, 3, a.build()}, {kCPUIntel64, 3, b.build()}}));
    EXPECT_EQ(both.UUIDStatus, 1);
    EXPECT_EQ(both.UUID, QStringLiteral("00010203-0405-0607-0809-0A0B0C0D0E0F"));
    const MachO halfSigned = read(buildFat({{kCPUIntel32, 3, a.build()}, {kCPUIntel64, 3, unsignedSlice.build()}}));
    EXPECT_TRUE(halfSigned.codeSignature.isEmpty());

    // The second slice has a CPU type that MachO does not know, set in both the record and the
    // slice's header so that the two agree. It adds no architecture bit, which leaves 4, but its
    // 64-bit header still counts for SixtyFourBit.
    const MachO unknownCPU =
        read(buildFat({{kCPUIntel64, 3, MachOBuilder::intel64().build()},
                       {0x1000007Fu, 0, MachOBuilder::intel64().cpu(0x1000007Fu, 0).build()}}));
    ASSERT_TRUE(unknownCPU.Architectures);
    EXPECT_EQ(unknownCPU.Architectures->integerValue, 4);
    EXPECT_TRUE(unknownCPU.SixtyFourBit);
}

TEST_F(MachOTest, Arm64IsKnownByItsCPUType) {
    // An arm64 file has the same magic number as an x86_64 one, so changing the CPU type of the
    // Intel builder is enough, and only that field can tell the two apart.
    MachOBuilder arm = MachOBuilder::intel64().cpu(kCPUArm64, 0);
    arm.dylib("/usr/lib/libSystem.B.dylib");
    const MachO thin = read(arm.build());
    EXPECT_EQ(thin.Error, QString());
    ASSERT_TRUE(thin.Architectures);
    EXPECT_EQ(thin.Architectures->integerValue, archBits::kArm64);
    EXPECT_EQ(thin.Architectures->stringValue(), QStringLiteral("ARM 64-Bit"));
    EXPECT_TRUE(thin.SixtyFourBit);
    EXPECT_TRUE(thin.isValid());

    const MachO fat = read(buildFat({{kCPUIntel64, 3, MachOBuilder::intel64().build()}, {kCPUArm64, 0, arm.build()}}));
    EXPECT_EQ(fat.Error, QString());
    ASSERT_TRUE(fat.Architectures);
    EXPECT_EQ(fat.Architectures->integerValue, archBits::kIntel64 | archBits::kArm64);
    // One foreign slice is enough to make this false, even though the file also holds Intel code.
    EXPECT_FALSE(fat.Architectures->isIntelOnly());
    ASSERT_EQ(fat.slices.size(), 2u);
    EXPECT_EQ(fat.slices[1].architecture->integerValue, archBits::kArm64);
}

// Files from a real linker: arm64 and x86_64, thin and universal, an
// executable and a library, as clang and ld64.lld make them.
TEST_F(MachOTest, ReadsFilesLinkedByLld) {
    const QString work = dir.filePath(QStringLiteral("work"));
    // The tools write into this directory, so it must exist before the first link. The tests after
    // it use ASSERT because an input that failed to link would make the checks below meaningless.
    ASSERT_TRUE(QDir().mkpath(work));
    const LinkedFile arm = linkWithLld(QStringLiteral("arm64"), LinkedKind::executable, work);
    ASSERT_EQ(arm.error, QString());
    const LinkedFile intel = linkWithLld(QStringLiteral("x86_64"), LinkedKind::executable, work);
    ASSERT_EQ(intel.error, QString());
    const LinkedFile library = linkWithLld(QStringLiteral("arm64"), LinkedKind::dylib, work);
    ASSERT_EQ(library.error, QString());
    const LinkedFile universal = lipoCreate({intel.bytes, arm.bytes}, work);
    ASSERT_EQ(universal.error, QString());

    const QString system = QStringLiteral("/usr/lib/libSystem.B.dylib");
    struct Case {
        const char* label;
        QByteArray bytes;
        qint32 architectures;
        const char* names;
        int type;
        QStringList libraries;
    } cases[] = {
        {"thin arm64", arm.bytes, archBits::kArm64, "ARM 64-Bit", 2, {system}},
        {"thin x86_64", intel.bytes, archBits::kIntel64, "Intel 64-Bit", 2, {system}},
        {"arm64 library", library.bytes, archBits::kArm64, "ARM 64-Bit", 6,
         {QStringLiteral("@rpath/libLinked.dylib"), system}},
        {"universal", universal.bytes, archBits::kIntel64 | archBits::kArm64, "Intel 64-Bit, ARM 64-Bit", 2, {system}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MachO m = read(c.bytes, QString::fromLatin1(c.label));
        EXPECT_EQ(m.Error, QString());
        EXPECT_TRUE(m.isValid());
        ASSERT_TRUE(m.Architectures);
        EXPECT_EQ(m.Architectures->integerValue, c.architectures);
        EXPECT_EQ(m.Architectures->stringValue(), QLatin1String(c.names));
        // True only for the thin x86_64 row; the universal file has the Intel bit too, but not
        // alone.
        EXPECT_EQ(m.Architectures->isIntelOnly(), c.architectures == archBits::kIntel64);
        EXPECT_FALSE(m.Architectures->isPowerPCOnly());
        EXPECT_TRUE(m.SixtyFourBit);
        EXPECT_EQ(m.Type, c.type);
        EXPECT_EQ(m.Libraries, c.libraries);
        // The linker chooses the UUID, so only its shape can be checked: 32 hex digits and four
        // hyphens make 36 characters.
        EXPECT_EQ(m.UUID.size(), 36);
        EXPECT_EQ(m.UUIDStatus, 1);
    }
    // The linker signs arm64 code as it links it.
    EXPECT_FALSE(read(arm.bytes).codeSignature.isEmpty());
    const MachO fat = read(universal.bytes);
    EXPECT_TRUE(fat.isUniversal());
    ASSERT_EQ(fat.slices.size(), 2u);
}

TEST_F(MachOTest, FatHeadersThatLieGiveAnError) {
    const QByteArray slice = MachOBuilder::intel64().build();
    struct Case {
        const char* name;
        QByteArray bytes;
        // Tells how far the reader should get: false where the header or its record count is
        // already refused, true where the records could be read and the fault lies in a slice.
        bool architectures;
    };
    // The second argument of buildFat replaces the true number of records. A million records of 20
    // bytes would need 20,000,000 bytes, far more than the file has. A slice at offset 8 lies on
    // the first record, as the fat header is 8 bytes long. One at 4096 + 16 starts inside the
    // slice at 4096. The last row stops halfway through the record count.
    const Case cases[] = {
        {"no architecture", buildFat({}, 0), false},
        {"2^31 architectures", buildFat({{kCPUIntel64, 3, slice}}, 0x80000000u), false},
        {"more records than bytes", buildFat({{kCPUIntel64, 3, slice}}, 1000000), false},
        {"slice beyond the file", buildFat({{kCPUIntel64, 3, slice, std::nullopt, 0x7FFFFFFF}}), true},
        {"slice over the records", buildFat({{kCPUIntel64, 3, slice, 8u}}), true},
        {"overlapping slices", buildFat({{kCPUIntel64, 3, slice}, {kCPUIntel32, 3, slice, 4096u + 16}}), true},
        {"slice of no Mach-O", buildFat({{kCPUIntel64, 3, QByteArray(64, 'x')}}), true},
        {"header only", QByteArray("\xCA\xFE\xBA\xBE\0\0", 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MachO m = read(c.bytes);
        EXPECT_FALSE(m.Error.isEmpty());
        EXPECT_EQ(bool(m.Architectures), c.architectures);
        EXPECT_EQ(m.UUIDStatus, 2);
    }
    EXPECT_EQ(read(buildFat({}, 0)).Error, MachO::kNoArchitecture());
    EXPECT_EQ(read(buildFat({{kCPUIntel64, 3, slice}}, 0x80000000u)).Error, MachO::kNoArchitecture());
    EXPECT_FALSE(read(buildFat({}, 0)).isValid());

    // Real universal files hold a handful of slices; past 64 the header is
    // refused before its records are compared.
    std::vector<FatSlice> many(64, FatSlice(kCPUIntel64, 3, slice));
    EXPECT_EQ(read(buildFat(many)).Error, QString());
    many.emplace_back(kCPUIntel64, 3, slice);
    const MachO tooMany = read(buildFat(many));
    EXPECT_EQ(tooMany.Error, QStringLiteral("The fat header lists 65 architectures, more than a universal file holds."));
    EXPECT_FALSE(tooMany.isValid());
}

TEST_F(MachOTest, ThinFilesThatLieGiveAnErrorAndKeepWhatCameBefore) {
    // Returns a new builder on each call, so the change made for one row cannot reach the next.
    auto withLibrary = [] {
        MachOBuilder b = MachOBuilder::intel32();
        b.dylib("/usr/lib/first.dylib");
        return b;
    };
    QByteArray dylibOutside;
    {
        MachOBuilder p = MachOBuilder::intel32();
        QByteArray payload;
        // The explicit length keeps the three NUL bytes; without it QByteArray would stop at the
        // first of them and the offset field would be one byte long.
        payload.append("\xF0\0\0\0", 4); // name offset 240, command is 32 bytes long
        payload += QByteArray(20, '\0');
        p.command(kLoadDylib, payload);
        dylibOutside = p.build();
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        // True where the damage comes after a complete first command: the library read from it
        // must survive although the file as a whole is refused.
        bool keepsFirstLibrary;
    };
    // The 32-bit header is 28 bytes, so 20 cut it short. The first library's command is 24 bytes
    // of fields plus 21 of text, padded to 48, so 28 + 48 + 10 ends ten bytes into the second. The
    // segment claims 65535 sections in a command of 56 bytes. In the last two rows, name offset 12
    // falls inside the 24 bytes of fields, while 24 is right but the text runs to the command's
    // end without a NUL.
    const Case cases[] = {
        {"truncated header", MachOBuilder::intel32().build().left(20), false},
        {"cmdsize 0", withLibrary().command(99, {}, 0).build(), true},
        {"cmdsize 4", withLibrary().command(99, {}, 4).build(), true},
        {"cmdsize beyond the file", withLibrary().command(99, QByteArray(8, '\0'), 0x7FFFFFF0).build(), true},
        {"sizeofcmds beyond the file", withLibrary().sizeofcmds(0x100000).freeSpace(0).dataSize(0).build(), true},
        {"huge sizeofcmds", withLibrary().sizeofcmds(0xFFFFFFF0).build(), false},
        {"more commands than room", withLibrary().ncmds(0xFFFFFFFF).build(), true},
        {"file ends in the commands", withLibrary().dylib("/usr/lib/second.dylib").build().left(28 + 48 + 10), true},
        {"dylib name outside its command", dylibOutside, false},
        {"segment with too many sections",
         MachOBuilder::intel32().command(1, QByteArray(40, 0) + QByteArray("\xFF\xFF\0\0", 4) + QByteArray(4, 0)).build(), false},
        {"short UUID", MachOBuilder::intel32().command(27, QByteArray(8, '\x11')).build(), false},
        {"cmdsize not a multiple of 4", withLibrary().command(99, QByteArray(6, '\0')).build(), true},
        {"dylib name over the command's fields", MachOBuilder::intel32().command(kLoadDylib, QByteArray("\x0c\0\0\0", 4) + QByteArray(12, '\0') + "/usr/lib/xyz").build(), false},
        {"dylib name without its end", MachOBuilder::intel32().command(kLoadDylib, QByteArray("\x18\0\0\0", 4) + QByteArray(12, '\0') + "/usr/lib/xyz").build(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MachO m = read(c.bytes);
        EXPECT_FALSE(m.Error.isEmpty());
        // Checked in both directions, so a row also fails when a library turns up that should not
        // have been read.
        EXPECT_EQ(m.Libraries.contains(QStringLiteral("/usr/lib/first.dylib")), c.keepsFirstLibrary);
        EXPECT_EQ(m.UUIDStatus, 2);
        EXPECT_FALSE(m.isValid());
    }
}

// Commands too short for the structure their type needs, and texts that lie
// outside their command, make the file invalid; a short LC_CODE_SIGNATURE is
// damage, not a missing signature.
TEST_F(MachOTest, CommandsTooShortForTheirKindMakeTheFileInvalid) {
    // An lc_str command's payload: the offset, then the text, NUL-ended
    // unless `ended` is false, padded to a multiple of four.
    auto lcStr = [](quint32 offset, QByteArray text, bool ended = true) {
        QByteArray payload;
        // Writes the offset little-endian. The upper two bytes are fixed at zero, so offsets up to
        // 0xFFFF can be given; 200 becomes C8 00 00 00.
        payload.append(char(offset & 0xff)).append(char(offset >> 8 & 0xff)).append(2, '\0');
        if (ended)
            text.append('\0');
        // Unended text is padded with 'x', since a NUL used as padding would end it after all. For
        // "/usr/lib/dyld", 4 + 13 bytes grow by three to 20, and the command with its type and
        // size is 28 bytes long.
        while ((payload.size() + text.size()) % 4)
            text.append(ended ? '\0' : 'x');
        return payload + text;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // A 64-bit segment command needs 72 bytes and each section 80 more, so 64 bytes are too few
    // and 72 leave no room for the two sections claimed. Text may start at offset 12, after type,
    // size and the offset field: 4 lies on those fields, and 64 is past the command's 28 bytes.
    // The last three kinds need 16 bytes, as a data offset and size follow the first eight.
    const Case cases[] = {
        {"LC_SEGMENT_64 with cmdsize 64", MachOBuilder::intel64().command(0x19, QByteArray(56, '\0')).build()},
        {"LC_SEGMENT_64 with too many sections",
         MachOBuilder::intel64().command(0x19, QByteArray(56, 0) + QByteArray("\x02\0\0\0", 4) + QByteArray(4, 0)).build()},
        {"LC_LOAD_DYLINKER text past the command", MachOBuilder::intel64().command(14, lcStr(64, "/usr/lib/dyld")).build()},
        {"LC_LOAD_DYLINKER text over its fields", MachOBuilder::intel64().command(14, lcStr(4, "/usr/lib/dyld")).build()},
        {"LC_LOAD_DYLINKER text without its end", MachOBuilder::intel64().command(14, lcStr(12, "/usr/lib/dyld", false)).build()},
        {"LC_RPATH text past the command", MachOBuilder::intel64().command(kRpath, lcStr(200, "@loader_path/../")).build()},
        {"LC_CODE_SIGNATURE with cmdsize 8", MachOBuilder::intel64().command(29, {}).build()},
        {"LC_FUNCTION_STARTS with cmdsize 8", MachOBuilder::intel64().command(0x26, {}).build()},
        {"LC_DATA_IN_CODE with cmdsize 8", MachOBuilder::intel64().command(0x29, {}).build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MachO m = read(c.bytes);
        EXPECT_FALSE(m.Error.isEmpty());
        EXPECT_FALSE(m.isValid());
    }
    // The well-formed forms of the same commands read cleanly.
    MachOBuilder good = MachOBuilder::intel64();
    good.command(14, lcStr(12, "/usr/lib/dyld")).rpath("@loader_path/../Frameworks");
    // Eight bytes of payload bring each command to the 16 that its structure needs; this guards
    // against a length check that refuses too much.
    good.command(0x26, QByteArray(8, '\0')).command(0x29, QByteArray(8, '\0'));
    const MachO m = read(good.build());
    EXPECT_EQ(m.Error, QString());
    EXPECT_TRUE(m.isValid());
}

TEST_F(MachOTest, ArchitectureComesFromTheCPUTypeAndFatRecordsMustAgree) {
    // A big-endian file of an Intel CPU is Intel code, whatever its byte order.
    const MachO bigIntel = read(MachOBuilder::powerPC().cpu(kCPUIntel32).build());
    ASSERT_TRUE(bigIntel.Architectures);
    EXPECT_EQ(bigIntel.Architectures->integerValue, archBits::kIntel32);
    EXPECT_FALSE(bigIntel.Architectures->hasPowerPC());

    // A record that names another CPU than its slice's header is an error.
    const MachO lying = read(buildFat({{kCPUIntel64, 3, MachOBuilder::intel64().build()},
                                       {kCPUArm64, 0, MachOBuilder::intel64().build()}}));
    EXPECT_FALSE(lying.Error.isEmpty());
    EXPECT_FALSE(lying.isValid());
}

// Counts what the reader takes from its device.
class CountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    // A running total over the life of the device: bytes read twice count twice, and seeking over
    // data costs nothing.
    qint64 taken = 0;

protected:
    // QIODevice passes its reads on to this virtual method, so the count holds however the reader
    // asks for its bytes.
    qint64 readData(char* data, qint64 len) override {
        const qint64 n = QBuffer::readData(data, len);
        // readData returns -1 on failure, and that must not lower the total. The template argument
        // is needed because qint64 and the literal 0 are different types.
        taken += std::max<qint64>(n, 0);
        return n;
    }
};

TEST_F(MachOTest, ReadsOnlyHeadersAndLoadCommands) {
    MachOBuilder a = MachOBuilder::intel64();
    // Each slice carries 8 MiB of data, as 8 << 20 is the same number. The file is thus over 16
    // MiB long, and the limit of 64 KiB below can only be met by skipping the data.
    a.dylib("/usr/lib/libSystem.B.dylib").dataSize(8 * 1024 * 1024);
    QByteArray bytes = buildFat({{kCPUIntel64, 3, a.build()}, {kCPUIntel32, 3, MachOBuilder::intel32().dataSize(8 << 20).build()}});
    CountingBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    MachO m;
    m.readDevice(device, QStringLiteral("big"));
    EXPECT_EQ(m.Error, QString());
    EXPECT_EQ(m.Architectures->integerValue, 6);
    EXPECT_LT(device.taken, 64 * 1024);
}

TEST_F(MachOTest, ReadsTheMainExecutableOfABundle) {
    const QString app = dir.filePath(QStringLiteral("App.app"));
    writeBundle(app, QStringLiteral("App"), MachOBuilder::intel64().uuid(sequenceUUID()).build());
    const MachO m = MachO::readfile(fw::FileHandle::make(app));
    EXPECT_EQ(m.Error, QString());
    // binaryFile is the executable inside the bundle, not the bundle directory that was passed in.
    EXPECT_EQ(m.binaryFile->nativePath(), app + QStringLiteral("/Contents/MacOS/App"));

    const QString noName = dir.filePath(QStringLiteral("Empty.bundle"));
    // Neither an executable name nor an executable is written here. The plain temporary directory
    // checked next must give the same error.
    writeBundle(noName, QString(), std::nullopt);
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(noName)).Error, MachO::kNotAnExecutableBundle());
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(dir.path())).Error, MachO::kNotAnExecutableBundle());

    const QString missing = dir.filePath(QStringLiteral("Missing.app"));
    // The Info.plist names an executable that was not written, so the name can be read but leads
    // nowhere. Type keeps its -1 because no header was reached.
    writeBundle(missing, QStringLiteral("Missing"), std::nullopt);
    const MachO m2 = MachO::readfile(fw::FileHandle::make(missing));
    EXPECT_EQ(m2.Error, QStringLiteral("Not a real executable bundle"));
    EXPECT_EQ(m2.Type, -1);
}

// The bundle is outside input: its Info.plist may be a pipe, nest without
// end, or name an executable outside Contents/MacOS.
TEST_F(MachOTest, HostileBundlesGiveAnError) {
    const QByteArray exe = MachOBuilder::intel64().build();
    const QString deep = dir.filePath(QStringLiteral("Deep.app"));
    // The bundle is complete at first and only its Info.plist is replaced afterwards, so the error
    // can come from nothing but the nesting.
    writeBundle(deep, QStringLiteral("Deep"), exe);
    // The executable's name stands before the 200000 nested arrays, so it must not be accepted
    // from a file whose remainder is refused. A parser that calls itself for each level could run
    // out of stack here.
    const QByteArray nested = QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                                         "<string>Deep</string><key>x</key>")
        + QByteArray("<array>").repeated(200000) + QByteArray("</array>").repeated(200000) + "</dict></plist>";
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/Contents/Info.plist"), nested));
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(deep)).Error, MachO::kNotAnExecutableBundle());

    const QString piped = dir.filePath(QStringLiteral("Piped.app"));
    writeBundle(piped, QStringLiteral("Piped"), exe);
    const QString plist = piped + QStringLiteral("/Contents/Info.plist");
    // mkfifo fails when the path already exists, so the Info.plist written with the bundle has to
    // go first.
    ASSERT_TRUE(QFile::remove(plist));
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a reader that does not check the file's kind first would hang the test and not fail
    // it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(plist).constData(), 0644), 0);
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(piped)).Error, MachO::kNotAnExecutableBundle());

    const QString escaping = dir.filePath(QStringLiteral("Escaping.app"));
    // Seen from Contents/MacOS, the three steps up leave MacOS, Contents and Escaping.app, and so
    // reach the temporary directory.
    writeBundle(escaping, QStringLiteral("../../../outside"), std::nullopt);
    // A sound executable really lies where the name points, so the refusal cannot be put down to a
    // missing file.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("outside")), exe));
    const MachO out = MachO::readfile(fw::FileHandle::make(escaping));
    EXPECT_EQ(out.Error, QStringLiteral("Not a real executable bundle"));
    EXPECT_FALSE(out.binaryFile);
}

TEST_F(MachOTest, FilesThatCannotBeReadGiveAnError) {
    // A null handle is treated in two ways: the static readfile throws, while openFile on an
    // existing object records the problem in Error.
    EXPECT_THROW(MachO::readfile(nullptr), fw::NilObjectException);

    MachO none;
    none.openFile(nullptr);
    EXPECT_EQ(none.Error, QStringLiteral("Can't open a NIL object"));
    EXPECT_EQ(none.byteOrder, MachO::kUnknown());

    const QString gone = dir.filePath(QStringLiteral("gone"));
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(gone)).Error,
              QStringLiteral("File \"") + gone + QStringLiteral("\" doesn't exist"));

    const QString target = write(QStringLiteral("target"), MachOBuilder::intel64().build());
    const QString link = dir.filePath(QStringLiteral("link"));
    // The target is a sound executable, so a reader that followed the link would report no error
    // and the check would fail.
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(link)).Error, QStringLiteral("This is an alias file."));

    // A pipe would block a reader that opened it.
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const MachO p = MachO::readfile(fw::FileHandle::make(pipe));
    // Only the start of the message is compared, which leaves the reason after the file name free
    // to change.
    EXPECT_TRUE(p.Error.startsWith(QStringLiteral("Unable to open the file \"pipe\"")));
    EXPECT_FALSE(p.binaryFile);
}

TEST_F(MachOTest, UnreadableFileGivesAnError) {
    const QString locked = write(QStringLiteral("locked"), MachOBuilder::intel64().build());
    // With write permission alone the file can still be found, so the message has to be about
    // permission and not about a missing file.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    // Without the file capabilities the permission binds root as well.
    EXPECT_EQ(testsupport::inChildWithoutFileCapabilities([&] {
                  // The texts are compared inside the lambda and the result is handed out as a
                  // number, 0 for a match and 1 for anything else.
                  return MachO::readfile(fw::FileHandle::make(locked)).Error
                          == QStringLiteral("Don't have permission to read the file \"") + locked + QLatin1Char('"')
                      ? 0
                      : 1;
              }),
              0);
}

TEST_F(MachOTest, ResolvesInstallPathsInsideTheBundle) {
    const QString app = dir.filePath(QStringLiteral("My App.app"));
    const QString exe = writeBundle(app, QStringLiteral("App"), MachOBuilder::intel64().build());
    // The bundle is read once, before the library files below exist. The later calls find them all
    // the same, so libraryFile has to look at the disk each time.
    MachO m = MachO::readfile(fw::FileHandle::make(app));
    ASSERT_TRUE(m.binaryFile);
    const QString macos = app + QStringLiteral("/Contents/MacOS");

    // The ".." stays in the path: the prefix is replaced by the executable's directory and the
    // rest is kept as written.
    EXPECT_EQ(m.libraryFile(QStringLiteral("@executable_path/../Frameworks/X.framework/X"))->nativePath(),
              macos + QStringLiteral("/../Frameworks/X.framework/X"));
    EXPECT_EQ(m.libraryFile(QStringLiteral("@loader_path/libA.dylib"))->nativePath(), macos + QStringLiteral("/libA.dylib"));
    EXPECT_EQ(m.libraryFile(QStringLiteral("/usr/lib/libSystem.B.dylib"))->nativePath(),
              QStringLiteral("/usr/lib/libSystem.B.dylib"));

    const QString rpath = QStringLiteral("@rpath/libfoo.dylib");
    // While no candidate exists, the name comes back unchanged. The files that follow are created
    // from the lowest to the highest rank, each one taking over from the last: beside the bundle,
    // then Contents/Library, then Contents/Frameworks. In another order a later file would not
    // change the answer.
    EXPECT_EQ(m.libraryFile(rpath)->nativePath(), rpath);
    writeFile(dir.filePath(QStringLiteral("libfoo.dylib")), "x");
    EXPECT_EQ(m.libraryFile(rpath)->nativePath(), dir.path() + QStringLiteral("/libfoo.dylib"));
    writeFile(app + QStringLiteral("/Contents/Library/libfoo.dylib"), "x");
    EXPECT_EQ(m.libraryFile(rpath)->nativePath(), app + QStringLiteral("/Contents/Library/libfoo.dylib"));
    writeFile(app + QStringLiteral("/Contents/Frameworks/libfoo.dylib"), "x");
    EXPECT_EQ(m.libraryFile(rpath)->nativePath(), app + QStringLiteral("/Contents/Frameworks/libfoo.dylib"));
    // Only the framework's directory is created, not Versions/A/Foo within it, so the directory
    // alone is enough for a match and the rest of the path is added to it.
    QDir().mkpath(app + QStringLiteral("/Contents/Frameworks/Foo.framework"));
    EXPECT_EQ(m.libraryFile(QStringLiteral("@rpath/Foo.framework/Versions/A/Foo"))->nativePath(),
              app + QStringLiteral("/Contents/Frameworks/Foo.framework/Versions/A/Foo"));
    Q_UNUSED(exe);
}

// Needs no files and therefore does without the fixture. The first two checks are each other's
// reverse, so the text form loses nothing.
TEST(MachOText, HexConversions) {
    EXPECT_EQ(MachO::convertToString(sequenceUUID()), QStringLiteral("00010203-0405-0607-0809-0A0B0C0D0E0F"));
    EXPECT_EQ(MachO::convertToBinary(QStringLiteral("00010203-0405-0607-0809-0A0B0C0D0E0F")), sequenceUUID());
    QByteArray bytes("\xCA\xFE\x01", 3);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Three bytes are available and two are asked for, so the 01 must not appear.
    EXPECT_EQ(MachO::readAsHex(buffer, 2), QStringLiteral("CAFE"));
}

} // namespace

// Sections and segments whose file ranges lie, and libraries without load
// commands, are malformed: the reader says why, and the file is not valid.
TEST_F(MachOTest, SectionsOutsideTheFileOrTheirSegmentAreMalformed) {
    // The data of a small 64-bit file lies from `start` for 64 bytes; its
    // load commands are one segment of 72 + 80 bytes per section.
    const quint32 start = 32 + 72 + 80;
    // The header is 32 bytes, so start is 32 + 72 + 80 = 184 and the file ends at 248. The offsets
    // in the table are worked out from these two.
    const quint64 fileEnd = start + 64;
    using S = MachOBuilder::Section64;
    auto file = [](quint64 segmentOffset, quint64 segmentSize, S section) {
        return MachOBuilder::intel64().segment64("__TEXT", segmentOffset, segmentSize, {section}).freeSpace(0).dataSize(64).build();
    };
    // Confirms that the builder lays the file out as computed above. If it did not, rows that miss
    // a limit by one byte would test something else.
    ASSERT_EQ(quint64(file(0, fileEnd, {start, 64}).size()), fileEnd);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error; // empty: sound
    };
    // A section of 65 bytes at 184 ends at 249, one past the file. Size 2^64 - 9 added to 184
    // wraps round to 175, which would look fine, so the range must be checked without an
    // overflowing sum; segment offset 2^64 - 5 plus 8 wraps to 3 likewise. Zero-fill and empty
    // sections hold no file data, so their offsets do not matter. A section outside both file and
    // segment gets the message about the file.
    const Case cases[] = {
        {"sound", file(0, fileEnd, {start, 64}), ""},
        {"zero-fill section past the file", file(0, fileEnd, {0x7FFFFFF0, 0x1000, 1}), ""},
        {"empty section past the file", file(0, fileEnd, {0x7FFFFFF0, 0}), ""},
        {"section past the file", file(0, fileEnd, {start, 65}), "Section 1 of load command 1 runs past the end of the file."},
        {"section offset past the file", file(0, fileEnd, {0x7FFFFFF0, 16}), "Section 1 of load command 1 runs past the end of the file."},
        {"section size near 2^64", file(0, fileEnd, {start, ~quint64(0) - 8}), "Section 1 of load command 1 runs past the end of the file."},
        {"section before its segment", file(start + 8, 56, {start, 16}), "Section 1 of load command 1 lies outside its segment."},
        {"section past its segment", file(0, start + 16, {start, 32}), "Section 1 of load command 1 lies outside its segment."},
        {"segment past the file", file(0, fileEnd + 1, {start, 64}), "The segment of load command 1 runs past the end of the file."},
        {"segment offset near 2^64", file(~quint64(0) - 4, 8, {start, 0}), "The segment of load command 1 runs past the end of the file."},
        {"32-bit section past the file", MachOBuilder::intel32().segment("__TEXT", 0, {0x7FFFFFF0}).dataSize(32).build(),
         "Section 1 of load command 1 runs past the end of the file."},
        {"32-bit segment past the file", MachOBuilder::intel32().segment("__DATA", 0x100000).dataSize(32).build(),
         "The segment of load command 1 runs past the end of the file."},
        {"library without load commands", MachOBuilder::intel64().fileType(6).dataSize(16).build(),
         "The library has no load commands."},
        {"big-endian library without load commands", MachOBuilder::powerPC().fileType(6).dataSize(16).build(),
         "The library has no load commands."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MachO m = read(c.bytes);
        // The whole message is compared, so the numbers in it count too: sections and load
        // commands are numbered from 1.
        EXPECT_EQ(m.Error, QString::fromLatin1(c.error));
        EXPECT_EQ(m.isValid(), *c.error == '\0');
    }
    // In a fat file the slice's own range bounds its sections.
    const QByteArray past = file(0, fileEnd, {start, 65});
    const MachO fat = read(buildFat({{kCPUIntel64, 3, file(0, fileEnd, {start, 64})}, {kCPUArm64, 0, past}}));
    EXPECT_EQ(fat.Error, QStringLiteral("Section 1 of load command 1 runs past the end of the file."));
    // An executable without load commands is no library: nothing to load by name.
    EXPECT_EQ(read(MachOBuilder::intel64().dataSize(16).build()).Error, QString());
}

// The file is read in blocks; load commands that end in a block, cross into
// the next, span several or are read past the blocks give what the same
// bytes give from memory, thin or fat, whole or cut short.
TEST_F(MachOTest, LoadCommandsAcrossReadBlocksReadAsFromMemory) {
    // Each library adds a command of about 50 bytes, so the load commands range from roughly 90
    // bytes to 20 KB. The counts in between move the point where a command meets a block's edge.
    for (const int libraries : {1, 70, 250, 400}) {
        MachOBuilder thin = MachOBuilder::intel64();
        thin.uuid(sequenceUUID());
        for (int i = 0; i < libraries; ++i)
            thin.dylib("/usr/lib/libPart" + QByteArray::number(i) + ".dylib");
        thin.codeSignature(0x40, 0x10);
        const QByteArray bytes = thin.build();
        // The long slice comes second, so its load commands also start at another place in the
        // file than in the thin case.
        const QByteArray fat = buildFat({{kCPUIntel32, 3, MachOBuilder::intel32().dylib("/usr/lib/libA.dylib").build()},
                                         {kCPUIntel64, 3, bytes}});
        for (const auto& [kind, file] : {std::pair{"thin", bytes}, std::pair{"fat", fat},
                                         std::pair{"cut short", bytes.left(bytes.size() * 2 / 3)}}) {
            SCOPED_TRACE(std::string(kind) + ", " + std::to_string(libraries) + " libraries");
            const MachO fromDisk = read(file);
            // QBuffer takes a pointer to a QByteArray it may change, and file is const here. The
            // copy is declared before the buffer so that it outlives it.
            QByteArray copy = file;
            QBuffer memory(&copy);
            ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
            MachO fromMemory;
            // The name is the default one that read() gives the file on disk, so an error that
            // mentions the name would be the same on both sides.
            fromMemory.readDevice(memory, QStringLiteral("exe"));
            EXPECT_EQ(fromDisk.Error, fromMemory.Error);
            EXPECT_EQ(fromDisk.Libraries, fromMemory.Libraries);
            EXPECT_EQ(fromDisk.UUID, fromMemory.UUID);
            EXPECT_EQ(fromDisk.codeSignature, fromMemory.codeSignature);
            EXPECT_EQ(fromDisk.slices.size(), fromMemory.slices.size());
            // kind is a plain char pointer, and comparing it directly would compare addresses. The
            // cut file is left out because its error is not fixed here, only that both ways of
            // reading agree on it.
            if (std::string(kind) != "cut short") {
                EXPECT_EQ(fromDisk.Error, QString());
                // At least, and not exactly, because the fat file adds libA.dylib from its first
                // slice.
                EXPECT_GE(fromDisk.Libraries.size(), libraries);
            }
        }
    }
}
