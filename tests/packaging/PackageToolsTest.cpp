/*
 * Runs the packaging command-line tools end to end and checks them against each other and against
 * bsdtar and openssl. A fixture writes a sample application and signing identities into a
 * temporary folder, and its build helper packages that application. The tests then list, verify,
 * assess or install the package and compare the resulting tree with the source. Other packages are
 * written by hand with the archive writer, or made by changing a byte or the table of contents of
 * a built one. The fixture's installer runs are pointed at a temporary platform root through an
 * environment variable, so what they wrote, or did not write, can be inspected there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

#include "commands/ToolRunner.h"
#include "packaging/Bom.h"
#include "packaging/ByteSource.h"
#include "packaging/Bytes.h"
#include "packaging/PackagingFixtures.h"
#include "packaging/Xar.h"
#include "support/DiskImageTool.h"
#include "support/Identities.h"
#include "support/TestFiles.h"

using namespace packagingtests;

namespace {

const QString kProductBuild = QStringLiteral("/usr/bin/productbuild");
const QString kPkgutil = QStringLiteral("/usr/sbin/pkgutil");
const QString kInstaller = QStringLiteral("/usr/sbin/installer");
// Serves both as the value given to --sign and as the signer name expected back from pkgutil and
// spctl, so it has to match the label of an identity in the standard set exactly.
const QString kInstallerIdentity = QStringLiteral("Developer ID Installer: Test Maker (TEAM123456)");

// A file that cannot be opened gives an empty array, not an error, so callers see a failed
// comparison or check instead of a message about the file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Standard output comes first and standard error after it, whatever order the tool wrote them in.
// It suits searches for a message on either stream, not checks of the order of lines.
QString merged(const commandtests::ToolRun& run) {
    return run.out + run.err;
}

// An application, the test identities in the environment, and the way to
// package it.
class PackageTools : public ::testing::Test {
protected:
    // Both identity objects are given the same two folders, and the standard set is in place
    // before the environment object is made. A test that needs one more identity adds it later
    // through identities, before it calls build with that name.
    void SetUp() override {
        app = writeSampleApplication(dir.filePath("src"));
        identities = std::make_unique<fixtures::TestIdentities>(dir.filePath("ids"), dir.filePath("trust"));
        identities->addStandardSet();
        environment = std::make_unique<fixtures::IdentityEnvironment>(dir.filePath("ids"), dir.filePath("trust"));
    }

    // An empty identity leaves out --sign and so gives an unsigned package. The run is returned
    // unchecked, because some tests expect it to fail; a caller that goes on to use the package
    // must assert the exit code first.
    commandtests::ToolRun build(const QString& output, const QString& identity = {}) {
        QStringList args{"--component", app, "/Applications"};
        if (!identity.isEmpty())
            args << "--sign" << identity;
        // The output path has to follow the optional --sign pair, since it is the positional
        // argument that ends the list of inputs. No timestamp is asked for, so signing does not
        // depend on a time server.
        args << output << "--timestamp=none";
        return commandtests::runTool(kProductBuild, args);
    }

    // Declared first so that it is destroyed last: the identity objects below hold paths inside
    // this folder and are gone before the folder is removed.
    QTemporaryDir dir;
    QString app;
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
};

// Pairs a label with a byte offset, one for each region of the archive that a check has to cover.
// The offsets follow from the xar layout: a 28-byte header, the compressed table of contents, then
// the heap, which starts with a 20-byte SHA-1. The package must be a complete archive, because the
// bytes are indexed without a length check.
std::vector<std::pair<const char*, qsizetype>> tamperPoints(const QByteArray& package) {
    std::uint64_t tocLength = 0;
    // Bytes 8 to 15 hold the compressed table's length, most significant byte first. The cast to
    // an unsigned byte stops a value of 0x80 or more from being sign-extended over the bits
    // already gathered.
    for (int i = 8; i < 16; ++i)
        tocLength = (tocLength << 8) | std::uint8_t(package[i]);
    // With length bytes ending in 04 D2 the table is 1234 bytes long and the heap starts at 1262.
    // The checksum point is then 1264 and the signature point 1322, which is 40 bytes past the end
    // of the checksum.
    const qsizetype heap = 28 + qsizetype(tocLength);
    return {{"table of contents", 60},
            {"checksum", heap + 2},
            {"signature", heap + 20 + 40},
            {"payload", package.size() - 30},
            {"header", 5}};
}

}  // namespace

TEST_F(PackageTools, ProductReadsWithBsdtarAndItsPayloadExtractsToTheSameTree) {
    const QString pkg = dir.filePath("out/Sample Tool.pkg");
    QDir().mkpath(dir.filePath("out"));
    const auto run = build(pkg);
    ASSERT_EQ(run.exitCode, 0) << merged(run).toStdString();
    EXPECT_TRUE(run.out.contains("productbuild: Wrote product to " + pkg));
    EXPECT_FALSE(merged(run).contains("error: "));

    const ProgramRun listing = runProgram("bsdtar", {"-tf", pkg});
    ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    // The lists are compared whole, so the order of the entries and the absence of extra ones are
    // checked too, not just that each name is there.
    EXPECT_EQ(listing.output.split('\n', Qt::SkipEmptyParts),
              (QStringList{"Distribution", "Sample Tool.pkg", "Sample Tool.pkg/Bom", "Sample Tool.pkg/PackageInfo",
                           "Sample Tool.pkg/Payload"}));
    // Two folders are needed because there are two layers: the product unpacks into x, and the
    // Payload found there is an archive of its own that unpacks into y.
    QDir().mkpath(dir.filePath("x"));
    QDir().mkpath(dir.filePath("y"));
    ASSERT_EQ(runProgram("bsdtar", {"-xf", pkg, "-C", dir.filePath("x")}).exitCode, 0);
    const ProgramRun payload = runProgram("bsdtar", {"-xf", dir.filePath("x/Sample Tool.pkg/Payload"), "-C", dir.filePath("y")});
    ASSERT_EQ(payload.exitCode, 0) << payload.output.toStdString();
    EXPECT_EQ(describeTree(dir.filePath("y/Sample Tool.app")), describeTree(app));
    EXPECT_TRUE(readAll(dir.filePath("x/Sample Tool.pkg/PackageInfo")).contains("install-location=\"/Applications\""));

    const auto files = commandtests::runTool(kPkgutil, {"--payload-files", pkg});
    ASSERT_EQ(files.exitCode, 0);
    const QStringList lines = files.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    // A folder is listed before what it holds, starting with the root entry ".", so the first
    // three lines are fixed whatever the application contains.
    EXPECT_EQ(lines.mid(0, 3), (QStringList{".", "./Sample Tool.app", "./Sample Tool.app/Contents"}));
    EXPECT_TRUE(lines.contains("./Sample Tool.app/Contents/Resources/en.lproj/Strings.txt"));

    // A missing signature counts as a failed check: the exit code is non-zero although the status
    // line is still printed on standard output.
    const auto unsignedCheck = commandtests::runTool(kPkgutil, {"--check-signature", pkg});
    EXPECT_NE(unsignedCheck.exitCode, 0);
    EXPECT_TRUE(unsignedCheck.out.contains("   Status: no signature"));
}

TEST_F(PackageTools, ProductbuildFailuresLeaveNoPackage) {
    struct Case {
        const char* name;
        QString output, identity;
        bool removeApp = false;
    };
    // The cases fail for different reasons: a parent folder that does not exist, an identity of
    // the wrong kind for a package, a name that matches no identity, and an output path that is
    // already a folder, namely the src folder SetUp filled.
    const std::vector<Case> cases = {
        {"missing folder", dir.filePath("nowhere/x.pkg"), {}},
        {"application identity", dir.filePath("a.pkg"), "Developer ID Application: Test Maker (TEAM123456)"},
        {"unknown identity", dir.filePath("b.pkg"), "Nobody"},
        {"folder in the way", dir.filePath("src"), {}},
    };
    for (const Case& c : cases) {
        const auto run = build(c.output, c.identity);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_TRUE(merged(run).contains("productbuild: error: ")) << c.name << merged(run).toStdString();
        EXPECT_TRUE(merged(run).contains("(")) << c.name;
        // The src folder is there from the start, so its existence says nothing about whether a
        // package was left behind.
        if (c.output != dir.filePath("src")) {
            EXPECT_FALSE(QFileInfo::exists(c.output)) << c.name;
        }
    }
    // The Hidden filter is needed for the second pattern to match, since temporary names may start
    // with a dot. This looks for half-written files under other names, which the check of the
    // output path above would miss.
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.pkg", ".*tmp*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(PackageTools, SignedProductVerifiesWithOpensslAndPkgutilNamesTheSigner) {
    const QString pkg = dir.filePath("signed.pkg");
    const auto run = build(pkg, kInstallerIdentity);
    ASSERT_EQ(run.exitCode, 0) << merged(run).toStdString();

    const auto check = commandtests::runTool(kPkgutil, {"--check-signature", pkg});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_TRUE(check.out.contains("Status: signed by a developer certificate issued by Apple for distribution"));
    EXPECT_TRUE(check.out.contains("Certificate Chain:"));
    // The updater and the tester take the first "1. " line, trimmed.
    QString signer;
    // A line such as "   1. Developer ID Installer: Test Maker (TEAM123456)" is trimmed and loses
    // its first three characters, "1. ", which leaves the bare name. If no line matches, signer
    // stays empty and the comparison below fails.
    for (const QString& line : check.out.split('\n'))
        if (line.trimmed().startsWith("1. ")) {
            signer = line.trimmed().mid(3);
            break;
        }
    EXPECT_EQ(signer, kInstallerIdentity);

    // openssl checks the RSA signature over the table of contents' checksum
    // with the certificate the package carries, and that certificate's chain
    // up to the test root.
    const QByteArray bytes = readAll(pkg);
    auto xar = packaging::XarArchive::open(std::make_shared<packaging::MemorySource>(bytes));
    ASSERT_TRUE(xar) << xar.message().toStdString();
    ASSERT_TRUE(xar->signature());
    // The signer's certificate comes first and the ones that link it to the root follow. With
    // fewer than two there would be no intermediate to write to chain.pem.
    ASSERT_GE(xar->signature()->certificates.size(), 2);
    // The table is written in its compressed form because that is what the archive's checksum
    // covers. openssl hashes this file with SHA-1 itself, so the signature is verified against the
    // data and not against the checksum stored in the heap.
    testfiles::writeFile(dir.filePath("toc.bin"), xar->tocCompressed());
    testfiles::writeFile(dir.filePath("sig.bin"), *xar->signatureBytes());
    testfiles::writeFile(dir.filePath("leaf.der"), xar->signature()->certificates.front());
    const ProgramRun pub = runProgram("openssl", {"x509", "-inform", "DER", "-in", dir.filePath("leaf.der"), "-pubkey", "-noout"});
    ASSERT_EQ(pub.exitCode, 0);
    testfiles::writeFile(dir.filePath("pub.pem"), pub.output.toLatin1());
    const ProgramRun verified = runProgram("openssl", {"dgst", "-sha1", "-verify", dir.filePath("pub.pem"), "-signature",
                                                dir.filePath("sig.bin"), dir.filePath("toc.bin")});
    EXPECT_EQ(verified.exitCode, 0) << verified.output.toStdString();
    EXPECT_TRUE(verified.output.contains("Verified OK"));
    QByteArray intermediates;
    // Starts at 1 because index 0 is the signer's own certificate, which goes to leaf.pem as the
    // one to be verified.
    for (qsizetype i = 1; i < xar->signature()->certificates.size(); ++i)
        intermediates += "-----BEGIN CERTIFICATE-----\n" + xar->signature()->certificates[i].toBase64() + "\n-----END CERTIFICATE-----\n";
    testfiles::writeFile(dir.filePath("chain.pem"), intermediates);
    testfiles::writeFile(dir.filePath("leaf.pem"), "-----BEGIN CERTIFICATE-----\n" + xar->signature()->certificates.front().toBase64() +
                                                       "\n-----END CERTIFICATE-----\n");
    // Certificates passed with -untrusted may only help to build the path; trust comes from the
    // -CAfile root alone. The chain therefore passes only if the package's own intermediates
    // really lead to the test root.
    const ProgramRun chain = runProgram("openssl", {"verify", "-CAfile", identities->rootPemPath(), "-untrusted",
                                                    dir.filePath("chain.pem"), dir.filePath("leaf.pem")});
    EXPECT_EQ(chain.exitCode, 0) << chain.output.toStdString();

    // Any changed byte fails the check, and the installer refuses it.
    for (const auto& [name, at] : tamperPoints(bytes)) {
        QByteArray changed = bytes;
        // Exclusive-or with 0x20 flips one bit, so the new byte differs from the old one whatever
        // its value was. Writing a fixed byte could happen to leave the package unchanged.
        changed[at] = char(changed[at] ^ 0x20);
        const QString tampered = dir.filePath(QStringLiteral("tampered-%1.pkg").arg(at));
        testfiles::writeFile(tampered, changed);
        const auto bad = commandtests::runTool(kPkgutil, {"--check-signature", tampered});
        EXPECT_NE(bad.exitCode, 0) << name;
        // Readers of this output take the first "1. " line as the signer, so a damaged package
        // must not print one even though the exit code already reports the failure.
        EXPECT_FALSE(bad.out.contains("1. ")) << name;
        QTemporaryDir root;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRATELOOM_PLATFORM_ROOT", root.path());
        const auto install = commandtests::runTool(kInstaller, {"-store", "-pkg", tampered, "-target", "/"}, env);
        EXPECT_NE(install.exitCode, 0) << name;
        EXPECT_TRUE(install.out.contains("installer: Error - ")) << name;
        // An empty root shows that the package was refused before anything was written, not
        // cleaned up to some extent afterwards.
        EXPECT_TRUE(QDir(root.path()).isEmpty()) << name;
    }
}

// Gatekeeper's install assessment checks a package as pkgutil does: a
// Developer ID Installer chained to the trust store is accepted; anything
// else is rejected with the reason.
TEST_F(PackageTools, SpctlAssessesAnInstallerPackageBySignature) {
    const QString kSpctl = QStringLiteral("/usr/sbin/spctl");
    fixtures::IdentitySpec untrusted;
    // The kind is the right one for an install package and just the trust is withheld, so a
    // rejection of this package can only be put down to its chain, not to its type.
    untrusted.kind = fixtures::IdentityKind::DeveloperIdInstaller;
    untrusted.commonName = QStringLiteral("Developer ID Installer: Untrusted Maker (UNTRUST001)");
    untrusted.team = QStringLiteral("UNTRUST001");
    untrusted.untrusted = true;
    identities->add(untrusted);
    const QString good = dir.filePath("good.pkg"), unsignedPkg = dir.filePath("unsigned.pkg"),
                  foreign = dir.filePath("untrusted.pkg"), store = dir.filePath("store.pkg");
    ASSERT_EQ(build(good, kInstallerIdentity).exitCode, 0);
    ASSERT_EQ(build(unsignedPkg).exitCode, 0);
    ASSERT_EQ(build(foreign, untrusted.commonName).exitCode, 0);
    ASSERT_EQ(build(store, fixtures::defaultLabel(fixtures::IdentityKind::StoreInstaller)).exitCode, 0);
    QByteArray changed = readAll(good);
    const auto points = tamperPoints(changed);
    ASSERT_FALSE(points.empty());
    // The first point lies in the table of contents, at offset 60. The tampered package is thus
    // the accepted one with a single bit changed, signature included.
    changed[points.front().second] = char(changed[points.front().second] ^ 0x20);
    const QString tampered = dir.filePath("tampered.pkg");
    testfiles::writeFile(tampered, changed);

    const auto accepted = commandtests::runTool(kSpctl, {"-a", "-vv", "-t", "install", good});
    EXPECT_EQ(accepted.exitCode, 0) << merged(accepted).toStdString();
    EXPECT_TRUE(accepted.err.startsWith(good + ": accepted\n")) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.err.contains("source=Developer ID")) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.err.contains("origin=" + kInstallerIdentity)) << accepted.err.toStdString();

    // Reasons that end in ": " are matched as a prefix, leaving the detail that follows free to
    // vary. The other two are matched as far as they are written.
    const std::pair<QString, const char*> rejected[] = {
        {unsignedPkg, "reason=the package is not signed"},
        {foreign, "reason=the signer's certificate is not trusted: "},
        {tampered, "reason=the package or its signature is damaged: "},
        {store, "reason=the package is not signed with a Developer ID Installer certificate"},
    };
    for (const auto& [pkg, reason] : rejected) {
        SCOPED_TRACE(pkg.toStdString());
        const auto run = commandtests::runTool(kSpctl, {"--assess", "--type", "install", pkg});
        // The exact code matters: spctl exits with 3 when an assessment ends in denial and with
        // other non-zero codes when it could not assess at all, so a usage or reading error does
        // not pass for a rejection.
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(run.err.startsWith(pkg + ": rejected\n")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(reason))) << run.err.toStdString();
    }
}

TEST_F(PackageTools, InstallerInstallsUnderThePlatformRootOnly) {
    const QString pkg = dir.filePath("Sample Tool.pkg");
    ASSERT_EQ(build(pkg, kInstallerIdentity).exitCode, 0);
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATELOOM_PLATFORM_ROOT", root.path());
    const auto run = commandtests::runTool(kInstaller, {"-store", "-pkg", pkg, "-target", "/"}, env);
    ASSERT_EQ(run.exitCode, 0) << merged(run).toStdString();
    // The messages name paths as seen from the target, /Applications, while the files land under
    // the temporary root; the next check looks for them there.
    EXPECT_EQ(run.out.split('\n', Qt::SkipEmptyParts),
              (QStringList{"installer: Package name is Sample Tool", "installer: Installing at base path /",
                           "installer: Bundle com.example.tool installed at /Applications/Sample Tool.app",
                           "installer: The install was successful."}));
    EXPECT_EQ(describeTree(root.filePath("Applications/Sample Tool.app")), describeTree(app));
    const auto noVolume = commandtests::runTool(kInstaller, {"-pkg", pkg, "-target", "/Volumes/Missing"}, env);
    EXPECT_NE(noVolume.exitCode, 0);
    EXPECT_TRUE(noVolume.out.contains("installer: Error - The target \"/Volumes/Missing\" is not a volume."));
    // A missing volume must be reported and not created as a folder on the way to the install
    // location.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("Volumes")));

    // Hostile packages: an install location or a payload entry that climbs
    // out. Nothing is written outside the root.
    auto hostile = [&](const QString& location, const std::vector<CpioEntry>& entries) {
        const QByteArray payload = makeCpio(entries);
        testfiles::writeFile(dir.filePath("payload.cpio.gz"), payload);
        packaging::XarWriter w;
        w.addData("Distribution", "<installer-gui-script><pkg-ref id=\"e\">#Evil.pkg</pkg-ref></installer-gui-script>", true);
        w.addFolder("Evil.pkg");
        w.addData("Evil.pkg/PackageInfo", "<pkg-info identifier=\"e\" version=\"1\" install-location=\"" + location.toUtf8() + "\"/>", true);
        // The size and SHA-1 passed here describe the file's bytes, so they must be taken from the
        // same payload that was just written to that path.
        w.addStoredFile("Evil.pkg/Payload", dir.filePath("payload.cpio.gz"), std::uint64_t(payload.size()), packaging::sha1(payload));
        const QString out = dir.filePath("evil.pkg");
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used
        // in a lambda that returns a string.
        EXPECT_TRUE(w.write(out).ok());
        return out;
    };
    const std::vector<std::pair<const char*, QString>> cases = {
        {"climbing location", hostile("/../../escape", {{"./f", CpioEntry::File, "x"}})},
    };
    // The platform root is a folder inside another temporary folder, so the test can also look at
    // the level above the root.
    QTemporaryDir outer;
    const QString inner = outer.filePath("root");
    QDir().mkpath(inner);
    env.insert("CRATELOOM_PLATFORM_ROOT", inner);
    for (const auto& [name, package] : cases) {
        const auto bad = commandtests::runTool(kInstaller, {"-pkg", package, "-target", "/"}, env);
        EXPECT_NE(bad.exitCode, 0) << name;
        EXPECT_TRUE(bad.out.contains("installer: Error - ")) << name;
    }
    // The location is valid this time and the second entry is the one that climbs. The first entry
    // is harmless on purpose: it shows what becomes of an entry that precedes the refused one.
    const QString climbing = hostile("/Applications", {{"./ok", CpioEntry::File, "x"}, {"./../../../escape", CpioEntry::File, "x"}});
    const auto bad = commandtests::runTool(kInstaller, {"-pkg", climbing, "-target", "/"}, env);
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.out.contains("outside the install location")) << bad.out.toStdString();
    // The install location itself may have been made, but "ok" must not be in it: a refusal part
    // of the way through the payload leaves no files of the package behind.
    EXPECT_EQ(describeTree(outer.path()), (QStringList{"root/Applications:folder", "root:folder"}));
}

// The store form installs only what a trusted maker signed, as the
// platform's does; the plain form still takes an unsigned package.
TEST_F(PackageTools, TheStoreFormRefusesAnUnsignedOrUntrustedPackage) {
    fixtures::IdentitySpec stranger;
    stranger.kind = fixtures::IdentityKind::DeveloperIdInstaller;
    stranger.commonName = QStringLiteral("Developer ID Installer: Stranger (STRANGE001)");
    stranger.team = QStringLiteral("STRANGE001");
    stranger.untrusted = true;
    identities->add(stranger);
    const QString unsignedPkg = dir.filePath("Unsigned Tool.pkg"), foreign = dir.filePath("foreign.pkg"),
                  good = dir.filePath("good.pkg");
    ASSERT_EQ(build(unsignedPkg).exitCode, 0);
    ASSERT_EQ(build(foreign, stranger.commonName).exitCode, 0);
    ASSERT_EQ(build(good, kInstallerIdentity).exitCode, 0);
    // The same foreign package appears twice, with and without -allowUntrusted, so the option
    // alone accounts for the change of result. The text for the untrusted case stops at the
    // opening bracket because the reason after it is not fixed.
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString said; // a line of the output
    } cases[] = {
        {"unsigned", {"-store", "-pkg", unsignedPkg}, 1,
         "installer: Error - The package \"Unsigned Tool.pkg\" is not signed."},
        {"untrusted", {"-store", "-pkg", foreign}, 1,
         "installer: Error - The package \"foreign.pkg\" is not signed by a trusted certificate ("},
        {"untrusted, allowed", {"-store", "-allowUntrusted", "-pkg", foreign}, 0, "installer: The install was successful."},
        {"trusted", {"-store", "-pkg", good}, 0, "installer: The install was successful."},
        {"unsigned, plain form", {"-pkg", unsignedPkg}, 0, "installer: The install was successful."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps files installed by one case from satisfying or spoiling
        // the check of the next.
        QTemporaryDir root;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRATELOOM_PLATFORM_ROOT", root.path());
        // The case is constant, so its arguments are copied before the target is appended; the
        // target is common to all the cases.
        const auto run = commandtests::runTool(kInstaller, QStringList(c.arguments) << "-target" << "/", env);
        EXPECT_EQ(run.exitCode, c.exitCode) << merged(run).toStdString();
        EXPECT_TRUE(run.out.contains(c.said)) << run.out.toStdString();
        if (c.exitCode != 0)
            EXPECT_TRUE(QDir(root.path()).isEmpty());
        else
            EXPECT_EQ(describeTree(root.filePath("Applications/Sample Tool.app")), describeTree(app));
    }
}

// What lands on the target gets the owners and modes of the Bom, not those
// of the payload's archive, without a set-user-ID bit and without following
// a link the payload holds.
TEST_F(PackageTools, TheInstallerGivesTheBomsOwnersAndModes) {
    const QByteArray payload = makeCpio({{"./Tool.app", CpioEntry::Folder, {}},
                                         {"./Tool.app/run", CpioEntry::File, "#!/bin/sh\n"},
                                         {"./Tool.app/notes", CpioEntry::File, "notes"},
                                         {"./Tool.app/self", CpioEntry::Link, "notes"}});
    // Owner 0 and group 80 are the same for each entry, so the entries differ in path, type and
    // mode alone.
    auto bomEntry = [](const char* path, packaging::BomEntry::Type type, std::uint16_t mode) {
        packaging::BomEntry e;
        e.path = QString::fromLatin1(path);
        e.type = type;
        e.mode = mode;
        e.uid = 0;
        e.gid = 80;
        return e;
    };
    using B = packaging::BomEntry;
    // The modes are picked to tell right from wrong handling: "." asks for 0700 but stands for the
    // install location, which must keep its mode, and run asks for 04755 but must end as 0755. The
    // last two paths match nothing in the payload and must neither create anything nor make the
    // install fail.
    const QByteArray bom = packaging::writeBom({bomEntry(".", B::Folder, S_IFDIR | 0700),
                                                bomEntry("./Tool.app", B::Folder, S_IFDIR | 0750),
                                                bomEntry("./Tool.app/run", B::File, S_IFREG | 04755),
                                                bomEntry("./Tool.app/notes", B::File, S_IFREG | 0640),
                                                // The link's Bom entry claims a file: it is not followed.
                                                bomEntry("./Tool.app/self", B::File, S_IFREG | 0777),
                                                bomEntry("./Tool.app/self/x", B::File, S_IFREG | 0777),
                                                bomEntry("./../../escape", B::File, S_IFREG | 0777)});
    testfiles::writeFile(dir.filePath("payload.cpio.gz"), payload);
    packaging::XarWriter w;
    w.addData("Distribution", "<installer-gui-script><pkg-ref id=\"t\">#Tool.pkg</pkg-ref></installer-gui-script>", true);
    w.addFolder("Tool.pkg");
    w.addData("Tool.pkg/PackageInfo", "<pkg-info identifier=\"t\" version=\"1\" install-location=\"/Applications\"/>", true);
    w.addData("Tool.pkg/Bom", bom, true);
    w.addStoredFile("Tool.pkg/Payload", dir.filePath("payload.cpio.gz"), std::uint64_t(payload.size()), packaging::sha1(payload));
    const QString pkg = dir.filePath("tool.pkg");
    ASSERT_TRUE(w.write(pkg).ok());

    QTemporaryDir root;
    // The install location is made beforehand and given mode 0755 explicitly, so the later check
    // does not depend on the umask and can tell that the installer left the folder alone.
    QDir().mkpath(root.filePath("Applications"));
    ::chmod(QFile::encodeName(root.filePath("Applications")).constData(), 0755);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATELOOM_PLATFORM_ROOT", root.path());
    const auto run = commandtests::runTool(kInstaller, {"-pkg", pkg, "-target", "/"}, env);
    ASSERT_EQ(run.exitCode, 0) << merged(run).toStdString();
    // Uses lstat so that a link is reported as itself and not as the file it points to. If the
    // path is missing the failure is recorded and a zeroed structure is returned, which then fails
    // the mode comparison as well.
    auto statOf = [&](const char* relative) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(root.filePath(QString::fromLatin1(relative))).constData(), &st), 0) << relative;
        return st;
    };
    // Owners are given away only by root (the installer runs as root).
    const gid_t group = ::geteuid() == 0 ? 80 : ::getegid();
    // Notes at 0640 is also the proof that the link was not followed: self points to it and has a
    // Bom entry with mode 0777, which would have ended up on notes.
    const std::tuple<const char*, mode_t, gid_t> expected[] = {
        {"Applications", S_IFDIR | 0755, ::getegid()}, // the install location is not the payload's
        {"Applications/Tool.app", S_IFDIR | 0750, group},
        {"Applications/Tool.app/run", S_IFREG | 0755, group},
        {"Applications/Tool.app/notes", S_IFREG | 0640, group},
    };
    for (const auto& [relative, mode, gid] : expected) {
        const struct stat st = statOf(relative);
        // The whole mode is compared, file type and special bits included. A set-user-ID bit left
        // on run would give 0104755 where 0100755 is expected.
        EXPECT_EQ(st.st_mode, mode) << relative;
        EXPECT_EQ(st.st_gid, gid) << relative;
        EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 0u : ::geteuid()) << relative;
    }
    EXPECT_TRUE(S_ISLNK(statOf("Applications/Tool.app/self").st_mode));
    // From root/Applications the Bom path ./../../escape climbs past the root to its parent
    // folder, which is where this looks.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("../escape")));
}

// Pipes never block a reader: each tool refuses one at once.
TEST(PackageReaders, PipesAreRefused) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.pkg");
    // Opening a pipe for reading normally waits until some process opens it for writing. Nothing
    // does so here, so a tool that simply opened the path would hang and not fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::vector<std::pair<QString, QStringList>> runs = {
        {kPkgutil, {"--check-signature", fifo}},
        {kPkgutil, {"--payload-files", fifo}},
        {kInstaller, {"-pkg", fifo, "-target", "/"}},
        {testsupport::diskImageTool(), {fifo, dir.filePath("a.dmg")}},
    };
    for (const auto& [tool, args] : runs) {
        const auto run = commandtests::runTool(tool, args);
        EXPECT_NE(run.exitCode, 0) << tool.toStdString();
        EXPECT_NE(run.exitCode, -1) << tool.toStdString();
    }
}

namespace {

// The archive with its table of contents changed by edit, compressed again
// and its checksum made anew, so only what edit changed differs.
QByteArray withEditedToc(const QByteArray& package, const std::function<QByteArray(QByteArray)>& edit) {
    auto be64 = [&](int at) {
        std::uint64_t v = 0;
        for (int i = at; i < at + 8; ++i)
            v = (v << 8) | std::uint8_t(package[i]);
        return v;
    };
    // The header holds two lengths: the table's compressed size at byte 8 and its inflated size at
    // byte 16. Both change with an edit, so both are written again below.
    const std::uint64_t tocLength = be64(8), xmlLength = be64(16);
    const auto xml = packaging::zlibInflate(package.mid(28, qsizetype(tocLength)), 1 << 24, std::size_t(xmlLength));
    if (!xml)
        return {};
    const QByteArray edited = edit(*xml);
    const QByteArray toc = packaging::zlibCompress(edited);
    QByteArray header = package.left(28);
    // Writes each length most significant byte first. For a table of 1234 bytes, 0x4D2, the shifts
    // of 8 and 0 put 04 at byte 14 and D2 at byte 15, and the bytes before them become zero.
    for (int i = 0; i < 8; ++i) {
        header[8 + i] = char(std::uint64_t(toc.size()) >> (56 - 8 * i));
        header[16 + i] = char(std::uint64_t(edited.size()) >> (56 - 8 * i));
    }
    // The heap begins with the table's SHA-1.
    const QByteArray heap = package.mid(28 + qsizetype(tocLength));
    // The first 20 bytes of the old heap, the former checksum, are replaced by one of the same
    // size. Offsets in the table count from the start of the heap, so the entries stay where the
    // table says even if its own length has changed.
    return header + toc + packaging::sha1(toc) + heap.mid(20);
}

}  // namespace

// A product archive whose entries the table of contents lists as
// compressed (bsdtar's way of writing one) reads as one stored as it is:
// pkgutil lists its payload and the installer installs it. An entry that
// inflates to more than its table declares is refused as soon as it does.
TEST_F(PackageTools, CompressedEntriesOfAProductArchiveAreDecodedWithinTheirDeclaredSize) {
    const QString pkg = dir.filePath("Sample Tool.pkg");
    ASSERT_EQ(build(pkg).exitCode, 0);
    QDir().mkpath(dir.filePath("x"));
    ASSERT_EQ(runProgram("bsdtar", {"-xf", pkg, "-C", dir.filePath("x")}).exitCode, 0);
    const QString repacked = dir.filePath("repacked.pkg");
    const ProgramRun packed =
        runProgram("bsdtar", {"-cf", repacked, "--format", "xar", "-C", dir.filePath("x"), "Distribution", "Sample Tool.pkg"});
    ASSERT_EQ(packed.exitCode, 0) << packed.output.toStdString();
    {
        // Confirms the premise of the test: if bsdtar had stored the payload as it is, the checks
        // below would pass without decoding anything.
        auto source = packaging::FileSource::open(repacked);
        ASSERT_TRUE(source);
        auto archive = packaging::XarArchive::open(*source);
        ASSERT_TRUE(archive) << archive.message().toStdString();
        const packaging::XarMember* payload = archive->find("Sample Tool.pkg/Payload");
        ASSERT_TRUE(payload);
        EXPECT_TRUE(payload->zlib) << "bsdtar compresses the entries";
    }

    const auto files = commandtests::runTool(kPkgutil, {"--payload-files", repacked});
    ASSERT_EQ(files.exitCode, 0) << merged(files).toStdString();
    // The listing of the original package is the reference, so the way an entry is stored must
    // make no difference to the output.
    EXPECT_EQ(files.out, commandtests::runTool(kPkgutil, {"--payload-files", pkg}).out);
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATELOOM_PLATFORM_ROOT", root.path());
    const auto installed = commandtests::runTool(kInstaller, {"-pkg", repacked, "-target", "/"}, env);
    ASSERT_EQ(installed.exitCode, 0) << merged(installed).toStdString();
    EXPECT_EQ(describeTree(root.filePath("Applications/Sample Tool.app")), describeTree(app));

    // 64 MB of zeros compress to a few kilobytes; the table says 1000 bytes.
    const QByteArray zeros(64 << 20, '\0');
    packaging::XarWriter w;
    w.addData("Distribution", "<installer-gui-script><pkg-ref id=\"e\">#Bomb.pkg</pkg-ref></installer-gui-script>", true);
    w.addFolder("Bomb.pkg");
    w.addData("Bomb.pkg/PackageInfo", "<pkg-info identifier=\"e\" version=\"1\" install-location=\"/Applications\"/>", true);
    // The payload need not be a real archive, because the reader has to stop at the declared size
    // before its content matters.
    w.addData("Bomb.pkg/Payload", zeros, true);
    const QString honest = dir.filePath("honest.pkg");
    ASSERT_TRUE(w.write(honest).ok());
    // The text looked for is "<size>67108864</size>", the inflated size of the payload. Its
    // compressed length and checksums are left alone, so the declared size is the one thing in the
    // package that is untrue.
    const QByteArray lying = withEditedToc(readAll(honest), [](QByteArray xml) {
        return xml.replace("<size>" + QByteArray::number(64 << 20) + "</size>", "<size>1000</size>");
    });
    ASSERT_FALSE(lying.isEmpty());
    // Guards against an edit that found nothing to replace, which would leave an honest package
    // and make the refusals below test something else.
    ASSERT_NE(lying, readAll(honest));
    testfiles::writeFile(dir.filePath("lying.pkg"), lying);
    // The first string of each list is the tool and the rest are its arguments. Both readers are
    // run because listing the payload and installing it each have to decode the entry.
    for (const QStringList& args : {QStringList{kPkgutil, "--payload-files", dir.filePath("lying.pkg")},
                                    QStringList{kInstaller, "-pkg", dir.filePath("lying.pkg"), "-target", "/"}}) {
        const auto refused = commandtests::runTool(args[0], args.mid(1), env);
        EXPECT_NE(refused.exitCode, 0) << args[0].toStdString();
        // The exact message is required, since zeros are not a valid payload and a tool could also
        // fail for that reason after inflating all 64 MB.
        EXPECT_TRUE(merged(refused).contains("Bomb.pkg/Payload holds more than its declared size")) << merged(refused).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(root.filePath("Applications/Bomb")));
}
