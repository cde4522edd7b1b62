// Signing a bundle that a killed signing left temporaries in, and bundles
// whose names take all the bytes a folder entry has.
#include "SigningFixture.h"

#include "framework/SafeFiles.h"
#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using namespace signingtests;

const QString kLeftoverCodesign = QStringLiteral("/usr/bin/codesign");

class SaveLeftoverSigning : public SigningTest {
protected:
    void expectVerifies(const QString& target) {
        const ToolResult r = runTool(kLeftoverCodesign, {"--verify", "--deep", "-vvvv", target});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
    }
};

// A killed save of a nested library leaves its temporary beside it, a Mach-O
// that looks like nested code. The next signing removes what a save left
// (of the earlier naming too) and seals none of it; a link that merely
// bears such a name is content like any other. Verification stays strict:
// such a file turning up after signing is an added file.
TEST_F(SaveLeftoverSigning, TemporariesOfKilledSavesAreRemovedAndNeverSealed) {
    const QString app = fixtures::writeSignableApp(path("Out"));
    const QString contents = app + "/Contents";
    ASSERT_EQ(runTool(kLeftoverCodesign, {"-f", "--deep", "--timestamp=none", "-s", developerId, app}).exitCode, 0);

    fixtures::SignableSpec lib;
    lib.fileType = 6;
    lib.seed = 77;
    const QByteArray code = fixtures::signableMachO(lib);
    fixtures::writeFile(contents + "/Frameworks/libKit.dylib", code);
    const QStringList leftovers{
        contents + "/Frameworks/.libKit.dylib.tmp-crateloom-k1lled0001",
        contents + "/Frameworks/" + QString::fromLatin1(fw::temporaryPrefix("libKit.dylib")) + "k1lled0002",
        contents + "/MacOS/" + QString::fromLatin1(fw::temporaryPrefix("Sample")) + "k1lled0003",
        contents + "/Resources/.readme.txt.tmp-crateloom-k1lled0004",
        contents + "/Frameworks/Kit.framework/Versions/A/.Kit.tmp-crateloom-k1lled0005",
    };
    for (const QString& leftover : leftovers)
        fixtures::writeFile(leftover, leftover.contains("readme") ? QByteArray("partial") : code);
    const QString namedLikeOne = contents + "/Resources/.notes.tmp-crateloom-abcdefghij";
    ASSERT_TRUE(QFile::link("readme.txt", namedLikeOne));

    const ToolResult r = runTool(kLeftoverCodesign, {"-f", "--deep", "--timestamp=none", "-s", developerId, app});
    ASSERT_EQ(r.exitCode, 0) << r.all().toStdString();
    for (const QString& leftover : leftovers)
        EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
    EXPECT_TRUE(QFileInfo(namedLikeOne).isSymLink());
    expectVerifies(app);
    const QByteArray seal = readAll(contents + "/_CodeSignature/CodeResources");
    EXPECT_FALSE(seal.contains("k1lled")) << seal.constData();
    EXPECT_TRUE(seal.contains("Frameworks/libKit.dylib"));
    EXPECT_TRUE(seal.contains("Resources/.notes.tmp-crateloom-abcdefghij"));

    // A dry run passes a leftover by and leaves it where it is.
    fixtures::writeFile(leftovers[0], code);
    const ToolResult dry = runTool(kLeftoverCodesign, {"-f", "--deep", "--dryrun", "-s", developerId, app});
    EXPECT_EQ(dry.exitCode, 0) << dry.all().toStdString();
    EXPECT_TRUE(QFileInfo::exists(leftovers[0]));

    const ToolResult added = runTool(kLeftoverCodesign, {"--verify", "-vvvv", app});
    EXPECT_EQ(added.exitCode, 1) << added.all().toStdString();
    EXPECT_TRUE(added.err.contains("file added: " + leftovers[0]) ||
                added.err.contains("In subcomponent: " + leftovers[0]))
        << added.all().toStdString();
}

// A save replaces a file through a temporary beside it; a name of 230 to
// 255 bytes left no room for one. Code and resources of such names sign
// and verify, and signing again (every file then replaced) too.
TEST_F(SaveLeftoverSigning, NamesOfTheLongestLengthSign) {
    const QString app = fixtures::writeSignableApp(path("Out"));
    const QString contents = app + "/Contents";
    QStringList longNames;
    for (const int length : {230, 255}) {
        const QString stem = QString(length - 6, QLatin1Char('n'));
        fixtures::SignableSpec lib;
        lib.fileType = 6;
        lib.seed = quint32(length);
        const QString library = contents + "/Frameworks/" + stem + ".dylib";
        fixtures::writeFile(library, fixtures::signableMachO(lib));
        const QString resource = contents + "/Resources/" + stem + ".r.txt";
        fixtures::writeFile(resource, "long");
        ASSERT_EQ(QFileInfo(library).fileName().size(), length);
        longNames << library << resource;
    }
    ASSERT_EQ(QFileInfo(longNames.last()).fileName().toUtf8().size(), 255);
    for (int round = 0; round < 2; ++round) {
        const ToolResult r = runTool(kLeftoverCodesign, {"-f", "--deep", "--timestamp=none", "-s", developerId, app});
        ASSERT_EQ(r.exitCode, 0) << "round " << round << ": " << r.all().toStdString();
        expectVerifies(app);
    }
    const QByteArray seal = readAll(contents + "/_CodeSignature/CodeResources");
    for (const QString& name : longNames)
        EXPECT_TRUE(seal.contains(QFileInfo(name).fileName().toUtf8())) << name.toStdString();
    // Nothing but the files themselves is left in their folders.
    for (const QString& folder : {contents + "/Frameworks", contents + "/Resources"})
        for (const QString& name : QDir(folder).entryList(QDir::Hidden | QDir::Files))
            EXPECT_FALSE(fw::isSaveTemporary(QFile::encodeName(name))) << name.toStdString();
}

} // namespace
