// The signature formats' readers against lying sizes and counts, and the
// encodings whose bytes other programs read (DER entitlements, requirements).
#include "signing/Cms.h"
#include "signing/CodeResources.h"
#include "signing/MachO.h"
#include "signing/Requirements.h"
#include "signing/Signature.h"

#include <gtest/gtest.h>

#include "support/SignableMachO.h"

#include <cstring>

using namespace signing;

namespace {

// Three full pages of 4096 bytes and one of 5 give four code hashes, and the requirements slot
// adds a special one, so both hash counts in the header are non-zero.
QByteArray sampleDirectory() {
    CodeDirectory cd;
    cd.identifier = "com.example.tool";
    cd.teamIdentifier = "TEAM123456";
    const QByteArray code(3 * 4096 + 5, 'c');
    cd.setSpecial(kRequirementsSlot, sha256(QByteArray("r")));
    cd.hashCode(code.constData(), uint64_t(code.size()));
    return cd.serialize();
}

// Writes in big-endian order, as the signature blobs store their fields. Nothing checks the range,
// so at + 4 must lie within b. The non-const data() detaches a shared QByteArray first, which is
// why a bad copy can change while good keeps its bytes.
void put(QByteArray& b, int at, uint32_t v) { writeBE32(b.data() + at, v); }

TEST(SignatureReader, CodeDirectoryRoundTripsAndRefusesLyingFields) {
    const QByteArray good = sampleDirectory();
    auto parsed = CodeDirectory::parse(good);
    ASSERT_TRUE(parsed.ok()) << parsed.message().toStdString();
    const CodeDirectory& cd = parsed.value();
    EXPECT_EQ(cd.identifier, "com.example.tool");
    EXPECT_EQ(cd.teamIdentifier, "TEAM123456");
    EXPECT_EQ(cd.code.size(), 4u);
    EXPECT_EQ(cd.serialize(), good);

    struct Lie { const char* what; int offset; uint32_t value; };
    // Each lie replaces one header field and leaves the rest true. The two counts overflow: with
    // 32-byte hashes, 0x10000000 * 32 is 2^33 and 0x08000000 * 32 is 2^32, both 0 in 32-bit
    // arithmetic, so a size check done in 32 bits would let them pass. A code limit of 0x40000000
    // needs 262144 pages of 4096 bytes where the directory has 4.
    const Lie lies[] = {
        {"length past the blob", 4, 0x7fffffff},
        {"hash offset past the end", 16, 0xfffffff0},
        {"identifier outside", 20, 0xffffff00},
        {"huge special count", 24, 0x10000000},
        {"huge code count", 28, 0x08000000},
        {"code limit and page count disagree", 32, 0x40000000},
        {"team outside", 48, 0x7ffffff0},
        {"unknown version", 8, 0x30000},
    };
    for (const Lie& lie : lies) {
        QByteArray bad = good;
        put(bad, lie.offset, lie.value);
        EXPECT_FALSE(CodeDirectory::parse(bad).ok()) << lie.what;
    }
    // Nothing at all, cuts near the fixed fields, and all but the last byte; from 10 bytes on, the
    // length field is present and still claims the full size.
    for (int cut : {0, 10, 43, 60, int(good.size()) - 1})
        EXPECT_FALSE(CodeDirectory::parse(good.left(cut)).ok()) << cut;
}

TEST(SignatureReader, SuperBlobRefusesLyingIndex) {
    const QByteArray cd = sampleDirectory();
    const QByteArray good = buildSuperBlob({{kSlotCodeDirectory, cd}, {kSlotRequirements, requirementsSet(std::nullopt)},
                                            {kSlotSignature, wrapBlob(kBlobWrapperMagic, {})}});
    ASSERT_TRUE(parseSuperBlob(good).ok());
    struct Lie { const char* what; int offset; uint32_t value; };
    // The header takes 12 bytes and each index entry 8, a slot type and then an offset. Offset 16
    // is therefore the first entry's offset, and the first blob starts at 12 + 3 * 8 = 36 with its
    // length at 40. The requirements follow the directory, so their magic is at 36 + cd.size().
    const Lie lies[] = {
        {"length past the blob", 4, uint32_t(good.size()) + 1},
        {"count past the index", 8, 0x01000000},
        {"slot offset past the end", 16, 0xfffffff8},
        {"slot offset into the index", 16, 4},
        {"blob length past the end", 12 + 3 * 8 + 4, 0x7fffffff},
        {"requirements of the wrong kind", 12 + 3 * 8 + int(cd.size()), kEntitlementsMagic},
    };
    for (const Lie& lie : lies) {
        QByteArray bad = good;
        put(bad, lie.offset, lie.value);
        EXPECT_FALSE(parseSuperBlob(bad).ok()) << lie.what;
    }
    // No CodeDirectory at all is no signature.
    EXPECT_FALSE(parseSuperBlob(buildSuperBlob({{kSlotRequirements, requirementsSet(std::nullopt)}})).ok());
}

TEST(SignatureReader, EntitlementsHaveTheirDerForm) {
    auto empty = entitlementBlobs("<plist version=\"1.0\"><dict/></plist>");
    ASSERT_TRUE(empty.ok());
    // [APPLICATION 16] { INTEGER 1, [CONTEXT 16] {} } inside the 0xfade7172 blob.
    EXPECT_EQ(empty.value().second.mid(8).toHex(), QByteArray("7005020101b000"));
    // The plist lists b before a, so the expected bytes show that the encoder sorts the keys
    // itself.
    auto some = entitlementBlobs("<plist version=\"1.0\"><dict><key>b</key><false/><key>a</key>"
                                 "<array><string>x</string></array></dict></plist>");
    ASSERT_TRUE(some.ok());
    // Keys in order: "a" before "b"; SEQUENCE { UTF8String key, value } each.
    EXPECT_EQ(some.value().second.mid(8).toHex(), QByteArray("7017020101b01230080c016130030c017830060c0162010100"));
    EXPECT_FALSE(entitlementBlobs("not a plist").ok());
    EXPECT_FALSE(entitlementBlobs("<plist version=\"1.0\"><array/></plist>").ok());
    // A date is a valid property list value, but the conversion refuses the whole plist for it and
    // doesn't drop the key.
    EXPECT_FALSE(entitlementBlobs("<plist version=\"1.0\"><dict><key>d</key><date>2020-01-01T00:00:00Z</date></dict></plist>").ok());
}

TEST(SignatureReader, RequirementsSurviveDamageAndDeepNesting) {
    // The hash given has 32 bytes while the text shows 40 hex digits, so the requirement keeps 20
    // of them; satisfies() still matches it against the full hash in the context.
    const QByteArray adhoc = designatedRequirement("x", std::nullopt, QByteArray(32, '\x42'));
    EXPECT_EQ(requirementText(adhoc), "cdhash H\"4242424242424242424242424242424242424242\"");
    RequirementContext context;
    context.cdHash = QByteArray(32, '\x42');
    EXPECT_TRUE(satisfies(adhoc, context));
    context.cdHash = QByteArray(32, '\x43');
    EXPECT_FALSE(satisfies(adhoc, context));
    // A million nested "and"s: refused in bounded depth, not a stack overflow.
    QByteArray deep;
    appendBE32(deep, kRequirementMagic);
    appendBE32(deep, 0);
    appendBE32(deep, 1);
    for (int i = 0; i < 1000000; ++i)
        appendBE32(deep, 6);
    // The length is known only now: 12 + 4 * 1000000 = 4000012. Left at 0, it could get the blob
    // refused before the nesting is reached.
    put(deep, 4, uint32_t(deep.size()));
    EXPECT_TRUE(requirementText(deep).isEmpty());
    EXPECT_FALSE(satisfies(deep, context));
    // Truncated data and an unknown operation.
    for (int cut = 12; cut < adhoc.size(); cut += 3) {
        QByteArray part = adhoc.left(cut);
        put(part, 4, uint32_t(cut));
        EXPECT_FALSE(satisfies(part, context));
    }
    QByteArray unknown = adhoc;
    // Offset 12 is the first operation, right behind the requirement's 12-byte header.
    put(unknown, 12, 0x7777);
    EXPECT_TRUE(requirementText(unknown).isEmpty());
    const QByteArray set = requirementsSet(adhoc);
    EXPECT_EQ(designatedOf(set), adhoc);
    QByteArray lyingSet = set;
    // Behind magic, length, count and the first entry's type, offset 16 holds that entry's offset.
    put(lyingSet, 16, 0xfffffff0);
    EXPECT_FALSE(designatedOf(lyingSet).has_value());
}

// A refusal shows in the result's valid flag, so every input here, the empty one included, has to
// come back as an ordinary result.
TEST(SignatureReader, GarbageCmsIsInvalid) {
    const QByteArray cd = sampleDirectory();
    for (const QByteArray& cms : {QByteArray(), QByteArray("garbage"), QByteArray(4000, '\x30'),
                                  QByteArray::fromHex("3082ffff06092a864886f70d010702")})
        EXPECT_FALSE(verifyCodeDirectorySignature(cms, cd).valid);
}

TEST(SignatureReader, ResourceSealRoundTripsAndRefusesMalformedOnes) {
    Seal seal;
    seal.rules = defaultRules();
    seal.rules2 = defaultRules2();
    SealEntry file;
    file.sha1 = QByteArray(20, '\1');
    file.sha256 = QByteArray(32, '\2');
    file.optional = true;
    seal.files2["Resources/en.lproj/a.strings"] = file;
    SealEntry link;
    link.kind = SealEntry::Kind::Symlink;
    // The target leads out of the folder and still has to come back unchanged: reading a seal does
    // not judge where its links go.
    link.symlinkTarget = "../outside";
    seal.files2["Resources/link"] = link;
    const QByteArray bytes = serializeSeal(seal);
    auto parsed = parseSeal(bytes);
    ASSERT_TRUE(parsed.ok());
    const Seal& back = parsed.value();
    EXPECT_EQ(back.rules2.size(), 13u);
    EXPECT_TRUE(back.files2.at("Resources/en.lproj/a.strings").optional);
    EXPECT_EQ(back.files2.at("Resources/link").symlinkTarget, "../outside");
    EXPECT_TRUE(compareSeals(seal, back, "/B").isEmpty());

    // The refusals reach deeper case by case: no plist, a root that is no dictionary, a files2
    // that is no dictionary, and a hash2 of four base64 digits, which make 3 bytes and not the 32
    // of a SHA-256.
    for (const char* bad : {"", "garbage", "<plist version=\"1.0\"><array/></plist>",
                            "<plist version=\"1.0\"><dict><key>files2</key><string>x</string></dict></plist>",
                            "<plist version=\"1.0\"><dict><key>files2</key><dict><key>a</key><dict><key>hash2</key>"
                            "<data>AAAA</data></dict></dict></dict></plist>"})
        EXPECT_FALSE(parseSeal(bad).ok()) << bad;
}

TEST(SignatureReader, MachOHeadersWithLyingCommandsAreRefused) {
    // In the 32-byte header of a 64-bit file, bytes 4 to 7 are the CPU type (7 and 1 make
    // 0x01000007, x86_64), 12 the file type, 16 the number of commands and 20 their total size.
    QByteArray header(32, '\0');
    put(header, 0, 0xcffaedfe); // little-endian magic, as bytes
    header[4] = 7;
    header[7] = 1;
    header[12] = 2;
    auto withCommands = [&](uint32_t ncmds, uint32_t sizeofcmds, const QByteArray& commands) {
        QByteArray b = header;
        std::memcpy(b.data() + 16, &ncmds, 4);
        std::memcpy(b.data() + 20, &sizeofcmds, 4);
        return b + commands;
    };
    QByteArray tinyCommand(8, '\0');
    tinyCommand[0] = 0x19;
    tinyCommand[4] = 8; // a segment command too short for a segment
    EXPECT_FALSE(parseMachO(withCommands(1, 0x10000, {})).ok());
    EXPECT_FALSE(parseMachO(withCommands(0xffffffff, 8, tinyCommand)).ok());
    // Count and total size agree here, so the refusal has to come from the segment command's own
    // size.
    EXPECT_FALSE(parseMachO(withCommands(1, 8, tinyCommand)).ok());
    // A command of size 0 would never move a walk over the commands forward.
    QByteArray zeroSize(8, '\0');
    zeroSize[0] = 1;
    EXPECT_FALSE(parseMachO(withCommands(1, 8, zeroSize)).ok());
    // Fat headers whose slices overlap or leave the file.
    QByteArray fat;
    appendBE32(fat, kFatMagic);
    appendBE32(fat, 2);
    // Both records claim bytes 4096 to 12288. That lies within the 16384 bytes of the file, so the
    // message has to name the overlap.
    for (int i = 0; i < 2; ++i) {
        appendBE32(fat, 7);
        appendBE32(fat, 3);
        appendBE32(fat, 4096);
        appendBE32(fat, 8192);
        appendBE32(fat, 12);
    }
    fat.resize(16384, '\0');
    EXPECT_TRUE(parseContainer(fat).message().contains("overlap"));
    // Past the 8-byte header and the first 20-byte record, 8 bytes into the second, is that
    // slice's offset.
    put(fat, 8 + 20 + 8, 0x7fffffff);
    EXPECT_FALSE(parseContainer(fat).ok());
}

TEST(SignatureReader, FatRecordsMustNameTheirSliceHeadersCPU) {
    auto fatOf = [](uint32_t recordCpu, const QByteArray& slice) {
        QByteArray fat;
        appendBE32(fat, kFatMagic);
        appendBE32(fat, 1);
        appendBE32(fat, recordCpu);
        appendBE32(fat, recordCpu == 0x0100000c ? 0 : 3);
        appendBE32(fat, 4096);
        appendBE32(fat, uint32_t(slice.size()));
        appendBE32(fat, 12);
        fat.resize(4096, '\0');
        return fat + slice;
    };
    const QByteArray intel = fixtures::signableMachO();
    EXPECT_TRUE(parseContainer(fatOf(0x01000007, intel)).ok());
    // The layout is that of the accepted file above; the record now says arm64, and the message
    // has to name the CPU in the slice's own header.
    const auto lying = parseContainer(fatOf(0x0100000c, intel));
    ASSERT_FALSE(lying.ok());
    EXPECT_TRUE(lying.message().contains("x86_64")) << lying.message().toStdString();
}

} // namespace
