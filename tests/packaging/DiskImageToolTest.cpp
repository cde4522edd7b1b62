/*
 * Runs the disk-image tool on small property-list templates and reads the images it makes back
 * with other readers. A test that builds an image writes a sample application and a template into
 * its own temporary folder, runs the tool, and then expands the result with dmg2img or with the
 * project's own UDIF reader. The raw volume is unpacked by xorriso, and in one test also by 7z, so
 * that files, links and window layout can be compared with what went in. Another test feeds the
 * tool bad arguments and templates and checks the exit code for each. The Source paths in the
 * templates are relative, so the application has to lie under src beside the template.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <QTemporaryDir>

#include "commands/ToolRunner.h"
#include "packaging/FolderLayoutReader.h"
#include "packaging/PackagingFixtures.h"
#include "packaging/Udif.h"
#include "support/DiskImageTool.h"
#include "support/Identities.h"
#include "support/TestFiles.h"

#include <plist/plist.h>

using namespace packagingtests;

namespace {

const QString kDmgCanvas = testsupport::diskImageTool();

// Both arguments go in as raw markup, with nothing escaped. The extra part lands inside the top
// dictionary, before Items, so it must consist of whole key and value pairs; left out, the
// template has just a volume name and items.
QByteArray layout(const QByteArray& items, const QByteArray& extra = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>VolumeName</key><string>Sample Tool</string>" + extra +
           "<key>Items</key><array>" + items + "</array></dict></plist>";
}

// The two X values differ, 140 for the application and 400 for the link, so swapped icon positions
// would show up in the layout test.
const QByteArray kItems =
    "<dict><key>Source</key><string>src/Sample Tool.app</string><key>X</key><integer>140</integer>"
    "<key>Y</key><integer>160</integer></dict>"
    "<dict><key>Link</key><string>/Applications</string><key>Name</key><string>Applications</string>"
    "<key>X</key><integer>400</integer><key>Y</key><integer>160</integer></dict>";

}  // namespace

TEST(DiskImageTool, ImageExpandsWithDmg2imgToTheSameFiles) {
    QTemporaryDir dir;
    const QString app = writeSampleApplication(dir.filePath("src"));
    // A private file and a writable one: the volume keeps both modes.
    QFile::setPermissions(app + "/Contents/Resources/en.lproj/Strings.txt", QFile::ReadOwner | QFile::WriteOwner);
    // The run has to succeed although these bytes are no picture; what is checked later is that
    // the file arrives in the volume's .background folder.
    testfiles::writeFile(dir.filePath("back.png"), QByteArray("not really a picture"));
    testfiles::writeFile(dir.filePath("Tool.dmgcanvas"),
                         layout(kItems, "<key>Background</key><string>back.png</string><key>WindowSize</key><dict>"
                                        "<key>Width</key><integer>540</integer><key>Height</key><integer>380</integer></dict>"));
    // Folder and file name both hold a space, so the output path has to survive as one argument.
    QDir().mkpath(dir.filePath("Out Folder"));
    const QString dmg = dir.filePath("Out Folder/Sample Tool.dmg");
    const auto run = commandtests::runTool(kDmgCanvas, {dir.filePath("Tool.dmgcanvas"), dmg});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // dmg2img turns the image into a plain volume, the form the other readers below are given.
    const ProgramRun raw = runProgram("dmg2img", {dmg, dir.filePath("raw.img")});
    ASSERT_EQ(raw.exitCode, 0) << raw.output.toStdString();
    // xorriso puts listed names in quotes, which is why the expected text has them too; the
    // closing "--" ends the list of paths for -ls.
    const ProgramRun listing = runProgram("xorriso", {"-indev", dir.filePath("raw.img"), "-ls", "/", "--"});
    EXPECT_TRUE(listing.output.contains("'Sample Tool.app'")) << listing.output.toStdString();
    EXPECT_TRUE(listing.output.contains("'Applications'"));
    // Both readers give the files, links and modes back as they were: a
    // private file stays private, a writable one writable.
    const ProgramRun extracted = runProgram("xorriso", {"-osirrox", "on", "-indev", dir.filePath("raw.img"), "-extract", "/", dir.filePath("ex")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();
    // -snld: the volume's relative link inside the bundle is wanted as it is.
    const ProgramRun unpacked = runProgram("7z", {"x", "-y", "-snld", "-o" + dir.filePath("ex7z"), dir.filePath("raw.img")});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output.toStdString();
    for (const QString& root : {dir.filePath("ex"), dir.filePath("ex7z")}) {
        // Names the tree being checked, since the same two checks run on both.
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(describeTree(root + "/Sample Tool.app"), describeTree(app));
        EXPECT_TRUE(QFileInfo(root + "/Applications").isSymLink());
    }
    // 7z makes an absolute link relative; xorriso gives it back as it is.
    EXPECT_EQ(QFileInfo(dir.filePath("ex/Applications")).symLinkTarget(), "/Applications");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("ex/.background/back.png")));
    const ProgramRun hfs = runProgram("xorriso", {"-indev", dir.filePath("raw.img"), "-hfsplus", "on", "-pvd_info"});
    EXPECT_EQ(hfs.exitCode, 0);
}

// The volume's root holds the window's layout: each placed icon where the
// template puts it, the window's size, an icon view.
TEST(DiskImageTool, VolumeHoldsTheWindowLayout) {
    QTemporaryDir dir;
    writeSampleApplication(dir.filePath("src"));
    testfiles::writeFile(dir.filePath("Tool.dmgcanvas"),
                         layout(kItems, "<key>WindowSize</key><dict><key>Width</key><integer>540</integer>"
                                        "<key>Height</key><integer>380</integer></dict>"));
    const QString dmg = dir.filePath("Tool.dmg");
    const auto run = commandtests::runTool(kDmgCanvas, {dir.filePath("Tool.dmgcanvas"), dmg});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(runProgram("dmg2img", {dmg, dir.filePath("raw.img")}).exitCode, 0);
    const ProgramRun extracted = runProgram("xorriso", {"-osirrox", "on", "-indev", dir.filePath("raw.img"), "-extract", "/", dir.filePath("ex")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();

    QFile stored(dir.filePath("ex/.DS_Store"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The result is either the parsed file or an error text. The message below takes the text out
    // only when the assertion fails, so it does not throw on a good read.
    const auto read = readFolderLayout(stored.readAll());
    ASSERT_TRUE(std::holds_alternative<LayoutFile>(read)) << std::get<QString>(read).toStdString();
    const LayoutFile& file = std::get<LayoutFile>(read);
    // Each record becomes name and code, such as "Applications:Iloc". Comparing whole lists checks
    // the order as well, and the checks by index further down rely on that order.
    QStringList keys;
    for (const LayoutRecord& r : file.records)
        keys << r.name + QLatin1Char(':') + QString::fromLatin1(r.code);
    EXPECT_EQ(keys, QStringList({".:bwsp", ".:icvp", ".:vSrn", ".:vstl", "Applications:Iloc", "Sample Tool.app:Iloc"}));
    // The comparison above lets the test go on when it fails, so the count must be asserted before
    // records are reached by index.
    ASSERT_EQ(file.records.size(), 6u);
    // An icon's value starts with X and then Y, each a big-endian 32-bit number: the bytes 00 00
    // 01 90 read as 400.
    auto position = [](const QByteArray& value) {
        return std::pair(qFromBigEndian<quint32>(value.constData()), qFromBigEndian<quint32>(value.constData() + 4));
    };
    // The link comes first here although the template lists it second, because the records stand
    // in name order.
    EXPECT_EQ(position(file.records[4].value), std::pair(400u, 160u));
    EXPECT_EQ(position(file.records[5].value), std::pair(140u, 160u));
    plist_t bounds = nullptr;
    plist_from_memory(file.records[0].value.constData(), uint32_t(file.records[0].value.size()), &bounds);
    // The pointer stays null if the bytes do not parse.
    ASSERT_TRUE(bounds);
    plist_t text = plist_dict_get_item(bounds, "WindowBounds");
    // The size is the template's 540 by 380; the origin 200, 120 is not in the template and comes
    // from the tool. The text belongs to the parsed tree, so it is copied into a string before the
    // tree is freed.
    EXPECT_EQ(std::string(text ? plist_get_string_ptr(text, nullptr) : ""), "{{200, 120}, {540, 380}}");
    plist_free(bounds);
}

TEST(DiskImageTool, ExitCodesSayWhatWentWrong) {
    QTemporaryDir dir;
    // The application really exists, so templates that name it are not turned down for a missing
    // source.
    writeSampleApplication(dir.filePath("src"));
    testfiles::writeFile(dir.filePath("good.dmgcanvas"), layout(kItems));
    // The space after \x02 ends the escape, so the text that follows stays text.
    testfiles::writeFile(dir.filePath("garbage.dmgcanvas"), QByteArray("\x01\x02 not a property list"));
    testfiles::writeFile(dir.filePath("novolume.dmgcanvas"),
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Items</key><array/></dict></plist>");
    testfiles::writeFile(dir.filePath("badpos.dmgcanvas"),
                         layout("<dict><key>Source</key><string>src/Sample Tool.app</string><key>X</key><string>left</string></dict>"));
    testfiles::writeFile(dir.filePath("missing.dmgcanvas"), layout("<dict><key>Source</key><string>src/Gone.app</string></dict>"));
    testfiles::writeFile(dir.filePath("halfpos.dmgcanvas"),
                         layout("<dict><key>Source</key><string>src/Sample Tool.app</string><key>X</key><integer>5</integer></dict>"));
    testfiles::writeFile(dir.filePath("halfsize.dmgcanvas"),
                         layout(kItems, "<key>WindowSize</key><dict><key>Width</key><integer>540</integer></dict>"));
    // 256 characters is one more than an HFS+ name can hold.
    testfiles::writeFile(dir.filePath("longname.dmgcanvas"),
                         layout("<dict><key>Link</key><string>/Applications</string><key>Name</key><string>" +
                                QByteArray(256, 'n') + "</string><key>X</key><integer>1</integer><key>Y</key><integer>1</integer></dict>"));
    // The lower-case spelling must be refused too, although the volume's own file is called
    // .DS_Store.
    testfiles::writeFile(dir.filePath("reserved.dmgcanvas"),
                         layout("<dict><key>Link</key><string>/Applications</string><key>Name</key><string>.ds_store</string></dict>"));
    testfiles::writeFile(dir.filePath("caseclash.dmgcanvas"),
                         layout("<dict><key>Link</key><string>/Applications</string><key>Name</key><string>Apps</string></dict>"
                                "<dict><key>Link</key><string>/Applications</string><key>Name</key><string>apps</string></dict>"));
    // A folder at the output path must make the run fail and must still be there after it.
    QDir().mkpath(dir.filePath("in-the-way.dmg"));
    struct Case {
        const char* name;
        QStringList args;
        int code;
    };
    // The codes tell the stages apart: 2 for the argument count, 3 for a template that is not
    // there, 4 for one that cannot be read as a property list, 5 and 6 for the output path, 7 for
    // template contents that are refused, 9 for a source that is not found.
    const std::vector<Case> cases = {
        {"no arguments", {}, 2},
        {"three arguments", {"a", "b", "c"}, 2},
        {"no template", {dir.filePath("none.dmgcanvas"), dir.filePath("a.dmg")}, 3},
        {"unreadable template", {dir.filePath("garbage.dmgcanvas"), dir.filePath("a.dmg")}, 4},
        {"template is a folder", {dir.filePath("src"), dir.filePath("a.dmg")}, 4},
        {"folder in the way", {dir.filePath("good.dmgcanvas"), dir.filePath("in-the-way.dmg")}, 5},
        {"missing output folder", {dir.filePath("good.dmgcanvas"), dir.filePath("nowhere/a.dmg")}, 6},
        {"no volume name", {dir.filePath("novolume.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"position not a number", {dir.filePath("badpos.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"X without Y", {dir.filePath("halfpos.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"Width without Height", {dir.filePath("halfsize.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"name too long for the layout", {dir.filePath("longname.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"name of the layout file", {dir.filePath("reserved.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"names the same ignoring case", {dir.filePath("caseclash.dmgcanvas"), dir.filePath("a.dmg")}, 7},
        {"missing source", {dir.filePath("missing.dmgcanvas"), dir.filePath("a.dmg")}, 9},
    };
    for (const Case& c : cases) {
        const auto run = commandtests::runTool(kDmgCanvas, c.args);
        EXPECT_EQ(run.exitCode, c.code) << c.name << ": " << run.err.toStdString();
        // Most cases share this output path, so it is checked after each run; an image left by one
        // case would otherwise be blamed on another.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.dmg"))) << c.name;
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("in-the-way.dmg")).isDir());
}

// A signed image (the signature between the data and the trailer, the
// trailer pointing at it) still reads and expands to the same sectors.
TEST(DiskImageTool, SignedImageStillReads) {
    QTemporaryDir dir;
    writeSampleApplication(dir.filePath("src"));
    testfiles::writeFile(dir.filePath("Tool.dmgcanvas"), layout(kItems));
    ASSERT_EQ(commandtests::runTool(kDmgCanvas, {dir.filePath("Tool.dmgcanvas"), dir.filePath("plain.dmg")}).exitCode, 0);
    // Signing changes the file in place, so it is done on a copy and the plain image stays as the
    // reference.
    ASSERT_TRUE(QFile::copy(dir.filePath("plain.dmg"), dir.filePath("signed.dmg")));
    fixtures::TestIdentities identities(dir.filePath("ids"), dir.filePath("trust"));
    identities.addStandardSet();
    // A named local lasts to the end of the test, so it is still in place when codesign runs.
    fixtures::IdentityEnvironment environment(dir.filePath("ids"), dir.filePath("trust"));
    const auto sign = commandtests::runTool("/usr/bin/codesign", {"--force", "--sign", "Developer ID Application: Test Maker (TEAM123456)",
                                                                 dir.filePath("signed.dmg")});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();

    // Gives the expanded bytes, or nothing if opening, reading or expanding fails. The signature
    // length is written once the image's structure has been read, before any data is expanded.
    auto expand = [](const QString& path, std::uint64_t* signatureLength) -> std::optional<QByteArray> {
        const auto source = packaging::FileSource::open(path);
        if (!source)
            return std::nullopt;
        const auto image = packaging::readUdif(**source);
        if (!image)
            return std::nullopt;
        *signatureLength = image->codeSignatureLength;
        QByteArray out;
        // The callback gets the data piece by piece and returns true to ask for more.
        if (!packaging::expandUdif(**source, *image, [&](const char* d, std::size_t n) { out.append(d, qsizetype(n)); return true; }))
            return std::nullopt;
        return out;
    };
    // Each start value is the opposite of what is expected below, so a length that was never
    // written would fail the check.
    std::uint64_t plainSignature = 1, signedSignature = 0;
    const auto plain = expand(dir.filePath("plain.dmg"), &plainSignature);
    const auto signedRaw = expand(dir.filePath("signed.dmg"), &signedSignature);
    // Both results must be there before they are dereferenced for the comparison.
    ASSERT_TRUE(plain && signedRaw);
    EXPECT_EQ(plainSignature, 0u);
    EXPECT_GT(signedSignature, 0u);
    EXPECT_EQ(*plain, *signedRaw);
    // An outside reader has to cope with the signature as well, not just the project's own.
    EXPECT_EQ(runProgram("dmg2img", {dir.filePath("signed.dmg"), dir.filePath("signed.img")}).exitCode, 0);
}
