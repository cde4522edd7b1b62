// A renewal beside the expired identity it replaced, under one label (the
// expired file sorting first): the run's signing test, a whole wrap (every
// item, the installer package and the verification) and the disk-image
// signer all sign with it. And a sandboxed wrap of an application whose
// MacOS folder holds a script and a data file signs them and verifies.
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMutex>
#include <QRadioButton>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "DMGSignerFixture.h"
#include "document/crateloomDocument.h"
#include "framework/ChildProcess.h"
#include "macos/Bundle.h"
#include "macos/Foundation.h"
#include "macos/PlatformRoot.h"
#include "signing/CodeSigner.h"
#include "signing/IdentityStore.h"
#include "support/DocumentTest.h"
#include "support/GeneratedApp.h"
#include "support/Identities.h"
#include "support/Screenshots.h"
#include "support/WrapJob.h"
#include "tools/DMGSigner.h"
#include "tools/IdentitySelector.h"
#include "tools/toolbarCodesignButton.h"

namespace renewedtests {

using fixtures::IdentityKind;
using fixtures::IdentitySpec;

// The main entitlements ask for the sandbox alone; this text goes to the file passed first to
// wrap().
const QByteArray kEntitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>com.apple.security.app-sandbox</key>
	<true/>
</dict>
</plist>
)";
// Adds the inherit key, which lets a helper run inside the sandbox of the process that starts it.
// It goes to the file passed second to wrap().
const QByteArray kInherited = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>com.apple.security.app-sandbox</key>
	<true/>
	<key>com.apple.security.inherit</key>
	<true/>
</dict>
</plist>
)";

// Creates missing parent folders and replaces an existing file. The ASSERT macros return from this
// helper only: a failed write marks the test as failed, but the calling test body goes on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The code stays -1 unless a program ran and exited by itself, so comparing with 0 also catches a
// tool that never started.
struct ToolResult {
    int code = -1;
    QString output;
};

// Takes the path as it is on a Mac and maps it through macos::platformPath, so the platform root
// has to be set first, as the fixtures do in SetUp. A failed start is not thrown or asserted: it
// comes back as code -1 with the error text as output, which the callers print.
ToolResult runProgram(const QString& macPath, const QStringList& arguments) {
    fw::ToolStart start;
    start.program = macos::platformPath(macPath);
    start.arguments = arguments;
    const fw::Expected<fw::ToolRun> run = fw::runTool(start);
    if (!run)
        return {-1, run.error().message};
    // A crashed tool has no usable exit code, so it counts as -1 while its output is still kept
    // for the failure message.
    return {run->exitedNormally ? run->exitCode : -1, QString::fromUtf8(run->output)};
}

// The identities: a renewed Developer ID Application and Installer pair.
struct RenewedIdentities {
    // Order matters: the trust store and both renewals are written first, and the environment
    // naming their folders is created last. Both identities go into the same pair of folders below
    // the given one.
    explicit RenewedIdentities(const QString& folder) : identities(folder + "/ids", folder + "/trust") {
        identities.writeTrustStore();
        IdentitySpec application;
        application.commonName = QStringLiteral("Developer ID Application: Renewed Maker (RENEW12345)");
        application.team = QStringLiteral("RENEW12345");
        // The returned label is what the tests put into the settings and later look for in the
        // signature.
        signing = identities.addRenewal(application);
        // Copied from the application's spec so that both certificates carry the same team; only
        // the kind and the common name differ.
        IdentitySpec installer = application;
        installer.kind = IdentityKind::DeveloperIdInstaller;
        installer.commonName = QStringLiteral("Developer ID Installer: Renewed Maker (RENEW12345)");
        // The local spec hides the member of the same name, hence this->.
        this->installer = identities.addRenewal(installer);
        environment = std::make_unique<fixtures::IdentityEnvironment>(identities.identitiesFolder(), identities.trustFolder());
    }
    // Declared before the environment, so it is destroyed after it: the environment never outlives
    // the identities whose folders it was given.
    fixtures::TestIdentities identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString signing, installer;
};

// Base of the wrap tests: the staged platform, a renewed identity pair and a helper that runs one
// wrap and collects what it reported.
class RenewedWrap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        macos::setPlatformRoot(qEnvironmentVariable("CRATELOOM_STAGED_ROOT"));
        renewed = std::make_unique<RenewedIdentities>(tmp.filePath("identities"));
    }
    // The platform root is shared by the whole process, so it is cleared for the tests that
    // follow.
    void TearDown() override { macos::setPlatformRoot({}); }

    // Runs a whole wrap; its critical errors, success rows and the copy.
    struct Outcome {
        QStringList errors, successes;
        QString app;
        bool finished = false;
    };
    // entitlements: the document's main and inherited entitlement files, when sandboxed.
    Outcome wrap(const QString& source, const testsupport::PList& settings,
                 const std::pair<QString, QString>& entitlements = {}) {
        // The outcome and the mutex are declared before the engine. The handlers below hold
        // references to them, and locals are destroyed in reverse order, so the engine goes first.
        Outcome outcome;
        QMutex mutex;
        const QString destination = tmp.filePath("out");
        const auto snapshot = fixtures::wrapSnapshot(source, settings);
        // Both files are set together, decided by the first path alone; a caller that passes a
        // main file has to pass the inherited one too. Without them the snapshot keeps what
        // wrapSnapshot gave it.
        if (!entitlements.first.isEmpty()) {
            snapshot->entitlementsMainFile = fw::FileHandle::make(entitlements.first);
            snapshot->entitlementsInheritedFile = fw::FileHandle::make(entitlements.second);
        }
        auto engine = fixtures::wrapEngine(snapshot, destination);
        // The direct connection runs the handler in the thread that emits the message, without
        // needing an event loop here. That may be a worker thread, so the mutex guards the two
        // lists.
        QObject::connect(
            engine.get(), &WrapEngine::message, engine.get(),
            [&](int type, const fw::Variant& value) {
                QMutexLocker lock(&mutex);
                const QString text = value.isText() ? value.get<QString>() : value.toText();
                // Only critical errors and success rows are kept; messages of other types are
                // dropped.
                if (type == RunContext::kCriticalError)
                    outcome.errors << text;
                if (type == RunContext::kSuccessRow)
                    outcome.successes << text;
            },
            Qt::DirectConnection);
        // Records only that the run came to its end. The signal's own result is ignored, since the
        // tests judge the run by its collected errors.
        QObject::connect(
            engine.get(), &WrapEngine::finished, engine.get(), [&](bool, const QString&) { outcome.finished = true; },
            Qt::DirectConnection);
        engine->runHere();
        // The path stays empty when the run left no wrapped application, so a test should check it
        // before building paths from it.
        outcome.app = engine->run().wrappedApplication ? engine->run().wrappedApplication->nativePath() : QString();
        return outcome;
    }

    // Declared before the identities, which lie inside it: they are destroyed first, then the
    // folder is removed.
    QTemporaryDir tmp;
    std::unique_ptr<RenewedIdentities> renewed;
};

TEST_F(RenewedWrap, AWrapSignsVerifiesAndPackagesWithTheRenewal) {
    // codesign refuses the label itself: the wrap has to hand it the renewal.
    ASSERT_NE(signing::IdentityStore::signingNameFor(renewed->signing), renewed->signing);
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath("source"));
    ASSERT_FALSE(source.path.isEmpty());
    // The installer identity is needed because this package type includes an installer. No
    // entitlement files are passed to wrap(), so this run is not sandboxed.
    const testsupport::PList settings{{"codesigning", testsupport::PList{{"signingIdentity", renewed->signing},
                                                                         {"installerIdentity", renewed->installer},
                                                                         {"timeStamp", false},
                                                                         {"useInhertiance", false}}},
                                      {"packaging", testsupport::PList{{"packageType", int(fixtures::kPackageInstallerAndZip)}}}};
    const Outcome outcome = wrap(source.path, settings);
    // Checked first: an empty error list proves nothing about a run that never ended.
    ASSERT_TRUE(outcome.finished);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // messages themselves.
    EXPECT_EQ(outcome.errors, QStringList());
    EXPECT_TRUE(outcome.successes.contains(QStringLiteral("Gate Keeper approved the application.")))
        << outcome.successes.join('\n').toStdString();
    // An independent check by the platform's tool, besides the wrap's own verification: --deep
    // follows nested code and --strict applies the stricter rules.
    const ToolResult verified = runProgram("/usr/bin/codesign", {"--verify", "--deep", "--strict", outcome.app});
    EXPECT_EQ(verified.code, 0) << verified.output.toStdString();
    // With -dvv codesign lists the certificate chain as Authority= lines. They carry names only,
    // and the expired identity has the same one, so this line shows the right label; that the
    // renewal was used follows from the successful signing and verification.
    const ToolResult shown = runProgram("/usr/bin/codesign", {"-dvv", outcome.app});
    EXPECT_TRUE(shown.output.contains("Authority=" + renewed->signing)) << shown.output.toStdString();
    // Exactly one installer is expected in the destination; the assertion also guards the front()
    // call below. The zip archive is not examined here.
    const QStringList packages = QDir(tmp.filePath("out")).entryList({QStringLiteral("*.pkg")}, QDir::Files);
    ASSERT_EQ(packages.size(), 1);
    // pkgutil ends with 0 only for a package whose signature it can confirm, which covers the
    // installer identity as codesign covered the application identity.
    const ToolResult package = runProgram("/usr/sbin/pkgutil", {"--check-signature", tmp.filePath("out/") + packages.front()});
    EXPECT_EQ(package.code, 0) << package.output.toStdString();
}

// Every file of MacOS is signed with the inherited entitlements, a script
// and a data file too: what codesign writes on them verifies, so the seal of
// the bundle holds.
TEST_F(RenewedWrap, ASandboxedWrapOfAnApplicationWithAScriptAndADataFileInMacOSVerifies) {
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath("source"));
    ASSERT_FALSE(source.path.isEmpty());
    writeAll(source.path + "/Contents/MacOS/run.sh", "#!/bin/sh\necho hi\n");
    // setPermissions replaces the whole mode, so read and write are named along with execute. The
    // data file below gets no execute bit: the two files differ in mode as well as in content.
    QFile(source.path + "/Contents/MacOS/run.sh").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeAll(source.path + "/Contents/MacOS/data.bin", QByteArray::fromHex("000102036e6f7420636f6465"));
    writeAll(tmp.filePath("main.entitlements"), kEntitlements);
    writeAll(tmp.filePath("inherited.entitlements"), kInherited);
    // A zip needs no installer identity, so none is set. The sandbox and the inheritance are both
    // on, which is what brings the second entitlements file into play.
    const testsupport::PList settings{
        {"codesigning", testsupport::PList{{"signingIdentity", renewed->signing},
                                           {"timeStamp", false},
                                           {"sandbox", 1},
                                           {"useInhertiance", true}}},
        {"packaging", testsupport::PList{{"packageType", int(fixtures::kPackageZip)}}}};
    const Outcome outcome = wrap(source.path, settings, {tmp.filePath("main.entitlements"), tmp.filePath("inherited.entitlements")});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.errors, QStringList());
    // An empty path would turn the paths below into ones at the root of the disk, so the test
    // stops here instead.
    ASSERT_FALSE(outcome.app.isEmpty());
    for (const char* name : {"run.sh", "data.bin"}) {
        SCOPED_TRACE(name);
        const QString file = outcome.app + "/Contents/MacOS/" + QString::fromLatin1(name);
        // Neither file is a Mach-O binary with room for an embedded signature. For such files
        // codesign keeps the signature beside the content, in extended attributes, and that is
        // what is read back here.
        const auto stored = signing::readDetached(file);
        ASSERT_TRUE(stored.has_value());
        // Shows that entitlements were signed into the file, not which ones.
        EXPECT_FALSE(stored->entitlementsDer.isEmpty());
        // Each file is verified by itself first, so a failure names the file; the check of the
        // whole bundle after the loop would only say that something inside is wrong.
        const ToolResult verified = runProgram("/usr/bin/codesign", {"--verify", "-v", file});
        EXPECT_EQ(verified.code, 0) << verified.output.toStdString();
    }
    const ToolResult verified = runProgram("/usr/bin/codesign", {"--verify", "--deep", "--strict", outcome.app});
    EXPECT_EQ(verified.code, 0) << verified.output.toStdString();
}

// The run's signing test, before the run window opens, passes with the
// renewal: the run starts and no "Codesigning error" is asked about.
class RenewedSigningTest : public testsupport::DocumentTest {
protected:
    // The base fixture is set up first because the identities go into its temporary folder.
    void SetUp() override {
        DocumentTest::SetUp();
        // Without this, an identity remembered from an earlier test in the same process could skip
        // the signing test, and the test below would pass without testing anything.
        crateloomDocument::forgetTestedIdentities();
        macos::setPlatformRoot(qEnvironmentVariable("CRATELOOM_STAGED_ROOT"));
        macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_TEST_BUNDLE));
        renewed = std::make_unique<RenewedIdentities>(temp.filePath("identities"));
        // Stands in for the run window: the call is only counted, so reaching it means the signing
        // test let the run through. The lambda holds this and must not be called once the fixture
        // is gone.
        document::services().showWrappingWindow = [this](const std::shared_ptr<crateloomDocument>&, QWidget*, int,
                                                          const std::shared_ptr<fw::Dictionary>&) { ++runs; };
    }
    void TearDown() override {
        macos::NSBundle::setMainBundlePath({});
        macos::setPlatformRoot({});
        DocumentTest::TearDown();
    }
    std::unique_ptr<RenewedIdentities> renewed;
    int runs = 0;
};

// Drives the document as the Wrap action does, with the renewal's label as its signing identity.
TEST_F(RenewedSigningTest, TheSigningTestPassesAndTheRunStarts) {
    auto doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    ASSERT_TRUE(doc);
    // With a second argument, value() stores the setting instead of reading it.
    doc->settingsDictionary(QStringLiteral("codesigning"))->value(QStringLiteral("signingIdentity"), renewed->signing);
    doc->performAction(crateloomDocument::actionWrap, nullptr);
    // Exactly one: 0 would mean that the signing test stopped the run, 2 that it was started
    // twice.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(dialogs.shown().isEmpty()) << (dialogs.shown().isEmpty() ? std::string()
                                                                          : dialogs.shown().first().message.explanation.toStdString());
}

// The disk-image signer: the renewal chosen in the identity popover signs a
// dropped image, which verifies and is accepted.
class RenewedDMGSigner : public dmgtests::SignerFixture {
protected:
    void SetUp() override {
        SignerFixture::SetUp();
        // Only the renewal: the popover's one team.
        environment.reset();
        renewed = std::make_unique<RenewedIdentities>(path("renewed"));
        // Points the keychain items at a file in the fixture's own folder; TearDown unsets the
        // variable again, as it holds for the whole process.
        qputenv("CRATELOOM_KEYCHAIN_ITEMS", path("Items.plist").toUtf8());
        macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_TEST_BUNDLE));
        tools::registerDMGSigner();
    }
    void TearDown() override {
        // Asks isOpen() first because shared() creates the window when there is none, as the test
        // below relies on.
        if (DMGSigner::isOpen())
            delete DMGSigner::shared();
        // Identity popovers can be windows of their own. The list is fetched after the signer is
        // gone, so it holds none of the widgets deleted with it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<IdentitySelector*>(w))
                delete w;
        macos::NSBundle::setMainBundlePath({});
        qunsetenv("CRATELOOM_KEYCHAIN_ITEMS");
        // Dropped before the base's TearDown, in the reverse order of SetUp.
        renewed.reset();
        SignerFixture::TearDown();
    }
    std::unique_ptr<RenewedIdentities> renewed;
};

TEST_F(RenewedDMGSigner, TheRenewalChosenInThePopoverSignsTheImage) {
    DMGSigner* w = DMGSigner::shared();
    w->show();
    // The window has to be on screen before the clicks: they are sent to windowHandle(), which is
    // null until the native window exists.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The user clicks the toolbar's identity button, picks the second
    // destination in its popover and clicks elsewhere in the window.
    QWidget* button = w->identityButton;
    // Sent to the window at the button's centre, mapped to window coordinates, so Qt finds the
    // widget under the pointer itself. A button that is covered or misplaced would fail here.
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, button->mapTo(w, button->rect().center()));
    IdentitySelector* popover = nullptr;
    for (QWidget* child : w->findChildren<QWidget*>())
        if (auto* s = dynamic_cast<IdentitySelector*>(child); s && s->shown())
            popover = s;
    ASSERT_TRUE(popover);
    // The array counts from 0, so index 1 is the second choice.
    QRadioButton* second = popover->destination[1];
    ASSERT_TRUE(second && second->isVisible());
    // Clicks 8 pixels from the left, on the indicator: a radio button reacts only on its indicator
    // and label, and the middle of a wide one can miss both.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(8, second->height() / 2));
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() - 20));
    QTest::qWait(20);
    EXPECT_EQ(w->identityButton->applicationCertLongName(), renewed->signing);
    EXPECT_EQ(w->queue().signerStatusMessage(), QStringLiteral("Ready to sign & verify DMG image files"));
    const QString dmg = image("Renewed.dmg");
    // The drag and drop events only point to this object, so it has to outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dmg)});
    // A drop follows an accepted drag enter, so the enter event is sent and checked first, as a
    // real drag would do.
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    // The queue works on after the drop returns; it is drained before the button is looked at, and
    // again after the click, so that the entry's final status is read.
    drain(w->queue());
    ASSERT_TRUE(w->signButton->isEnabled());
    QTest::mouseClick(w->signButton, Qt::LeftButton);
    drain(w->queue());
    ASSERT_EQ(w->queue().entries().size(), 1u);
    EXPECT_EQ(w->queue().entries()[0].status, DMGSignerQueue::verified) << w->queue().entries()[0].message.toStdString();
    w->grab().save(testsupport::screenshotPath(QStringLiteral("dmgsigner-renewal")));
    QString said;
    EXPECT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), dmg}, &said), 0) << said.toStdString();
    // The signature check above only says that the image is intact. This asks Gatekeeper's policy
    // whether an image with this primary signature may be opened.
    EXPECT_EQ(tool(QStringLiteral("/usr/sbin/spctl"), {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("open"),
                                                       QStringLiteral("--context"), QStringLiteral("context:primary-signature"), dmg},
                   &said),
              0)
        << said.toStdString();
}

} // namespace renewedtests
