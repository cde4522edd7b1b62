/*
 * Builds small executables in a temporary folder, or bare nodes with no file behind them, and
 * checks what asrExecutable concludes. Reading a file fills the node's flags and its information
 * lines, errorMessage() picks the highest ranking finding from the flags, and addItem() hands a
 * child's blocking findings to its parent. The number in a Finding is its severity: 0 stops code
 * signing and App Store acceptance, 1 stops acceptance alone, and 2 stops neither. Tests that set
 * flags by hand rely on errorMessage() working from the current fields at each call.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "executables/MachO.h"
#include "executables/asrExecutable.h"
#include "support/MachOBuilder.h"

using namespace fixtures;

namespace {

using Finding = asrExecutable::Finding;

// Sixteen bytes counting from 00 to 0F, so a byte put in the wrong place shows up in the printed
// form 00010203-0405-0607-0809-0A0B0C0D0E0F.
QByteArray sequenceUUID() {
    QByteArray b;
    for (int i = 0; i < 16; ++i)
        b.append(char(i));
    return b;
}

class Findings : public ::testing::Test {
protected:
    // Writes the bytes to disk first, because the true passed to the constructor makes it read the
    // file. The write is checked with EXPECT, since ASSERT cannot be used in a function that
    // returns a value.
    asrExecutable node(const QString& name, const QByteArray& bytes, const QString& pathInParent = {}) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return asrExecutable(fw::FileHandle::make(path), pathInParent, true);
    }
    // A node whose file is not read and need not exist. Its flags start without a finding, so a
    // test can set just the ones it is about.
    asrExecutable plain(const QString& name = QStringLiteral("Plain")) {
        return asrExecutable(fw::FileHandle::make(dir.filePath(name)), {}, false);
    }
    // One folder per test, deleted with the fixture. Names must differ within a test, or a later
    // file replaces an earlier one.
    QTemporaryDir dir;
};

TEST_F(Findings, NodeWithoutReadingHasNoFindings) {
    // No such file is written: the type and the display path come from the name alone.
    const asrExecutable n(fw::FileHandle::make(dir.filePath(QStringLiteral("Script.applescript"))), {}, false);
    EXPECT_TRUE(n.information.isEmpty());
    EXPECT_EQ(n.type, QStringLiteral("applescript"));
    EXPECT_EQ(n.displayPath, QStringLiteral("Script.applescript"));
    EXPECT_FALSE(n.errorMessage());
    EXPECT_TRUE(n.appStoreAccepted());
    EXPECT_TRUE(n.canCodeSign());
    EXPECT_EQ(plain(QStringLiteral("NoDot")).type, QString());
}

TEST_F(Findings, DisplayPathDropsTheContentsFolder) {
    // Only the leading Contents component is dropped, in either case of its first letter. A path
    // without it comes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/Contents/MacOS/App", "/MacOS/App"},
        {"/contents/Info", "/Info"},
        {"/Frameworks/X", "/Frameworks/X"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(asrExecutable(fw::FileHandle::make(dir.filePath("x")), QString::fromLatin1(in), false).displayPath,
                  QString::fromLatin1(out));
}

TEST_F(Findings, ClassicApplicationWillBeRemoved) {
    const asrExecutable n = node(QStringLiteral("Classic"), buildPEF());
    // The whole list is compared, so the order of the lines is checked along with their text.
    EXPECT_EQ(n.information, (QStringList{QStringLiteral("MachO Error: ") + MachO::kErrorIsaPEFFFile(),
                                          QStringLiteral("Architectures: PowerPC"),
                                          QStringLiteral("Error: Need to remove PowerPC code before code signing."),
                                          QStringLiteral("Error: Has no UUID and is not safe to add one.")}));
    EXPECT_TRUE(n.isClassicApp);
    // Severity 2 explains the two checks below: a file that is going to be removed blocks neither
    // acceptance nor signing, despite the errors listed above.
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Will be removed"), 2));
    EXPECT_TRUE(n.appStoreAccepted());
    EXPECT_TRUE(n.canCodeSign());
}

TEST_F(Findings, SignedExecutableWithUUIDHasNone) {
    MachOBuilder b = MachOBuilder::intel64();
    b.uuid(sequenceUUID()).dylib("/usr/lib/libSystem.B.dylib").dylib("/usr/lib/libobjc.A.dylib").codeSignature(0x40, 0x10);
    const asrExecutable n = node(QStringLiteral("App"), b.build(), QStringLiteral("/Contents/MacOS/App"));
    EXPECT_EQ(n.information, (QStringList{QStringLiteral("Architectures: Intel 64-Bit"), QStringLiteral("Code Signed"),
                                          QStringLiteral("UUID: 00010203-0405-0607-0809-0A0B0C0D0E0F"),
                                          QStringLiteral("/usr/lib/libSystem.B.dylib"),
                                          QStringLiteral("/usr/lib/libobjc.A.dylib")}));
    EXPECT_FALSE(n.errorMessage());
    EXPECT_EQ(n.displayPath, QStringLiteral("/MacOS/App"));
    ASSERT_TRUE(n.architectures);
    // Only the Intel 64-Bit flag, with the weight 4, is set.
    EXPECT_EQ(n.architectures->integerValue, 4);
}

TEST_F(Findings, LibraryRulesAndTheirOrder) {
    MachOBuilder b = MachOBuilder::intel64();
    b.dylib("/System/Library/Frameworks/QTKit.framework/Versions/A/QTKit");
    const asrExecutable quick = node(QStringLiteral("Q"), b.build());
    EXPECT_TRUE(quick.usesQuickTime);
    EXPECT_EQ(quick.UUIDStatus, asrExecutable::kUUIDCannotAdd);
    EXPECT_TRUE(quick.information.contains(QStringLiteral("Error: Uses QuickTime or QTKit, remove dependancy and recompile.")));
    // The node uses QuickTime as well, but the UUID finding ranks higher and hides it. Both have
    // severity 1, so acceptance fails while signing remains possible.
    EXPECT_EQ(quick.errorMessage(), Finding(QStringLiteral("Can't add UUID"), 1));
    EXPECT_FALSE(quick.appStoreAccepted());
    EXPECT_TRUE(quick.canCodeSign());

    MachOBuilder p = MachOBuilder::intel64();
    // The UUID is present so that its absence cannot outrank the findings wanted here. The two
    // libraries set privateFramework and hasBadPath, and the file name ewsPlugin.rbx_0.dylib sets
    // rejectedCode.
    p.uuid(sequenceUUID()).dylib("/usr/lib/libpcre.0.dylib").dylib("/usr/local/lib/HXRuntime Carbon Mach-O.dylib");
    const asrExecutable pcre = node(QStringLiteral("ewsPlugin.rbx_0.dylib"), p.build());
    EXPECT_TRUE(pcre.privateFramework);
    EXPECT_TRUE(pcre.hasBadPath);
    EXPECT_TRUE(pcre.rejectedCode);
    EXPECT_TRUE(pcre.information.contains(
        QStringLiteral("Error: Uses Private framework \"/usr/lib/libpcre.0.dylib\", please link against "
                       "\"/usr/lib/libpcre.dylib\" instead.")));
    EXPECT_TRUE(pcre.information.contains(
        QStringLiteral("Error: Uses \"HXRuntime Carbon Mach-O.dylib\", remove dependancy and recompile.")));
    EXPECT_TRUE(pcre.information.contains(QStringLiteral("Error: The eSellerate plugin cannot be used on the App Store.")));
    // Three blocking flags are set at once, and the private framework is the one reported.
    EXPECT_EQ(pcre.errorMessage(), Finding(QStringLiteral("Private API"), 1));

    MachOBuilder fixable = MachOBuilder::intel32();
    // Like the QTKit build this one has no UUID, but with this segment one can be added, so the
    // severity drops from 1 to 2.
    fixable.segment("__TEXT", 0, {std::nullopt});
    const asrExecutable inject = node(QStringLiteral("I"), fixable.build());
    EXPECT_TRUE(inject.information.contains(QStringLiteral("Note: Has no UUID, but we can fix that.")));
    EXPECT_EQ(inject.errorMessage(), Finding(QStringLiteral("Will inject UUID"), 2));
}

TEST_F(Findings, FatFileAnswersForItsWorstSlice) {
    MachOBuilder a = MachOBuilder::intel64();
    a.uuid(sequenceUUID());
    MachOBuilder b = MachOBuilder::powerPC();
    b.dylib("/System/Library/Frameworks/QuickTime.framework/QuickTime");
    // The first slice alone would have no finding. Flags have to add up across the slices and the
    // UUID status has to keep the worse value, or the second slice's faults would be lost.
    const asrExecutable n = node(QStringLiteral("Fat"), buildFat({{kCPUIntel64, 3, a.build()}, {kCPUPowerPC, 0, b.build()}}));
    EXPECT_TRUE(n.hasPowerPC);
    EXPECT_TRUE(n.usesQuickTime); // linked by the second slice only
    EXPECT_EQ(n.UUIDStatus, asrExecutable::kUUIDCannotAdd); // the second slice has none
    // PowerPC and QuickTime are flagged too, and both rank below the missing UUID.
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Can't add UUID"), 1));
}

TEST_F(Findings, ErrorMessageRulesInOrder) {
    // Flags are added one after another and none is cleared, so each new message proves that its
    // rule outranks those before it. Inserting a rule means finding its place in this climb.
    asrExecutable n = plain();
    n.UUIDStatus = 1;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Will inject UUID"), 2));
    n.hasPowerPC = true;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("PowerPC"), 2));
    n.bundleStatus = 1;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Will fix Bundle"), 2));
    n.hasBadPath = true;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("HXRuntime Reject"), 1));
    n.rejectedCode = true;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Code Reject"), 1));
    // The same field ranks differently by value: 1 is a bundle to be fixed, below the rejections,
    // while 2 is a broken one, above them and with severity 0.
    n.bundleStatus = 2;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Broken Bundle"), 0));
    EXPECT_FALSE(n.canCodeSign());
    EXPECT_FALSE(n.appStoreAccepted());
    // Removal outranks even a broken bundle, since nothing of the file will be left to sign.
    n.isClassicApp = true;
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Will be removed"), 2));
}

TEST_F(Findings, BlockingChildrenMoveUpAndCarryTheirFindings) {
    asrExecutable parent = plain(QStringLiteral("App.app"));
    for (int i = 0; i < 3; ++i)
        parent.addItem(plain(QStringLiteral("child%1").arg(i)));
    asrExecutable quick = plain(QStringLiteral("quick"));
    quick.usesQuickTime = true;
    parent.addItem(quick);
    ASSERT_EQ(parent.item.size(), 4u);
    // A blocking child goes in at index 1, behind the first child and ahead of the others, giving
    // child0, quick, child1, child2.
    EXPECT_EQ(parent.item[1].file->name(), QStringLiteral("quick"));
    EXPECT_TRUE(parent.usesQuickTime);
    EXPECT_EQ(parent.errorMessage(), Finding(QStringLiteral("QuickTime"), 1));

    // A finding the run deals with stays with the child.
    asrExecutable ppc = plain(QStringLiteral("ppc"));
    ppc.hasPowerPC = true;
    ppc.UUIDStatus = 1;
    parent.addItem(ppc);
    // Both of its findings have severity 2, so the child is appended at the end and the parent's
    // fields stay as they were.
    EXPECT_EQ(parent.item.back().file->name(), QStringLiteral("ppc"));
    EXPECT_EQ(parent.UUIDStatus, 0);
    EXPECT_FALSE(parent.hasPowerPC);

    asrExecutable empty = plain(QStringLiteral("Empty.app"));
    asrExecutable first = plain(QStringLiteral("broken"));
    first.bundleStatus = 2;
    empty.addItem(first);
    // With no first child to stay behind, the blocking child becomes the only entry, and its
    // status still moves up.
    EXPECT_EQ(empty.item.size(), 1u);
    EXPECT_EQ(empty.bundleStatus, 2);
}

// A rejected dylib deep inside leaves no ancestor accepted.
TEST_F(Findings, RejectionsOfNestedItemsReachTheApplication) {
    struct Case {
        const char* label;
        // A pointer to member lets one loop body set a different flag for each row.
        bool asrExecutable::*flag;
        Finding expected;
    } cases[] = {
        {"private library", &asrExecutable::privateFramework, Finding(QStringLiteral("Private API"), 1)},
        {"bad runtime path", &asrExecutable::hasBadPath, Finding(QStringLiteral("HXRuntime Reject"), 1)},
        {"QuickTime", &asrExecutable::usesQuickTime, Finding(QStringLiteral("QuickTime"), 1)},
        {"rejected code", &asrExecutable::rejectedCode, Finding(QStringLiteral("Code Reject"), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The tree is built from the leaf up, because a parent takes over findings at the moment
        // addItem() is called. The flag must therefore be set before the dylib is added, and the
        // framework filled before it goes into the application.
        asrExecutable dylib = plain(QStringLiteral("libX.dylib"));
        dylib.*c.flag = true;
        asrExecutable framework = plain(QStringLiteral("X.framework"));
        framework.addItem(plain(QStringLiteral("X")));
        framework.addItem(dylib);
        asrExecutable app = plain(QStringLiteral("App.app"));
        app.addItem(plain(QStringLiteral("App")));
        app.addItem(framework);
        EXPECT_EQ(framework.errorMessage(), c.expected);
        EXPECT_EQ(app.errorMessage(), c.expected);
        EXPECT_FALSE(app.appStoreAccepted());
        EXPECT_EQ(app.item[1].file->name(), QStringLiteral("X.framework"));
    }
}

TEST_F(Findings, PassingUpNeverLowersTheParent) {
    asrExecutable parent = plain(QStringLiteral("Broken.framework"));
    parent.bundleStatus = 2;
    parent.UUIDStatus = 2;
    asrExecutable child = plain(QStringLiteral("child"));
    child.bundleStatus = 1;
    child.UUIDStatus = 1;
    // This gives the child a blocking finding, so that its fields are passed up at all. Its two
    // statuses of 1 then meet the parent's 2, and the larger value has to win.
    child.rejectedCode = true;
    parent.addItem(child);
    EXPECT_EQ(parent.bundleStatus, 2);
    EXPECT_EQ(parent.UUIDStatus, 2);
    EXPECT_TRUE(parent.rejectedCode);
    EXPECT_EQ(parent.errorMessage(), Finding(QStringLiteral("Broken Bundle"), 0));
}

} // namespace

// The scanner names a malformed file's fault among the node's lines.
TEST_F(Findings, MalformedSectionsAreReportedWithTheReason) {
    MachOBuilder b = MachOBuilder::intel32();
    // The section is placed at 0x7FFFFFF0 in a file with 32 bytes of data, far past its end.
    b.segment("__TEXT", 0, {0x7FFFFFF0}).dataSize(32);
    const asrExecutable n = node(QStringLiteral("Lying"), b.build());
    EXPECT_TRUE(n.information.contains(
        QStringLiteral("MachO Error: Section 1 of load command 1 runs past the end of the file.")))
        << n.information.join('\n').toStdString();
    EXPECT_EQ(n.errorMessage(), Finding(QStringLiteral("Can't add UUID"), 1));
}
