// codesign's two roads for showing and verifying: the light module, which
// answers unsigned code without loading Qt, and the signing module. Every
// call gives the same exit code and the same bytes on both outputs whichever
// road answers it; the light road answers the unsigned cases, and hostile
// files are answered clearly and in bounded time.
#include "SigningFixture.h"

#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QtEndian>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>
#include <vector>

using namespace signingtests;

namespace {

const QString kCodesign = QStringLiteral("/usr/bin/codesign");

const QStringList kShowAndVerify[] = {
    {"-d"}, {"-dv"}, {"-dvv"}, {"-d", "-vvvv"}, {"-d", "-r-"}, {"-d", "--entitlements", "-"}, {"--verify"}, {"--verify", "-vvvv"},
};

class CodesignRoads : public SigningTest {
protected:
    // A copy of the front beside the signing module alone: every call it
    // answers is the signing module's.
    QString fullOnly;
    void SetUp() override {
        SigningTest::SetUp();
        fullOnly = copyOfCodesignFront(path("full"));
        ASSERT_TRUE(QFile::copy(staged("/usr/bin/codesign-signing.so"), path("full/codesign-signing.so")));
    }
    QString machO(const QString& name, const QByteArray& bytes = fixtures::signableMachO()) {
        writeAll(path(name), bytes);
        return path(name);
    }
    QString signedCopy(const QString& name, const QString& identity) {
        const QString file = machO(name);
        const ToolResult r = runTool(kCodesign, {"-s", identity, file});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
        return file;
    }
    // Both roads answer every call alike.
    void expectSameOnBothRoads(const QStringList& paths, const std::vector<QStringList>& calls) {
        for (const QStringList& call : calls) {
            const QStringList arguments = call + paths;
            const ProgramRun light = runProgram(staged(kCodesign), arguments);
            const ProgramRun full = runProgram(fullOnly, arguments);
            const std::string name = arguments.join(' ').toStdString();
            ASSERT_TRUE(light.finished && full.finished) << name;
            EXPECT_EQ(light.exitCode, full.exitCode) << name;
            EXPECT_EQ(light.out, full.out) << name;
            EXPECT_EQ(light.err, full.err) << name;
            EXPECT_FALSE(full.err.isEmpty() && full.exitCode != 0) << name << ": a failure without a reason";
        }
    }
    // Whether the call loaded Qt (the loader's report tells).
    bool loadsQt(const QStringList& arguments) { return signingtests::loadsQt(staged(kCodesign), arguments); }
};

TEST_F(CodesignRoads, UnsignedCodeIsAnsweredWithoutQtAsTheSigningModuleAnswersIt) {
    const QString thin = machO("thin");
    const QString fat = machO("fat", fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                                       {fixtures::kCPUArm64, 0,
                                                        fixtures::signableMachO({.cpuType = fixtures::kCPUArm64})}}));
    const QString data = path("notes.txt");
    writeAll(data, "plain text\n");
    const QString app = fixtures::writeSignableApp(path("Unsigned"));
    const std::vector<QStringList> calls(std::begin(kShowAndVerify), std::end(kShowAndVerify));
    for (const QString& target : {thin, fat, data, app}) {
        expectSameOnBothRoads({target}, calls);
        const ProgramRun r = runProgram(staged(kCodesign), {"-d", "-vvvv", target});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, (target + ": code object is not signed at all\n").toUtf8());
        EXPECT_FALSE(loadsQt({"--verify", target})) << target.toStdString();
    }
    // Several unsigned paths in one call, each answered in turn.
    expectSameOnBothRoads({thin, data, app}, {{"-dv"}, {"--verify"}});
    EXPECT_FALSE(loadsQt({"-dv", thin, app}));
    // Verifying deeply is the signing module's, whatever the code.
    EXPECT_TRUE(loadsQt({"--verify", "--deep", app}));
}

TEST_F(CodesignRoads, SignedCodeIsShownAlikeOnBothRoads) {
    const QString adhoc = signedCopy("adhoc", "-");
    const QString withIdentity = signedCopy("identity", developerId);
    // Entitlements and the hardened runtime, shown in their own lines.
    const QString entitled = machO("entitled");
    writeAll(path("ent.plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n");
    ASSERT_EQ(runTool(kCodesign, {"-s", "-", "-o", "runtime", "--entitlements", path("ent.plist"), entitled}).exitCode, 0);
    const QString fat = machO("fat", fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                                       {fixtures::kCPUArm64, 0,
                                                        fixtures::signableMachO({.cpuType = fixtures::kCPUArm64})}}));
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, fat}).exitCode, 0);
    const QString data = path("notes.txt");
    writeAll(data, "plain text\n");
    ASSERT_EQ(runTool(kCodesign, {"-s", "-", data}).exitCode, 0);
    const QString app = fixtures::writeSignableApp(path("Signed"));
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, "--deep", app}).exitCode, 0);
    // A changed page, and a changed byte inside the signature.
    const QString page = signedCopy("page", "-");
    flipByte(page, 4096 + 10);
    const QString blob = signedCopy("blob", developerId);
    const QByteArray blobBytes = readAll(blob);
    const qint64 superBlob = blobBytes.indexOf(QByteArray::fromHex("fade0cc0"));
    ASSERT_GT(superBlob, 0);
    flipByte(blob, superBlob + 40);
    const std::vector<QStringList> calls(std::begin(kShowAndVerify), std::end(kShowAndVerify));
    for (const QString& target : {adhoc, withIdentity, entitled, fat, data, app, page, blob})
        expectSameOnBothRoads({target}, calls);
    const ProgramRun changed = runProgram(staged(kCodesign), {"--verify", page});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.err.contains("invalid signature (code or signature have been modified)")) << changed.err.toStdString();
    // Which road answers: a display that needs no signer's chain is the
    // light module's; the chain, a bundle's signature and a verification
    // of signed code are the signing module's.
    const std::pair<QStringList, bool> roads[] = {
        {{"-dvvvv", "-r-", "--entitlements", "-", adhoc}, false},
        {{"-dv", "-r-", withIdentity}, false},
        {{"-dv", fat}, false},
        {{"-dvv", withIdentity}, true},
        {{"-dvv", "-r-", data}, false},
        {{"-dv", app}, true},
        {{"--verify", adhoc}, false},
        {{"--verify", "-v", fat}, true},
    };
    for (const auto& [arguments, qt] : roads)
        EXPECT_EQ(loadsQt(arguments), qt) << arguments.join(' ').toStdString();
    // One path the light road can't answer among others: the whole call is the module's.
    const QString thin = machO("thin");
    expectSameOnBothRoads({thin, adhoc, data, app}, {{"-dv"}, {"--verify"}});
    EXPECT_TRUE(loadsQt({"-dv", thin, adhoc, data, app}));
}

// Verifying a small ad-hoc signed file is the light module's: every check
// that fails tells the same reason on both roads, and a signer's chain
// leaves the call to the signing module.
TEST_F(CodesignRoads, SmallAdhocCodeIsVerifiedWithoutQtAsTheSigningModuleVerifiesIt) {
    const QByteArray arm = fixtures::signableMachO({.cpuType = fixtures::kCPUArm64});
    const QByteArray fatBytes = fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()}, {fixtures::kCPUArm64, 0, arm}});
    auto signedWith = [&](const QString& name, const QStringList& how, const QByteArray& bytes = fixtures::signableMachO()) {
        const QString file = machO(name, bytes);
        const ToolResult r = runTool(kCodesign, QStringList{"-s"} + how + QStringList{file});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
        return file;
    };
    writeAll(path("ent.plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n");
    auto offsetOf = [&](const QString& file, const char* hexMagic, int nth = 0) {
        const QByteArray bytes = readAll(file);
        qint64 at = -1;
        for (int i = 0; i <= nth; ++i)
            at = bytes.indexOf(QByteArray::fromHex(hexMagic), at + 1);
        EXPECT_GT(at, 0) << hexMagic;
        return at;
    };
    // A field of the file's first CodeDirectory, big-endian.
    auto withCodeDirectory = [&](const QString& name, int field, const QByteArray& value) {
        const QString file = signedWith(name, {"-"});
        QByteArray bytes = readAll(file);
        bytes.replace(offsetOf(file, "fade0c02") + field, value.size(), value);
        writeAll(file, bytes);
        return file;
    };
    const QString thin = signedWith("thin", {"-"});
    const QString fat = signedWith("fat", {"-"}, fatBytes);
    const QString entitled = signedWith("entitled", {"-", "--entitlements", path("ent.plist")});
    const QString data = path("notes.txt");
    writeAll(data, "plain text\n");
    ASSERT_EQ(runTool(kCodesign, {"-s", "-", data}).exitCode, 0);
    const QString dataChanged = path("changed.txt");
    writeAll(dataChanged, "plain text\n");
    ASSERT_EQ(runTool(kCodesign, {"-s", "-", dataChanged}).exitCode, 0);
    {
        QFile f(dataChanged);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more\n");
    }
    const QString page = signedWith("page", {"-"});
    flipByte(page, 4096 + 10);
    const QString secondSlice = signedWith("second-slice", {"-"}, fatBytes);
    flipByte(secondSlice, offsetOf(secondSlice, "cffaedfe0c000001") + 4096 + 10);
    const QString entitlements = signedWith("entitlements", {"-", "--entitlements", path("ent.plist")});
    flipByte(entitlements, offsetOf(entitlements, "fade7171") + 60);
    const QString requirements = signedWith("requirements", {"-"});
    flipByte(requirements, offsetOf(requirements, "fade0c01") + 11);
    const QString identity = signedCopy("identity", developerId);
    const QString cms = signedCopy("cms", developerId);
    flipByte(cms, offsetOf(cms, "fade0b01") + 200);
    struct Case {
        const char* name;
        QString file;
        bool light;
    };
    const Case cases[] = {
        {"ad hoc, thin", thin, true},
        {"ad hoc, fat", fat, true},
        {"ad hoc, with entitlements", entitled, true},
        {"ad hoc, in extended attributes", data, true},
        {"a data file changed after signing", dataChanged, true},
        {"a changed page", page, true},
        {"a changed page of the second slice", secondSlice, true},
        {"a changed entitlements blob", entitlements, true},
        {"a changed requirements blob", requirements, true},
        {"a code limit beyond the file", withCodeDirectory("limit", 32, QByteArray::fromHex("7ffffff0")), true},
        {"a code limit of nothing", withCodeDirectory("no-limit", 32, QByteArray::fromHex("00000000")), true},
        {"a lying code slot count", withCodeDirectory("slots", 28, QByteArray::fromHex("00ffffff")), true},
        {"a lying hash offset", withCodeDirectory("hash-offset", 16, QByteArray::fromHex("fffffff0")), true},
        {"a lying special slot count", withCodeDirectory("specials", 24, QByteArray::fromHex("0000ffff")), true},
        {"a hash size of 0", withCodeDirectory("hash-size-0", 36, QByteArray::fromHex("00")), true},
        {"a hash size of 255", withCodeDirectory("hash-size-255", 36, QByteArray::fromHex("ff")), true},
        {"a page size of 0 (one page)", withCodeDirectory("page-0", 39, QByteArray::fromHex("00")), true},
        {"a page size of 2^63", withCodeDirectory("page-63", 39, QByteArray::fromHex("3f")), true},
        {"a page size of 2^255", withCodeDirectory("page-255", 39, QByteArray::fromHex("ff")), true},
        {"signed by an identity", identity, false},
        {"a changed byte of the CMS signature", cms, false},
    };
    const std::vector<QStringList> calls = {{"--verify"}, {"--verify", "-v"}, {"--verify", "-vvvv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOnBothRoads({c.file}, calls);
        EXPECT_EQ(loadsQt({"--verify", "-v", c.file}), !c.light);
    }
    const ProgramRun valid = runProgram(staged(kCodesign), {"--verify", "-v", fat});
    EXPECT_EQ(valid.exitCode, 0);
    EXPECT_EQ(valid.err, (fat + ": valid on disk\n" + fat + ": satisfies its Designated Requirement\n").toUtf8());
    const ProgramRun slice = runProgram(staged(kCodesign), {"--verify", secondSlice});
    EXPECT_EQ(slice.exitCode, 1);
    EXPECT_EQ(slice.err, (secondSlice + ": invalid signature (code or signature have been modified)\n"
                          "In architecture: arm64\n").toUtf8());
    // Several ad-hoc files in one call are the light module's too.
    expectSameOnBothRoads({thin, page, data}, calls);
    EXPECT_FALSE(loadsQt({"--verify", thin, page, data}));
}

// Files that lie about themselves, and paths that are no file of code: the
// light road leaves each to the signing module, which says what is wrong.
TEST_F(CodesignRoads, HostileFilesGetTheSigningModulesClearAnswer) {
    const QByteArray plain = fixtures::signableMachO();
    auto with32 = [](QByteArray bytes, int at, quint32 value, bool bigEndian = false) {
        if (bigEndian)
            qToBigEndian(value, bytes.data() + at);
        else
            qToLittleEndian(value, bytes.data() + at);
        return bytes;
    };
    QByteArray fatHeader = QByteArray::fromHex("cafebabe00000020");
    fatHeader += QByteArray(56, '\0');
    QByteArray fatLying = fixtures::buildFat({{fixtures::kCPUIntel64, 3, plain}});
    fatLying = with32(fatLying, 16, 0xfffffff0u, true); // the slice's offset
    QByteArray withTrailer = plain + QByteArray(512, '\0');
    withTrailer.replace(plain.size(), 4, "koly");
    withTrailer = with32(withTrailer, plain.size() + 8, 512, true);
    const QString adhoc = signedCopy("adhoc", "-");
    const QByteArray adhocBytes = readAll(adhoc);
    const qint64 superBlob = adhocBytes.indexOf(QByteArray::fromHex("fade0cc0"));
    ASSERT_GT(superBlob, 0);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case files[] = {
        {"cut inside its header", plain.left(24)},
        {"cut inside its load commands", plain.left(200)},
        {"a lying command count", with32(plain, 16, 0xffff)},
        {"a lying command size", with32(plain, 20, 0x7fffffff)},
        {"a fat header cut short", fatHeader},
        {"a fat slice outside the file", fatLying},
        {"a disk image's trailer after the code", withTrailer},
        {"a lying signature count", with32(adhocBytes, int(superBlob) + 8, 0xffffff, true)},
        {"a lying signature length", with32(adhocBytes, int(superBlob) + 4, 0x10, true)},
        {"a lying signature offset", with32(adhocBytes, int(superBlob) + 16, 0xfffffff0u, true)},
    };
    const std::vector<QStringList> calls = {{"-dv"}, {"-d", "-vvvv"}, {"--verify"}};
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        expectSameOnBothRoads({machO("hostile", c.bytes)}, calls);
    }
    // Paths that are no regular file or bundle of code.
    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = path("link");
    ASSERT_TRUE(QFile::link(machO("target"), link));
    ASSERT_TRUE(QDir().mkpath(path("Folder/Empty")));
    // Bundles whose Info.plist or executable lies.
    auto bundle = [&](const QString& name, const std::function<void(const QString&)>& spoil) {
        const QString app = fixtures::writeSignableApp(path(name), {.name = name});
        spoil(app);
        return app;
    };
    const QString garbage = bundle("Garbage", [](const QString& app) { writeAll(app + "/Contents/Info.plist", "not a plist"); });
    const QString climbing = bundle("Climbing", [](const QString& app) {
        QByteArray info = readAll(app + "/Contents/Info.plist");
        info.replace("<string>Climbing</string>", "<string>../Climbing</string>");
        writeAll(app + "/Contents/Info.plist", info);
    });
    const QString noExecutable = bundle("NoExecutable", [](const QString& app) { QFile::remove(app + "/Contents/MacOS/NoExecutable"); });
    const QString sealed = bundle("Sealed", [](const QString& app) {
        ASSERT_TRUE(QDir().mkpath(app + "/Contents/_CodeSignature"));
        writeAll(app + "/Contents/_CodeSignature/CodeResources", "not a seal");
    });
    // A data file whose attributes hold a damaged signature.
    const QString damaged = path("damaged.txt");
    writeAll(damaged, "plain text\n");
    const QByteArray native = QFile::encodeName(damaged);
    const QByteArray cut = QByteArray::fromHex("fade0c020000000c00020400");
    ASSERT_EQ(::setxattr(native.constData(), "user.com.apple.cs.CodeDirectory", cut.constData(), size_t(cut.size()), 0), 0);
    // A link to an unsigned bundle, named with a final slash.
    const QString linkedApp = path("Linked.app");
    ASSERT_TRUE(QFile::link(fixtures::writeSignableApp(path("LinkTarget")), linkedApp));
    for (const QString& target : {fifo, link, path("missing"), path("Folder"), garbage, climbing, noExecutable, sealed,
                                  damaged, linkedApp, linkedApp + "/", linkedApp + "/."}) {
        SCOPED_TRACE(target.toStdString());
        expectSameOnBothRoads({target}, calls);
    }
}

// The light module is checked before it is loaded as the signing module
// is; one that is missing or damaged answers nothing, and the signing
// module answers the call as it would have.
TEST_F(CodesignRoads, ADamagedLightModuleLeavesTheCallToTheSigningModule) {
    const QString target = machO("thin");
    const QString module = path("full/codesign-light.so");
    const QByteArray real = readAll(staged("/usr/bin/codesign-light.so"));
    ASSERT_GT(real.size(), 4096);
    const ProgramRun expected = runProgram(fullOnly, {"--verify", target});
    ASSERT_EQ(expected.exitCode, 1);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"cut short", [&] { writeAll(module, real.left(real.size() / 2)); }},
        {"not a shared object", [&] { writeAll(module, QByteArray(8192, '\x7f')); }},
        {"a folder", [&] { QDir().mkpath(module); }},
        {"the signing module in its place", [&] { writeAll(module, readAll(path("full/codesign-signing.so"))); }},
    };
    for (const auto& [name, place] : cases) {
        QFile::remove(module);
        QDir(module).removeRecursively();
        place();
        const ProgramRun r = runProgram(fullOnly, {"--verify", target});
        ASSERT_TRUE(r.finished) << name;
        EXPECT_EQ(r.exitCode, expected.exitCode) << name;
        EXPECT_EQ(r.err, expected.err) << name;
    }
}

} // namespace
