// The run's phases driven with scripted steps: what each phase reports, in
// which order, and what stops it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <stdexcept>

#include "FakeSteps.h"
#include "RecordingRunContext.h"
#include "executables/asrExecutable.h"
#include "docframework/FileTypes.h"
#include "document/ScriptConsent.h"
#include "wraprun/WrapEngine.h"

using namespace testsupport;

// Readable failures.
#include "support/QtPrinters.h"

namespace {

// Each test builds one of these: an engine over a temporary source application and scripted steps,
// with everything the run reports gathered for the checks. The settings and the action are fixed
// at construction, but the tests still change run(), its document and the steps before they start
// the engine.
struct Harness {
    QTemporaryDir dir;
    // Borrowed: the engine owns the fake through the unique_ptr it is given, so this pointer is
    // good only while the engine lives.
    FakeSteps* steps = nullptr;
    std::unique_ptr<WrapEngine> engine;
    // Log lines and messages share one list in the order they arrive, which lets a test check that
    // the finished message comes after everything else.
    std::vector<RunEvent> events;
    QString bannerSubtitle;
    bool finished = false, cancelled = false;
    QString error;

    explicit Harness(const PList& settings = {}, int action = WrapRun::kWrap) {
        // The file types the program registers at start-up (the completion script's among them).
        static const bool typesRegistered = [] {
            // Runs once per process, however many harnesses the tests create, because it sits in
            // the initializer of a function-level static.
            Otherformats::_Initialize();
            return true;
        }();
        (void)typesRegistered;
        auto snapshot = snapshotWith(settings);
        QDir().mkpath(dir.path() + QStringLiteral("/src/My App.app/Contents"));
        snapshot->file = fw::FileHandle::make(dir.path() + QStringLiteral("/src/My App.app"));
        auto fake = std::make_unique<FakeSteps>();
        // The raw pointer has to be taken before the move below; after it, fake is null.
        steps = fake.get();
        engine = std::make_unique<WrapEngine>(snapshot, std::move(fake));
        WrapRun& run = engine->run();
        run.wrappingAction = action;
        // The folder is only named here, not created. Tests that expect "/out" to be missing
        // afterwards depend on this.
        run.targetFolder = fw::FileHandle::make(dir.path() + QStringLiteral("/out"));
        run.applicationPropertyList = plistDictionary({{"CFBundleExecutable", "App"}}, true);
        // This sink and the message handler below both append to events. With start() they may be
        // called on the worker thread, so a test has to wait for the engine before it reads the
        // list.
        run.logSink = [this](const QString& line) { events.push_back(logLine(line)); };
        // A connection without a receiver object calls the lambda directly in the emitting thread,
        // so no event loop is needed to record a message.
        QObject::connect(engine.get(), &WrapEngine::message, [this](int type, const fw::Variant& v) {
            // A payload that is not text is recorded as an empty string, so the event itself still
            // counts and keeps its place.
            QString text = v.isText() ? v.get<QString>() : QString();
            events.push_back(msg(type, text));
        });
        QObject::connect(engine.get(), &WrapEngine::banner, [this](const QString&, const QString& s) { bannerSubtitle = s; });
        // The only place where finished, cancelled and error are set; while finished is false, the
        // other two still hold their initial values.
        QObject::connect(engine.get(), &WrapEngine::finished, [this](bool c, const QString& e) {
            finished = true;
            cancelled = c;
            error = e;
        });
    }
    WrapRun& run() { return engine->run(); }
    // Messages of one type in order of arrival, log lines left out. An empty list means that type
    // was never reported.
    QStringList texts(int type) const {
        QStringList out;
        for (const auto& e : events)
            if (e.isMessage && e.type == type)
                out << e.text;
        return out;
    }
    QStringList logs() const {
        QStringList out;
        for (const auto& e : events)
            if (!e.isMessage)
                out << e.text;
        return out;
    }
};

} // namespace

// A verify run reads the property list and the icon and goes no further: the call list is compared
// whole, so a trash, copy or package step would fail the test.
TEST(WrapEngine, VerifyRunChecksOnlyAndEndsWithBannerAndElapsedTime) {
    Harness h({{"codesigning", PList{{"signingIdentity", "Developer ID Application: A"}}}}, WrapRun::kVerify);
    h.engine->runHere();
    EXPECT_TRUE(h.finished);
    EXPECT_FALSE(h.cancelled);
    EXPECT_EQ(h.bannerSubtitle, "Verified");
    EXPECT_EQ(h.steps->calls, (QStringList{"plist", "icon"}));
    ASSERT_FALSE(h.events.empty());
    EXPECT_TRUE(h.events.back().isMessage);
    EXPECT_EQ(h.events.back().type, RunContext::kFinished);
    const QStringList logs = h.logs();
    // The first six lines are compared by position: an empty line, the title between two rules of
    // 49 slashes, another empty line, then the identity. Any log line added ahead of these breaks
    // the check.
    EXPECT_EQ(logs.mid(0, 6), (QStringList{"", QString(49, '/'), "//  Begin the pre-flight verification", QString(49, '/'), "",
                                           "Codesign Identity: \"Developer ID Application: A\" (MAS:NO)"}));
    EXPECT_TRUE(logs.contains("Sandbox: NO"));
    // The target folder was never created by the harness, so its absence shows that verifying
    // writes nothing there.
    EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/out"));
}

TEST(WrapEngine, ArchitecturesAreTheMainExecutablesLessWhatTheOptionNames) {
    constexpr qint32 ppc = archBits::kPowerPC | archBits::kPowerPC64;
    constexpr qint32 i32 = archBits::kIntel32, i64 = archBits::kIntel64, arm = archBits::kArm64;
    struct Case {
        // As the rows show, 0 drops PowerPC only, 1 also drops 64-bit Intel, 2 also drops 32-bit
        // Intel, and 3 keeps PowerPC unless a signing identity is set.
        int cleanArchitecture;
        const char* identity;
        qint32 mainArchitectures;
        qint32 allowed;
        // The set the option rules out, not what the application really loses: the first row
        // expects both PowerPC bits although its executable has none.
        qint32 removed;
        const char* message; // the auto-fix or critical text, empty when none
        // The rest of the "Allowed architectures: " log line. It is empty when nothing is left, as
        // for a PowerPC-only executable under option 0.
        const char* logged;
    };
    // When the option would remove the only Intel code, the choice flips. With option 1 and an
    // i64-only executable, i64 stays allowed, i32 joins the removed set instead, and an auto-fix
    // message says so. With no Intel code at all, option 2 leaves 0 and reports a message, while
    // option 0 leaves 0 silently.
    const Case cases[] = {
        // A universal application stays universal: arm64 is never removed.
        {0, "", i64 | arm, i64 | arm, ppc, "", "Intel 64-Bit, ARM 64-Bit"},
        {0, "", i32 | i64 | arm | archBits::kPowerPC, i32 | i64 | arm, ppc, "", "Intel 32-Bit, Intel 64-Bit, ARM 64-Bit"},
        {0, "", arm, arm, ppc, "", "ARM 64-Bit"},
        {0, "", archBits::kPowerPC, 0, ppc, "", ""},
        {1, "", i32 | i64 | arm, i32 | arm, ppc | i64, "", "Intel 32-Bit, ARM 64-Bit"},
        {1, "", i64, i64, ppc | i32, "This app isn't a Intel 32-Bit app, trimming to Intel 64-Bit instead.", "Intel 64-Bit"},
        {2, "", i32 | i64 | arm, i64 | arm, ppc | i32, "", "Intel 64-Bit, ARM 64-Bit"},
        {2, "", i32, i32, ppc | i64, "This app isn't a Intel 64-Bit app, trimming to Intel 32-Bit instead.", "Intel 32-Bit"},
        {2, "", archBits::kPowerPC, 0, ppc | i32, "This app doesn't contain any Intel code.", ""},
        {3, "Developer ID Application: A", i64 | arm, i64 | arm, ppc,
         "PowerPC code _must_ be stripped to codesign this application.", "Intel 64-Bit, ARM 64-Bit"},
        {3, "", archBits::kPowerPC | i64, archBits::kPowerPC | i64, 0, "", "Intel 64-Bit, PowerPC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cleanArchitecture << " main " << c.mainArchitectures);
        // Verifying is enough here, since the architectures are settled before anything would be
        // copied.
        Harness h({{"codesigning", PList{{"signingIdentity", c.identity}}},
                   {"others", PList{{"cleaning", PList{{"cleanArchitecture", c.cleanArchitecture}}}}}},
                  WrapRun::kVerify);
        asrExecutable main = node("/Contents/MacOS/App");
        main.architectures = archBits(c.mainArchitectures);
        h.steps->report = appReport({main});
        h.engine->runHere();
        EXPECT_EQ(h.run().architectures.integerValue, c.allowed);
        EXPECT_EQ(h.run().removedArchitectures.integerValue, c.removed);
        // Both message types are joined and compared as a whole, so a row fails on a missing text
        // and equally on an unexpected extra one.
        const QStringList found = h.texts(RunContext::kAutoFix) + h.texts(RunContext::kCriticalError);
        EXPECT_EQ(found, QString(c.message).isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_TRUE(h.logs().contains(QStringLiteral("Allowed architectures: ") + c.logged)) << h.logs().join('\n').toStdString();
    }
}

TEST(WrapEngine, PermissionsAreResetByTheDocumentsRule) {
    // The snapshot carries the document's answer (true without the key); the
    // stored key itself is not what the run reads.
    for (const bool reset : {true, false}) {
        // The stored key is set to the opposite of the document's value, so a run that read the
        // key would fail in both rounds.
        Harness h(PList{{"resetPermissions", !reset}});
        h.run().document->resetPermissions = reset;
        h.engine->runHere();
        EXPECT_EQ(h.logs().contains("Permissions Reset Finished"), reset);
        EXPECT_EQ(h.texts(RunContext::kProgress).contains("Resetting the applications permissions..."), reset);
    }
}

// The harness asks for a full wrap, so the missing "copy" call shows that the critical error ends
// the run during its checks.
TEST(WrapEngine, AReportWithoutExecutablesIsCritical) {
    Harness h;
    h.steps->report = appReport({});
    h.engine->runHere();
    EXPECT_EQ(h.texts(RunContext::kCriticalError), QStringList{"No executable found in the application."});
    EXPECT_EQ(h.bannerSubtitle, "Failed to wrap");
    EXPECT_FALSE(h.steps->calls.contains("copy"));
}

TEST(WrapEngine, ReadReportReportsLeavesAndRecordsEveryNode) {
    for (bool mas : {false, true}) {
        SCOPED_TRACE(mas);
        Harness h;
        h.run().buildingForMAS = mas;
        // Spelled in lower case while the report has "/Contents/Plugins/Gone.bundle": the match
        // must ignore case. A node marked for removal is skipped with its children, so the broken
        // one inside it is neither reported nor recorded.
        h.run().userSelectedFilesToRemove.insert("/contents/plugins/gone.bundle");
        // The second argument is the node's finding. On a leaf, 0 is reported as a broken bundle
        // and 1 as QuickTime use, the latter only when building for the store. This framework has
        // a child, so its own 0 must stay silent.
        asrExecutable framework = node("/Contents/Frameworks/F.framework", 0); // own finding is not read
        framework.addItem(node("/Contents/Frameworks/F.framework/F", 1));
        asrExecutable classic = node("/Contents/Resources/Old");
        classic.isClassicApp = true;
        asrExecutable gone = node("/Contents/Plugins/Gone.bundle");
        gone.addItem(node("/Contents/Plugins/Gone.bundle/Broken", 0));
        // Called directly, without running the engine: the harness only supplies the run to fill
        // and the recorder for its messages.
        WrapEngine::readReport(h.run(), appReport({node("/Contents/MacOS/App"), framework, classic, gone,
                                                   node("/Contents/Helpers/Broken", 0)}));
        EXPECT_EQ(h.texts(RunContext::kMASRejection),
                  mas ? QStringList{"/Contents/Frameworks/F.framework/F -QuickTime"} : QStringList{});
        EXPECT_EQ(h.texts(RunContext::kCriticalError), QStringList{"/Contents/Helpers/Broken -Broken Bundle"});
        EXPECT_EQ(h.texts(RunContext::kAutoFix), QStringList{"Classic OS app, will be removed: /Contents/Resources/Old"});
        // A classic executable is both recorded and put among the files to remove, so reading the
        // report changes the removal set as well as the list of executables.
        EXPECT_TRUE(h.run().userSelectedFilesToRemove.contains("/contents/resources/old"));
        EXPECT_TRUE(h.run().executableFile.contains("/contents/resources/old"));
        EXPECT_TRUE(h.run().executableFile.contains("/contents/frameworks/f.framework"));
        EXPECT_FALSE(h.run().executableFile.contains("/contents/plugins/gone.bundle/broken"));
        // Gone.bundle does not count either, although the report contains it.
        EXPECT_EQ(h.run().executableFile.size(), 6); // root, app, framework, its binary, classic, helper
    }
}

// This run is not a store build. Action 3 therefore removes its file, while action 2 is logged as
// marked for deletion but stays out of the removal set. Action 7 removes and action 9 forces the
// identity.
TEST(WrapEngine, ManualControlActionsDependOnTheStore) {
    Harness h({{"others", PList{{"manualControl", PList{{"/Contents/A", PList{{"action", 2}}},
                                                         {"/Contents/B", PList{{"action", 3}}},
                                                         {"/Contents/C", PList{{"action", 7}}},
                                                         {"/Contents/D", PList{{"action", 9}}},
                                                         {"/Contents/E", PList{{"action", 1}}}}}}}},
              WrapRun::kVerify);
    h.engine->runHere();
    // The exact size matters: together with the two lookups below it shows that A, D and E were
    // not added.
    EXPECT_EQ(h.run().userSelectedFilesToRemove.size(), 2);
    EXPECT_TRUE(h.run().userSelectedFilesToRemove.contains("/contents/b"));
    EXPECT_TRUE(h.run().userSelectedFilesToRemove.contains("/contents/c"));
    EXPECT_TRUE(h.run().forceIdentityForFile.contains("/contents/d"));
    const QStringList logs = h.logs();
    EXPECT_TRUE(logs.contains("- Marked for deletion: /Contents/A"));
    EXPECT_TRUE(logs.contains("- Marked to have identity forced: /Contents/D"));
}

TEST(WrapEngine, RetinaCheckPairsImagesIgnoringCase) {
    Harness h({{"others", PList{{"validateRetinaAssests", true}}}}, WrapRun::kVerify);
    h.steps->resources = {"Logo.png", "logo@2X.PNG", "Lone@2x.tiff", "Single.jpg", "Anim.gif", "README"};
    h.engine->runHere();
    EXPECT_EQ(h.texts(RunContext::kRetinaAsset),
              (QStringList{"Missing image \"Lone.tiff\" to match \"Lone@2x.tiff\".",
                           "Missing image \"Single@2x.jpg\" to match \"Single.jpg\"."}));
    // Without the setting, not even the section's heading is logged.
    Harness off({}, WrapRun::kVerify);
    off.engine->runHere();
    EXPECT_FALSE(off.logs().contains("// --- Validating Retina Assests"));
}

TEST(WrapEngine, WrapReplacesTheDestinationAndWritesTheInfoPlist) {
    Harness h;
    // An earlier wrap at the destination, with a folder that the new copy does not contain.
    QDir().mkpath(h.dir.path() + "/out/My App.app/Contents/old");
    h.engine->runHere();
    EXPECT_EQ(h.bannerSubtitle, "Wrapped Up");
    // The old application goes to the trash before the copy is made. No signing step appears
    // because these settings name no identity.
    EXPECT_EQ(h.steps->calls, (QStringList{"plist", "icon", "trash", "copy", "clean", "touch", "package"}));
    EXPECT_EQ(h.steps->trashed, QStringList{"My App.app"});
    ASSERT_TRUE(h.run().wrappedApplication);
    EXPECT_EQ(h.run().wrappedApplication->nativePath(), h.dir.path() + "/out/My App.app");
    QFile plist(h.dir.path() + "/out/My App.app/Contents/Info.plist");
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    // The value comes from the property list the harness put into the run, so the file was written
    // from that and not merely copied.
    EXPECT_TRUE(plist.readAll().contains("<string>App</string>"));
    // The leftover folder is gone, which shows the destination was replaced and not merged into.
    EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/out/My App.app/Contents/old"));
}

TEST(WrapEngine, AFailedMoveToTheTrashStopsBeforeTheCopy) {
    Harness h;
    QDir().mkpath(h.dir.path() + "/out/My App.app/Contents/earlier");
    // The fake refuses the move, and the run must treat that as critical: going on would copy over
    // an application that is still in place.
    h.steps->trashFails = true;
    h.engine->runHere();
    ASSERT_EQ(h.texts(RunContext::kCriticalError).size(), 1);
    EXPECT_TRUE(h.texts(RunContext::kCriticalError).front().endsWith("to the Trash: no Trash"));
    EXPECT_FALSE(h.steps->calls.contains("copy"));
    EXPECT_EQ(h.bannerSubtitle, "Failed to wrap");
    // The earlier wrap was not replaced: it stays.
    EXPECT_TRUE(QFileInfo::exists(h.dir.path() + "/out/My App.app/Contents/earlier"));
}

TEST(WrapEngine, AFailedWrapRemovesWhatItMadeAndAGoodOneKeepsIt) {
    {
        Harness h({{"codesigning", PList{{"signingIdentity", "Developer ID Application: A"}}}});
        // The rejection comes after the copy was made and signed, so there is something to clean
        // up.
        h.steps->gatekeeper = QStringLiteral("3 rejected");
        h.engine->runHere();
        EXPECT_EQ(h.bannerSubtitle, "Failed to wrap");
        EXPECT_FALSE(h.steps->calls.contains("package"));
        // The target folder did not exist before the run either, so it has to go along with the
        // application inside it.
        EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/out"));
        EXPECT_TRUE(h.logs().contains("Removed the unfinished wrap \"" + h.dir.path() + "/out/My App.app\"."));
        // The finished message is still the last thing the run says.
        EXPECT_EQ(h.events.back().type, RunContext::kFinished);
    }
    {
        Harness h;
        // A critical error as late as the packaging step still counts as a failed wrap and removes
        // the copy.
        h.steps->onPackage = [](WrapRun& run) { run.addMessage(RunContext::kCriticalError, fw::Variant("Zipping the application failed: full")); };
        h.engine->runHere();
        EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/out"));
    }
    {
        Harness h;
        // The same step reporting only a potential issue: the wrap succeeds and the copy stays.
        h.steps->onPackage = [](WrapRun& run) { run.addMessage(RunContext::kPotentialIssue, fw::Variant("odd")); };
        h.engine->runHere();
        EXPECT_EQ(h.bannerSubtitle, "Wrapped Up");
        EXPECT_TRUE(QFileInfo::exists(h.dir.path() + "/out/My App.app"));
    }
    {
        // Cancelled while signing: the copy goes too.
        Harness h({{"codesigning", PList{{"signingIdentity", "Developer ID Application: A"}}}});
        QSemaphore inSign;
        h.steps->blockInSign = &inSign;
        h.engine->start();
        // Succeeds once the worker is inside the signing step. The timeout turns a run that never
        // gets there into a failed test instead of a hang.
        ASSERT_TRUE(inSign.tryAcquire(1, 20000));
        // Checked while signing is blocked, so that the missing folder at the end can only mean
        // the copy was made and then removed.
        EXPECT_TRUE(QFileInfo::exists(h.dir.path() + "/out/My App.app"));
        h.engine->cancel();
        // The worker has to be done before the disk is checked, because it may still be removing
        // files when cancel() returns.
        ASSERT_TRUE(h.engine->wait(20000));
        EXPECT_TRUE(h.engine->wasCancelled());
        EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/out"));
    }
}

TEST(WrapEngine, AnIconNameLeavingResourcesIsRefused) {
    Harness h;
    QFile icon(h.dir.path() + "/custom.icns");
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write("icns");
    icon.close();
    h.run().document->customIconFile = fw::FileHandle::make(icon.fileName());
    // The icon name comes from the application's own property list and climbs out of Resources
    // with "..", so the custom icon must not be written under it.
    h.run().applicationPropertyList = plistDictionary({{"CFBundleIconFile", "../../evil.icns"}}, true);
    h.engine->runHere();
    // The refusal is reported as a potential issue, yet the run does not reach the copy. That
    // differs from PotentialIssuesStillWrapUp, where a message of the same type does not stop it.
    EXPECT_EQ(h.texts(RunContext::kPotentialIssue).size(), 1);
    EXPECT_FALSE(h.steps->calls.contains("copy"));
    EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/evil.icns"));
}

// A store build is judged by the signing authority and the strict check, any other build by
// Gatekeeper's answer. One critical message is enough to keep the application from being packaged.
TEST(WrapEngine, SignatureChecksDecideThePackaging) {
    struct Case {
        bool mas;
        QString authority, gatekeeper;
        QStringList critical;
        bool strict = true;
    };
    const QString id = "Developer ID Application: A";
    // The upper-case identity shows that the authority is compared without regard to case. A wrong
    // signer fails although the seal holds, and the right signer fails when it does not. A
    // Gatekeeper rejection gives two messages, the verdict first and then the diagnosis.
    const Case cases[] = {
        {false, "", "Accepted", {}},
        {true, id.toUpper(), "", {}},
        {true, "Someone Else", "", {"Code sign failed: : bad seal"}},
        {true, id, "", {"Code sign failed: : bad seal"}, false}, // right signer, broken seal
        {false, "", "3 Rejected", {"Gate Keeper 3 Rejected", "Code sign diagnosis: : bad seal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gatekeeper.toStdString());
        Harness h({{"codesigning", PList{{"signingIdentity", id}}}});
        h.run().buildingForMAS = c.mas;
        h.steps->authority = c.authority;
        h.steps->gatekeeper = c.gatekeeper;
        h.steps->strictOk = c.strict;
        h.engine->runHere();
        EXPECT_EQ(h.texts(RunContext::kCriticalError), c.critical);
        EXPECT_EQ(h.steps->calls.contains("package"), c.critical.isEmpty());
        EXPECT_EQ(h.bannerSubtitle, c.critical.isEmpty() ? "Wrapped Up" : "Failed to wrap");
        // The success row appears exactly once when the checks pass and not at all otherwise.
        EXPECT_EQ(h.texts(RunContext::kSuccessRow).size(), c.critical.isEmpty() ? 1 : 0);
    }
}

TEST(WrapEngine, PotentialIssuesStillWrapUp) {
    Harness h;
    h.steps->report = appReport({node("/Contents/MacOS/App")});
    // Added before the run starts, so it is still on record when the outcome is decided.
    h.run().addMessage(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("odd")));
    h.engine->runHere();
    // The flag is set and the banner still reports success: encounteredErrors alone does not mean
    // that the wrap failed.
    EXPECT_TRUE(h.run().encounteredErrors);
    EXPECT_EQ(h.bannerSubtitle, "Wrapped Up");
}

TEST(WrapEngine, CancelStopsTheWorkerAtTheRunningToolWithoutFinishing) {
    // The identity is needed for the run to reach signing, where the fake blocks.
    Harness h({{"codesigning", PList{{"signingIdentity", "Developer ID Application: A"}}}});
    QSemaphore inSign;
    h.steps->blockInSign = &inSign;
    h.engine->start();
    ASSERT_TRUE(inSign.tryAcquire(1, 10000));
    h.engine->cancel();
    ASSERT_TRUE(h.engine->wait(10000));
    // Delivers anything still queued for this thread before the results are checked.
    QCoreApplication::processEvents();
    // Set only by the handler of the finished signal, so the signal is still sent after a cancel;
    // what a cancelled run leaves out is the kFinished message.
    EXPECT_TRUE(h.cancelled);
    EXPECT_FALSE(h.steps->calls.contains("package"));
    EXPECT_TRUE(h.texts(RunContext::kFinished).isEmpty());
    bool sawFinished = false;
    for (const auto& e : h.events)
        sawFinished |= e.isMessage && e.type == RunContext::kFinished;
    EXPECT_FALSE(sawFinished);
}

TEST(WrapEngine, AnExceptionInAStepEndsTheRunWithItsText) {
    Harness h({{"codesigning", PList{{"signingIdentity", "Developer ID Application: A"}}}});
    // Thrown from inside a step. The engine has to catch it and hand its text to the finished
    // signal, otherwise it would escape from runHere() into the test.
    h.steps->onSign = [](WrapRun&) { throw std::runtime_error("signing blew up"); };
    h.engine->runHere();
    EXPECT_TRUE(h.finished);
    EXPECT_EQ(h.error, "signing blew up");
    // No banner is shown, neither the one for success nor the one for failure.
    EXPECT_TRUE(h.bannerSubtitle.isEmpty());
}

// The completion script runs only when the user confirmed the content it has
// when the run reaches it; a script changed since the consent does not run.
TEST(WrapEngine, TheCompletionScriptRunsOnlyAsConfirmed) {
    enum class Consent { none, asIs, thenChanged };
    for (const Consent consent : {Consent::none, Consent::asIs, Consent::thenChanged}) {
        SCOPED_TRACE(int(consent));
        QTemporaryDir scripts;
        const QString path = scripts.filePath("done.sh");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The script leaves its mark in its working directory. The test looks for it in
            // "/out", so the script must be started in the target folder.
            f.write("touch \"$PWD/ran\"\n");
        }
        Harness h({{"others", PList{{"bashScriptBookmark", bookmarkText(path)}}}});
        // The digest is taken from the content as it is now, before the block below may change it.
        if (consent != Consent::none)
            h.run().confirmedScriptDigest = scriptConsent::digest(fw::FileHandle::make(path));
        // Appending gives the file another digest under the same path, so the consent given above
        // no longer matches.
        if (consent == Consent::thenChanged) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("rm -rf \"$HOME/x\"\n");
        }
        h.engine->runHere();
        const bool ran = consent == Consent::asIs;
        EXPECT_EQ(QFileInfo::exists(h.dir.path() + "/out/ran"), ran);
        EXPECT_EQ(h.texts(RunContext::kSuccessRow).contains("Bash script executed."), ran);
        EXPECT_EQ(h.logs().contains("The completion script was not run: it is not confirmed to run as it is now."), !ran);
        // Holds in all three rounds: a script that is not run is logged but does not fail the
        // wrap.
        EXPECT_EQ(h.bannerSubtitle, "Wrapped Up");
    }
}

// A stored script that is no bash script (settings from before the well
// checked its drops, or from elsewhere) never runs, even when confirmed.
TEST(WrapEngine, AStoredFileThatIsNoBashScriptIsRefused) {
    QTemporaryDir scripts;
    // The content is the same as in the test above and only the ending differs, so the refusal
    // rests on the name.
    const QString path = scripts.filePath("notes.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("touch \"$PWD/ran\"\n");
    }
    Harness h({{"others", PList{{"bashScriptBookmark", bookmarkText(path)}}}});
    // Consent is given for exactly this content, which rules out a missing confirmation as the
    // reason for the refusal.
    h.run().confirmedScriptDigest = scriptConsent::digest(fw::FileHandle::make(path));
    h.engine->runHere();
    EXPECT_FALSE(QFileInfo::exists(h.dir.path() + "/out/ran"));
    // Unlike a missing confirmation, which is only logged, the wrong kind of file is a critical
    // error.
    EXPECT_EQ(h.texts(RunContext::kCriticalError),
              (QStringList{"Unable to run bash script: \"notes.txt\" is not a bash script: only a file ending in \".sh\" "
                           "runs when wrapping completes."}));
    EXPECT_FALSE(h.texts(RunContext::kSuccessRow).contains("Bash script executed."));
}

// The help book and the credits are copied into the copy's Resources; a help
// book that is gone ends the wrap.
TEST(WrapEngine, HelpBookAndCreditsGoIntoResources) {
    for (const bool helpThere : {true, false}) {
        SCOPED_TRACE(helpThere);
        QTemporaryDir extra;
        QDir().mkpath(extra.filePath("My Help.help/Contents"));
        const QString credits = extra.filePath("Credits.rtf");
        {
            QFile f(credits);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("{\\rtf1 Thanks}");
        }
        Harness h({{"help", PList{{"bookmark", bookmarkText(extra.filePath("My Help.help"))}}}});
        h.run().document->creditsFile = fw::FileHandle::make(credits);
        // Removed only after the harness has stored the bookmark, so the setting points to a
        // folder that existed when it was made.
        if (!helpThere)
            ASSERT_TRUE(QDir(extra.filePath("My Help.help")).removeRecursively());
        h.engine->runHere();
        const QString resources = h.dir.path() + "/out/My App.app/Contents/Resources/";
        if (helpThere) {
            EXPECT_TRUE(h.texts(RunContext::kCriticalError).isEmpty());
            EXPECT_TRUE(h.logs().contains("Help \"My Help.help\" copied in."));
            // A help book is a folder and has to arrive as one, whereas the credits are a single
            // file.
            EXPECT_TRUE(QFileInfo(resources + "My Help.help").isDir());
            EXPECT_TRUE(QFileInfo(resources + "Credits.rtf").isFile());
            EXPECT_TRUE(h.logs().contains("Copied \"Credits.rtf\" to \"/Contents/Resources/Credits.rtf\""));
            EXPECT_EQ(h.bannerSubtitle, "Wrapped Up");
        } else {
            EXPECT_EQ(h.texts(RunContext::kCriticalError), (QStringList{"Help Copy Error: Folder is invalid"}));
            EXPECT_EQ(h.bannerSubtitle, "Failed to wrap");
        }
        // Expected in both rounds: a missing help book does not keep the credits from being
        // handled.
        EXPECT_TRUE(h.logs().contains("Inserting the credits data \"Credits.rtf\"."));
    }
}

// A per-file setting names a place inside the application or nothing: one
// that climbs out, is relative or holds "." is reported and acts on nothing.
TEST(WrapEngine, PerFilePathsLeavingTheApplicationAreRefused) {
    // Besides the cases named above, the list has an empty part ("//") and a bare "..". The first
    // path starts inside Contents and leaves the application only through its three "..", so
    // checking the beginning is not enough.
    const char* outside[] = {"/Contents/../../../etc/passwd", "Contents/A", "/Contents/./A", "/Contents//A", ".."};
    // The one valid entry, with the same action as the refused ones: if it is removed and they are
    // not, the path made the difference.
    PList entries{{"/Contents/Good", PList{{"action", 7}}}};
    for (const char* path : outside)
        entries.push_back({path, PList{{"action", 7}}});
    // Uses another action, whose paths would go into searchIgnoreFiles, to show that the path
    // check is not limited to removals.
    entries.push_back({"/../Ignored", PList{{"action", 1}}});
    Harness h({{"others", PList{{"manualControl", entries}}}});
    h.engine->runHere();
    // Exactly one entry, so none of the five refused paths was added under any spelling.
    EXPECT_EQ(h.run().userSelectedFilesToRemove.size(), 1);
    EXPECT_TRUE(h.run().userSelectedFilesToRemove.contains("/Contents/Good"));
    const QStringList issues = h.texts(RunContext::kPotentialIssue);
    for (const char* path : outside)
        EXPECT_TRUE(issues.contains(QStringLiteral("The per-file setting for \"%1\" names no place inside the application; "
                                                   "it was ignored.").arg(path)))
            << path;
    EXPECT_FALSE(h.run().searchIgnoreFiles.contains("/../Ignored"));
}
