// The bundle scanner on generated applications: the shape of the report,
// what becomes a node, framework findings, items that cannot be read, and
// that each scan starts afresh.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "executables/AppScanner2014r2NTV.h"
#include "executables/frameworkValidator2014r2.h"
#include "support/AppBundleBuilder.h"
#include "support/BundleBuilder.h"
#include "support/Privileges.h"
#include "support/MachOBuilder.h"

// The macros put whatever the header declares into Qt's own namespace when Qt is built with one,
// and are empty otherwise. GoogleTest finds printers by argument-dependent lookup, which searches
// the namespace of the printed type.
QT_BEGIN_NAMESPACE
#include "support/QtPrinters.h"
QT_END_NAMESPACE

using namespace fixtures;

namespace {

// The tree as lines of indentation and relative path, in child order.
void flatten(const asrExecutable& node, int depth, QStringList& out) {
    // The root's relative path is empty, so it shows as "<app>". Each level adds two spaces, so an
    // executable inside a framework of the application, at depth 2, starts with four. Comparing
    // the lines therefore checks nesting and order as well as paths.
    out << QString(depth * 2, QLatin1Char(' ')) + (node.relativePath.isEmpty() ? QStringLiteral("<app>") : node.relativePath);
    for (const asrExecutable& child : node.item)
        flatten(child, depth + 1, out);
}

// With no report the list stays empty, so a comparison with an expected tree fails instead of
// dereferencing nothing.
QStringList tree(const AppScanner2014r2NTV& scanner) {
    QStringList out;
    if (scanner.executableReport)
        flatten(*scanner.executableReport, 0, out);
    return out;
}

// Searches depth first, the node itself before its children, and gives null when no path matches.
// The result points into the report, so it has to be looked up again after another scan.
const asrExecutable* find(const asrExecutable& node, const QString& relativePath) {
    if (node.relativePath == relativePath)
        return &node;
    for (const asrExecutable& child : node.item)
        if (const asrExecutable* found = find(child, relativePath))
            return found;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so each starts with its own empty temporary
// folder, removed again with the fixture.
class Scanner : public ::testing::Test {
protected:
    // Foo.app with a framework, a library, a plug-in, a login helper, a
    // tool script, a script resource, a picture and a Quick Look generator.
    QString writeApp(const FrameworkLayout& framework = {}) {
        // The member is set only here, so a test has to call writeApp before it uses app.
        app = dir.filePath(QStringLiteral("Foo.app"));
        writeApplication(app, QStringLiteral("Foo"), QStringLiteral("com.example.foo"), plainExecutable(), QStringLiteral("APPL"),
                         {{QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("(c) Example")}});
        writeFramework(app + QStringLiteral("/Contents/Frameworks"), QStringLiteral("Bar"), framework);
        writeFile(app + QStringLiteral("/Contents/Frameworks/libz.dylib"), plainExecutable());
        writeApplication(app + QStringLiteral("/Contents/PlugIns/Baz.plugin"), QStringLiteral("Baz"), QStringLiteral("com.example.baz"),
                         plainExecutable(), QStringLiteral("BNDL"));
        writeApplication(app + QStringLiteral("/Contents/Library/LoginItems/Helper.app"), QStringLiteral("Helper"),
                         QStringLiteral("com.example.helper"));
        writeFile(app + QStringLiteral("/Contents/MacOS/tool"), "#!/bin/sh\necho hi\n");
        // Written by the same call as the tool script, with the same default permissions, so only
        // name and content tell the two apart. The expected tree has the script and not this file.
        writeFile(app + QStringLiteral("/Contents/MacOS/notes.txt"), "marked executable, still data");
        // Owner read and write only: the script is expected in the tree although it has no
        // executable bit.
        writeFile(app + QStringLiteral("/Contents/Resources/run.applescript"), "say \"hi\"",
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        writeFile(app + QStringLiteral("/Contents/Resources/picture.png"), "png");
        // Only the binary is written, without an Info.plist, so the generator folder gets no node
        // and Peek hangs directly under the application.
        writeFile(app + QStringLiteral("/Contents/Library/QuickLook/Peek.qlgenerator/Contents/MacOS/Peek"), plainExecutable());
        return app;
    }
    QTemporaryDir dir;
    QString app;
};

// A bundle's main executable comes first, and the other children follow sorted by path: MacOS/Foo
// stands before Frameworks, while MacOS/tool comes after Library. The picture and notes.txt are
// absent because they are data. Tests that expect fewer nodes remove lines from a copy.
const QStringList kAppTree = {
    QStringLiteral("<app>"),
    QStringLiteral("  /Contents/MacOS/Foo"),
    QStringLiteral("  /Contents/Frameworks/Bar.framework"),
    QStringLiteral("    /Contents/Frameworks/Bar.framework/Versions/A/Bar"),
    QStringLiteral("  /Contents/Frameworks/libz.dylib"),
    QStringLiteral("  /Contents/Library/LoginItems/Helper.app"),
    QStringLiteral("    /Contents/Library/LoginItems/Helper.app/Contents/MacOS/Helper"),
    QStringLiteral("  /Contents/Library/QuickLook/Peek.qlgenerator/Contents/MacOS/Peek"),
    QStringLiteral("  /Contents/MacOS/tool"),
    QStringLiteral("  /Contents/PlugIns/Baz.plugin"),
    QStringLiteral("    /Contents/PlugIns/Baz.plugin/Contents/MacOS/Baz"),
    QStringLiteral("  /Contents/Resources/run.applescript"),
};

TEST_F(Scanner, ApplicationGivesTheTreeWithMainExecutablesFirst) {
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(writeApp()));
    ASSERT_TRUE(scanner.executableReport);
    EXPECT_EQ(tree(scanner), kAppTree);

    const asrExecutable& root = *scanner.executableReport;
    EXPECT_EQ(root.information, (QStringList{QStringLiteral("Identifier: com.example.foo"), QStringLiteral("Version: 1.2 (12)"),
                                             QStringLiteral("Copyright: (c) Example"),
                                             QStringLiteral("Architectures: Intel 64-Bit")}));
    EXPECT_FALSE(root.errorMessage());
    // The display path is shorter than the relative path: an application's child loses
    // "/Contents", and a framework's child loses the whole path of the framework, leaving
    // "/Versions/A/Bar".
    EXPECT_EQ(root.item[0].displayPath, QStringLiteral("/MacOS/Foo"));
    const asrExecutable* framework = find(root, QStringLiteral("/Contents/Frameworks/Bar.framework"));
    ASSERT_TRUE(framework);
    EXPECT_EQ(framework->bundleStatus, 0);
    EXPECT_EQ(framework->item[0].displayPath, QStringLiteral("/Versions/A/Bar"));
    const asrExecutable* tool = find(root, QStringLiteral("/Contents/MacOS/tool"));
    ASSERT_TRUE(tool);
    // A script is listed as code but has no Mach-O header, so it has neither architectures nor
    // information lines.
    EXPECT_FALSE(tool->architectures);
    EXPECT_TRUE(tool->information.isEmpty());
    // Foo, Bar, libz, Helper, Peek and Baz; Foo and Bar once each.
    EXPECT_EQ(scanner.MachOScannedCount, 6);
    EXPECT_EQ(scanner.isAppleApplication, 1);
}

// Code is told from data by its first bytes, not by the executable bit: a
// loadable module (a ".node" add-on) or a universal library without it is
// still code that gets signed.
TEST_F(Scanner, CodeWithoutTheExecutableBitIsListedDataIsNot) {
    writeApp();
    // No execute permission for anyone, so a file that is listed can only have been recognised by
    // its content.
    const QFileDevice::Permissions plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther;
    const QByteArray addOn = MachOBuilder::intel64().cpu(kCPUArm64, 0).fileType(8).uuid(QByteArray(16, '\x41')).build();
    // The ARM code is in the second slice, so the hasArm64 check below fails if only the first
    // slice is read.
    const QByteArray universal = buildFat({FatSlice(kCPUIntel64, 3, plainExecutable()), FatSlice(kCPUArm64, 0, addOn)});
    // A Java class file starts with the fat magic, then its version (0, 52).
    const QByteArray javaClass = QByteArray::fromHex("cafebabe00000034") + QByteArray(64, '\0');
    // The same add-on appears directly in Frameworks and several plain folders deep in Resources,
    // so neither the place nor the depth may decide. The last two rows are the counter-examples
    // that must get no node.
    const struct {
        const char* path;
        QByteArray bytes;
        bool listed;
    } cases[] = {
        {"/Contents/Frameworks/sharp.node", addOn, true},
        {"/Contents/Resources/app/build/Release/sharp.node", addOn, true},
        {"/Contents/Frameworks/libuniversal", universal, true},
        {"/Contents/Resources/Main.class", javaClass, false},
        {"/Contents/Frameworks/blob.bin", QByteArray(64, 'x'), false},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(writeFile(app + QLatin1String(c.path), c.bytes, plain));
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    ASSERT_TRUE(scanner.executableReport);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const asrExecutable* node = find(*scanner.executableReport, QLatin1String(c.path));
        EXPECT_EQ(node != nullptr, c.listed);
        // The architecture check is skipped for a missing node, which the expectation above has
        // already reported.
        if (node && c.listed) {
            EXPECT_TRUE(node->architectures && node->architectures->hasArm64()) << node->information.join(QLatin1Char('|')).toStdString();
        }
    }
    // Files are counted, not contents or slices: the two identical add-ons count as two, and the
    // universal library with its two slices as one.
    EXPECT_EQ(scanner.MachOScannedCount, 6 + 3);
}

TEST_F(Scanner, EachScanStartsAfreshAndHonoursTheIgnoreList) {
    writeApp();
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    // The counts are kept from the first scan because the same scanner runs again below. Were they
    // not reset, the second scan would show 12 Mach-O files instead of 6.
    const qint64 total = scanner.TotalFileScannedCount;
    const qint64 machO = scanner.MachOScannedCount;
    scanner.scan(fw::FileHandle::make(app));
    EXPECT_EQ(tree(scanner), kAppTree);
    EXPECT_EQ(scanner.TotalFileScannedCount, total);
    EXPECT_EQ(scanner.MachOScannedCount, machO);

    // Ignoring a folder covers everything below it: both the plug-in's node and its executable
    // must disappear from the tree.
    scanner.addFileToIgnoreList(fw::FileHandle::make(app + QStringLiteral("/Contents/PlugIns")));
    scanner.addFileToIgnoreList(fw::FileHandle::make(app)); // the scanned bundle itself is always scanned
    scanner.scan(fw::FileHandle::make(app));
    QStringList expected = kAppTree;
    expected.removeAll(QStringLiteral("  /Contents/PlugIns/Baz.plugin"));
    expected.removeAll(QStringLiteral("    /Contents/PlugIns/Baz.plugin/Contents/MacOS/Baz"));
    EXPECT_EQ(tree(scanner), expected);
    // Baz is the only Mach-O file under PlugIns, so the count falls from 6 to 5.
    EXPECT_EQ(scanner.MachOScannedCount, machO - 1);
}

TEST_F(Scanner, FixableFrameworkIsMarkedAndRepairedThenScansClean) {
    // The framework gets stray items that can be cleaned away, while its own executable stays
    // intact. That is what separates this case from a broken framework.
    FrameworkLayout damaged;
    damaged.headers = true;
    damaged.dsStore = true;
    writeApp(damaged);
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    const asrExecutable* framework = find(*scanner.executableReport, QStringLiteral("/Contents/Frameworks/Bar.framework"));
    ASSERT_TRUE(framework);
    EXPECT_EQ(framework->bundleStatus, asrExecutable::kBundleWillRepair);
    EXPECT_EQ(framework->information.last(),
              QStringLiteral("Error: Need to clean non-standard files in framework"));
    EXPECT_EQ(framework->errorMessage(), asrExecutable::Finding(QStringLiteral("Will fix Bundle"), 2));
    // A framework awaiting repair is reported as an error of its own but does not make the
    // application unacceptable.
    EXPECT_TRUE(scanner.executableReport->appStoreAccepted());

    QString message;
    // This call changes the framework on disk: the next scan finds status 0, and the Headers entry
    // is gone. It takes its file from the node, so it has to come before the scan that replaces
    // the report.
    EXPECT_EQ(frameworkValidator2014r2::validate(framework->file, false, message), frameworkValidator2014r2::fixed);
    scanner.scan(fw::FileHandle::make(app));
    framework = find(*scanner.executableReport, QStringLiteral("/Contents/Frameworks/Bar.framework"));
    ASSERT_TRUE(framework);
    EXPECT_EQ(framework->bundleStatus, 0);
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/Contents/Frameworks/Bar.framework/Headers")));
}

TEST_F(Scanner, BrokenFrameworkIsReported) {
    FrameworkLayout broken;
    // Without its executable the framework has lost something that cleaning cannot bring back, in
    // contrast to the stray files of the previous test.
    broken.executableInVersion = false;
    writeApp(broken);
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    const asrExecutable* framework = find(*scanner.executableReport, QStringLiteral("/Contents/Frameworks/Bar.framework"));
    ASSERT_TRUE(framework);
    EXPECT_TRUE(framework->information.contains(QStringLiteral("Error: The executable file cannot be found.")))
        << framework->information.join(QLatin1Char('|')).toStdString();
    // Left to the repair step, which will report that it cannot fix it.
    EXPECT_EQ(framework->bundleStatus, asrExecutable::kBundleWillRepair);
}

TEST_F(Scanner, LoopsAndUnreadableItemsBecomeFindings) {
    writeApp();
    const QString resources = app + QStringLiteral("/Contents/Resources/");
    // A link to itself is the shortest loop; ping and pong form a loop of two. Each link in a loop
    // gets its own finding.
    ASSERT_TRUE(makeLink(QStringLiteral("loop"), resources + QStringLiteral("loop")));
    ASSERT_TRUE(makeLink(QStringLiteral("pong"), resources + QStringLiteral("ping")));
    ASSERT_TRUE(makeLink(QStringLiteral("ping"), resources + QStringLiteral("pong")));
    // The counterpart to the loops: this link resolves, and to plain data, so it must produce
    // neither a node nor a finding.
    ASSERT_TRUE(makeLink(QStringLiteral("picture.png"), resources + QStringLiteral("fine")));
    // A pipe would block whoever opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(resources + QStringLiteral("pipe.dylib")).constData(), 0644), 0);
    // The owner may write but not read, so opening the file for reading fails, except for a
    // process whose capabilities override permissions.
    writeFile(resources + QStringLiteral("secret.dylib"), plainExecutable(), QFileDevice::WriteOwner);

    // The unreadable file binds root too once the file capabilities are gone.
    EXPECT_EQ(testsupport::inChildWithoutFileCapabilities([&] {
                  // The verdict leaves the child as 0 or 1, because a failed EXPECT would be
                  // recorded only in the child's copy of the test state.
                  AppScanner2014r2NTV scanner;
                  scanner.scan(fw::FileHandle::make(app));
                  const asrExecutable* node = scanner.executableReport
                      ? find(*scanner.executableReport, QStringLiteral("/Contents/Resources/secret.dylib"))
                      : nullptr;
                  return node && node->information == QStringList{QStringLiteral("Error: The file \"secret.dylib\" cannot be read.")}
                          && node->bundleStatus == asrExecutable::kBundleBroken
                      ? 0
                      : 1;
              }),
              0);

    // The scan in this process checks the loops and the pipe, which do not depend on privileges.
    // The unreadable file is left out of the table, since root could read it here.
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    ASSERT_TRUE(scanner.executableReport);
    const asrExecutable& report = *scanner.executableReport;
    const std::pair<const char*, const char*> expected[] = {
        {"loop", "Error: The symbolic link \"loop\" leads round in a loop."},
        {"ping", "Error: The symbolic link \"ping\" leads round in a loop."},
        {"pong", "Error: The symbolic link \"pong\" leads round in a loop."},
        {"pipe.dylib", "Error: The file \"pipe.dylib\" cannot be read."},
    };
    for (const auto& [name, line] : expected) {
        SCOPED_TRACE(name);
        const asrExecutable* node = find(report, QStringLiteral("/Contents/Resources/") + QLatin1String(name));
        ASSERT_TRUE(node);
        // The information must be exactly this one line, which quotes the item's name and not its
        // path.
        EXPECT_EQ(node->information, QStringList{QString::fromUtf8(line)});
        EXPECT_EQ(node->bundleStatus, asrExecutable::kBundleBroken);
    }
    EXPECT_FALSE(find(report, QStringLiteral("/Contents/Resources/fine")));
    // Carried up: the application cannot be signed as it is.
    EXPECT_EQ(report.errorMessage(), asrExecutable::Finding(QStringLiteral("Broken Bundle"), 0));
    // Findings must not displace the main executable from its place as first child.
    EXPECT_EQ(report.item[0].relativePath, QStringLiteral("/Contents/MacOS/Foo"));
}

TEST_F(Scanner, BundleWithoutExecutableStillHoldsWhatIsInside) {
    // Handed to scan, a resource-only bundle gets a plain root node.
    const QString bundle = dir.filePath(QStringLiteral("Data.bundle"));
    writeApplication(bundle, QString(), QStringLiteral("com.example.data"), plainExecutable(), QStringLiteral("BNDL"));
    // Together with the empty executable name this leaves a bundle with an Info.plist and
    // resources but no code of its own.
    QDir(bundle + QStringLiteral("/Contents/MacOS")).removeRecursively();
    writeFile(bundle + QStringLiteral("/Contents/Resources/libx.dylib"), plainExecutable());
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(bundle));
    EXPECT_EQ(tree(scanner), (QStringList{QStringLiteral("<app>"), QStringLiteral("  /Contents/Resources/libx.dylib")}));

    // Nested in an application, its contents go to the application's node.
    writeApp();
    // The same bundle is moved, not rebuilt, so the two results differ only because of where it
    // lies.
    QDir().rename(bundle, app + QStringLiteral("/Contents/Resources/Data.bundle"));
    scanner.scan(fw::FileHandle::make(app));
    // The library keeps its full path from the application's root, though the bundle it passes
    // through has no node.
    EXPECT_TRUE(find(*scanner.executableReport, QStringLiteral("/Contents/Resources/Data.bundle/Contents/Resources/libx.dylib")));
    EXPECT_FALSE(find(*scanner.executableReport, QStringLiteral("/Contents/Resources/Data.bundle")));
}

TEST_F(Scanner, AppleAndSparkleBundlesAreRejectedInsideOtherApplications) {
    struct Case {
        // The identifier in capitals must count as Apple's own, so the comparison has to ignore
        // case. An Apple plug-in is acceptable inside such an application and rejected in any
        // other.
        const char* appIdentifier;
        bool flagged;
    } cases[] = {{"com.example.foo", true}, {"COM.APPLE.Tool", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appIdentifier);
        // A folder for each case keeps the first application's files out of the second scan.
        QTemporaryDir local;
        const QString path = local.filePath(QStringLiteral("App.app"));
        writeApplication(path, QStringLiteral("App"), QString::fromLatin1(c.appIdentifier));
        writeApplication(path + QStringLiteral("/Contents/PlugIns/Kit.plugin"), QStringLiteral("Kit"),
                         QStringLiteral("com.apple.kit"), plainExecutable(), QStringLiteral("BNDL"));
        AppScanner2014r2NTV scanner;
        scanner.scan(fw::FileHandle::make(path));
        const asrExecutable* kit = find(*scanner.executableReport, QStringLiteral("/Contents/PlugIns/Kit.plugin"));
        ASSERT_TRUE(kit);
        EXPECT_EQ(kit->rejectedCode, c.flagged);
        // The rejection is carried up: plug-in and application are flagged together or not at all.
        EXPECT_EQ(scanner.executableReport->rejectedCode, c.flagged);
    }
    FrameworkLayout sparkle;
    // Only the identifier changes and the framework is still called Bar, so it has to be
    // recognised by identifier and not by file name.
    sparkle.identifier = AppScanner2014r2NTV::kSparkleIdentifier;
    writeApp(sparkle);
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    const asrExecutable* framework = find(*scanner.executableReport, QStringLiteral("/Contents/Frameworks/Bar.framework"));
    ASSERT_TRUE(framework);
    EXPECT_TRUE(framework->information.contains(QStringLiteral("Error: Sparkle cannot be used on the App Store.")));
    EXPECT_EQ(scanner.executableReport->errorMessage(), asrExecutable::Finding(QStringLiteral("Code Reject"), 1));
}

} // namespace
