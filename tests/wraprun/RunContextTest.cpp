/*
 * Checks how a run context turns messages into log lines and flags, where its display preferences
 * come from, and how changes found by a worker reach the live document. Steps queue changes as
 * write-backs, and the type 7 message asks the main thread to deliver them. That thread then
 * applies or abandons them, while the worker blocks in waitForWriteBacks until it learns which.
 * DeliveringRunContext plays the window's part in this exchange, so the event loop has to run
 * before the wait can end.
 */
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "RecordingRunContext.h"
#include "document/DocumentFixture.h"
#include "macos/UserDefaults.h"
#include "wraprun/BundleChecks.h"
#include "support/XdgFolders.h"

using namespace testsupport;

namespace {

TEST(RunContext, MessagesWriteTheirLogLinesAndSetTheRunsFlags) {
    // Indexed by message type, 0 to 13, so the position of an entry matters; an empty entry means
    // that the text is logged without a prefix.
    const char* const prefixes[] = {"",         "MAS Rejection: ",     "", "Auto Fixed: ", "Critical Error: ",
                                    "Potential Issue: ", "", "",   "Removed: ", "code signed: ",
                                    "fixedPermissions: ", "", "retinaAsset: ", ""};
    for (int type = 0; type <= 13; ++type) {
        RecordingRunContext run;
        // In the log each pair of ampersands becomes one and a single one stays, so "&&&" turns
        // into "&&". The message keeps the original text.
        run.addMessage(type, QStringLiteral("Fish && Chips &&& more"));
        EXPECT_EQ(run.events, (std::vector<RunEvent>{logLine(QString::fromLatin1(prefixes[type]) + "Fish & Chips && more"),
                                                     msg(type, "Fish && Chips &&& more")}))
            << type;
        // Types 1, 4 and 5 count as errors, but only type 4 also aborts the run.
        EXPECT_EQ(run.encounteredErrors.load(), type == 1 || type == 4 || type == 5) << type;
        EXPECT_EQ(run.aborted.load(), type == 4 ? RunContext::abortedByCriticalError : RunContext::notAborted) << type;
    }
    // A pair logs its first item; a value that is no text logs only behind a prefix.
    RecordingRunContext run;
    run.addMessage(RunContext::kCodeSigned,
                   fw::Array::make(fw::Array::ElementKind::Variant, {fw::Variant("/A && B"), fw::Variant(int32_t(3))}));
    run.addMessage(RunContext::kSuccessRow, fw::Variant(int32_t(5)));
    run.addMessage(RunContext::kRemovedFile, fw::Variant(int32_t(5)));
    EXPECT_EQ(run.events, (std::vector<RunEvent>{logLine("code signed: /A & B"), msg(9, "/A && B"), msg(13, ""), logLine("Removed: 5"),
                                                 msg(8, "")}));
}

TEST(RunContext, IsOneIgnoresCase) {
    EXPECT_TRUE(RunContext::isOne("Com.Apple.Finder", {"com.apple.mail", "com.apple.finder"}));
    // The whole text has to match; being the beginning of a listed name is not enough.
    EXPECT_FALSE(RunContext::isOne("com.apple.find", {"com.apple.finder"}));
    EXPECT_FALSE(RunContext::isOne("", {}));
}

TEST(RunContext, DisplayPreferencesComeFromTheUserDefaults) {
    QTemporaryDir temp;
    // Redirects the settings folders, so the test neither reads nor changes the real user's
    // preferences. The reset that follows drops defaults already loaded from the old place.
    testsupport::PrivateXdgFolders xdg(temp.path());
    macos::NSUserDefaults::resetStandardUserDefaults();
    {
        RunContext defaults(nullptr);
        EXPECT_TRUE(defaults.displayOrphanedUTIs);
        EXPECT_FALSE(defaults.displaySignedItems);
        EXPECT_FALSE(defaults.displayPermissionCorrections);
    }
    const NSDictionaryRef prefs = plistDictionary({{"displayOrphanedUTIs", false}, {"displaySignedItems", true},
                                                   {"displayPermissionCorrections", true}});
    macos::NSUserDefaults::standardUserDefaults()->setObject(prefs->Handle, QStringLiteral("wrappingPreferences"));
    // Needs a new context, because the preferences are read when one is constructed.
    RunContext set(nullptr);
    EXPECT_FALSE(set.displayOrphanedUTIs);
    EXPECT_TRUE(set.displaySignedItems);
    EXPECT_TRUE(set.displayPermissionCorrections);
    // The order matters: the key is removed while the private folders are still in force, then the
    // folders are restored, and the last reset makes later tests load from the restored place.
    macos::NSUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("wrappingPreferences"));
    xdg.restore();
    macos::NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(RunContext::kUpdatedTheDocumentPropertyListValues(), QStringLiteral("Updated the document property list values."));
    EXPECT_EQ(RunContext::kTestApplicationWithQuarantine(), QStringLiteral("Test Application with Quarantine"));
}

// A context whose type-7 messages are delivered as the run's window does:
// on the main thread, applying the write-backs before the save.
class DeliveringRunContext : public RunContext {
public:
    DeliveringRunContext(std::shared_ptr<documentSnapshot> s, std::weak_ptr<crateloomDocument> d)
        : RunContext(std::move(s)), doc(std::move(d)) {}
    // Weak, so that a run does not keep a closed document alive.
    std::weak_ptr<crateloomDocument> doc;

protected:
    void postMessage(int type, const fw::Variant&) override {
        if (type != kDocumentUpdated)
            return;
        // Queued on the application object, so the function runs on the main thread and the worker
        // returns at once. It captures this, so the context must outlive the delivery; the waiting
        // worker ensures that in the test below.
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                // If the document is gone, the write-backs are abandoned rather than dropped
                // silently, since the waiting worker would otherwise not be released.
                if (auto d = doc.lock())
                    applyWriteBacks(*d);
                else
                    abandonWriteBacks();
            },
            Qt::QueuedConnection);
    }
};

class RunWriteBacks : public DocumentFixture {};

TEST_F(RunWriteBacks, SnapshotResetsPermissionsUnlessTheDocumentKeepsThem) {
    auto doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->makeSnapshot()->resetPermissions); // no key: reset
    doc->setResetPermissions(false);
    // A new snapshot is made for each check, so each one shows the setting as it stands at that
    // moment.
    EXPECT_FALSE(doc->makeSnapshot()->resetPermissions);
    doc->setResetPermissions(true);
    EXPECT_TRUE(doc->makeSnapshot()->resetPermissions);
}

TEST_F(RunWriteBacks, ReachTheDocumentAndItsFilesBeforeTheWaitEnds) {
    auto doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    ASSERT_TRUE(doc);
    auto snapshot = doc->makeSnapshot();
    DeliveringRunContext run(snapshot, doc);
    // A copy, so that removing the key below does not alter the dictionary held by the snapshot's
    // bundle.
    run.applicationPropertyList = snapshot->bundle->infoDictionary->mutableCopy();
    // Without a minimum version the step has to add 10.6.6, which gives it a change to write back
    // to the document.
    run.applicationPropertyList->remove(QStringLiteral("LSMinimumSystemVersion"));
    bool liveUntouchedDuringSteps = false;
    // A future rather than a QThread: its end is a hand-over that checkers
    // of threads see, which QThread::wait is not.
    auto landed = std::async(std::launch::async, [&] {
        wrappingWindow::processPropertyList(run);
        wrappingWindow::processEntitlements(run);
        // Must be called off the main thread: there it would block the very thread that has to
        // deliver the write-backs.
        return run.waitForWriteBacks();
    });
    // The worker waits for the main thread, which has not delivered yet.
    QThread::msleep(50);
    // The main thread has only slept and processed no events, so even a message already queued
    // cannot have touched the live entitlements.
    liveUntouchedDuringSteps = !doc->mainEntitlements || !doc->mainEntitlements->hasKey("com.apple.security.app-sandbox");
    // The macro processes events between its attempts, which is what lets the queued delivery run.
    // The zero timeout only polls the future and does not block that loop.
    QTRY_VERIFY_WITH_TIMEOUT(landed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
    EXPECT_TRUE(landed.get());
    EXPECT_TRUE(liveUntouchedDuringSteps);
    ASSERT_TRUE(doc->plistValues());
    EXPECT_EQ(settings::textAt(doc->plistValues(), QStringLiteral("LSMinimumSystemVersion"), {}), QStringLiteral("10.6.6"));
    ASSERT_TRUE(doc->mainEntitlements);
    EXPECT_TRUE(doc->mainEntitlements->hasKey(QStringLiteral("com.apple.security.app-sandbox")));
    EXPECT_FALSE(doc->entitlementsNeedSaving); // the save wrote them
    // Reading the files back shows that the save, and not just the change in memory, was complete
    // when the wait ended.
    const auto saved = NSDictionary::dictionaryWithContentsOfFolderItem(doc->entitlementsMainFile(false));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->hasKey(QStringLiteral("com.apple.security.app-sandbox")));
    const auto settingsFile = NSDictionary::dictionaryWithContentsOfFolderItem(doc->mainDataFile());
    ASSERT_TRUE(settingsFile);
    EXPECT_EQ(settings::textAt(settings::dictionaryAt(settingsFile, QStringLiteral("plistValues")),
                               QStringLiteral("LSMinimumSystemVersion"), {}),
              QStringLiteral("10.6.6"));
}

TEST_F(RunWriteBacks, AbandonedWriteBacksReleaseTheWaiter) {
    RunContext run(nullptr);
    run.writeBack([](crateloomDocument&) { FAIL() << "an abandoned change ran"; });
    run.addMessage(RunContext::kDocumentUpdated, QStringLiteral("x"));
    // A future rather than a QThread, as above.
    auto landed = std::async(std::launch::async, [&] { return run.waitForWriteBacks(); });
    // The timeout shows that the worker is really blocked after the type 7 message, so its later
    // return is due to abandonWriteBacks.
    EXPECT_EQ(landed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    run.abandonWriteBacks();
    ASSERT_EQ(landed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // False tells the worker that its changes did not reach a document; the applied case above
    // returns true.
    EXPECT_FALSE(landed.get());
    // Nothing sent: nothing to wait for.
    RunContext idle(nullptr);
    EXPECT_TRUE(idle.waitForWriteBacks());
}

} // namespace
