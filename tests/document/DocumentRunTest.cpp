// Starting a run: the signing test once per identity and launch, its
// dialogs, the run window maker, the wrapped folder, and the snapshot a run
// works on.
#include <QFileInfo>
#include <QThread>

#include "document/DocumentFixture.h"
#include "document/documentSnapshot.h"
#include "macos/PlatformRoot.h"
#include "support/RecordingTool.h"

namespace {

// The program's bundle as the build made it, with its resources; set before
// anything asks for the main bundle.
const bool kBundleSet = [] {
    // The lambda runs while this file's namespace-scope constants are initialised, so the variable
    // is set before a test body starts. The returned true only gives the constant something to
    // hold.
    qputenv("CRATELOOM_MAIN_BUNDLE", CRATELOOM_TEST_BUNDLE);
    return true;
}();

// Gives each test a platform root of its own, holding three real tools and a codesign that only
// records its calls. The run window maker is replaced too, so a run counts as started when an
// entry appears in runs.
class DocumentRun : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // Each test is a launch of its own: every identity is tested anew.
        crateloomDocument::forgetTestedIdentities();
        root = temp.filePath(QStringLiteral("root"));
        // With the variable unset the source paths start at the machine's own root, for example
        // /usr/bin/ditto.
        const QString staged = qEnvironmentVariable("CRATELOOM_STAGED_ROOT");
        for (const char* tool : {"usr/bin/ditto", "usr/bin/xattr", "bin/chmod"}) {
            const QString to = root + QLatin1Char('/') + QString::fromLatin1(tool);
            // QFile::copy makes no parent folders and refuses to overwrite, so the folder must
            // exist beforehand and the target must not.
            QDir().mkpath(QFileInfo(to).absolutePath());
            // A failed copy ends SetUp here, and the test body is then skipped.
            ASSERT_TRUE(QFile::copy(staged + QLatin1Char('/') + QString::fromLatin1(tool), to)) << tool;
        }
        macos::setPlatformRoot(root);
        // Unlike the copied tools, codesign is a recorder: tests set its output and exit code with
        // reply and read back the arguments it was given.
        codesign = std::make_unique<testsupport::RecordingTool>(root, QStringLiteral("/usr/bin/codesign"));
        // Keeps the four arguments where a run window would be made. The lambda captures the
        // fixture, so it must not be called once the fixture is destroyed.
        document::services().showWrappingWindow = [this](const std::shared_ptr<crateloomDocument>& d, QWidget* parent,
                                                          int action, const std::shared_ptr<fw::Dictionary>& options) {
            runs.push_back({d, parent, action, options});
        };
    }
    // Undoes the setup in reverse: the platform root no longer points into this test's folder by
    // the time the base fixture is torn down.
    void TearDown() override {
        macos::setPlatformRoot({});
        DocumentFixture::TearDown();
    }
    // The bundle identifier comes from the lower-cased name, so "First" gives com.example.first,
    // and documents that are open together need different names. An empty identity stands for no
    // signing.
    std::shared_ptr<crateloomDocument> documentSignedBy(const QString& identity, const QString& name = QStringLiteral("Tool")) {
        auto doc = open(makeApp(name + QStringLiteral(".app"), QStringLiteral("com.example.") + name.toLower()));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper has to
        // return a document.
        EXPECT_TRUE(doc);
        doc->settingsDictionary(QStringLiteral("codesigning"))->value(QStringLiteral("signingIdentity"), identity);
        return doc;
    }
    // Each entry shares ownership of its document, so a recorded run keeps that document alive
    // until runs is emptied or destroyed.
    struct Run {
        std::shared_ptr<crateloomDocument> document;
        QWidget* parent;
        int action;
        std::shared_ptr<fw::Dictionary> options;
    };
    std::vector<Run> runs;
    QString root;
    std::unique_ptr<testsupport::RecordingTool> codesign;
};

// With no identity there is nothing to test, so neither codesign nor a dialog may come before the
// run.
TEST_F(DocumentRun, WithoutIdentityTheRunStartsAtOnce) {
    auto doc = documentSignedBy(QString());
    auto options = std::make_shared<fw::Dictionary>();
    doc->performAction(crateloomDocument::actionVerify, options);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].document, doc);
    EXPECT_EQ(runs[0].parent, doc->window());
    // The value is written out, so renumbering the action constants fails here.
    EXPECT_EQ(runs[0].action, 3);
    // Compares the pointers: the maker must receive the caller's own dictionary, not a copy with
    // equal contents.
    EXPECT_EQ(runs[0].options, options);
    EXPECT_TRUE(codesign->runs().isEmpty());
    EXPECT_TRUE(dialogs.shown().isEmpty());

    // Without a maker the action ends in a log message instead of a call through an empty
    // function.
    document::services().showWrappingWindow = nullptr;
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    EXPECT_EQ(messages(*doc).last(), QStringLiteral("The run was not started: no run window is available."));
}

TEST_F(DocumentRun, EachIdentityIsTestedOncePerLaunchIgnoringCase) {
    // The apostrophe, parentheses and dollar sign would be altered by a shell or a text
    // substitution. The identity has to reach codesign unchanged, as a single argument.
    const QString identity = QStringLiteral("Developer ID Application: O'Brien (Team $1)");
    auto first = documentSignedBy(identity, QStringLiteral("First"));
    auto second = documentSignedBy(identity.toUpper(), QStringLiteral("Second"));
    first->performAction(crateloomDocument::actionWrap, nullptr);
    ASSERT_EQ(codesign->runs().size(), 1);
    const QStringList args = codesign->lastArguments();
    // Five fixed-position arguments and then the path of the sample to sign.
    ASSERT_EQ(args.size(), 6);
    EXPECT_EQ(args.mid(0, 5), (QStringList{QStringLiteral("--dryrun"), QStringLiteral("-f"),
                                           QStringLiteral("--timestamp=none"), QStringLiteral("-s"), identity}));
    EXPECT_TRUE(args.at(5).endsWith(QStringLiteral("/Sample Apple Script.app")));
    // The sample lay in a private folder, gone with the test.
    EXPECT_FALSE(QFileInfo::exists(args.at(5)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(args.at(5)).absolutePath()));
    // The second document has the same identity in capitals. It starts its run without another
    // test, so the memory is shared between documents and ignores case: one codesign call, two
    // runs.
    second->performAction(crateloomDocument::actionWrap, nullptr);
    EXPECT_EQ(codesign->runs().size(), 1);
    EXPECT_EQ(runs.size(), 2u);
}

// Three attempts with a failing identity must make three codesign calls. Choosing to ignore the
// error lets one run start but does not mark the identity as tested.
TEST_F(DocumentRun, FailedTestAsksAndOnlyAPassIsRemembered) {
    auto doc = documentSignedBy(QStringLiteral("Broken Identity"));
    // The leading spaces and the line break are there to be trimmed; the explanation expected
    // below has neither.
    codesign->reply("  error: The specified item could not be found in the keychain.\n", 1);
    // The answer has to be set before the action, because the dialog comes up inside
    // performAction.
    dialogs.answer(docframework::DialogButton::Cancel);
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    const auto shown = dialogs.shownOf(DialogResponder::Shown::Message).first().message;
    EXPECT_EQ(shown.message, QStringLiteral("Codesigning error occured while testing"));
    EXPECT_EQ(shown.explanation, QStringLiteral("error: The specified item could not be found in the keychain."));
    EXPECT_EQ(shown.actionCaption, QStringLiteral("Ignore Error"));
    EXPECT_FALSE(QFileInfo::exists(codesign->lastArguments().last())); // removed on Cancel too

    dialogs.answer(docframework::DialogButton::Action);
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    EXPECT_EQ(runs.size(), 1u);
    dialogs.answer(docframework::DialogButton::Action);
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    // Had the ignored failure of the second attempt been remembered, the third would have skipped
    // the test and the count would be 2.
    EXPECT_EQ(codesign->runs().size(), 3);
}

// A licence message from codesign is told apart from other failures by its text: the button then
// offers Xcode instead of ignoring the error.
TEST_F(DocumentRun, LicenceComplaintOffersXcodeAndStartsNoRun) {
    auto doc = documentSignedBy(QStringLiteral("Licence Identity"));
    codesign->reply("Agreeing to the Xcode/iOS license requires admin privileges, please re-run as root via sudo.\n", 69);
    dialogs.answer(docframework::DialogButton::Cancel);
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).first().message.actionCaption, QStringLiteral("Open Xcode"));
}

TEST_F(DocumentRun, MissingCodesignIsReported) {
    // Takes the recorder out of the root, so the signing test fails at launching the tool rather
    // than through an exit code.
    QFile::remove(codesign->localPath());
    auto doc = documentSignedBy(QStringLiteral("Any Identity"));
    dialogs.answer(docframework::DialogButton::Cancel);
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    EXPECT_TRUE(dialogs.shownOf(DialogResponder::Shown::Message).first().message.explanation.contains(
        QStringLiteral("codesign")));
    EXPECT_TRUE(runs.empty());
}

// The folder is worked out anew on each call, so the answer follows what exists on disk at that
// moment.
TEST_F(DocumentRun, WrappedFolderIsInTheChosenFolderOrBesideTheApplication) {
    auto doc = documentSignedBy(QString());
    EXPECT_EQ(doc->wrappedFolder()->nativePath(), temp.filePath(QStringLiteral("apps/Wrapped Application")));
    const QString chosen = temp.filePath(QStringLiteral("out"));
    QDir().mkpath(chosen);
    doc->setCustomWrapToLocation(std::make_shared<TWBookmark>(fw::FileHandle::make(chosen), 0));
    // In a chosen folder the name comes from the document, "Tool" giving "Tool wrapped"; beside
    // the application it is the fixed "Wrapped Application".
    EXPECT_EQ(doc->wrappedFolder()->nativePath(), chosen + QStringLiteral("/Tool wrapped"));
    // The bookmark stays set, but its folder is gone, so the location falls back to the one beside
    // the application.
    QDir(chosen).removeRecursively();
    EXPECT_EQ(doc->wrappedFolder()->nativePath(), temp.filePath(QStringLiteral("apps/Wrapped Application")));
}

TEST_F(DocumentRun, SnapshotIsADeepCopyAndWritesComeBackQueued) {
    auto doc = documentSignedBy(QStringLiteral("Snap"));
    // Nested inside docTypes on purpose: a copy that shared its inner dictionaries would read
    // "after" in the check below.
    auto inner = NSDictionary::make();
    inner->value(QStringLiteral("deep"), QStringLiteral("before"));
    doc->settingsDictionary(QStringLiteral("docTypes"))->value(QStringLiteral("public.text"), fw::Variant(inner));
    auto snapshot = doc->makeSnapshot();

    // Changes on either side stay on that side, however deep.
    inner->value(QStringLiteral("deep"), QStringLiteral("after"));
    auto copied = settings::dictionaryAt(snapshot->settingsDictionary(QStringLiteral("docTypes")), QStringLiteral("public.text"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(settings::textAt(copied, QStringLiteral("deep"), {}), QStringLiteral("before"));
    // The other direction: a run may change its own settings without touching the document.
    snapshot->settingsDictionary(QStringLiteral("codesigning"))->value(QStringLiteral("signingIdentity"), QStringLiteral("Run"));
    EXPECT_EQ(doc->signingIdentity(), QStringLiteral("Snap"));
    EXPECT_EQ(snapshot->UUID, QStringLiteral("com.example.tool"));
    ASSERT_TRUE(snapshot->bundle);
    EXPECT_NE(snapshot->bundle, doc->applicationBundle);

    // A worker's change reaches the document on the main thread, later.
    QThread* mainThread = QThread::currentThread();
    QThread* appliedOn = nullptr;
    // The lambda holds references to locals of this test, so the thread must be finished before
    // they go out of scope.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        snapshot->addLogMessage(QStringLiteral("from the run"));
        snapshot->writeBack([&](crateloomDocument& d) {
            appliedOn = QThread::currentThread();
            d.settingsDictionary(QStringLiteral("codesigning"))->value(QStringLiteral("signingIdentity"), QStringLiteral("Run"));
        });
    }));
    worker->start();
    // wait blocks the main thread without running its event loop, so the queued change can't have
    // been applied yet and the document still reads "Snap". QTRY_COMPARE then runs the loop until
    // it arrives.
    worker->wait();
    EXPECT_EQ(doc->signingIdentity(), QStringLiteral("Snap"));
    QTRY_COMPARE(doc->signingIdentity(), QStringLiteral("Run"));
    EXPECT_EQ(appliedOn, mainThread);
    EXPECT_EQ(messages(*doc).last(), QStringLiteral("from the run"));

    // Sent after the document went away, a change is dropped.
    bool ran = false;
    // The controller and this test each hold the document, so both must let go before it is
    // destroyed.
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    snapshot->writeBack([&](crateloomDocument&) { ran = true; });
    // Gives a wrongly queued change its chance to run; without this, ran would be false merely
    // because nothing had been delivered.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
