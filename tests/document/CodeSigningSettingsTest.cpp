/*
 * Checks how signing identities are classified, how codeSigningSettings stores and reads its
 * values, and how a signing request becomes a codesign command line. The rule and settings tests
 * need no tool, while the CodesignFile fixture points the platform root at a temporary directory
 * with a recording tool, so the arguments of a run can be read back. codesignFile first looks for
 * a reason to refuse, then runs the tool and turns its exit code and output into the result, where
 * an empty string means signed. signingCall and prepareSigning do the preparation alone, which
 * lets one prepared call serve several items.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "macos/PlatformRoot.h"
#include "support/Privileges.h"
#include "support/RecordingTool.h"
#include "document/IdentityNames.h"

namespace {

TEST(IdentityRules, AppStoreKindsAndInstallerPairs) {
    EXPECT_TRUE(identityMenu::isAppStoreCert(kMAS));
    // Letter case doesn't matter in the kind, the part before the colon; the next line shows that
    // the colon and a name may be absent.
    EXPECT_TRUE(identityMenu::isAppStoreCert(QStringLiteral("mac developer: Me")));
    EXPECT_TRUE(identityMenu::isAppStoreCert(QStringLiteral("Mac App Distribution")));
    EXPECT_FALSE(identityMenu::isAppStoreCert(kDevID));
    EXPECT_FALSE(identityMenu::isAppStoreCert(QString()));
    // "Mac Developer ID" begins with the accepted "Mac Developer" but is another kind, so
    // comparing beginnings would not be enough.
    EXPECT_FALSE(identityMenu::isAppStoreCert(QStringLiteral("Mac Developer ID: x")));

    EXPECT_EQ(identityMenu::installerIdentity(kDevID),
              QStringLiteral("Developer ID Installer: Example Corp (Q1W2E3R4T5)"));
    EXPECT_EQ(identityMenu::installerIdentity(kMAS),
              QStringLiteral("3rd Party Mac Developer Installer: Example Corp (Q1W2E3R4T5)"));
    // The kind is swapped for its installer counterpart and the name after the colon is trimmed,
    // so ":  X " ends up as ": X".
    EXPECT_EQ(identityMenu::installerIdentity(QStringLiteral("Mac App Distribution:  X ")),
              QStringLiteral("Mac Installer Distribution: X"));
    // A kind without an installer counterpart gives an empty string, which callers have to tell
    // from a usable name.
    EXPECT_EQ(identityMenu::installerIdentity(QStringLiteral("Apple Development: Me")), QString());
    EXPECT_EQ(identityMenu::findClosestMatch(QStringLiteral("Corp")), QStringLiteral("Corp"));
}

TEST(CodeSigningSettings, DefaultsAndStoringRules) {
    codeSigningSettings cs;
    EXPECT_EQ(cs.signingIdentity(), QString());
    EXPECT_EQ(cs.sandbox(), 0);
    EXPECT_FALSE(cs.useSandbox());
    // This switch and the next three read as true when nothing is stored, so a missing key must
    // not be taken for false.
    EXPECT_TRUE(cs.timeStamp());
    EXPECT_TRUE(cs.showSignedFiles());
    EXPECT_TRUE(cs.useInhertiance());
    EXPECT_TRUE(cs.useDebuggingIdentity());
    EXPECT_EQ(cs.entitlementsFile(), nullptr);

    cs.timeStamp(true);
    EXPECT_TRUE(cs.hasKey(QStringLiteral("timeStamp"))); // never removed
    cs.timeStamp(false);
    EXPECT_FALSE(cs.timeStamp());
    // Here only the value that differs from the default is kept: false is stored, and going back
    // to true removes the key. useMavericks below does the same with the opposite default.
    cs.showSignedFiles(false);
    EXPECT_FALSE(cs.showSignedFiles());
    cs.showSignedFiles(true);
    EXPECT_FALSE(cs.hasKey(QStringLiteral("showSignedFiles")));
    cs.bundleIdentifier(QStringLiteral("com.example.viewer"));
    // Setting empty text removes the key, so no empty identifier stays in the dictionary.
    cs.bundleIdentifier(QString());
    EXPECT_FALSE(cs.hasKey(QStringLiteral("bundleIdentifier")));
    cs.useMavericks(true);
    EXPECT_TRUE(cs.useMavericks());
    cs.useMavericks(false);
    EXPECT_FALSE(cs.hasKey(QStringLiteral("useMavericks")));

    // Values of the wrong kind read as defaults and stay in the dictionary.
    cs.value(QStringLiteral("timeStamp"), fw::Variant(QStringLiteral("no")));
    cs.value(QStringLiteral("signingIdentity"), fw::Variant(int64_t(3)));
    cs.value(QStringLiteral("sandbox"), fw::Variant(QStringLiteral("always")));
    // The stored text "no" is not understood as false; being no boolean, it gives the default,
    // true.
    EXPECT_TRUE(cs.timeStamp());
    EXPECT_EQ(cs.signingIdentity(), QString());
    EXPECT_EQ(cs.sandbox(), 0);
    EXPECT_TRUE(cs.hasKey(QStringLiteral("signingIdentity")));
}

TEST(CodeSigningSettings, SandboxModesAndOldBooleans) {
    struct Case {
        fw::Variant stored;
        QString identity;
        int64_t mode;
        bool sandboxed;
    };
    // Mode 1 is sandboxed, 2 is not, and 0 follows the identity: on for the App Store, off for
    // Developer ID. Other numbers are returned as they are, and 7 counts as not sandboxed. An old
    // boolean becomes 0 where the identity already gives the same answer and an explicit mode
    // where it doesn't: true reads as 0 for the App Store but 1 for Developer ID, false as 2 and
    // 0.
    const Case cases[] = {
        {fw::Variant(int64_t(1)), kDevID, 1, true},   {fw::Variant(int64_t(2)), kMAS, 2, false},
        {fw::Variant(int64_t(7)), kMAS, 7, false},    {fw::Variant(2.0), kDevID, 2, false},
        {fw::Variant(true), kMAS, 0, true},           {fw::Variant(true), kDevID, 1, true},
        {fw::Variant(false), kMAS, 2, false},         {fw::Variant(false), kDevID, 0, false},
        {fw::Variant(), kMAS, 0, true},
    };
    for (const Case& c : cases) {
        codeSigningSettings cs;
        // The same stored boolean reads differently for each identity, so the identity has to be
        // set before the mode is read.
        cs.signingIdentity(c.identity);
        // A nil case leaves the key out altogether, which tests the default and not a stored nil.
        if (!c.stored.isNil())
            cs.value(QStringLiteral("sandbox"), c.stored);
        EXPECT_EQ(cs.sandbox(), c.mode) << c.identity.toStdString();
        EXPECT_EQ(cs.useSandbox(), c.sandboxed) << c.identity.toStdString();
    }
}

TEST(CodeSigningSettings, EntitlementsPathsPlainAndOldEscaped) {
    QTemporaryDir tmp;
    // The blank and the parentheses make the plain and the shell-escaped path differ, so the
    // checks below can tell which form was stored.
    const QString path = tmp.filePath(QStringLiteral("My Ents (1).entitlements"));
    QFile f(path);
    // The file has to exist before its handle is set, because the setter ignores a path that leads
    // nowhere.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    codeSigningSettings cs;
    cs.entitlementsFile(fw::FileHandle::make(path));
    EXPECT_EQ(cs.textIn(cs, QStringLiteral("entitlementsFilePath")), path); // stored plain
    ASSERT_NE(cs.entitlementsFile(), nullptr);
    EXPECT_EQ(cs.entitlementsFile()->nativePath(), path);
    // A file that does not exist keeps the earlier path; nil clears it.
    cs.entitlementsFile(fw::FileHandle::make(tmp.filePath(QStringLiteral("gone"))));
    EXPECT_EQ(cs.entitlementsFilePath(), path);
    // The older escaped form is read back as the plain path.
    cs.value(QStringLiteral("inheritedEntitlements"), fw::Variant(fw::FileHandle(path).shellPath()));
    EXPECT_EQ(cs.inheritedEntitlements(), path);
    cs.entitlementsFile(nullptr);
    EXPECT_FALSE(cs.hasKey(QStringLiteral("entitlementsFilePath")));
}

// Signing runs the platform root's codesign; here a recording stand-in.
class CodesignFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The root is set before any signing, so that /usr/bin/codesign is looked up inside the
        // temporary directory.
        macos::setPlatformRoot(root.path());
        tool = std::make_unique<testsupport::RecordingTool>(root.path(), QStringLiteral("/usr/bin/codesign"));
        // The blank in the folder name makes the shown command need quoting, while the argument
        // list must carry the path unquoted.
        QDir(work.path()).mkpath(QStringLiteral("My Apps/Viewer.app"));
        app = fw::FileHandle::make(work.filePath(QStringLiteral("My Apps/Viewer.app")));
        cs.signingIdentity(kDevID);
    }
    // The setting outlives the fixture, while its directory is deleted with it; without the reset,
    // later tests would look for tools in a directory that is gone.
    void TearDown() override { macos::setPlatformRoot(QString()); }

    // Members are destroyed in reverse order, so the tool goes before the directory it was placed
    // in.
    QTemporaryDir root, work;
    std::unique_ptr<testsupport::RecordingTool> tool;
    fw::FileRef app;
    codeSigningSettings cs;
};

TEST_F(CodesignFile, ArgumentsArriveUnchangedAndTheLineIsShown) {
    // The tool receives this name as one raw argument, while the shown line has to quote it for a
    // shell: the apostrophe closes the quotes, follows as \' and opens them again, which gives
    // O'\''Brien.
    const QString quoted = QStringLiteral("Developer ID Application: O'Brien & Co (Q1W2E3R4T5)");
    cs.signingIdentity(quoted);
    QString command;
    EXPECT_EQ(cs.codesignFile(app, true, command), QString());
    EXPECT_EQ(tool->lastArguments(),
              (QStringList{QStringLiteral("-f"), QStringLiteral("-s"), quoted, app->nativePath()}));
    EXPECT_EQ(command, QStringLiteral("/usr/bin/codesign -f -s 'Developer ID Application: O'\\''Brien & Co "
                                      "(Q1W2E3R4T5)' ") +
                           app->shellPath());

    // Sandboxed, no time stamp, deep: the entitlements come after the file.
    const QString ents = work.filePath(QStringLiteral("a b.entitlements"));
    // This identity is not sandboxed by default, so mode 1 is what brings the entitlements into
    // the arguments.
    cs.sandbox(1);
    cs.timeStamp(false);
    cs.useMavericks(true);
    cs.entitlementsFilePath(ents);
    cs.inheritedEntitlements(QStringLiteral("/inherited.entitlements"));
    EXPECT_EQ(cs.codesignFile(app, true, command), QString());
    EXPECT_EQ(tool->lastArguments(),
              (QStringList{QStringLiteral("-f"), QStringLiteral("--timestamp=none"), QStringLiteral("--deep"),
                           QStringLiteral("-s"), quoted, app->nativePath(), QStringLiteral("--entitlements"), ents}));
    EXPECT_TRUE(command.endsWith(app->shellPath() + QStringLiteral(" --entitlement ") +
                                 fw::FileHandle(ents).shellPath()));
    // An item inside the bundle takes the inherited entitlements.
    EXPECT_EQ(cs.codesignFile(app, false, command), QString());
    // Only the second parameter changed from true to false; it selects the inherited file in place
    // of the main one.
    EXPECT_EQ(tool->lastArguments().last(), QStringLiteral("/inherited.entitlements"));
}

TEST_F(CodesignFile, EmptyIdentityStillOneArgument) {
    cs.signingIdentity(QString());
    QString command;
    EXPECT_EQ(cs.codesignFile(app, true, command), QString());
    // The empty identity must keep its place in the list. If it were dropped, -s would take the
    // file path as the identity and no file would be left to sign.
    EXPECT_EQ(tool->lastArguments(), (QStringList{QStringLiteral("-f"), QStringLiteral("-s"), QString(),
                                                  app->nativePath()}));
    EXPECT_EQ(command, QStringLiteral("/usr/bin/codesign -f -s '' ") + app->shellPath());
}

TEST_F(CodesignFile, OnlyExitZeroMeansSigned) {
    const QString p = app->nativePath();
    struct Case {
        QByteArray output;
        int status;
        QString result;
    };
    // Exit code zero gives an empty result whatever was printed. Otherwise the output is the
    // message, with the leading file path and colon cut off; the path matches in any letter case,
    // and a later " : " stays. If nothing but blanks is left, the message names the exit code.
    const Case cases[] = {
        {"warning: something odd\n", 0, QString()},
        {(p + QStringLiteral(": replacing existing signature\n")).toUtf8(), 1, QStringLiteral("replacing existing signature")},
        {(p + QStringLiteral(": valid on disk : satisfies its Designated Requirement\n")).toUtf8(), 3,
         QStringLiteral("valid on disk : satisfies its Designated Requirement")},
        {(p.toUpper() + QStringLiteral(": no identity found\n")).toUtf8(), 1, QStringLiteral("no identity found")},
        {"", 5, QStringLiteral("codesign ended with exit code 5.")},
        {(p + QStringLiteral(":  \n")).toUtf8(), 2, QStringLiteral("codesign ended with exit code 2.")},
    };
    for (const Case& c : cases) {
        tool->reply(c.output, c.status);
        QString command;
        EXPECT_EQ(cs.codesignFile(app, true, command), c.result) << c.output.constData();
    }
}

TEST_F(CodesignFile, RefusalsRunNothing) {
    // A refused call must leave the caller's command text alone, so this value is checked again
    // after all the refusals.
    QString command = QStringLiteral("earlier");
    EXPECT_EQ(cs.codesignFile(nullptr, true, command), QStringLiteral("NIL File passed to be code signed."));
    EXPECT_EQ(cs.codesignFile(fw::FileHandle::make(work.filePath(QStringLiteral("none"))), true, command),
              QStringLiteral("File doesn't exist"));
    const QString link = work.filePath(QStringLiteral("link.app"));
    ASSERT_TRUE(QFile::link(app->nativePath(), link));
    // The link is refused although its target exists and can be signed under its own path.
    EXPECT_EQ(cs.codesignFile(fw::FileHandle::make(link), true, command), QStringLiteral("This file is an Alias"));
    // Sandboxed helper without inherited entitlements.
    cs.sandbox(1);
    // The main entitlements are set on purpose: a helper must not fall back to them when the
    // inherited ones are missing.
    cs.entitlementsFilePath(QStringLiteral("/main.entitlements"));
    EXPECT_EQ(cs.codesignFile(app, false, command), codeSigningSettings::kErrorNoEntitlementsFileSpecified());
    EXPECT_EQ(command, QStringLiteral("earlier"));
    EXPECT_TRUE(tool->runs().isEmpty());
    // Without the tool in the root nothing of the host is run.
    QFile::remove(tool->localPath());
    // Mode 2 lifts the need for entitlements, so the missing tool is the only reason left for this
    // call to fail.
    cs.sandbox(2);
    EXPECT_FALSE(cs.codesignFile(app, true, command).isEmpty());
    EXPECT_TRUE(tool->runs().isEmpty());
}

// One call prepared for many items: each item's job names that item where
// a call of its own would, and shows it; a refusal of the call (no
// entitlements for a sandboxed helper) reaches every item, after what the
// item itself is refused for.
TEST_F(CodesignFile, ACallPreparedOnceServesEveryItem) {
    const QString ents = work.filePath(QStringLiteral("main.entitlements"));
    cs.sandbox(1);
    cs.timeStamp(false);
    cs.entitlementsFilePath(ents);
    // The second item differs in folder and name, so a path left over from the first item would
    // show up in its arguments.
    QDir(work.path()).mkpath(QStringLiteral("Other Folder/Helper.app"));
    const fw::FileRef other = fw::FileHandle::make(work.filePath(QStringLiteral("Other Folder/Helper.app")));
    // The call holds what all items share, taken from the settings at this point. The static
    // prepareSigning then needs just the call and an item.
    const codeSigningSettings::SigningCall mainCall = cs.signingCall(true);
    for (const fw::FileRef& item : {app, other}) {
        SCOPED_TRACE(item->nativePath().toStdString());
        const codeSigningSettings::SigningJob job = codeSigningSettings::prepareSigning(item, mainCall);
        // The member overload prepares everything for this one item, and its result is the measure
        // for the shared call.
        const codeSigningSettings::SigningJob alone = cs.prepareSigning(item, true);
        EXPECT_TRUE(job.refusal.isEmpty());
        EXPECT_EQ(job.arguments, (QStringList{QStringLiteral("-f"), QStringLiteral("--timestamp=none"), QStringLiteral("-s"),
                                              kDevID, item->nativePath(), QStringLiteral("--entitlements"), ents}));
        EXPECT_EQ(job.arguments, alone.arguments);
        EXPECT_EQ(job.itemPath, item->nativePath());
        EXPECT_EQ(job.command, alone.command);
        EXPECT_TRUE(job.command.contains(QStringLiteral(" ") + item->shellPath() + QStringLiteral(" --entitlement ")));
    }
    // Inside the bundle a sandboxed item needs the inherited entitlements.
    const codeSigningSettings::SigningCall helperCall = cs.signingCall(false);
    // signingCall itself reports nothing; its refusal travels inside the call and shows up in the
    // job of each item.
    EXPECT_EQ(codeSigningSettings::prepareSigning(other, helperCall).refusal,
              codeSigningSettings::kErrorNoEntitlementsFileSpecified());
    // This call carries a refusal too, but the item's own reason comes first.
    EXPECT_EQ(codeSigningSettings::prepareSigning(fw::FileHandle::make(work.filePath(QStringLiteral("none"))), helperCall).refusal,
              QStringLiteral("File doesn't exist"));
    EXPECT_EQ(codeSigningSettings::prepareSigning(nullptr, mainCall).refusal, QStringLiteral("NIL File passed to be code signed."));
    // Preparing only builds the arguments and the text, so even the accepted jobs must not have
    // started the tool.
    EXPECT_TRUE(tool->runs().isEmpty());
}

TEST_F(CodesignFile, UnreadableOrUnwritableFilesAreRefused) {
    const QString path = work.filePath(QStringLiteral("tool"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A privileged user passes permission checks whatever the file mode says, so the checks run in
    // a child that has given up that right. The child reports through its exit status: 1 for the
    // read case, 2 for the write case, 3 if the tool was run and 0 if all went well.
    const int status = testsupport::inChildWithoutFileCapabilities([&]() -> int {
        QString command;
        QFile::setPermissions(path, QFile::WriteOwner);
        // The default mode with a Developer ID identity is not sandboxed, so missing inherited
        // entitlements can't be the reason for this refusal.
        if (cs.codesignFile(fw::FileHandle::make(path), false, command) != QStringLiteral("Unable to read the file"))
            return 1;
        QFile::setPermissions(path, QFile::ReadOwner);
        if (cs.codesignFile(fw::FileHandle::make(path), false, command) != QStringLiteral("Unable to write to the file"))
            return 2;
        return tool->runs().isEmpty() ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
