// codesign's two roads for showing and verifying: the light module, which
// answers unsigned code without loading Qt, and the signing module. Every
// call gives the same exit code and the same bytes on both outputs whichever
// road answers it; the light road answers the unsigned cases, and hostile
// files are answered clearly and in bounded time.
#include "SigningFixture.h"

#include "signing/BundleSigner.h"
#include "signing/CertificateReading.h"
#include "signing/CmsReading.h"
#include "signing/CodeSigner.h"
#include "signing/IdentityStore.h"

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
#include <optional>
#include <string>
#include <string_view>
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
    // An identity that the next revocation list names; its label.
    QString addRevokedIdentity() {
        fixtures::IdentitySpec spec;
        spec.commonName = QStringLiteral("Developer ID Application: Revoked Maker (REVOKED01)");
        spec.team = QStringLiteral("REVOKED01");
        spec.revoked = true;
        identities->add(spec);
        return spec.commonName;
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
    // Which road answers: the display and the verification of a small
    // signed file are the light module's, the chain it names included; a
    // bundle's signature is the signing module's.
    const std::pair<QStringList, bool> roads[] = {
        {{"-dvvvv", "-r-", "--entitlements", "-", adhoc}, false},
        {{"-dv", "-r-", withIdentity}, false},
        {{"-dv", fat}, false},
        {{"-dvv", withIdentity}, false},
        {{"-d", "-vvvv", fat}, false},
        {{"-dvv", "-r-", data}, false},
        {{"-dv", app}, true},
        {{"--verify", adhoc}, false},
        {{"--verify", "-v", fat}, false},
    };
    for (const auto& [arguments, qt] : roads)
        EXPECT_EQ(loadsQt(arguments), qt) << arguments.join(' ').toStdString();
    // One path the light road can't answer among others: the whole call is the module's.
    const QString thin = machO("thin");
    expectSameOnBothRoads({thin, adhoc, data, app}, {{"-dv"}, {"--verify"}});
    EXPECT_TRUE(loadsQt({"-dv", thin, adhoc, data, app}));
}

// Verifying a small ad-hoc signed file is the light module's: every check
// that fails tells the same reason on both roads.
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
        {"signed by an identity", identity, true},
        {"a changed byte of the CMS signature", cms, true},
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

// The signature's CMS in an identity-signed thin Mach-O file replaced by
// `der` (the signature blob is its superblob's last). Where it fits in the
// signature's space the rest is zeros; a larger one makes the file, the
// signature command and __LINKEDIT end where it ends, which changes the
// first page: its hash no longer holds, and the CMS is still read first.
QByteArray withCms(QByteArray file, const QByteArray& der) {
    const quint32 ncmds = qFromLittleEndian<quint32>(file.constData() + 16);
    qint64 at = 32, signature = -1, linkedit = -1;
    for (quint32 i = 0; i < ncmds; ++i) {
        const quint32 cmd = qFromLittleEndian<quint32>(file.constData() + at);
        if (cmd == 0x1d)
            signature = at;
        if (cmd == 0x19 && file.mid(at + 8, 10) == "__LINKEDIT")
            linkedit = at;
        at += qFromLittleEndian<quint32>(file.constData() + at + 4);
    }
    EXPECT_TRUE(signature > 0 && linkedit > 0);
    const quint32 superBlob = qFromLittleEndian<quint32>(file.constData() + signature + 8);
    const quint32 space = qFromLittleEndian<quint32>(file.constData() + signature + 12);
    const quint32 count = qFromBigEndian<quint32>(file.constData() + superBlob + 8);
    quint32 wrapper = 0;
    for (quint32 i = 0; i < count; ++i)
        if (qFromBigEndian<quint32>(file.constData() + superBlob + 12 + 8 * i) == 0x10000)
            wrapper = qFromBigEndian<quint32>(file.constData() + superBlob + 16 + 8 * i);
    EXPECT_GT(wrapper, 0u);
    QByteArray blob = QByteArray::fromHex("fade0b0100000000") + der;
    qToBigEndian(quint32(blob.size()), blob.data() + 4);
    const quint32 length = wrapper + quint32(blob.size());
    const qint64 end = qint64(superBlob) + space;
    file = file.left(superBlob + wrapper) + blob;
    qToBigEndian(length, file.data() + superBlob + 4);
    if (file.size() <= end) {
        file += QByteArray(end - file.size(), '\0');
        return file;
    }
    qToLittleEndian(length, file.data() + signature + 12);
    const quint64 fileOffset = qFromLittleEndian<quint64>(file.constData() + linkedit + 40);
    qToLittleEndian(quint64(file.size()) - fileOffset, file.data() + linkedit + 48);
    qToLittleEndian((quint64(file.size()) - fileOffset + 0x3fff) & ~quint64(0x3fff), file.data() + linkedit + 32);
    return file;
}

// Verifying a small file signed with an identity is the light module's
// where the trust folder settles the signer's chain: a valid chain, an
// untrusted or expired one, and every check that fails before it, each
// with the signing module's exit code and words. A chain that the
// identities' files would complete or whose revocation list only they
// vouch for leaves the call to the signing module, as does a signature
// that OpenSSL refuses in words of its own.
TEST_F(CodesignRoads, SmallIdentitySignedCodeIsVerifiedWithoutQtAsTheSigningModuleVerifiesIt) {
    const QByteArray fatBytes = fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                                    {fixtures::kCPUArm64, 0, fixtures::signableMachO({.cpuType = fixtures::kCPUArm64})}});
    auto signedWith = [&](const QString& name, const QStringList& how, const QByteArray& bytes = fixtures::signableMachO()) {
        const QString file = machO(name, bytes);
        const ToolResult r = runTool(kCodesign, QStringList{"-s"} + how + QStringList{file});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
        return file;
    };
    auto offsetOf = [&](const QString& file, const char* hexMagic, int nth = 0) {
        const QByteArray bytes = readAll(file);
        qint64 at = -1;
        for (int i = 0; i <= nth; ++i)
            at = bytes.indexOf(QByteArray::fromHex(hexMagic), at + 1);
        EXPECT_GT(at, 0) << hexMagic;
        return at;
    };
    writeAll(path("ent.plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n");
    fixtures::IdentitySpec byRoot;
    byRoot.commonName = QStringLiteral("Developer ID Application: Root Maker (ROOT000001)");
    byRoot.team = QStringLiteral("ROOT000001");
    byRoot.issuedByRoot = true;
    identities->add(byRoot);
    const QString revokedLabel = addRevokedIdentity();
    // Signed through the library: codesign refuses an expired identity, and
    // signs with the chain it finds.
    const signing::IdentityStore store = signing::IdentityStore::open();
    auto signedThroughLibrary = [&](const QString& name, const QString& label, bool leafAlone) {
        const QString file = machO(name);
        const signing::Identity identity = store.match(label).value();
        signing::SigningOptions options;
        options.identity = identity;
        options.chain = store.evaluate(identity.certificate, identity.extraCertificates).chain;
        if (leafAlone)
            options.chain.resize(1);
        const signing::SignOutcome outcome = signing::signCode(file, options, store, false);
        EXPECT_FALSE(outcome.error) << name.toStdString();
        return file;
    };
    const QString thin = signedWith("thin", {developerId});
    const QString fat = signedWith("fat", {developerId}, fatBytes);
    const QString entitled = signedWith("entitled", {developerId, "--entitlements", path("ent.plist"), "-o", "runtime"});
    const QString data = path("notes.txt");
    writeAll(data, "plain text\n");
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, data}).exitCode, 0);
    const QString untrusted = signedWith("untrusted", {"Developer ID Application: Untrusted Maker (UNTRUST001)"});
    const QString straight = signedWith("straight", {byRoot.commonName});
    const QString expired = signedThroughLibrary("expired", "Developer ID Application: Expired Maker (EXPIRED001)", false);
    const QString leafAlone = signedThroughLibrary("leaf-alone", developerId, true);
    const QString revoked = signedWith("revoked", {revokedLabel});
    const QString page = signedWith("page", {developerId});
    flipByte(page, 4096 + 10);
    const QString secondSlice = signedWith("second-slice", {developerId}, fatBytes);
    flipByte(secondSlice, offsetOf(secondSlice, "cffaedfe0c000001") + 4096 + 10);
    const QString entitlements = signedWith("entitlements", {developerId, "--entitlements", path("ent.plist")});
    flipByte(entitlements, offsetOf(entitlements, "fade7171") + 60);
    const QString requirements = signedWith("requirements", {developerId});
    flipByte(requirements, offsetOf(requirements, "fade0c01") + 30);
    const QString signerInfo = signedWith("signer-info", {developerId});
    flipByte(signerInfo, readAll(signerInfo).size() - 40);
    const QString certificate = signedWith("certificate", {developerId});
    flipByte(certificate, offsetOf(certificate, "fade0b01") + 300);
    // A byte of the signature value at the CMS's end.
    const QString signatureValue = signedWith("signature-value", {developerId});
    const qint64 wrapper = offsetOf(signatureValue, "fade0b01");
    flipByte(signatureValue, wrapper + qFromBigEndian<quint32>(readAll(signatureValue).constData() + wrapper + 4) - 10);
    struct Case {
        const char* name;
        QString file;
        bool light;
    };
    const Case cases[] = {
        {"valid, thin", thin, true},
        {"valid, fat", fat, true},
        {"valid, with entitlements and the hardened runtime", entitled, true},
        {"in extended attributes, which carry the signer's certificate alone", data, false},
        {"a chain to a root the trust store lacks", untrusted, true},
        {"a leaf issued straight by the root", straight, true},
        {"an expired leaf", expired, true},
        {"a changed page", page, true},
        {"a changed page of the second slice", secondSlice, true},
        {"a changed entitlements blob", entitlements, true},
        {"a changed requirements blob", requirements, true},
        {"a changed byte of the signer's signature", signerInfo, true},
        {"a changed byte of a carried certificate", certificate, true},
        {"the leaf alone, an identity file holds the intermediate", leafAlone, false},
    };
    const std::vector<QStringList> calls = {{"--verify"}, {"--verify", "-v"}, {"--verify", "-vvvv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOnBothRoads({c.file}, calls);
        EXPECT_EQ(loadsQt({"--verify", "-v", c.file}), !c.light);
        // The display of the signer's chain, where the report starts.
        expectSameOnBothRoads({c.file}, {{"-d", "-vvvv"}, {"-dvv", "-r-"}});
        EXPECT_EQ(loadsQt({"-d", "-vvvv", c.file}), !c.light);
    }
    // OpenSSL refuses its signature with reasons of its own: the signing
    // module's to tell.
    expectSameOnBothRoads({signatureValue}, calls);
    expectSameOnBothRoads({signatureValue}, {{"-d", "-vvvv"}});
    EXPECT_TRUE(loadsQt({"--verify", "-v", signatureValue}));
    EXPECT_TRUE(loadsQt({"-d", "-vvvv", signatureValue}));
    const ProgramRun valid = runProgram(staged(kCodesign), {"--verify", "-v", fat});
    EXPECT_EQ(valid.exitCode, 0);
    EXPECT_EQ(valid.err, (fat + ": valid on disk\n" + fat + ": satisfies its Designated Requirement\n").toUtf8());
    const ProgramRun shown = runProgram(staged(kCodesign), {"-d", "-vvvv", thin});
    EXPECT_TRUE(shown.err.contains("\nAuthority=" + developerId.toUtf8() + "\nAuthority=Developer ID Certification Authority\n"))
        << shown.err.toStdString();
    EXPECT_TRUE(shown.err.contains("\nSigned Time=")) << shown.err.toStdString();
    const ProgramRun old = runProgram(staged(kCodesign), {"--verify", expired});
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_EQ(old.err, (expired + ": CSSMERR_TP_CERT_EXPIRED\n").toUtf8());
    const ProgramRun foreign = runProgram(staged(kCodesign), {"--verify", untrusted});
    EXPECT_EQ(foreign.exitCode, 3);
    EXPECT_TRUE(foreign.err.contains("does not end in a certificate of the trust store")) << foreign.err.toStdString();
    // A revocation list signed by the intermediate counts only when an
    // identity file holds that intermediate: the signing module's to read.
    const QString list = identities->writeRevocationList();
    expectSameOnBothRoads({revoked}, calls);
    EXPECT_TRUE(loadsQt({"--verify", revoked}));
    EXPECT_TRUE(runProgram(staged(kCodesign), {"--verify", revoked}).err.contains("revoked"));
    // Several signed files in one call, ad hoc and not.
    ASSERT_TRUE(QFile::remove(list));
    // With the intermediate in the trust folder, the signer's certificate
    // alone is settled there.
    const QString intermediate = identities->addCertificate("developerId", "developer-id.pem");
    ASSERT_TRUE(QFile::rename(intermediate, identities->trustFolder() + "/developer-id.pem"));
    expectSameOnBothRoads({data}, calls);
    EXPECT_FALSE(loadsQt({"--verify", "-v", data}));
    const QString adhoc = signedWith("adhoc", {"-"});
    expectSameOnBothRoads({thin, adhoc, page, data}, calls);
    EXPECT_FALSE(loadsQt({"--verify", thin, adhoc, page, data}));
}

// The trust folder as the light road reads it: several anchors (the root
// once in PEM and once in DER, another maker's root, an intermediate), a
// revocation list, an anchor with a key of a kind the light road doesn't
// check, and a file that is no certificate. Each folder gives the same
// answers on both roads; the light road answers while every anchor is RSA
// and the folder has no problem, and leaves the others to the signing
// module.
TEST_F(CodesignRoads, TrustFoldersOfSeveralFilesGetTheSameAnswerOnBothRoads) {
    const QString revokedLabel = addRevokedIdentity();
    const QString thin = signedCopy("thin", developerId);
    const QString untrusted = signedCopy("untrusted", "Developer ID Application: Untrusted Maker (UNTRUST001)");
    const QString revoked = signedCopy("revoked", revokedLabel);
    const QString trust = identities->trustFolder();
    auto moveIntoTrust = [&](const char* which, const QString& name) {
        const QString file = identities->addCertificate(which, name);
        ASSERT_TRUE(QFile::rename(file, trust + "/" + name)) << which;
    };
    const QByteArray rootPem = identities->rootPem();
    const std::optional<signing::reading::Certificate> root =
        signing::reading::Certificate::fromPem(std::string_view(rootPem.constData(), size_t(rootPem.size())));
    ASSERT_TRUE(root);
    const std::vector<QStringList> calls = {{"--verify"}, {"--verify", "-vvvv"}, {"-d", "-vvvv"}};
    auto expectRoads = [&](const char* folder, bool light) {
        SCOPED_TRACE(folder);
        for (const QString& file : {thin, untrusted, revoked}) {
            expectSameOnBothRoads({file}, calls);
            EXPECT_EQ(loadsQt({"--verify", file}), !light) << file.toStdString();
        }
    };
    expectRoads("the root alone", true);
    writeAll(trust + "/root.cer", QByteArray::fromStdString(root->der()));
    moveIntoTrust("otherRoot", "other-root.pem");
    expectRoads("the root twice and another maker's root", true);
    moveIntoTrust("developerId", "developer-id.pem");
    identities->writeRevocationList();
    expectRoads("an intermediate and its revocation list", true);
    EXPECT_TRUE(runProgram(staged(kCodesign), {"--verify", revoked}).err.contains("revoked"));
    const ProgramRun ec = runProgram("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                                 "-nodes", "-subj", "/CN=Elliptic Root", "-days", "30", "-keyout",
                                                 path("ec.key"), "-out", trust + "/elliptic.pem"});
    ASSERT_EQ(ec.exitCode, 0) << ec.err.toStdString();
    expectRoads("an elliptic-curve root among them", false);
    ASSERT_TRUE(QFile::remove(trust + "/elliptic.pem"));
    writeAll(trust + "/damaged.cer", QByteArray::fromStdString(root->der()).left(300));
    expectRoads("a damaged certificate among them", false);
}

// A signature whose CMS lies about itself: each is answered in bounded
// time, alike on both roads.
TEST_F(CodesignRoads, HostileSignaturesGetTheSameAnswerOnBothRoads) {
    const QString original = machO("original");
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, original}).exitCode, 0);
    const QByteArray bytes = readAll(original);
    const qint64 wrapper = bytes.lastIndexOf(QByteArray::fromHex("fade0b01"));
    ASSERT_GT(wrapper, 0);
    const QByteArray der = bytes.mid(wrapper + 8, qFromBigEndian<quint32>(bytes.constData() + wrapper + 4) - 8);
    const std::optional<signing::reading::SignedDataParts> parts =
        signing::reading::signedDataParts(std::string_view(der.constData(), size_t(der.size())));
    ASSERT_TRUE(parts && !parts->certificates.empty());
    auto assembled = [&](const std::vector<std::string>& certificates) {
        return QByteArray::fromStdString(signing::reading::assembledSignedData(*parts, certificates));
    };
    std::vector<std::string> thousands;
    for (int i = 0; i < 1000 / int(parts->certificates.size()); ++i)
        thousands.insert(thousands.end(), parts->certificates.begin(), parts->certificates.end());
    std::vector<std::string> looping = parts->certificates;
    for (const char* which : {"cycleA", "cycleB"}) {
        const QString file = identities->addCertificate(which, QStringLiteral("%1.pem").arg(which));
        const QByteArray pem = readAll(file);
        const std::optional<signing::reading::Certificate> cert =
            signing::reading::Certificate::fromPem(std::string_view(pem.constData(), size_t(pem.size())));
        ASSERT_TRUE(cert) << which;
        looping.push_back(cert->der());
        QFile::remove(file);
    }
    QByteArray lying = der;
    lying.replace(1, 1, "\x84\x7f\xff\xff\xff");
    QByteArray lyingCertificate = assembled(parts->certificates);
    const qint64 firstCertificate = lyingCertificate.indexOf(QByteArray::fromStdString(parts->certificates.front()));
    ASSERT_GT(firstCertificate, 0);
    lyingCertificate[firstCertificate + 2] = '\x7f';
    QByteArray nested;
    for (int i = 0; i < 100000; ++i)
        nested += QByteArray::fromHex("3080");
    QByteArray deep = QByteArray::fromHex("3084") + QByteArray(4, '\0');
    qToBigEndian(quint32(nested.size()), deep.data() + 2);
    deep += nested;
    struct Case {
        const char* name;
        QByteArray der;
    };
    const Case cases[] = {
        {"a lying outer length", lying},
        {"a certificate whose length runs past its set", lyingCertificate},
        {"cut in half", der.left(der.size() / 2)},
        {"cut by one byte", der.left(der.size() - 1)},
        {"nothing", QByteArray()},
        {"thousands of certificates", assembled(thousands)},
        {"certificates that issue each other", assembled(looping)},
        {"no certificates", assembled({})},
        {"nested a hundred thousand deep", deep},
        {"larger than any signature", der + QByteArray(2 << 20, '\0')},
    };
    const std::vector<QStringList> calls = {{"--verify"}, {"--verify", "-vvvv"}, {"-dvv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = machO("hostile", withCms(bytes, c.der));
        expectSameOnBothRoads({file}, calls);
        const ProgramRun r = runProgram(staged(kCodesign), {"--verify", file});
        EXPECT_NE(r.exitCode, 0) << r.err.toStdString();
    }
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
