// The signing tools end to end: codesign signs, shows and verifies,
// codesign_allocate makes room, spctl assesses; a changed byte anywhere
// fails verification.
#include <QCryptographicHash>
#include <QtEndian>
#include "SigningFixture.h"

#include "framework/SafeFiles.h"
#include "signing/BundleSigner.h"
#include "signing/Cms.h"
#include "signing/CodeResources.h"
#include "signing/CodeSigner.h"
#include "signing/IdentityStore.h"
#include "signing/MachO.h"
#include "signing/Verifier.h"

#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <variant>
#include <vector>

#include <openssl/x509.h>

using namespace signingtests;
using namespace signing;

namespace {

// Runs the staged codesign, codesign_allocate and spctl as child processes and compares their exit
// codes and messages with what the signing classes report in-process. Most tests follow one path:
// a fixture writes a Mach-O, bundle, disk image or data file into the test's own folder, a tool
// signs it, the test changes something, and a second call has to notice. Where a loop makes
// several changes to one target, the signed bytes are put back between rounds, so a failure
// belongs to a single change. Tests on large files go through a meter that also reports the tool's
// peak memory.
const QString kCodesign = QStringLiteral("/usr/bin/codesign");
const QString kSpctl = QStringLiteral("/usr/sbin/spctl");
const QString kAllocate = QStringLiteral("/usr/bin/codesign_allocate");

// Adds to the base fixture the steps shared by the tests below. Files made here land in the test's
// own folder through path(), and the identities that the tools and the in-process calls use come
// from the base fixture's setup.
class CodesignTest : public SigningTest {
protected:
    // Writes a signable Mach-O under the given name and returns its full path. The default spec
    // gives an unsigned file with room for a signature; a caller that needs another processor,
    // size or seed, or no room, passes its own spec.
    QString machO(const QString& name, const fixtures::SignableSpec& spec = {}) {
        const QString file = path(name);
        fixtures::writeFile(file, fixtures::signableMachO(spec));
        return file;
    }
    // Checks in-process, which gives the verdict, message and details as values instead of text to
    // search. The identity store is opened again for each call, so the check sees the identities
    // and trust store as they are at that moment.
    Verification verify(const QString& target) { return verifyCode(target, IdentityStore::open()); }
    // A deep signing with the Developer ID identity and its chain.
    SigningOptions deepDeveloperId(const IdentityStore& store) const {
        // The chain is evaluated here and put into the options because signCode takes the
        // certificates to embed from its caller. value() presumes that the identity is found, so
        // this may be called only while the fixture's Developer ID identity is in the store.
        SigningOptions options;
        options.identity = store.match(developerId).value();
        options.chain = store.evaluate(options.identity->certificate, options.identity->extraCertificates).chain;
        options.deep = true;
        return options;
    }
    // Asks for both lines of a full success: "valid on disk" speaks for the bytes, "satisfies its
    // Designated Requirement" for the signer. A file can pass the first and fail the second, and
    // codesign then exits with 3 instead of 0. The checks are EXPECTs, so the calling test carries
    // on after a failure and can report more.
    void expectValid(const QString& target) {
        const ToolResult r = runTool(kCodesign, {"--verify", "-vvvv", target});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
        EXPECT_TRUE(r.err.contains(target + ": valid on disk")) << r.all().toStdString();
        EXPECT_TRUE(r.err.contains(target + ": satisfies its Designated Requirement")) << r.all().toStdString();
    }
};

// Signs one file, then flips single bytes across the header, the code pages and the signature, and
// wants each flip noticed. The sampling follows the parsed image, so it still covers the signature
// when that changes in size.
TEST_F(CodesignTest, SignatureCoversEveryByteOfAMachO) {
    const QString file = machO("tool");
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                      QFileDevice::ExeGroup;
    // The mode is unusual on purpose: 0x7050, which is read, write and execute for the owner and
    // read and execute for the group. A tool that replaced the file with a fresh one under default
    // permissions would show up in the comparison after signing.
    QFile::setPermissions(file, mode);
    const ToolResult signedRun = runTool(kCodesign, {"-s", developerId, file});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.all().toStdString();
    expectValid(file);
    // The mask 0x7077 keeps the owner, group and other digits and drops 0x0700. Qt reports in that
    // digit what the current user may do, which was not part of the mode set above, so comparing
    // it would fail on an unchanged file.
    EXPECT_EQ(QFile::permissions(file) & 0x7077, mode & 0x7077);

    const QByteArray good = readAll(file);
    auto image = parseMachO(good).value();
    ASSERT_TRUE(image.codeSignatureCommand);
    EXPECT_EQ(image.signatureOffset % 16, 0u);
    // Every page, the load commands, and bytes all through the signature.
    std::vector<qint64> positions{0x10, *image.codeSignatureCommand + 8};
    // The two starting positions are 0x10, the load command count in the Mach-O header, and 8
    // bytes into LC_CODE_SIGNATURE, where the signature's file offset is kept. This loop adds one
    // byte in each 4096-byte page: 100, 4196, 8292 and so on up to the signature.
    for (qint64 at = 100; at < image.signatureOffset; at += 4096)
        positions.push_back(at);
    // The last byte before the signature is the end of the final page, which may be a short one. A
    // hash that rounded the length of the code down would miss it.
    positions.push_back(image.signatureOffset - 1);
    // Steps through the signature in about 23 strides. With a size of 9200 bytes the stride is
    // 400, giving 23 positions. The lower bound of 1 keeps the loop moving if the signature were
    // shorter than 23 bytes and the division gave 0.
    for (qint64 at = image.signatureOffset; at < good.size(); at += std::max<qint64>(1, image.signatureSize / 23))
        positions.push_back(at);
    positions.push_back(good.size() - 1);
    // The good bytes are written back before each flip, so a round tests one changed byte and not
    // the sum of the earlier ones.
    for (qint64 at : positions) {
        writeAll(file, good);
        flipByte(file, at);
        const Verification v = verify(file);
        // Either answer counts as noticing. A flip inside a carried certificate can leave the
        // code's hashes and the signature over them intact and show itself only when the signer's
        // chain is judged, which is the designated requirement's part.
        EXPECT_TRUE(v.verdict != Verdict::Valid || !v.satisfiesDesignated) << "flipped byte at " << at;
    }
    writeAll(file, good);
    // Byte 5000 lies in the second 4096-byte page, in the code and clear of the load commands. The
    // tool therefore has to report a modified file and not one it can't parse.
    flipByte(file, 5000);
    const ToolResult broken = runTool(kCodesign, {"--verify", "-vvvv", file});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.err.contains("invalid signature (code or signature have been modified)")) << broken.all().toStdString();
}

// Signs a bundle with nested code, then changes the sealed files one at a time, and after that
// adds, removes and re-points files. The first part asks whether a change is noticed, the second
// whether the right path and kind of change are named.
TEST_F(CodesignTest, DeveloperIdBundleVerifiesAndCatchesEveryChangedFile) {
    const QString app = fixtures::writeSignableApp(path("Out/My App"));
    const ToolResult r = runTool(kCodesign, {"-f", "--timestamp=none", "--deep", "-s", developerId, app});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    EXPECT_FALSE(r.all().contains("error", Qt::CaseInsensitive)) << r.all().toStdString();
    expectValid(app);
    EXPECT_TRUE(QFileInfo::exists(app + "/Contents/_CodeSignature/CodeResources"));
    EXPECT_TRUE(QFileInfo::exists(app + "/Contents/Frameworks/Kit.framework/Versions/A/_CodeSignature/CodeResources"));

    const QStringList files = fixtures::sealedFilesOf(app);
    // Guards the loop below: if the helper returned a short or empty list, the loop would pass
    // without testing anything.
    ASSERT_GE(files.size(), 9);
    for (const QString& file : files) {
        // Tries the first and the last byte, so a check that read only the start of a file, or
        // stopped short of its end, would be found out. The last position is size - 1, so the
        // sealed files must not be empty.
        for (qint64 at : {qint64(0), QFileInfo(file).size() - 1}) {
            const QByteArray good = readAll(file);
            flipByte(file, at);
            EXPECT_NE(verify(app).verdict, Verdict::Valid) << file.toStdString() << " at " << at;
            writeAll(file, good);
        }
    }
    // Shows that the loop put everything back. Without this, a failed restore could make the later
    // rounds pass for the wrong reason.
    expectValid(app);

    // Added, missing and re-pointed files are named.
    writeAll(app + "/Contents/Resources/added.txt", "new");
    // The added and the missing file are both in place before one verification, so the report has
    // to go on past its first finding and name both.
    QFile::remove(app + "/Contents/Resources/readme.txt");
    ToolResult changed = runTool(kCodesign, {"--verify", "-vvvv", app});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.err.contains("a sealed resource is missing or invalid")) << changed.all().toStdString();
    EXPECT_TRUE(changed.err.contains("file added: " + app + "/Contents/Resources/added.txt")) << changed.all().toStdString();
    EXPECT_TRUE(changed.err.contains("file missing: " + app + "/Contents/Resources/readme.txt")) << changed.all().toStdString();
    QFile::remove(app + "/Contents/Resources/added.txt");
    writeAll(app + "/Contents/Resources/readme.txt", "Read me.\n");
    QFile::remove(app + "/Contents/Resources/readme link.txt");
    // Both old and new target exist in the folder, so the link isn't broken and still leads
    // somewhere. It counts as modified because the seal records the target's text. QFile::link
    // takes the target first and the link's own path second.
    QFile::link("en.lproj", app + "/Contents/Resources/readme link.txt");
    changed = runTool(kCodesign, {"--verify", "-vvvv", app});
    EXPECT_TRUE(changed.err.contains("file modified: " + app + "/Contents/Resources/readme link.txt")) << changed.all().toStdString();
}

// A resource large enough to be read in several pieces, one read ahead while
// the last is hashed: the check finds a changed byte in any piece, and the
// seal records both digests of the whole file.
TEST_F(CodesignTest, LargeResourceIsCheckedPieceByPiece) {
    // The resource is 18 MiB, so it can't be taken in one piece, and it is written before signing
    // so that the seal covers it. The digests are compared with ones computed here over the whole
    // buffer.
    const QString app = fixtures::writeSignableApp(path("Out/Large"));
    const QString big = app + "/Contents/Resources/big.bin";
    QByteArray bytes(qsizetype(18) << 20, Qt::Uninitialized);
    // The xor with i >> 12 makes neighbouring 4096-byte blocks differ: byte 0 is 0 and byte 4096
    // is 1, where i * 131 alone would give 0 for both. A piece hashed twice or left out then
    // changes the digest.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 12));
    writeAll(big, bytes);
    const ToolResult r = runTool(kCodesign, {"-f", "--timestamp=none", "--deep", "-s", developerId, app});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    const Seal seal = parseSeal(readAll(app + "/Contents/_CodeSignature/CodeResources")).value();
    // Keys in the seal are relative to Contents, hence "Resources/big.bin" without the bundle's
    // path. Both digests are checked because the seal carries SHA-1 beside SHA-256.
    EXPECT_EQ(seal.files2.at("Resources/big.bin").sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    EXPECT_EQ(seal.files2.at("Resources/big.bin").sha1, QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
    EXPECT_EQ(runTool(kSpctl, {"--assess", app}).exitCode, 0);
    // The offsets are the first byte, 5 MiB, 9 MiB and the last byte, spread so that they fall in
    // different pieces of the 18 MiB. Each is put to spctl, which answers 3 for a rejection, and
    // to codesign, which has to name the file.
    for (const qint64 at : {qint64(0), qint64(5) << 20, qint64(9) << 20, qint64(bytes.size() - 1)}) {
        flipByte(big, at);
        const ToolResult assessed = runTool(kSpctl, {"--assess", "--verbose=4", app});
        EXPECT_EQ(assessed.exitCode, 3) << "flipped byte at " << at;
        const ToolResult verified = runTool(kCodesign, {"--verify", "-vvvv", app});
        EXPECT_TRUE(verified.err.contains("file modified: " + big)) << at << verified.all().toStdString();
        writeAll(big, bytes);
    }
    expectValid(app);
}

// Fixes the exact text of the display, since callers parse these lines. The bundle is signed with
// the hardened runtime and entitlements so that the optional lines and slots appear too.
TEST_F(CodesignTest, DisplayShowsTheSignatureAsCallersReadIt) {
    const QString app = fixtures::writeSignableApp(path("Out"), {"Viewer", "com.example.viewer", false});
    writeAll(path("ent.plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>com.apple.security.app-sandbox</key><true/>"
                                "<key>com.apple.security.application-groups</key><array><string>TEAM.group</string></array>"
                                "</dict></plist>\n");
    // The --entitlements option comes after the bundle's path here, so this call also shows that
    // options are still read after the first item. The application is made without nested code,
    // which is why it can be signed without --deep.
    ASSERT_EQ(runTool(kCodesign, {"-f", "-o", "runtime", "-s", developerId, app, "--entitlements", path("ent.plist")}).exitCode, 0);

    const ToolResult d = runTool(kCodesign, {"-d", "-vvvv", app});
    ASSERT_EQ(d.exitCode, 0) << d.all().toStdString();
    const QStringList lines = d.err.split('\n');
    // Returns the first line of the display that starts with the prefix, or an empty string. A
    // missing line then fails the comparison that follows and doesn't stop the test.
    auto first = [&](const QString& prefix) {
        for (const QString& line : lines)
            if (line.startsWith(prefix))
                return line;
        return QString();
    };
    EXPECT_EQ(first("Executable="), "Executable=" + app + "/Contents/MacOS/Viewer");
    EXPECT_EQ(first("Identifier="), "Identifier=com.example.viewer");
    EXPECT_EQ(first("Format="), "Format=app bundle with Mach-O thin (x86_64)");
    EXPECT_TRUE(first("CodeDirectory ").contains("v=20500")) << d.err.toStdString();
    // The "+7" is the number of special slots. Slot 7 is the highest one in use, because it holds
    // the DER form of the entitlements, so the count reaches 7 even where a lower slot stays
    // empty. The flag 0x10000 is the hardened runtime given by "-o runtime".
    EXPECT_TRUE(first("CodeDirectory ").contains(QRegularExpression("flags=0x10000\\(runtime\\) hashes=\\d+\\+7 location=embedded"))) << d.err.toStdString();
    EXPECT_EQ(first("Authority="), "Authority=" + developerId);
    // The whole list is compared, so the order counts as well: leaf first, then the intermediate,
    // then the root, with no further certificate.
    EXPECT_EQ(lines.filter(QRegularExpression("^Authority=")),
              QStringList({"Authority=" + developerId, "Authority=Developer ID Certification Authority", "Authority=Apple Root CA"}));
    EXPECT_FALSE(first("Signed Time=").isEmpty());
    EXPECT_EQ(first("TeamIdentifier="), "TeamIdentifier=TEAM123456");
    EXPECT_EQ(first("Info.plist entries="), "Info.plist entries=4");
    EXPECT_TRUE(first("Sealed Resources ").startsWith("Sealed Resources version=2 rules=13 files=")) << d.err.toStdString();
    EXPECT_TRUE(first("Internal requirements ").startsWith("Internal requirements count=1 size=")) << d.err.toStdString();

    const ToolResult e = runTool(kCodesign, {"-d", "--entitlements", "-", app});
    ASSERT_EQ(e.exitCode, 0);
    EXPECT_TRUE(e.all().contains("<!DOCTYPE plist")) << e.all().toStdString();
    EXPECT_TRUE(e.all().contains("com.apple.security.app-sandbox"));

    const ToolResult req = runTool(kCodesign, {"-d", "-r-", app});
    // Searches the standard output alone, because "-r-" sends the requirement there while the rest
    // of the display goes to the error stream. The requirement names one extension on certificate
    // 1, the intermediate, one on the leaf, and the leaf's team.
    EXPECT_TRUE(req.out.contains("designated => identifier \"com.example.viewer\" and anchor apple generic and "
                                 "certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate "
                                 "leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = TEAM123456"))
        << req.out.toStdString();

    // Both entitlement forms are sealed: the DER blob is there and bound.
    auto info = std::get<CodeInfo>(readCode(app, IdentityStore::open()));
    // Slot 5 is the XML form of the entitlements and slot 7 the DER form. Both need a hash in the
    // CodeDirectory, or a change to one of the forms would go unnoticed.
    EXPECT_TRUE(info.codeDirectory.hasSpecial(5));
    EXPECT_TRUE(info.codeDirectory.hasSpecial(7));
}

// Lets an independent program judge the signature, so an error shared by this project's own signer
// and verifier can't hide. The signature is detached: the CMS doesn't hold the CodeDirectory, and
// both are written out as separate files.
TEST_F(CodesignTest, OpensslAcceptsTheEmbeddedCmsOverTheCodeDirectory) {
    const QString file = machO("signed tool");
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, file}).exitCode, 0);
    const CodeInfo info = std::get<CodeInfo>(readCode(file, IdentityStore::open()));
    writeAll(path("cms.der"), info.cms);
    writeAll(path("cd.bin"), info.codeDirectoryBlob);
    writeAll(path("root.pem"), identities->rootPem());
    // The lambda reads cd.bin again at each call, which lets the second call test changed content.
    // The fixture's root serves as the trust anchor. "-purpose any" is needed because the leaf is
    // for code signing and not for mail, and "-ignore_critical" passes over critical extensions
    // openssl doesn't know.
    auto opensslVerify = [&]() {
        QProcess p;
        p.start("openssl", {"cms", "-verify", "-inform", "DER", "-in", path("cms.der"), "-content", path("cd.bin"),
                            "-binary", "-CAfile", path("root.pem"), "-purpose", "any", "-ignore_critical", "-out",
                            path("out.bin")});
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
    };
    const auto [code, text] = opensslVerify();
    EXPECT_EQ(code, 0) << text.toStdString();
    EXPECT_TRUE(text.contains("Verification successful")) << text.toStdString();
    QByteArray changed = info.codeDirectoryBlob;
    changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 1);
    writeAll(path("cd.bin"), changed);
    // The last byte of the CodeDirectory was flipped while the CMS stayed the same. This shows
    // that the success above depended on the content and not just on a well-formed CMS.
    EXPECT_NE(opensslVerify().first, 0);
}

// Signs the same application with four kinds of signer and asks spctl about each. All four
// signings succeed; what differs is whether the signer is one that Gatekeeper accepts, so just the
// trusted Developer ID gives 0 and the others give 3.
TEST_F(CodesignTest, GatekeeperAcceptsOnlyTrustedDeveloperId) {
    struct Case {
        QString identity;
        int exitCode;
        QString source;
    };
    const Case cases[] = {
        {developerId, 0, "source=Developer ID"},
        {"-", 3, "source=no usable signature"},
        {fixtures::defaultLabel(fixtures::IdentityKind::AppleDevelopment), 3, "source=Apple Development"},
        {"Developer ID Application: Untrusted Maker (UNTRUST001)", 3, "source=Unknown"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a folder of its own, "case 0" to "case 3", so no signature from an
        // earlier round is met. The space in the name also takes paths with spaces through both
        // tools.
        const QString app = fixtures::writeSignableApp(path(QString("case %1").arg(n++)), {"Tool", "com.example.tool", false});
        ASSERT_EQ(runTool(kCodesign, {"-f", "-s", c.identity, app}).exitCode, 0);
        const ToolResult r = runTool(kSpctl, {"--assess", "--verbose=4", app});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.identity.toStdString() << r.all().toStdString();
        EXPECT_TRUE(r.err.contains(c.source)) << r.all().toStdString();
        // The seal is broken only for the accepted application, since the others are rejected
        // already and the exit code would prove nothing. A readme with new text turns 0 into 3,
        // and the first line changes from "accepted" to the reason.
        if (c.exitCode == 0) {
            EXPECT_TRUE(r.err.startsWith(app + ": accepted")) << r.all().toStdString();
            EXPECT_TRUE(r.err.contains("origin=" + developerId));
            // A broken seal is rejected with its reason on the first line.
            writeAll(app + "/Contents/Resources/readme.txt", "changed");
            const ToolResult broken = runTool(kSpctl, {"--assess", "--verbose=4", app});
            EXPECT_EQ(broken.exitCode, 3);
            EXPECT_TRUE(broken.err.startsWith(app + ": a sealed resource is missing or invalid")) << broken.all().toStdString();
        } else {
            EXPECT_TRUE(r.err.startsWith(app + ": rejected")) << r.all().toStdString();
        }
    }
    // A file with no signature gives the same source line as the ad hoc case in the table: neither
    // names a signer that could be judged.
    const ToolResult unsignedRun = runTool(kSpctl, {"--assess", "--verbose=4", machO("plain")});
    EXPECT_EQ(unsignedRun.exitCode, 3);
    EXPECT_TRUE(unsignedRun.err.contains("source=no usable signature"));
}

// Walks through wrong calls and unusable identities, then through signing again. The exit codes
// have separate meanings: 2 for a call that can't be understood, 1 for work that failed, 3 for
// code that is intact but fails its requirement.
TEST_F(CodesignTest, ExitCodesAndMessagesOfFailures) {
    const QString file = machO("tool");
    struct Case {
        QStringList args;
        int exitCode;
        QString text;
    };
    // The rows share one unsigned file, so the failing attempts to sign must leave it unsigned:
    // the last row still expects "not signed at all", and the first signing after the loop goes
    // without -f. "Developer ID Application" alone is ambiguous because several identities begin
    // with it.
    const Case cases[] = {
        {{"--bogus", file}, 2, "Usage"},
        {{"-s"}, 2, "Usage"},
        {{"--verify", "-vvvv", file}, 1, "code object is not signed at all"},
        {{"-d", "--entitlements", "-", file}, 1, "code object is not signed at all"},
        {{"-s", "Nobody Known", file}, 1, "no identity found"},
        {{"-s", "Developer ID Application", file}, 1, "ambiguous"},
        {{"-s", "Developer ID Application: Expired Maker (EXPIRED001)", file}, 1, "cannot be used for signing"},
        {{"-s", "-", path("missing")}, 1, "No such file"},
        // The largest verbosity, raised once more, stays the largest.
        {{"--verify", "--verbose=2147483647", "-v", file}, 1, "code object is not signed at all"},
    };
    for (const Case& c : cases) {
        const ToolResult r = runTool(kCodesign, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.all().toStdString();
        EXPECT_TRUE(r.all().contains(c.text)) << c.args.join(' ').toStdString() << "\n" << r.all().toStdString();
    }
    // Signing twice needs -f, which says what it did.
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, file}).exitCode, 0);
    EXPECT_EQ(runTool(kCodesign, {"-s", developerId, file}).exitCode, 1);
    // The identity is wrapped in single quotes, as it arrives from a script that quotes once too
    // often, and must still match.
    const ToolResult again = runTool(kCodesign, {"-f", "-s", "'" + developerId + "'", file});
    EXPECT_EQ(again.exitCode, 0) << again.all().toStdString();
    EXPECT_TRUE(again.err.contains(file + ": replacing existing signature"));
    EXPECT_TRUE(again.err.contains("signing time is recorded")) << again.all().toStdString();
    // A chain that does not end in the trust store fails the requirement.
    ASSERT_EQ(runTool(kCodesign, {"-f", "-s", "Developer ID Application: Untrusted Maker (UNTRUST001)", file}).exitCode, 0);
    const ToolResult untrusted = runTool(kCodesign, {"--verify", "-v", file});
    // Here the exit code is 3 and not 1: the bytes are as they were signed, but the signer's chain
    // ends in a root that the trust store doesn't hold.
    EXPECT_EQ(untrusted.exitCode, 3) << untrusted.all().toStdString();
    // A SHA-1 names the identity too; --dryrun writes nothing.
    const QByteArray before = readAll(file);
    const Identity id = IdentityStore::open().match(developerId).value();
    // The file already carries the untrusted signature, so a run that really signed with this
    // other identity would change its bytes. Equal contents before and after therefore show that
    // nothing was written.
    EXPECT_EQ(runTool(kCodesign, {"--dryrun", "-f", "-s", id.sha1, file}).exitCode, 0);
    EXPECT_EQ(readAll(file), before);
}

// Collects eight files that can't be signed, each broken in a different way, and holds them to the
// same contract: exit code 1, a message that starts from the file's path, and the same bytes and
// permissions as before.
TEST_F(CodesignTest, BadFilesFailCleanlyAndStayUnchanged) {
    fixtures::SignableSpec cramped;
    cramped.roomForSignature = false;
    const QString noRoom = machO("no room", cramped);
    QFile::setPermissions(noRoom, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray whole = fixtures::signableMachO();
    const QString truncated = path("truncated");
    // Two hundred bytes are enough for the 32-byte Mach-O header but cut the file off behind it,
    // so the header promises more than the file holds.
    fixtures::writeFile(truncated, whole.left(200));
    fixtures::MachOBuilder lying = fixtures::MachOBuilder::intel64();
    // The header declares 0x100000 bytes, 1 MiB, of load commands. The parser has to compare that
    // figure with the file before it walks the commands.
    lying.sizeofcmds(0x100000);
    const QString pastHeader = path("past header");
    fixtures::writeFile(pastHeader, lying.build());
    const QString overlapping = path("overlapping fat");
    // The second slice is placed at offset 4096, which falls inside the first one. Signing one
    // slice would then write into the other.
    fixtures::writeFile(overlapping, fixtures::buildFat({{fixtures::kCPUIntel64, 3, whole}, {fixtures::kCPUArm64, 0, whole, 4096}}));
    const QString garbage = path("garbage");
    // The bytes are the universal file's magic and a count of two slices, followed by 30 bytes.
    // Two entries of 20 bytes each would need 40, so the table itself runs past the end.
    fixtures::writeFile(garbage, QByteArray::fromHex("cafebabe00000002") + QByteArray(30, '\x11'));

    // A section that claims bytes past its segment, and a library without
    // load commands, are refused rather than signed as they stand.
    QByteArray sectionPast = whole;
    // Finds the section by its name; the seventh byte, the zero, keeps a longer name that merely
    // begins with "__text" from matching. In a 64-bit section record the size stands 40 bytes
    // after the name, and it is set to twice the length of the file.
    const qsizetype text = sectionPast.indexOf(QByteArray("__text\0", 7));
    ASSERT_GT(text, 0);
    qToLittleEndian<quint64>(quint64(whole.size()) * 2, sectionPast.data() + text + 40);
    const QString pastSegment = path("section past its segment");
    fixtures::writeFile(pastSegment, sectionPast);
    const QString bareLibrary = path("bare library");
    // File type 6 is a dynamic library.
    fixtures::writeFile(bareLibrary, fixtures::MachOBuilder::intel64().fileType(6).dataSize(4096).build());
    // A signature said to start at the file's first byte, in a __LINKEDIT
    // said to start there too: making room there would cut the header away.
    const QString signedOnce = path("signed once");
    fixtures::writeFile(signedOnce, whole);
    ASSERT_EQ(runTool(kCodesign, {"-s", "-", signedOnce}).exitCode, 0);
    QByteArray atStart = readAll(signedOnce);
    const MachOImage once = parseMachO(atStart).value();
    ASSERT_TRUE(once.codeSignatureCommand && once.linkeditCommand);
    // Offsets in the load commands: 8 in LC_CODE_SIGNATURE is where the signature starts, and in
    // the __LINKEDIT segment 40 is the file offset and 48 the file size. The segment is stretched
    // over the whole file so that the signature still lies inside it. A check of that containment
    // alone would let this file through.
    qToLittleEndian<quint32>(0, atStart.data() + *once.codeSignatureCommand + 8);
    qToLittleEndian<quint64>(0, atStart.data() + *once.linkeditCommand + 40);
    qToLittleEndian<quint64>(quint64(atStart.size()), atStart.data() + *once.linkeditCommand + 48);
    const QString signatureAtStart = path("signature at the start");
    fixtures::writeFile(signatureAtStart, atStart);

    // The permissions are compared too, because a tool that writes a new file and renames it into
    // place could lose them even when it puts the old bytes back.
    for (const QString& file : {noRoom, truncated, pastHeader, overlapping, garbage, pastSegment, bareLibrary, signatureAtStart}) {
        const QByteArray before = readAll(file);
        const auto mode = QFile::permissions(file);
        const ToolResult r = runTool(kCodesign, {"-s", developerId, file});
        EXPECT_EQ(r.exitCode, 1) << file.toStdString() << r.all().toStdString();
        EXPECT_TRUE(r.err.contains(file + ": ")) << r.all().toStdString();
        EXPECT_EQ(readAll(file), before) << file.toStdString();
        EXPECT_EQ(QFile::permissions(file), mode);
    }
    EXPECT_TRUE(runTool(kCodesign, {"-s", "-", noRoom}).err.contains("no room for the LC_CODE_SIGNATURE"));
    // The same refusal has to come from codesign_allocate, which is handed a separate output path.
    // On failure no output file may be left there, or a caller could take it for a good result.
    const ToolResult allocate = runTool(kAllocate, {"-i", noRoom, "-a", "x86_64", "4096", "-o", path("out")});
    EXPECT_EQ(allocate.exitCode, 1);
    EXPECT_TRUE(allocate.err.contains("no room for the LC_CODE_SIGNATURE")) << allocate.all().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("out")));
    EXPECT_NE(verify(garbage).verdict, Verdict::Valid);
}

// Makes room for a signature and takes it away again. The checks in between are the layout rules a
// signature relies on: it starts on a multiple of 16, it ends the file, and __LINKEDIT ends at the
// same byte.
TEST_F(CodesignTest, AllocateAddsAndRemovesRoom) {
    const QString file = machO("tool");
    const ToolResult add = runTool(kAllocate, {"-i", file, "-a", "x86_64", "8192", "-o", path("with room")});
    ASSERT_EQ(add.exitCode, 0) << add.all().toStdString();
    const QByteArray grown = readAll(path("with room"));
    const MachOImage image = parseMachO(grown).value();
    ASSERT_TRUE(image.codeSignatureCommand);
    EXPECT_EQ(image.signatureSize, 8192u);
    EXPECT_EQ(image.signatureOffset % 16, 0u);
    EXPECT_EQ(qint64(image.signatureOffset) + 8192, grown.size());
    EXPECT_EQ(image.linkeditFileOffset + image.linkeditFileSize, uint64_t(grown.size()));
    ASSERT_EQ(runTool(kAllocate, {"-i", path("with room"), "-r", "-o", path("without")}).exitCode, 0);
    const QByteArray without = readAll(path("without")), original = readAll(file);
    EXPECT_EQ(without.size(), original.size());
    EXPECT_FALSE(parseMachO(without).value().codeSignatureCommand);
    // The comparison starts at 0x1000 because the first page holds the header and load commands,
    // which adding and removing room both rewrite. Everything behind it has to return byte for
    // byte.
    EXPECT_EQ(without.mid(0x1000), original.mid(0x1000));
    // A call with neither -a nor -r says nothing to do with the input, so it is a usage error with
    // 2 and not a failure with 1.
    EXPECT_EQ(runTool(kAllocate, {"-i", file}).exitCode, 2);
}

TEST_F(CodesignTest, UniversalFilesAreSignedInEverySlice) {
    fixtures::SignableSpec arm;
    // 0x0100000c is the arm64 processor type, the value the builder also knows as kCPUArm64.
    arm.cpuType = 0x0100000c;
    arm.seed = 9;
    const QString file = path("universal");
    fixtures::writeFile(file, fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                                  {fixtures::kCPUArm64, 0, fixtures::signableMachO(arm)}}));
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, file}).exitCode, 0);
    expectValid(file);
    const QByteArray good = readAll(file);
    const MachOFile fat = parseContainer(good).value();
    ASSERT_EQ(fat.slices.size(), 2u);
    const ToolResult d = runTool(kCodesign, {"-dv", file});
    EXPECT_TRUE(d.err.contains("Format=Mach-O universal (x86_64 arm64)")) << d.all().toStdString();
    // Changes a byte 8192 into the second slice, the start of its third 4096-byte page. The first
    // slice stays good, so the check has to go on to the second and say which architecture failed.
    flipByte(file, qint64(fat.slices[1].offset + 4096 * 2));
    const ToolResult broken = runTool(kCodesign, {"--verify", file});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.err.contains("In architecture: arm64")) << broken.all().toStdString();
}

// What a signature says is read from the file's headers and signatures
// alone (a seal's nested code, a display): it must be what the whole file
// says, for code larger than the first page read, in every slice, for data
// signed in extended attributes, and a signature that leaves the file is
// refused as a whole read refuses it.
TEST_F(CodesignTest, SignatureFactsReadWithoutTheCodeAreThoseOfTheWholeFile) {
    // Compares two ways of reading a signature: verifyCode, which goes through the whole file, and
    // readCode and nestedFacts, which take the facts without the code. The code is 300 KiB, so the
    // signature at its end lies far beyond the first page read.
    fixtures::SignableSpec big;
    big.codeSize = 300 * 1024;
    fixtures::SignableSpec arm = big;
    arm.cpuType = 0x0100000c;
    arm.seed = 5;
    const QString thin = path("thin"), universal = path("universal"), data = path("data.sh");
    fixtures::writeFile(thin, fixtures::signableMachO(big));
    fixtures::writeFile(universal, fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO(big)},
                                                       {fixtures::kCPUArm64, 0, fixtures::signableMachO(arm)}}));
    fixtures::writeFile(data, QByteArray(9000, 'd'));
    const IdentityStore store = IdentityStore::open();
    // The three files keep their signature in three places: at the end of a single image, at the
    // end of each slice, and in extended attributes. The blobs are compared whole, so a reader
    // that took a wrong offset or length would differ.
    for (const QString& file : {thin, universal, data}) {
        ASSERT_EQ(runTool(kCodesign, {"-s", developerId, file}).exitCode, 0) << file.toStdString();
        const Verification whole = verifyCode(file, store);
        ASSERT_EQ(whole.verdict, Verdict::Valid) << file.toStdString();
        const auto read = readCode(file, store);
        ASSERT_TRUE(std::holds_alternative<CodeInfo>(read)) << file.toStdString();
        const CodeInfo& info = std::get<CodeInfo>(read);
        EXPECT_EQ(info.codeDirectoryBlob, whole.info->codeDirectoryBlob) << file.toStdString();
        EXPECT_EQ(info.cms, whole.info->cms) << file.toStdString();
        EXPECT_EQ(info.requirementsBlob, whole.info->requirementsBlob) << file.toStdString();
        EXPECT_EQ(info.format, whole.info->format) << file.toStdString();
        // The full hash is cut to its first 20 bytes, which is the length in which a seal records
        // nested code.
        EXPECT_EQ(nestedFacts(file, store)->cdHash, whole.info->cdHashFull.left(20)) << file.toStdString();
    }
    // The second slice's signature said to lie past the end of the file.
    QByteArray bytes = readAll(universal);
    const MachOFile fat = parseContainer(bytes).value();
    const MachOImage second = parseMachO(bytes.mid(qsizetype(fat.slices[1].offset), qsizetype(fat.slices[1].size))).value();
    const uint32_t past = uint32_t(fat.slices[1].size);
    // The command's offset counts from the start of its slice, so the slice's own offset is added
    // to reach it in the file. Offset 8 is where the signature starts; set to the slice's size, it
    // begins just behind the last byte of the slice.
    std::memcpy(bytes.data() + fat.slices[1].offset + *second.codeSignatureCommand + 8, &past, 4);
    fixtures::writeFile(universal, bytes);
    const auto refused = readCode(universal, store);
    ASSERT_TRUE(std::holds_alternative<Verification>(refused));
    // Both ways of reading must refuse with the same words, so a caller gets the same reason
    // whichever one it used. nestedFacts gives no reason at all, just an empty result.
    EXPECT_EQ(std::get<Verification>(refused).message, verifyCode(universal, store).message);
    EXPECT_FALSE(nestedFacts(universal, store));
}

// A script has no place for a signature in its format, so the signature goes into extended
// attributes and the text stays as written. The later change from "hi" to "ha" keeps the length,
// so a comparison of sizes alone would not find it.
TEST_F(CodesignTest, DataFilesKeepTheirSignatureInExtendedAttributes) {
    const QString script = path("run me.sh");
    fixtures::writeFile(script, "#!/bin/sh\necho hi\n");
    const ToolResult r = runTool(kCodesign, {"-s", developerId, script});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    EXPECT_TRUE(readDetached(script).has_value());
    expectValid(script);
    EXPECT_TRUE(runTool(kCodesign, {"-dvv", script}).err.contains("Format=generic"));
    fixtures::writeFile(script, "#!/bin/sh\necho ha\n");
    EXPECT_EQ(runTool(kCodesign, {"--verify", script}).exitCode, 1);
}

// Gives the bundle one link that leads outside and two that lead to each other. A signer that
// followed links would seal a foreign file in the first case and go round in circles in the
// second.
TEST_F(CodesignTest, LinksAreSealedAsLinksAndNeverFollowed) {
    const QString app = fixtures::writeSignableApp(path("Out"), {"Linked", "com.example.linked", false});
    writeAll(path("outside.txt"), "outside");
    QFile::link(path("outside.txt"), app + "/Contents/Resources/outside link");
    // The targets are relative names, so "loop a" and "loop b" point at each other within
    // Resources.
    QFile::link("loop b", app + "/Contents/Resources/loop a");
    QFile::link("loop a", app + "/Contents/Resources/loop b");
    ASSERT_EQ(runTool(kCodesign, {"-s", "-", app}).exitCode, 0);
    expectValid(app);
    // The file the link leads to is not part of the seal.
    writeAll(path("outside.txt"), "changed outside");
    expectValid(app);
    // A link given as the item is refused, not signed through.
    QFile::link(app, path("app link"));
    // Passing the link would otherwise sign the application behind it. The refusal holds even with
    // -f, which permits replacing a signature but not following a link.
    const ToolResult r = runTool(kCodesign, {"-f", "-s", "-", path("app link")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("symbolic link")) << r.all().toStdString();
}

// Goes through four reasons why a bundle can't be signed: nested code without a signature, nested
// code without room for one, a pipe, and two names that differ in case. The steps share one
// bundle, so each has to clear away the previous obstacle where it would hide the next.
TEST_F(CodesignTest, UnsignableNestedCodeFailsTheWholeCallWithItsPath) {
    const QString app = fixtures::writeSignableApp(path("Out"));
    // Nested code must be signed first (or --deep given).
    const ToolResult shallow = runTool(kCodesign, {"-s", "-", app});
    EXPECT_EQ(shallow.exitCode, 1);
    EXPECT_TRUE(shallow.err.contains("In subcomponent: ")) << shallow.all().toStdString();
    // The seal must not be left behind by the failed call, since it would describe a bundle whose
    // signing was not completed.
    EXPECT_FALSE(QFileInfo::exists(app + "/Contents/_CodeSignature/CodeResources"));
    fixtures::SignableSpec cramped;
    cramped.roomForSignature = false;
    fixtures::writeFile(app + "/Contents/MacOS/helper tool", fixtures::signableMachO(cramped));
    const ToolResult deep = runTool(kCodesign, {"--deep", "-s", "-", app});
    EXPECT_EQ(deep.exitCode, 1);
    EXPECT_TRUE(deep.err.contains(app + "/Contents/MacOS/helper tool")) << deep.all().toStdString();
    // A pipe in the bundle is refused at once, never read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(app + "/Contents/Resources/pipe").constData(), 0600), 0);
    // The helper without room is still in place, so the bundle now has two faults, and the message
    // must name the pipe. Opening a pipe that nobody writes to blocks, so a signer that tried to
    // read it would hang and not fail.
    const ToolResult piped = runTool(kCodesign, {"--deep", "-s", "-", app});
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_TRUE(piped.err.contains(app + "/Contents/Resources/pipe")) << piped.all().toStdString();
    QFile::remove(app + "/Contents/Resources/pipe");
    // Names that differ only in letter case can't live in a Mac bundle.
    fixtures::writeFile(app + "/Contents/MacOS/helper tool", fixtures::signableMachO());
    // The fixture already holds readme.txt. Both names can exist here because the test's file
    // system tells letter case apart; the usual Mac file system does not, and there one would
    // overwrite the other. The helper was replaced by a signable one first, so it can't be the
    // reason for the failure.
    writeAll(app + "/Contents/Resources/README.TXT", "shout");
    const ToolResult cased = runTool(kCodesign, {"--deep", "-s", "-", app});
    EXPECT_EQ(cased.exitCode, 1);
    EXPECT_TRUE(cased.err.contains("letter case")) << cased.all().toStdString();
}

// A helper application in Frameworks holds a framework of its own, whose
// executable is large enough to be read and hashed a run of pages per
// worker: a change anywhere in it, or among its files, fails the check of
// the outermost bundle, which names the helper, and the assessment.
TEST_F(CodesignTest, AChangeDeepInNestedCodeFailsTheOutermostCheck) {
    // Builds three levels: the application, a universal helper application in its Frameworks, and
    // a framework inside that helper. The seal of each level records the level below, so a change
    // at the bottom has to travel up through two seals to reach the outermost check.
    const QString app = fixtures::writeSignableApp(path("Out/Deep"));
    const QString helper = app + "/Contents/Frameworks/Deep Helper.app";
    fixtures::writeBundle(helper, "Deep Helper", fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                                                     {fixtures::kCPUArm64, 0, [] {
                                                                          fixtures::SignableSpec arm;
                                                                          arm.cpuType = fixtures::kCPUArm64;
                                                                          return fixtures::signableMachO(arm);
                                                                      }()}}),
                          {{"CFBundleIdentifier", "com.example.deep.helper"}});
    const QString engine = helper + "/Contents/Frameworks/Engine.framework";
    fixtures::SignableSpec large;
    large.fileType = 6;
    // The size is 5 MiB and 1234 bytes. The remainder leaves a short last page and a short last
    // run, where an error in the division of the work would show.
    large.codeSize = (5u << 20) + 1234; // runs of pages, the last of them short
    large.seed = 9;
    fixtures::writeFile(engine + "/Versions/A/Engine", fixtures::signableMachO(large));
    ASSERT_TRUE(QDir().mkpath(engine + "/Versions/A/Resources"));
    writeAll(engine + "/Versions/A/Resources/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleExecutable</key><string>Engine</string>"
             "<key>CFBundleIdentifier</key><string>com.example.engine</string></dict></plist>\n");
    writeAll(engine + "/Versions/A/Resources/engine.dat", QByteArray(70000, 'e'));
    // Current leads to A, and the two links at the top lead through Current, which is the usual
    // layout of a versioned framework. They are made before signing because links are sealed as
    // well.
    QFile::link("A", engine + "/Versions/Current");
    QFile::link("Versions/Current/Engine", engine + "/Engine");
    QFile::link("Versions/Current/Resources", engine + "/Resources");
    const ToolResult r = runTool(kCodesign, {"-f", "--timestamp=none", "--deep", "-s", developerId, app});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    const QStringList strict{"--verify", "--deep", "--strict", "-vvvv", app};
    // The second run, for the message, happens only when the assertion fails, because the streamed
    // part isn't evaluated otherwise.
    ASSERT_EQ(runTool(kCodesign, strict).exitCode, 0) << runTool(kCodesign, strict).all().toStdString();
    ASSERT_EQ(runTool(kSpctl, {"--assess", app}).exitCode, 0);

    const QString binary = engine + "/Versions/A/Engine";
    const auto code = readCode(binary, IdentityStore::open(), false);
    ASSERT_TRUE(std::holds_alternative<CodeInfo>(code));
    // The code limit is the number of bytes covered by page hashes; the signature lies behind it.
    // One less is the last byte that a page hash protects, which the table below uses.
    const qint64 codeLimit = qint64(std::get<CodeInfo>(code).codeDirectory.codeLimit);
    // Makes sure that the offsets in the table, the furthest fixed one being 3 MiB and 17 bytes,
    // really fall inside the hashed code.
    ASSERT_GT(codeLimit, qint64(5) << 20);
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const QByteArray good = readAll(binary);
    const QString data = engine + "/Versions/A/Resources/engine.dat";
    // The second and third rows stand on either side of a border at 256 KiB: byte 262143 ends one
    // run and 262144 starts the next. A run that began or ended one byte off would let one of them
    // through. The last three rows change files of the framework and leave the executable alone.
    const std::vector<Change> changes{
        {"first byte of the code", [&] { flipByte(binary, 0); }},
        {"last byte of a run", [&] { flipByte(binary, (256 << 10) - 1); }},
        {"first byte of the next run", [&] { flipByte(binary, 256 << 10); }},
        {"middle of the code", [&] { flipByte(binary, (3 << 20) + 17); }},
        {"last byte of the code", [&] { flipByte(binary, codeLimit - 1); }},
        {"a resource of the framework", [&] { flipByte(data, 5); }},
        {"a file added to the framework", [&] { writeAll(engine + "/Versions/A/Resources/added.dat", "new"); }},
        {"a file of the framework removed", [&] { QFile::remove(data); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // The change is made first and checked by both tools; then the executable, the data file
        // and the added file are put back whichever of them was touched. Removing a file that
        // isn't there does no harm, so the one cleanup fits all rows.
        change.make();
        const ToolResult verified = runTool(kCodesign, strict);
        EXPECT_EQ(verified.exitCode, 1) << verified.all().toStdString();
        EXPECT_TRUE(verified.err.contains("In subcomponent: " + helper)) << verified.all().toStdString();
        EXPECT_EQ(runTool(kSpctl, {"--assess", app}).exitCode, 3);
        writeAll(binary, good);
        writeAll(data, QByteArray(70000, 'e'));
        QFile::remove(engine + "/Versions/A/Resources/added.dat");
        ASSERT_EQ(runTool(kCodesign, strict).exitCode, 0) << "restored after " << change.what;
    }
}

// The outermost bundle's own code is hashed while its contents are checked:
// a changed byte in any slice of it is still found, and its verdict still
// comes before what is wrong with the resources, as when the code is
// checked first.
TEST_F(CodesignTest, TheOutermostCodeIsCheckedBesideItsContentsAndAnswersFirst) {
    // Gives the application's own executable two slices and then damages the code, the Info.plist
    // and a resource, alone and in pairs. The pairs matter most: since the work runs side by side,
    // the answer must be picked by rank and not by which part finished first.
    const QString app = fixtures::writeSignableApp(path("Out/Beside"));
    const QString binary = app + "/Contents/MacOS/Sample";
    fixtures::SignableSpec arm;
    arm.cpuType = fixtures::kCPUArm64;
    arm.codeSize = (5u << 20) + 1234; // runs of pages, the last of them short
    arm.seed = 7;
    fixtures::writeFile(binary, fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                                    {fixtures::kCPUArm64, 0, fixtures::signableMachO(arm)}}));
    const ToolResult r = runTool(kCodesign, {"-f", "--timestamp=none", "--deep", "-s", developerId, app});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    ASSERT_EQ(verify(app).verdict, Verdict::Valid);

    const QByteArray good = readAll(binary);
    // The slices' offsets, from the fat header's entries.
    const qint64 intelAt = qint64(qFromBigEndian<quint32>(good.constData() + 8 + 8));
    // A universal header has 8 bytes, then entries of 20 bytes with the slice's offset 8 bytes
    // into each, in big-endian order. The first offset is thus read at 16 and the second at 36.
    // Both come from the signed file, because signing can lengthen the first slice and so move the
    // second.
    const qint64 armAt = qint64(qFromBigEndian<quint32>(good.constData() + 8 + 20 + 8));
    const QString readme = app + "/Contents/Resources/readme.txt";
    const QString plist = app + "/Contents/Info.plist";
    const QByteArray goodPlist = readAll(plist);
    const QString modified = QStringLiteral("invalid signature (code or signature have been modified)");
    const QString badPlist = QStringLiteral("invalid Info.plist (plist or signature have been modified)");
    struct Change {
        const char* what;
        std::function<void()> make;
        Verdict verdict;
        QString message, detail;
    };
    // The ranking these rows fix is code before Info.plist before resources. With code and
    // Info.plist both changed the message is about the code; with Info.plist and a resource it is
    // about the Info.plist. The added space alters the Info.plist's bytes but not its meaning, so
    // it is the hash that fails and not the parsing.
    const std::vector<Change> changes{
        {"the first slice's second page", [&] { flipByte(binary, intelAt + 4096); }, Verdict::Invalid, modified, "x86_64"},
        {"the second slice, in its last run", [&] { flipByte(binary, armAt + (5 << 20) + 1000); }, Verdict::Invalid,
         modified, "arm64"},
        {"the second slice and a resource", [&] { flipByte(binary, armAt + (256 << 10)); flipByte(readme, 0); },
         Verdict::Invalid, modified, "arm64"},
        {"the Info.plist and a resource", [&] { writeAll(plist, goodPlist + " "); flipByte(readme, 0); },
         Verdict::Invalid, badPlist, "x86_64"},
        {"the code and the Info.plist", [&] { flipByte(binary, intelAt + 4100); writeAll(plist, goodPlist + " "); },
         Verdict::Invalid, modified, "x86_64"},
        {"a resource alone", [&] { flipByte(readme, 0); }, Verdict::ResourcesInvalid,
         QStringLiteral("a sealed resource is missing or invalid"), "file modified: " + readme},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        const Verification v = verify(app);
        EXPECT_EQ(v.verdict, change.verdict);
        EXPECT_EQ(v.message, change.message);
        // The detail is the architecture for a fault in the code or Info.plist, and the file's
        // path for a resource.
        EXPECT_TRUE(v.details.join('\n').contains(change.detail)) << v.details.join('\n').toStdString();
        writeAll(binary, good);
        writeAll(plist, goodPlist);
        writeAll(readme, "Read me.\n");
        // All three files are written back without asking which one was changed, and the bundle
        // has to be valid again before the next row starts.
        ASSERT_EQ(verify(app).verdict, Verdict::Valid);
    }
}

// Nested code is signed and checked on several threads at once; the outcome
// must read as if it were done one item after the other.
TEST_F(CodesignTest, ManyNestedItemsSignAndFailInTheirOrder) {
    // Puts twelve libraries into a bundle that has no other nested code, so that the order of the
    // results can be compared exactly.
    const QString app = fixtures::writeSignableApp(path("Out"), {"Many", "com.example.many", false});
    const QString libs = app + "/Contents/Frameworks/";
    for (int i = 0; i < 12; ++i) {
        fixtures::SignableSpec spec;
        spec.fileType = 6;
        spec.seed = quint32(100 + i);
        // The number is padded to two digits, lib00 to lib11. Without the padding lib10 would sort
        // before lib2, and the order by name would no longer be the order of the numbers.
        fixtures::writeFile(libs + QStringLiteral("lib%1.dylib").arg(i, 2, 10, QLatin1Char('0')), fixtures::signableMachO(spec));
    }
    const IdentityStore store = IdentityStore::open();
    const SigningOptions options = deepDeveloperId(store);
    const SignOutcome outcome = signCode(app, options, store, true);
    ASSERT_FALSE(outcome.error) << outcome.error->message.toStdString();
    QStringList expected;
    // The result is kept in a variable for the loop below; a range-for straight over value() of a
    // temporary could walk a list that is already gone.
    const auto nested = nestedCode(bundleLayout(app).value());
    for (const NestedItem& item : nested.value())
        expected << item.path;
    ASSERT_EQ(expected.size(), 12);
    // The application comes last, after its nested code. Its seal records the hashes of the nested
    // signatures, so it can't be made until they are final.
    expected << app;
    EXPECT_EQ(outcome.signedPaths, expected);
    const Verification good = verifyCode(app, store);
    EXPECT_EQ(good.verdict, Verdict::Valid) << good.message.toStdString() << good.details.join("\n").toStdString();
    EXPECT_TRUE(good.satisfiesDesignated);

    // Two changed items are both named, in the bundle's order.
    const QByteArray lib3 = readAll(libs + "lib03.dylib"), lib9 = readAll(libs + "lib09.dylib");
    // lib09 is changed before lib03, so the order of the changes is the reverse of the order
    // expected in the report.
    flipByte(libs + "lib09.dylib", 5000);
    flipByte(libs + "lib03.dylib", 5000);
    const Verification bad = verifyCode(app, store);
    EXPECT_EQ(bad.verdict, Verdict::ResourcesInvalid);
    const qsizetype at3 = bad.details.indexOf("In subcomponent: " + libs + "lib03.dylib");
    const qsizetype at9 = bad.details.indexOf("In subcomponent: " + libs + "lib09.dylib");
    // indexOf compares whole entries and gives -1 for one that is missing. With at3 at 0 or more,
    // at9 > at3 also shows that the second entry exists.
    EXPECT_TRUE(at3 >= 0 && at9 > at3) << bad.details.join("\n").toStdString();
    writeAll(libs + "lib03.dylib", lib3);
    writeAll(libs + "lib09.dylib", lib9);
    EXPECT_EQ(verifyCode(app, store).verdict, Verdict::Valid);

    // Of two items that can't be signed, the first in order fails the call,
    // and the bundle's own signature is left as it was.
    const QByteArray seal = readAll(app + "/Contents/_CodeSignature/CodeResources");
    fixtures::SignableSpec cramped;
    cramped.roomForSignature = false;
    // The later library, lib10, is written first. The message may name lib04 alone, even if the
    // worker that has lib10 fails sooner.
    fixtures::writeFile(libs + "lib10.dylib", fixtures::signableMachO(cramped));
    fixtures::writeFile(libs + "lib04.dylib", fixtures::signableMachO(cramped));
    const SignOutcome failed = signCode(app, options, store, true);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->message.endsWith("In subcomponent: " + libs + "lib04.dylib"))
        << failed.error->message.toStdString();
    EXPECT_FALSE(failed.error->message.contains("lib10")) << failed.error->message.toStdString();
    // The outer seal must be the old one, byte for byte: it is written after the nested code has
    // succeeded, which it did not.
    EXPECT_EQ(readAll(app + "/Contents/_CodeSignature/CodeResources"), seal);
}

// A folder under a nested rule with more files than are told code one at a
// time: Mach-O files, data files signed in extended attributes and plain
// files, mixed in name order. The walk names the code in its order and
// seals the rest as resources, as one look at a time would.
TEST_F(CodesignTest, AFolderOfManyFilesIsToldCodeAsOneAtATimeWould) {
    // Writes sixty files, twenty of each sort, in turn: item00 is a Mach-O, item01 a data file
    // with a signature, item02 a plain one, and so on. The sort can't be told from the name, so
    // each file has to be looked at, and the answers have to come back in name order.
    const QString app = fixtures::writeSignableApp(path("Out"), {"Wide", "com.example.wide", false});
    const QString libs = app + "/Contents/Frameworks/";
    ASSERT_TRUE(QDir().mkpath(libs));
    const IdentityStore store = IdentityStore::open();
    // Options left without an identity make an ad hoc signature, which is enough to turn a data
    // file into signed code.
    SigningOptions adhoc;
    QStringList code, plain;
    for (int i = 0; i < 60; ++i) {
        const QString name = libs + QStringLiteral("item%1").arg(i, 2, 10, QLatin1Char('0'));
        if (i % 3 == 0) {
            fixtures::SignableSpec spec;
            spec.fileType = 6;
            spec.seed = quint32(300 + i);
            fixtures::writeFile(name, fixtures::signableMachO(spec));
            code << name;
        } else if (i % 3 == 1) {
            writeAll(name, "signed data " + QByteArray::number(i));
            ASSERT_FALSE(signCode(name, adhoc, store, true).error);
            code << name;
        } else {
            writeAll(name, "plain data " + QByteArray::number(i));
            plain << name;
        }
    }
    QStringList found;
    const auto nested = nestedCode(bundleLayout(app).value());
    for (const NestedItem& item : nested.value())
        found << item.path;
    // An unsigned Mach-O counts as code because of its format, a data file because of the
    // signature in its attributes. Equal lists show that no plain file was taken for code and that
    // the order was kept.
    EXPECT_EQ(found, code);

    const SignOutcome outcome = signCode(app, deepDeveloperId(store), store, true);
    ASSERT_FALSE(outcome.error) << outcome.error->message.toStdString();
    const Seal seal = parseSeal(readAll(app + "/Contents/_CodeSignature/CodeResources")).value();
    // The seal's keys are relative to Contents. The path is cut after the bundle's path plus 10
    // characters, the length of "/Contents/", which leaves for example "Frameworks/item00".
    for (const QString& file : code)
        EXPECT_EQ(seal.files2.at(file.mid(app.size() + 10)).kind, SealEntry::Kind::Nested) << file.toStdString();
    for (const QString& file : plain)
        EXPECT_EQ(seal.files2.at(file.mid(app.size() + 10)).kind, SealEntry::Kind::File) << file.toStdString();
    EXPECT_EQ(verifyCode(app, store).verdict, Verdict::Valid);
    // A plain file among them is checked by its bytes.
    writeAll(plain.last(), "changed");
    // The last plain file is item59. A changed plain file is reported as modified, where nested
    // code would be reported as a subcomponent.
    const Verification changed = verifyCode(app, store);
    EXPECT_EQ(changed.verdict, Verdict::ResourcesInvalid);
    EXPECT_TRUE(changed.details.contains("file modified: " + plain.last())) << changed.details.join("\n").toStdString();
}

// The certificates a signature carries are decoded once for the process,
// yet each signature is judged by the bytes it carries: the same signature
// checks the same twice, and one whose certificate was altered names the
// altered certificate (for the chain check to refuse), or fails outright
// where the alteration hits the key.
TEST_F(CodesignTest, CarriedCertificatesAreTheSignaturesOwn) {
    // Works on the CMS alone, without a file. The signed content is just a short text, because
    // these calls treat the CodeDirectory as bytes and don't look inside.
    const IdentityStore store = IdentityStore::open();
    const Identity id = store.match(developerId).value();
    const auto chain = store.evaluate(id.certificate, id.extraCertificates).chain;
    const QByteArray cd("a CodeDirectory stands here");
    const auto made = signCodeDirectory(cd, id, chain);
    ASSERT_TRUE(made.ok());
    const QByteArray cms = made.value();
    // In the second round the certificates have been decoded before, so it shows that a reused
    // certificate gives the same answer as a fresh one.
    for (int round = 0; round < 2; ++round) {
        const CmsCheck check = verifyCodeDirectorySignature(cms, cd);
        EXPECT_TRUE(check.valid) << check.problem.toStdString();
        EXPECT_EQ(check.signer.der(), id.certificate.der());
        EXPECT_EQ(check.certificates.size(), chain.size());
    }
    EXPECT_FALSE(verifyCodeDirectorySignature(cms, cd + "!").valid);

    const QByteArray leaf = id.certificate.der();
    // The certificate stands in the CMS in its unchanged DER form, so its position can be found by
    // searching. The alterations below keep the length, which keeps the structure around it
    // readable.
    const qsizetype at = cms.indexOf(leaf);
    ASSERT_GE(at, 0);
    QByteArray altered = cms;
    altered[at + leaf.size() - 1] = char(altered[at + leaf.size() - 1] ^ 0x01); // the issuer's signature
    const CmsCheck alteredCheck = verifyCodeDirectorySignature(altered, cd);
    // The signer reported has to be the altered bytes. If decoded certificates were looked up by
    // issuer and serial number, which this change leaves alone, the good certificate from the
    // rounds above would be returned and the alteration would go unseen.
    EXPECT_EQ(alteredCheck.signer.der(), altered.mid(at, leaf.size()));
    unsigned char* spki = nullptr;
    // With a null pointer to start from, OpenSSL allocates the buffer itself and returns its
    // length. The bytes are copied into a QByteArray by the search, and the buffer is then
    // released with OPENSSL_free.
    const int spkiSize = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(id.certificate.get()), &spki);
    ASSERT_GT(spkiSize, 16);
    const qsizetype key = leaf.indexOf(QByteArray(reinterpret_cast<const char*>(spki), spkiSize));
    OPENSSL_free(spki);
    ASSERT_GT(key, 0);
    QByteArray badKey = cms;
    // The position adds up three offsets: the certificate in the CMS, the key structure in the
    // certificate, and 12 bytes back from that structure's end. The key's bits are its last field,
    // so the flip changes the key and leaves the structure readable. The signature can't be
    // verified with such a key.
    const qsizetype keyByte = at + key + spkiSize - 12; // within the key's own bits
    badKey[keyByte] = char(badKey[keyByte] ^ 0x01);
    EXPECT_FALSE(verifyCodeDirectorySignature(badKey, cd).valid);
}

// Where the whole chain does not fit, the signature made keeps its signer's
// signature and drops the certificates above the leaf: the very bytes a
// signature made with the leaf alone has (within one second, as the signing
// time is in them), and it verifies. What is not such a signature, or does
// not carry the signer, is left to be made again.
TEST_F(CodesignTest, TheSignerCertificateAloneKeepsTheSignature) {
    // Compares a trimmed signature with one made from the start with the leaf alone. The
    // comparison of bytes works because the same key, content and time give the same signature; it
    // would not hold for a scheme that mixes in random data.
    const IdentityStore store = IdentityStore::open();
    const Identity id = store.match(developerId).value();
    const auto chain = store.evaluate(id.certificate, id.extraCertificates).chain;
    ASSERT_GT(chain.size(), 1u);
    const QByteArray cd("a CodeDirectory stands here");
    QByteArray whole, leafOnly;
    std::optional<QByteArray> trimmed;
    // The signing time is kept in whole seconds, so two signatures made on either side of a tick
    // differ for no fault of the trimming. The pair is made again, up to five times, until both
    // carry the same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        whole = signCodeDirectory(cd, id, chain).value();
        leafOnly = signCodeDirectory(cd, id, {chain.front()}).value();
        trimmed = withSignerCertificateOnly(whole, id.certificate);
        ASSERT_TRUE(trimmed);
        if (verifyCodeDirectorySignature(whole, cd).signingTime == verifyCodeDirectorySignature(leafOnly, cd).signingTime)
            break;
    }
    // Compared as hex text so that a failure prints something readable.
    EXPECT_EQ(trimmed->toHex().toStdString(), leafOnly.toHex().toStdString());
    EXPECT_LT(trimmed->size(), whole.size());
    const CmsCheck check = verifyCodeDirectorySignature(*trimmed, cd);
    EXPECT_TRUE(check.valid) << check.problem.toStdString();
    ASSERT_EQ(check.certificates.size(), 1u);
    EXPECT_EQ(check.certificates.front().der(), id.certificate.der());
    // Trimming a signature that already holds the leaf alone gives it back unchanged, so a caller
    // may trim without looking first.
    EXPECT_EQ(withSignerCertificateOnly(leafOnly, id.certificate), leafOnly);

    EXPECT_FALSE(withSignerCertificateOnly(leafOnly, chain.back())); // a certificate it does not carry
    // One byte is missing at the end, so the outer structure promises more than there is. The
    // answer is an empty result, as it is for text that was never a signature.
    EXPECT_FALSE(withSignerCertificateOnly(whole.left(whole.size() - 1), id.certificate));
    EXPECT_FALSE(withSignerCertificateOnly(QByteArray("not a signature"), id.certificate));
}

// Several files in one call are signed together; each is reported in the
// order given, and one that fails leaves the others signed. What killed
// saves of those files left beside them goes; others' leftovers stay.
TEST_F(CodesignTest, SeveralFilesInOneCallReportInTheirOrder) {
    // Passes six good files and one that can't be signed in a single call, and plants leftovers of
    // interrupted saves beside them. The different seeds give the files contents of their own, so
    // a mixed-up result would not verify.
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        fixtures::SignableSpec spec;
        spec.seed = quint32(200 + i);
        files << machO(QStringLiteral("tool%1").arg(i), spec);
    }
    // Builds the name that an interrupted save would leave: the same folder, then the prefix the
    // writer derives from the file's name, then an ending. The prefix comes from the real helper,
    // so the test follows a change in the naming.
    auto leftover = [](const QString& file, const char* suffix) {
        const QFileInfo info(file);
        return info.path() + '/' + QFile::decodeName(fw::temporaryPrefix(QFile::encodeName(info.fileName()))) + suffix;
    };
    const QStringList stale{leftover(files[1], "k1lled0001"), leftover(files[4], "k1lled0002")};
    // This leftover belongs to a name that isn't in the call. Another process might be saving that
    // file at the moment, so it has to stay.
    const QString others = leftover(QFileInfo(files[0]).path() + "/notSigned", "k1lled0003");
    for (const QString& name : stale + QStringList{others})
        writeAll(name, "partial");
    fixtures::SignableSpec cramped;
    cramped.roomForSignature = false;
    const QString bad = machO("cramped", cramped);
    const QByteArray badBytes = readAll(bad);
    QStringList arguments{"-f", "-v", "--timestamp=none", "-s", developerId};
    // The bad file stands in the middle, so a call that stopped at the first failure would leave
    // tool3 to tool5 unsigned.
    arguments << files.mid(0, 3) << bad << files.mid(3);
    const ToolResult r = runTool(kCodesign, arguments);
    EXPECT_EQ(r.exitCode, 1) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains(bad)) << r.all().toStdString();
    EXPECT_EQ(readAll(bad), badBytes);
    qsizetype last = -1;
    for (const QString& file : files) {
        // Each message has to stand further on than the one before. A message that is missing
        // gives -1, which isn't greater than the starting value of -1 or a later position, so it
        // fails as well. The name in brackets is the identifier, taken from the file's name.
        const qsizetype at = r.err.indexOf(file + ": signed code [" + QFileInfo(file).fileName() + "]");
        EXPECT_GT(at, last) << file.toStdString() << "\n" << r.all().toStdString();
        last = at;
        expectValid(file);
    }
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(others));
    // A file named twice is signed once after the other, and stays valid.
    const ToolResult twice = runTool(kCodesign, {"-f", "-s", developerId, files[0], files[0]});
    EXPECT_EQ(twice.exitCode, 0) << twice.all().toStdString();
    expectValid(files[0]);
}

// A disk image keeps its signature between the data and the 512-byte trailer. The test builds the
// smallest thing that passes for one and checks that data, signature and trailer are all covered.
TEST_F(CodesignTest, DiskImagesCarryTheSignatureTheTrailerPointsAt) {
    // The length is 12365 bytes, three pages and 77 bytes, so the last page of the image is a
    // short one.
    QByteArray image(3 * 4096 + 77, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 31);
    QByteArray koly(512, '\0');
    koly.replace(0, 4, "koly");
    koly[7] = 4;
    // The trailer's numbers are big-endian. Byte 7 is the lowest byte of the version, giving 4,
    // and byte 10 is the second lowest of the header size, giving 0x0200 or 512.
    koly[10] = 2; // header size 512
    const QString dmg = path("Sample Image.dmg");
    writeAll(dmg, image + koly);
    const ToolResult r = runTool(kCodesign, {"--force", "--sign", developerId, dmg});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    expectValid(dmg);
    const ToolResult assess = runTool(kSpctl, {"-a", "-t", "open", "--context", "context:primary-signature", "-v", dmg});
    EXPECT_EQ(assess.exitCode, 0) << assess.all().toStdString();
    EXPECT_TRUE(assess.err.contains("accepted"));
    const QByteArray good = readAll(dmg);
    // Signing may add bytes after the image but must leave the image itself as it was.
    EXPECT_TRUE(good.startsWith(image));
    // After three positions in the data come one 40 bytes behind it, one 88 bytes before the
    // trailer, and the trailer's first and last byte. The trailer has to be covered too, since it
    // tells a reader where to find the signature.
    for (qint64 at : {qint64(0), qint64(5000), qint64(image.size() - 1), qint64(image.size() + 40),
                      qint64(good.size() - 600), qint64(good.size() - 512), qint64(good.size() - 1)}) {
        writeAll(dmg, good);
        flipByte(dmg, at);
        EXPECT_NE(runTool(kCodesign, {"--verify", dmg}).exitCode, 0) << "flipped byte at " << at;
    }
    // Re-signing replaces the old signature rather than stacking another.
    writeAll(dmg, good);
    ASSERT_EQ(runTool(kCodesign, {"-f", "-s", "-", dmg}).exitCode, 0);
    expectValid(dmg);
    // The ad hoc signature carries no certificates and so is smaller than the one it replaces. If
    // it had been added behind the old one, the file would have grown.
    EXPECT_LT(readAll(dmg).size(), good.size());
}

// A ThreadSanitizer build's tool holds the checker's shadow of the pages it
// touches besides its own memory; the bounds below stay far under the files.
#if defined(__SANITIZE_THREAD__)
constexpr long kCheckerMiB = 128;
#else
constexpr long kCheckerMiB = 0;
#endif

// Runs a staged tool and tells its exit code and its peak resident size, as
// the peak meter sees it: the tool's own, not this test program's.
std::pair<int, long> runMeasured(const QString& macPath, const QStringList& arguments) {
    // The tool's error output goes straight to the test's own, which leaves standard output for
    // the meter's one number. A timeout of five minutes, a crash, or output that isn't a number
    // gives {-1, 0}. Look at the exit code before the peak, because a peak of 0 meets any upper
    // bound.
    QProcess meter;
    meter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    meter.start(QStringLiteral(CRATELOOM_PEAK_METER),
                QStringList{qEnvironmentVariable("CRATELOOM_STAGED_ROOT") + macPath} + arguments);
    if (!meter.waitForFinished(300000) || meter.exitStatus() != QProcess::NormalExit)
        return {-1, 0};
    bool read = false;
    const long peakKiB = meter.readAllStandardOutput().trimmed().toLong(&read);
    if (!read)
        return {-1, 0};
    // The meter passes the tool's exit code on as its own. The peak arrives in KiB and is rounded
    // down to MiB, so 262143 KiB counts as 255.
    return {meter.exitCode(), peakKiB / 1024};
}

TEST_F(CodesignTest, LargeDiskImagesAreSignedAndCheckedInBoundedMemory) {
    // 512 MiB, mostly a hole, with data at both ends and a trailer.
    const QString dmg = path("Large.dmg");
    // 512 MiB is twice the bound set below, so a tool that held the whole image in memory would be
    // caught even if it kept just one copy.
    const qint64 body = qint64(512) << 20;
    {
        QFile file(dmg);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(70000, 'a'));
        // Growing the file leaves a hole that reads as zeros and takes no disk space. It ends 4096
        // bytes short of the body, so the block written next fills the body exactly and the
        // trailer follows at its end. The inner scope closes the file before a tool opens it.
        ASSERT_TRUE(file.resize(body - 4096));
        file.seek(body - 4096);
        file.write(QByteArray(4096, 'z'));
        QByteArray koly(512, '\0');
        koly.replace(0, 4, "koly");
        koly[7] = 4;
        koly[10] = 2;
        file.write(koly);
    }
    const auto [signedCode, signPeak] = runMeasured(kCodesign, {"--force", "--sign", developerId, dmg});
    ASSERT_EQ(signedCode, 0);
    const auto [verifiedCode, verifyPeak] = runMeasured(kCodesign, {"--verify", "--strict", dmg});
    EXPECT_EQ(verifiedCode, 0);
    // Far below the image: it is read a bounded piece at a time.
    EXPECT_LT(signPeak, 256 + kCheckerMiB) << "MiB";
    EXPECT_LT(verifyPeak, 256 + kCheckerMiB) << "MiB";
    // A change deep inside the image is still found.
    flipByte(dmg, body / 2 + 12345);
    // The changed byte lies in the hole, where the surrounding data is all zeros, so skipping
    // holes instead of hashing them would miss it.
    EXPECT_NE(runMeasured(kCodesign, {"--verify", dmg}).first, 0);
}

TEST_F(CodesignTest, ABundleWithAResourceOverFourGiBIsSealedInBoundedMemory) {
    // 6 GiB, mostly a hole, with data at both ends: beyond what a 32-bit
    // size holds, and far beyond what a signer may hold in memory.
    const QString app = fixtures::writeSignableApp(path("Out/Big"));
    const QString big = app + "/Contents/Resources/big.bin";
    // 6 GiB is 6442450944, more than the 4294967296 that 32 bits can count. A size cut to 32 bits
    // would read as 2 GiB.
    const qint64 size = qint64(6) << 30;
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(70000, 'a'));
        ASSERT_TRUE(file.resize(size - 4096));
        file.seek(size - 4096);
        file.write(QByteArray(4096, 'z'));
    }
    ASSERT_EQ(QFileInfo(big).size(), size);
    const auto [signedCode, signPeak] = runMeasured(kCodesign, {"-f", "--timestamp=none", "--deep", "-s", developerId, app});
    ASSERT_EQ(signedCode, 0);
    // --strict is given without --deep. The peak must stay under 300 MiB for both signing and
    // checking, about a twentieth of the resource.
    const auto [verifiedCode, verifyPeak] = runMeasured(kCodesign, {"--verify", "--strict", app});
    EXPECT_EQ(verifiedCode, 0);
    EXPECT_LT(signPeak, 300 + kCheckerMiB) << "MiB";
    EXPECT_LT(verifyPeak, 300 + kCheckerMiB) << "MiB";
    // A byte past the first 4 GiB is sealed too.
    flipByte(big, (qint64(5) << 30) + 777);
    // The changed byte is 777 bytes past 5 GiB. An offset cut to 32 bits would point 777 bytes
    // past 1 GiB, and a size cut the same way would end the hashing at 2 GiB, before the change.
    EXPECT_EQ(runMeasured(kCodesign, {"--verify", "--strict", app}).first, 1);
    QFile::remove(big); // the disk is shared: the hole's few blocks go at once
}

// A Mach-O executable whose __LINKEDIT holds `grow` more bytes, mostly a
// hole: a large image that costs the disk next to nothing until signed.
void writeLargeMachO(const QString& file, qint64 grow) {
    QByteArray bytes = fixtures::signableMachO();
    const MachOImage image = parseMachO(bytes).value();
    ASSERT_TRUE(image.linkeditCommand);
    const quint64 fileSize = image.linkeditFileSize + quint64(grow);
    // The file size stands 48 bytes into the segment command and the memory size 32 bytes in. They
    // are raised together, because a segment can't map more of the file than it takes up in
    // memory.
    std::memcpy(bytes.data() + *image.linkeditCommand + 48, &fileSize, 8); // filesize
    std::memcpy(bytes.data() + *image.linkeditCommand + 32, &fileSize, 8); // vmsize
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    ASSERT_TRUE(out.resize(bytes.size() + grow - 4096));
    out.seek(bytes.size() + grow - 4096);
    out.write(QByteArray(4096, 'z'));
}

TEST_F(CodesignTest, ALargeMachOIsSignedAndCheckedInBoundedMemory) {
    // Signing and checking hold a bounded piece of the image at a time,
    // whatever its size.
    const QString file = path("Large");
    // The image grows by 640 MiB, more than twice the bound of 300 MiB on the peak.
    const qint64 size = qint64(640) << 20;
    writeLargeMachO(file, size);
    const auto [signedCode, signPeak] = runMeasured(kCodesign, {"-f", "--timestamp=none", "-s", developerId, file});
    ASSERT_EQ(signedCode, 0);
    EXPECT_LT(signPeak, 300) << "MiB";
    const auto [verifiedCode, verifyPeak] = runMeasured(kCodesign, {"--verify", "--strict", file});
    EXPECT_EQ(verifiedCode, 0);
    EXPECT_LT(verifyPeak, 300 + kCheckerMiB) << "MiB";
    // A byte deep inside is covered.
    flipByte(file, size / 2 + 777);
    // The byte is 777 past the middle of the growth, in the hole that belongs to __LINKEDIT. That
    // segment is hashed like the rest up to where the signature starts.
    EXPECT_EQ(runMeasured(kCodesign, {"--verify", "--strict", file}).first, 1);
    QFile::remove(file); // the disk is shared
}

TEST_F(CodesignTest, ASignatureThatClaimsAGigabyteIsRefusedWithoutReadingIt) {
    // A signed image whose LC_CODE_SIGNATURE claims 1 GiB, the file grown
    // (as a hole) to hold it: checking it reads neither the claim nor the
    // file, and says it was modified.
    const QString file = machO("Claims");
    // Starts from a properly signed file, so the claimed size is the only thing wrong with it.
    ASSERT_EQ(runTool(kCodesign, {"-f", "--timestamp=none", "-s", developerId, file}).exitCode, 0);
    QByteArray bytes = readAll(file);
    const MachOImage image = parseMachO(bytes).value();
    ASSERT_TRUE(image.codeSignatureCommand);
    const quint32 claimed = 1u << 30;
    // Offset 12 in LC_CODE_SIGNATURE is the signature's size; the offset field before it stays
    // correct.
    std::memcpy(bytes.data() + *image.codeSignatureCommand + 12, &claimed, 4);
    writeAll(file, bytes);
    // The file is made long enough for the claim. Otherwise a plain comparison with the file's
    // length would refuse it, and the test would not reach the question of how much is read.
    ASSERT_TRUE(QFile::resize(file, qint64(image.signatureOffset) + claimed));
    const auto [code, peak] = runMeasured(kCodesign, {"--verify", "--strict", file});
    EXPECT_EQ(code, 1);
    EXPECT_LT(peak, 256 + kCheckerMiB) << "MiB"; // far below the claim
    // Runs the check a second time for its message, because the measured run sends the tool's
    // error output to the test's own and doesn't keep it.
    const ToolResult r = runTool(kCodesign, {"--verify", file});
    EXPECT_TRUE(r.err.contains("invalid signature (code or signature have been modified)")) << r.all().toStdString();
    QFile::remove(file); // the disk is shared
}

// An arm64 executable as clang and ld64.lld make it: signed by the linker.
// `sdk` is the SDK version its LC_BUILD_VERSION names.
QString linkArm64(const QString& folder, const QString& name, const QString& sdk = QStringLiteral("11.0")) {
    const QString source = folder + "/" + name + ".c", object = folder + "/" + name + ".o", out = folder + "/" + name;
    writeAll(source, "int main(void) { volatile int x = 0; for (int i = 0; i < 100; ++i) x += i; return x; }\n");
    QProcess cc;
    cc.start("clang", {"-target", "arm64-apple-macos11", "-O1", "-c", source, "-o", object});
    if (!cc.waitForFinished(60000) || cc.exitCode() != 0) {
        ADD_FAILURE() << cc.readAllStandardError().toStdString();
        return {};
    }
    QString linker = "ld64.lld";
    // Tries the plain name, a versioned name and a full path, and takes the first that the shell
    // finds. If none is found, the plain name stays, and starting it fails in the check below,
    // which reports it.
    for (const char* candidate : {"ld64.lld", "ld64.lld-14", "/usr/lib/llvm-14/bin/ld64.lld"})
        if (QProcess::execute("sh", {"-c", QString("command -v %1 >/dev/null").arg(candidate)}) == 0) {
            linker = candidate;
            break;
        }
    QProcess ld;
    // The two versions after "macos" are the oldest system supported and the SDK. "-undefined
    // dynamic_lookup" lets the link succeed with symbols that no library given here defines.
    ld.start(linker, {"-arch", "arm64", "-platform_version", "macos", "11.0", sdk, "-e", "_main",
                      "-undefined", "dynamic_lookup", "-o", out, object});
    if (!ld.waitForFinished(60000) || ld.exitCode() != 0) {
        ADD_FAILURE() << ld.readAllStandardError().toStdString();
        return {};
    }
    return out;
}

// Signs a linker-signed file again and compares the two sets of page hashes. The code doesn't
// change between the signatures, so its hashes may not change either.
TEST_F(CodesignTest, LinkerSignedArm64KeepsItsPageHashesWhenResigned) {
    ASSERT_FALSE(linkArm64(dir.path(), "linked").isEmpty());
    const IdentityStore store = IdentityStore::open();
    const CodeInfo before = std::get<CodeInfo>(readCode(path("linked"), store));
    // 0x20000 is the linker-signed flag. Without it the file would not be the case this test is
    // about, and the comparison would say little.
    EXPECT_TRUE(before.codeDirectory.flags & 0x20000) << "not linker-signed";
    ASSERT_GE(before.codeDirectory.code.size(), 2u);
    ASSERT_EQ(runTool(kCodesign, {"-f", "-s", "-", path("linked")}).exitCode, 0);
    expectValid(path("linked"));
    const CodeInfo after = std::get<CodeInfo>(readCode(path("linked"), store));
    ASSERT_EQ(after.codeDirectory.code.size(), before.codeDirectory.code.size());
    // Starts at page 1 because page 0 holds the load commands, where the new signature's size is
    // recorded, so its hash is expected to differ.
    for (size_t page = 1; page < before.codeDirectory.code.size(); ++page)
        EXPECT_EQ(after.codeDirectory.code[page], before.codeDirectory.code[page]) << "page " << page;
    // The value 1 marks the executable segment of a main program, as opposed to a library.
    EXPECT_EQ(after.codeDirectory.execSegFlags, 1u);
}

// The linker's signature only stands in until the code is signed: it is
// replaced without --force, while a signature of codesign's own is not.
TEST_F(CodesignTest, ALinkerSignatureIsReplacedWithoutForce) {
    // Signs twice without -f: the first call meets the linker's signature and replaces it, the
    // second meets codesign's own and refuses. The linker-signed flag in the CodeDirectory is what
    // tells them apart, so it must be gone after the first call.
    const QString file = linkArm64(dir.path(), "linked");
    ASSERT_FALSE(file.isEmpty());
    const IdentityStore store = IdentityStore::open();
    ASSERT_TRUE(std::get<CodeInfo>(readCode(file, store)).codeDirectory.flags & kFlagLinkerSigned);
    const ToolResult first = runTool(kCodesign, {"-s", developerId, file});
    ASSERT_EQ(first.exitCode, 0) << first.all().toStdString();
    EXPECT_FALSE(first.err.contains("already signed")) << first.all().toStdString();
    expectValid(file);
    EXPECT_FALSE(std::get<CodeInfo>(readCode(file, store)).codeDirectory.flags & kFlagLinkerSigned);
    const ToolResult again = runTool(kCodesign, {"-s", "-", file});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(file + ": is already signed")) << again.all().toStdString();
}

// Hardened code carries a CodeDirectory of version 0x20500 whose runtime
// field is the SDK of the image's LC_BUILD_VERSION.
TEST_F(CodesignTest, HardenedRuntimeNamesTheSdkInTheCodeDirectory) {
    // The SDK is 13.1 while the oldest system stays 11.0, so a reader that took the wrong one of
    // the two versions would be noticed.
    const QString file = linkArm64(dir.path(), "hardened", "13.1");
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(runTool(kCodesign, {"-o", "runtime", "-s", developerId, file}).exitCode, 0);
    expectValid(file);
    const CodeInfo info = std::get<CodeInfo>(readCode(file, IdentityStore::open()));
    EXPECT_EQ(info.codeDirectory.version, 0x20500u);
    // The version is packed as major, minor and patch: 13 is 0x0d, then 1, then 0, which makes
    // 0x0d0100. The display below turns the same number back into 13.1.0.
    EXPECT_EQ(info.codeDirectory.runtime, 0x0d0100u);
    EXPECT_TRUE(info.codeDirectory.flags & kFlagRuntime);
    const ToolResult d = runTool(kCodesign, {"-d", "-vvvv", file});
    EXPECT_TRUE(d.err.contains("CodeDirectory v=20500 ")) << d.err.toStdString();
    EXPECT_TRUE(d.err.contains("Runtime Version=13.1.0\n")) << d.err.toStdString();

    // Without the runtime flag the directory keeps version 0x20400.
    const QString plain = machO("plain");
    ASSERT_EQ(runTool(kCodesign, {"-s", developerId, plain}).exitCode, 0);
    // The plain file shows that the higher version comes with the runtime flag and isn't used for
    // each signature.
    EXPECT_EQ(std::get<CodeInfo>(readCode(plain, IdentityStore::open())).codeDirectory.version, 0x20400u);
}

// A leaf issued straight by the root signs, but its designated requirement
// asks for the intermediate: both the signing and the verification say so.
TEST_F(CodesignTest, AnIdentityWithoutItsIntermediateSaysWhyItFailsItsRequirement) {
    // Adds an identity whose chain is just leaf and root. Signing succeeds with a warning, and
    // verification then ends with 3: the bytes are good, but the requirement asks for something
    // the chain lacks.
    fixtures::IdentitySpec spec;
    spec.commonName = QStringLiteral("Developer ID Application: Short Chain (SHORT00001)");
    spec.team = QStringLiteral("SHORT00001");
    spec.issuedByRoot = true;
    identities->add(spec);
    const QString file = machO("short");
    const ToolResult signing = runTool(kCodesign, {"-s", spec.commonName, file});
    ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
    EXPECT_TRUE(signing.err.contains("will not satisfy its designated requirement: ")) << signing.all().toStdString();
    EXPECT_TRUE(signing.err.contains("1.2.840.113635.100.6.2.6")) << signing.all().toStdString();
    const ToolResult verified = runTool(kCodesign, {"--verify", "-v", file});
    EXPECT_EQ(verified.exitCode, 3);
    EXPECT_TRUE(verified.err.contains(file + ": does not satisfy its designated Requirement\n")) << verified.all().toStdString();
    // Certificates are counted from the leaf, which is 0. With no intermediate, number 1 is the
    // root, and that is why the message names the root as the one without the extension.
    EXPECT_TRUE(verified.err.contains(file + ": \u201ccertificate 1[field.1.2.840.113635.100.6.2.6] /* exists */\u201d does not hold: "
                                             "certificate 1 (\u201cApple Root CA\u201d) has no extension 1.2.840.113635.100.6.2.6"))
        << verified.all().toStdString();
    EXPECT_TRUE(verified.err.contains("issued straight by the root")) << verified.all().toStdString();
    // A proper chain gives no warning.
    const ToolResult good = runTool(kCodesign, {"-s", developerId, machO("good")});
    // The warning must stay away for a complete chain, or it would tell the user nothing.
    EXPECT_FALSE(good.err.contains("designated requirement")) << good.all().toStdString();
}

// Showing and verifying settle a signer's chain from the signature's own
// certificates and the trust store, and read the identities' files only
// for what those leave unsettled: a signature that carries its leaf alone
// is completed by the intermediate an identity file holds, and fails its
// requirement when no file holds it. A revocation list of the trust store
// counts either way.
TEST_F(CodesignTest, ASignersChainIsCompletedFromTheIdentitiesOnlyWhereItLacks) {
    // The revoked identity and the revocation list are written before the store is opened, so that
    // the store sees them. The cases then vary two things: which certificates the signature
    // carries, and whether the identities' folder is there during the check.
    fixtures::IdentitySpec revokedSpec;
    revokedSpec.commonName = QStringLiteral("Developer ID Application: Revoked Maker (REVOKED01)");
    revokedSpec.team = QStringLiteral("REVOKED01");
    revokedSpec.revoked = true;
    identities->add(revokedSpec);
    identities->writeRevocationList();
    const IdentityStore store = IdentityStore::open();
    const Identity good = store.match(developerId).value();
    const Identity revoked = store.match(revokedSpec.commonName).value();
    const auto goodChain = store.evaluate(good.certificate, good.extraCertificates).chain;
    const auto revokedChain = store.evaluate(revoked.certificate, revoked.extraCertificates).chain;
    ASSERT_EQ(goodChain.size(), 3u);
    ASSERT_EQ(revokedChain.size(), 3u);

    // `authorities` counts the certificates the display can name: 3 for a chain settled up to the
    // root, 1 where it stops at the leaf.
    struct Case {
        const char* name;
        const Identity* signer;
        std::vector<Certificate> carried;
        bool identitiesGone; // the identities' folder is moved away before the checks
        int exitCode;
        int authorities;     // lines of -dvv
    };
    // In the first row the whole chain is carried, so the missing folder makes no difference. Rows
    // two and three carry the same leaf and differ only in the folder, which shows where the
    // intermediate came from. The last row has a complete chain, so its failure comes from the
    // revocation.
    const Case cases[] = {
        {"the whole chain", &good, goodChain, true, 0, 3},
        {"the leaf alone, an identity holds the intermediate", &good, {goodChain.front()}, false, 0, 3},
        {"the leaf alone, no file holds the intermediate", &good, {goodChain.front()}, true, 3, 1},
        {"the whole chain of a revoked leaf", &revoked, revokedChain, false, 3, 3},
    };
    const QString folder = path("Identities");
    const QString away = path("Identities away");
    int n = 0;
    for (const Case& c : cases) {
        const QString file = machO(QStringLiteral("chain%1").arg(n++));
        // Signs in-process because the options let the test choose which certificates go into the
        // signature, here sometimes fewer than codesign would embed.
        SigningOptions options;
        options.identity = *c.signer;
        options.chain = c.carried;
        const SignOutcome signedCode = signCode(file, options, store, false);
        ASSERT_FALSE(signedCode.error) << c.name << ": " << signedCode.error->message.toStdString();
        if (c.identitiesGone) {
            // The folder is away just for the two tool runs and is moved back before anything is
            // judged, so a failed expectation doesn't take the identities from the next case.
            ASSERT_TRUE(QDir().rename(folder, away)) << c.name;
        }
        const ToolResult verified = runTool(kCodesign, {"--verify", "-v", file});
        const ToolResult shown = runTool(kCodesign, {"-dvv", file});
        if (c.identitiesGone) {
            ASSERT_TRUE(QDir().rename(away, folder)) << c.name;
        }
        EXPECT_EQ(verified.exitCode, c.exitCode) << c.name << ": " << verified.all().toStdString();
        // "valid on disk" is expected in all four cases, also where the exit code is 3: the state
        // of the chain doesn't alter the finding about the bytes.
        EXPECT_TRUE(verified.err.contains(file + ": valid on disk")) << c.name << ": " << verified.all().toStdString();
        const QString requirement = c.exitCode == 0 ? QStringLiteral(": satisfies its Designated Requirement")
                                                    : QStringLiteral(": does not satisfy its designated Requirement");
        EXPECT_TRUE(verified.err.contains(file + requirement)) << c.name << ": " << verified.all().toStdString();
        // The comparison works both ways: the word must appear for the revoked signer and must be
        // absent for the good one. The search heeds letter case, so "Revoked Maker" in the
        // identity's name doesn't count.
        EXPECT_EQ(verified.err.contains("revoked"), c.signer == &revoked) << c.name << ": " << verified.all().toStdString();
        EXPECT_EQ(shown.exitCode, 0) << c.name << ": " << shown.all().toStdString();
        // The newline in front makes the count take lines that begin with "Authority=", not the
        // word somewhere within a line.
        EXPECT_EQ(shown.err.count(QStringLiteral("\nAuthority=")), c.authorities) << c.name << ": " << shown.all().toStdString();
    }
}

// What scripts/make-test-identity makes, the store reads, and its leaves
// sign code that verifies and satisfies its designated requirement.
TEST_F(CodesignTest, TheTestIdentityScriptMakesIdentitiesThatSignAndSatisfy) {
    // Runs the script into a folder of its own, so that what it makes doesn't mix with the
    // fixture's identities.
    const QString root = path("root");
    const auto failed = fixtures::runMakeTestIdentity(root, QStringLiteral("Script Maker"), QStringLiteral("SCRIPT0001"));
    ASSERT_FALSE(failed) << failed->toStdString();
    // Points the identity store and the tools started below at the script's output for as long as
    // this object lives. It must be in place before the store is opened.
    const fixtures::IdentityEnvironment own(root + "/Library/Keychains/Identities", root + "/Library/Keychains/TrustStore");
    const IdentityStore store = IdentityStore::open();
    EXPECT_TRUE(store.problems().isEmpty()) << store.problems().join('\n').toStdString();
    const std::pair<const char*, CertificateKind> kinds[] = {
        {"Developer ID Application: Script Maker (SCRIPT0001)", CertificateKind::DeveloperIdApplication},
        {"Developer ID Installer: Script Maker (SCRIPT0001)", CertificateKind::DeveloperIdInstaller},
        {"Apple Distribution: Script Maker (SCRIPT0001)", CertificateKind::AppleDistribution},
        {"3rd Party Mac Developer Installer: Script Maker (SCRIPT0001)", CertificateKind::StoreInstaller},
    };
    // The count is compared as well, so an extra identity would be noticed and not just a missing
    // one.
    ASSERT_EQ(store.identities().size(), std::size(kinds));
    for (const auto& [label, kind] : kinds) {
        SCOPED_TRACE(label);
        auto found = store.match(QString::fromUtf8(label));
        ASSERT_TRUE(found.ok());
        const Identity& identity = found.value();
        EXPECT_EQ(identity.kind, kind);
        EXPECT_TRUE(identity.trusted) << identity.trustProblem.toStdString();
        EXPECT_EQ(identity.teamIdentifier, QStringLiteral("SCRIPT0001"));
    }
    QStringList signedFiles;
    // Takes the two identities meant for code and leaves out the two for installers. The Developer
    // ID file comes first in the list, which the assessment below depends on, since spctl accepts
    // that kind of signer.
    for (const char* label : {"Developer ID Application: Script Maker (SCRIPT0001)", "Apple Distribution: Script Maker (SCRIPT0001)"}) {
        SCOPED_TRACE(label);
        const QString file = machO(QStringLiteral("signed%1").arg(signedFiles.size()));
        signedFiles << file;
        const ToolResult signing = runTool(kCodesign, {"-s", QString::fromUtf8(label), file});
        ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
        EXPECT_FALSE(signing.err.contains("designated requirement")) << signing.all().toStdString();
        expectValid(file);
    }
    const ToolResult assessed = runTool(kSpctl, {"--assess", "-v", signedFiles.front()});
    EXPECT_EQ(assessed.exitCode, 0) << assessed.all().toStdString();
}

} // namespace
