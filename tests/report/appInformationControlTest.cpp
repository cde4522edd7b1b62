// The Report pane: as created, filled by its worker, refreshed and closed
// while gathering, its View buttons, its contextual menu and the per-file
// actions it stores.
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "ReportFixture.h"
#include "document/otherOptions.h"
#include "macos/Bundle.h"
#include "controls/NSDictionaryEditor.h"
#include "nativeui/SegmentedControl.h"
#include "report/NSDictionaryViewer.h"
#include "report/appInformationControl.h"
#include "report/asrViewer.h"
#include "services/twNotificationCenter.h"
#include "services/twNotificationListener.h"
#include "services/xPlatHandlers.h"

namespace {

// Install name given to executableLinking() in these tests. Bundles linking it are expected to
// show a framework text that begins with "Cocoa".
const QByteArray kAppKit = "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit";
// Canned codesign output. It has two Authority lines, and the pane is expected to show the first
// of them, the signing identity, and not the root.
const QByteArray kSigned = "Executable=/x\nAuthority=Developer ID Application: Test Person (T1)\nAuthority=Root CA\n";

// Fixture for the pane's tests. The tools' answers are scripted first, then a bundle is made and
// opened, and setDocument() starts the gathering. waitShown() is the point after which labels,
// list and report may be compared.
class Pane : public ReportFixture {
protected:
    // The fixed start size gives the screenshots and geometry checks a known base. The pane is
    // returned hidden, so a test that asks isVisible() of a child must call show() first.
    std::unique_ptr<appInformationControl> makePane() {
        auto pane = std::make_unique<appInformationControl>();
        pane->resize(600, 776);
        return pane;
    }
    // All three conditions matter: the placard is gone, the worker has ended, and the report holds
    // facts. A missing application also ends with no placard and no gathering but with an empty
    // report, so this would time out there instead of passing.
    bool waitShown(appInformationControl& pane) {
        return waitFor([&] { return !pane.progressPane()->isVisible() && !pane.isGathering() && pane.applicationReport()->count() > 0; });
    }
    // QColor::name() gives lower-case "#rrggbb", which is why the expected colours are written
    // like "#008000".
    static QString colourOf(QLabel* l) { return l->palette().color(QPalette::WindowText).name(); }
    // Scripts codesign and spctl before the bundle is handed back, so the answers are in place
    // when a caller opens it and starts a gathering. The two entitlement keys become the two rows
    // of the entitlements viewer, and the two version strings become "2.0 (200)".
    QString signedApp() {
        codesignAnswers(kSigned, entitlementsPlist("<key>com.apple.security.app-sandbox</key><true/>"
                                                   "<key>com.apple.security.network.client</key><true/>"));
        spctlAnswers("accepted", 0);
        return makeApp(QStringLiteral("Signed.app"), QStringLiteral("com.example.signed"), executableLinking({kAppKit}),
                       {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                        {QStringLiteral("CFBundleVersion"), QStringLiteral("200")}});
    }
};

// No document is set here, so every text checked is what the constructor left: placeholders, the
// placard still up and an empty list.
TEST_F(Pane, AsCreated) {
    auto pane = makePane();
    pane->show();
    EXPECT_EQ(pane->bundleID()->text(), QStringLiteral("Application Bundle Information"));
    for (QLabel* l : {pane->bundleVersion(), pane->framework(), pane->developmentTool(), pane->minOSVersion()})
        EXPECT_EQ(l->text(), QStringLiteral("<unknown>"));
    for (QLabel* l : {pane->codeSignature(), pane->gateKeeper(), pane->appSandboxed()})
        EXPECT_EQ(l->text(), QStringLiteral("App is not Code signed"));
    EXPECT_EQ(pane->seePList()->text(), QStringLiteral("View \"Info.plist\"..."));
    EXPECT_EQ(pane->seeEntitlemnts()->text(), QStringLiteral("View Entitlements..."));
    // A child of a hidden window is never visible, so this says something about the button itself
    // just because the pane was shown above.
    EXPECT_FALSE(pane->seeEntitlemnts()->isVisible());
    EXPECT_TRUE(pane->progressPane()->isVisible());
    EXPECT_EQ(pane->TextLabel(14)->text(), QStringLiteral("Building Application Report..."));
    EXPECT_EQ(pane->TextLabel(4)->text(), QStringLiteral("Framework & Architectures"));
    // The label numbers have gaps: an index without a label gives null, so a caller must not use
    // the result unchecked.
    EXPECT_EQ(pane->TextLabel(2), nullptr);
    EXPECT_EQ(pane->containedExecutables()->model()->rowCount(), 0);
    auto* type = static_cast<SegmentedControl*>(pane->executableReportType());
    EXPECT_EQ(type->title(0), QStringLiteral("Executables"));
    EXPECT_EQ(type->title(1), QStringLiteral("Lib Usage"));
    EXPECT_TRUE(type->isSelected(0));
    // This text comes from a tool's output. With plain text format, anything in it that looks like
    // markup is displayed as it stands and not rendered.
    EXPECT_EQ(pane->codeSignature()->textFormat(), Qt::PlainText);
    screenshot(pane.get(), QStringLiteral("pane-created"));
}

// Follows one signed application from gathering to viewers. The later steps rely on the pane still
// holding the first document.
TEST_F(Pane, FilledSignedAndSandboxedThenOnceOnly) {
    auto doc = open(signedApp());
    ASSERT_TRUE(doc);
    auto pane = makePane();
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitShown(*pane));
    EXPECT_EQ(pane->bundleID()->text(), QStringLiteral("com.example.signed"));
    EXPECT_EQ(pane->bundleVersion()->text(), QStringLiteral("2.0 (200)"));
    // A prefix is enough here, as the architecture follows the semicolon. The complete text is
    // compared in the test of the whole report.
    EXPECT_TRUE(pane->framework()->text().startsWith(QLatin1String("Cocoa; ")));
    EXPECT_EQ(pane->codeSignature()->text(), QStringLiteral("Developer ID Application: Test Person (T1)"));
    EXPECT_EQ(colourOf(pane->codeSignature()), QStringLiteral("#008000"));
    EXPECT_EQ(pane->gateKeeper()->text(), QStringLiteral("Accepted"));
    EXPECT_EQ(pane->appSandboxed()->text(), QStringLiteral("YES"));
    EXPECT_EQ(colourOf(pane->appSandboxed()), QStringLiteral("#008000"));
    EXPECT_TRUE(pane->seeEntitlemnts()->isVisible());
    EXPECT_GT(pane->containedExecutables()->model()->rowCount(), 0);
    // The finished report is also written to the document's log, one tab-indented key per line.
    EXPECT_TRUE(doc->log().contains(QLatin1String("\tgateKeeper = \"Accepted\"")));
    screenshot(pane.get(), QStringLiteral("pane-signed-sandboxed"));

    // A second document and a second assignment change nothing.
    const int number = pane->gatheringNumber();
    // gatheringNumber() goes up with each gathering started, so an unchanged number shows that
    // neither assignment set the worker going again.
    pane->setDocument(doc);
    pane->setDocument(open(signedApp()));
    EXPECT_EQ(pane->gatheringNumber(), number);
    EXPECT_EQ(pane->document(), doc);

    // The entitlements viewer shows the readable sandbox row.
    pane->seeEntitlemnts_Action();
    // The action returns no viewer, so it is looked up among the top-level widgets. The visibility
    // check passes over viewers that were closed but not yet destroyed.
    NSDictionaryViewer* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<NSDictionaryViewer*>(w); v && v->isVisible())
            viewer = v;
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Signed.app \"Sandbox Entitlements\""));
    // One row for each of the two keys that signedApp() put into the entitlements.
    EXPECT_EQ(viewer->Listbox1()->topLevelItemCount(), 2);
    screenshot(viewer, QStringLiteral("viewer-entitlements"));
    viewer->close();
    // Called twice on purpose: every call opens a viewer of its own and does not raise the first,
    // hence the count of 2 below.
    pane->seePList_Action();
    pane->seePList_Action();
    int infoViewers = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<NSDictionaryViewer*>(w); v && v->isVisible() &&
                                                               v->windowTitle() == QStringLiteral("Signed.app \"Info.plist\""))
            ++infoViewers;
    EXPECT_EQ(infoViewers, 2);

    // Resizing moves only the list.
    pane->resize(800, 900);
    // The list keeps its top at 268 and takes the rest of the pane: 900 - 268 = 632 high, and the
    // full 800 wide. The button keeps its place and size.
    EXPECT_EQ(pane->containedExecutables()->geometry(), QRect(0, 268, 800, 632));
    EXPECT_EQ(pane->seePList()->geometry(), QRect(450, 13, 130, 19));
    screenshot(pane.get(), QStringLiteral("pane-resized"));
}

// Two gatherings on one pane: first an unsigned application, then the same one with its executable
// deleted, which must still come to an end.
TEST_F(Pane, UnsignedAndFailedGatherings) {
    codesignAnswers("code object is not signed at all", "", 1);
    // The status given here reappears in the label: 3 becomes "3 Rejected", while status 0 with
    // "accepted" becomes plain "Accepted".
    spctlAnswers("rejected", 3);
    auto doc = open(makeApp(QStringLiteral("Plain.app"), QStringLiteral("com.example.plain"), executableLinking({})));
    ASSERT_TRUE(doc);
    auto pane = makePane();
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitShown(*pane));
    EXPECT_EQ(pane->codeSignature()->text(), QStringLiteral("App is not Code signed"));
    EXPECT_EQ(colourOf(pane->codeSignature()), QStringLiteral("#800000"));
    // Without a signature the sandbox label repeats the signature's message, in the same red, and
    // does not claim a plain "no".
    EXPECT_EQ(pane->appSandboxed()->text(), QStringLiteral("App is not Code signed"));
    EXPECT_EQ(colourOf(pane->appSandboxed()), QStringLiteral("#800000"));
    EXPECT_EQ(pane->gateKeeper()->text(), QStringLiteral("3 Rejected"));
    EXPECT_FALSE(pane->seeEntitlemnts()->isVisible());
    screenshot(pane.get(), QStringLiteral("pane-unsigned"));

    // The executable gone: the gathering still ends, with "<unknown>".
    QFile::remove(doc->file()->nativePath() + QStringLiteral("/Contents/MacOS/Tool"));
    // updateDetails() gathers again for the same document, where a second setDocument() would be
    // ignored.
    pane->updateDetails();
    // Waiting for the text itself proves that the second gathering was shown, since the earlier
    // facts stay on the labels until then. The two halves are framework and architecture, both
    // unreadable without the executable.
    ASSERT_TRUE(waitFor([&] { return pane->framework()->text() == QStringLiteral("<unknown>; <unknown>"); }));
    EXPECT_FALSE(pane->progressPane()->isVisible());
    const QStringList logged = messages(*doc);
    // Matched by its beginning, because what follows the colon depends on the temporary folder and
    // the failure.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString& m) {
        return m.startsWith(QLatin1String("Unable to read the application's executable: "));
    }));
    screenshot(pane.get(), QStringLiteral("pane-failed"));
}

// What the pane shows of an unsigned and of a signed application, all of
// it: the logged report (its keys in their order), every value label's text
// and colour, and the View Entitlements button, whenever each tool is asked.
TEST_F(Pane, TheWholeReportOfAnUnsignedAndASignedApplication) {
    // The ordinary text colour depends on the platform's palette, so it is read at run time,
    // whereas the red and the green are fixed values.
    const QString kSystem = QApplication::palette().color(QPalette::WindowText).name();
    const QString kRed = QStringLiteral("#800000"), kGreen = QStringLiteral("#008000");
    // The facts before the signature's, the same for both.
    const QString kFacts = QStringLiteral("{\n"
                                          "\tbundleID = \"com.example.whole\"\n"
                                          "\tbundleVersion = \"3.1 (310)\"\n"
                                          "\tminOSVersion = \"10.13\"\n"
                                          "\tArchitecture = \"Intel 64-Bit\"\n"
                                          "\tdevelopmentTool = \"<unknown>\"\n"
                                          "\tframework = \"Cocoa\"\n");
    // Each row pairs what the tools answer with everything the pane must then show. A new fact in
    // the report has to be added to the logged text of both rows.
    const struct {
        const char* what;
        QByteArray signature, entitlements, verdict;
        // Serves both tools: spctl ends with this status, and codesign's status is derived from it
        // in the loop.
        int verdictStatus;
        // The unsigned report goes straight from codeSignature to gateKeeper. The signed one has
        // isCodeSigned, appSandboxed and sandBoxData in between, the last with the entitlements'
        // XML unescaped and over several lines.
        QString logged;
        QStringList labels; // bundleID, bundleVersion, minOSVersion, developmentTool, framework, codeSignature, gateKeeper, appSandboxed
        // Same order as labels. The first five facts keep the system colour; the last three turn
        // red or green with the verdict.
        QStringList colours;
        bool entitlementsButton;
    } cases[] = {
        {"unsigned", "code object is not signed at all", "", "rejected\nsource=no usable signature", 3,
         kFacts + QStringLiteral("\tcodeSignature = \"App is not Code signed\"\n"
                                 "\tgateKeeper = \"3 Rejected\"\n"
                                 "}"),
         {QStringLiteral("com.example.whole"), QStringLiteral("3.1 (310)"), QStringLiteral("10.13"), QStringLiteral("<unknown>"),
          QStringLiteral("Cocoa; Intel 64-Bit"), QStringLiteral("App is not Code signed"), QStringLiteral("3 Rejected"),
          QStringLiteral("App is not Code signed")},
         {kSystem, kSystem, kSystem, kSystem, kSystem, kRed, kRed, kRed}, false},
        {"signed", kSigned, entitlementsPlist("<key>com.apple.security.app-sandbox</key><true/>"), "accepted\nsource=Developer ID", 0,
         kFacts + QStringLiteral("\tcodeSignature = \"Developer ID Application: Test Person (T1)\"\n"
                                 "\tisCodeSigned = \"True\"\n"
                                 "\tappSandboxed = \"YES\"\n"
                                 "\tsandBoxData = \"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\"><dict><key>com.apple.security.app-sandbox</key><true/></dict></plist>\n"
                                 "\"\n"
                                 "\tgateKeeper = \"Accepted\"\n"
                                 "}"),
         {QStringLiteral("com.example.whole"), QStringLiteral("3.1 (310)"), QStringLiteral("10.13"), QStringLiteral("<unknown>"),
          QStringLiteral("Cocoa; Intel 64-Bit"), QStringLiteral("Developer ID Application: Test Person (T1)"),
          QStringLiteral("Accepted"), QStringLiteral("YES")},
         {kSystem, kSystem, kSystem, kSystem, kSystem, kGreen, kGreen, kGreen}, true},
    };
    // Document and pane are made anew for each row, because a pane accepts a document only once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // codesign succeeds exactly when the verdict does: 0 gives 0, and 3 gives 1.
        codesignAnswers(c.signature, c.entitlements, c.verdictStatus == 0 ? 0 : 1);
        spctlAnswers(c.verdict, c.verdictStatus);
        // The row's name becomes the bundle's name, giving "unsigned.app" and "signed.app", so the
        // rows don't share a bundle on disk. The identifier and versions are the same so that
        // kFacts fits both.
        auto doc = open(makeApp(QString::fromLatin1(c.what) + QStringLiteral(".app"), QStringLiteral("com.example.whole"),
                                executableLinking({kAppKit}),
                                {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.1")},
                                 {QStringLiteral("CFBundleVersion"), QStringLiteral("310")},
                                 {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.13")}}));
        ASSERT_TRUE(doc);
        auto pane = makePane();
        pane->show();
        pane->setDocument(doc);
        ASSERT_TRUE(waitShown(*pane));
        // Comparing the whole description, and not single keys, also catches a key that is extra,
        // missing or out of order.
        const QString logged = xPlatHandlers::description(*pane->applicationReport());
        EXPECT_EQ(logged, c.logged);
        EXPECT_TRUE(doc->log().contains(logged));
        QStringList labels, colours;
        // The labels must be walked in the order in which the table lists their texts and colours,
        // as the lists are compared position by position.
        for (QLabel* l : {pane->bundleID(), pane->bundleVersion(), pane->minOSVersion(), pane->developmentTool(), pane->framework(),
                          pane->codeSignature(), pane->gateKeeper(), pane->appSandboxed()}) {
            labels << l->text();
            colours << colourOf(l);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(colours, c.colours);
        EXPECT_EQ(pane->seeEntitlemnts()->isVisible(), c.entitlementsButton);
    }
}

// The completion timer's pause may end long before the facts are in: the
// placard and the texts then stay as they are (a refresh keeps the last
// facts) until the worker has handed its report over. codesign here answers
// only once the test lets it.
TEST_F(Pane, NothingShowsBeforeTheFactsAreIn) {
    // A marker file: codesign is held back for as long as it doesn't exist. The loop in the script
    // gives up after 400 waits of 0.05 s, about 20 seconds, so a failed test leaves no script
    // waiting forever.
    const QString go = temp.filePath(QStringLiteral("go"));
    scriptTool(QStringLiteral("/usr/bin/codesign"),
               "i=0; while [ ! -e '" + go.toUtf8() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
               "echo 'code object is not signed at all'\nexit 1\n");
    spctlAnswers("rejected", 3);
    auto doc = open(makeApp(QStringLiteral("Held.app"), QStringLiteral("com.example.held"), executableLinking({kAppKit})));
    ASSERT_TRUE(doc);
    auto pane = makePane();
    pane->show();
    // Counts the gatheringShown signals, so the test can tell "nothing shown yet" from "shown
    // exactly once".
    int shown = 0;
    QObject::connect(pane.get(), &appInformationControl::gatheringShown, [&](int) { ++shown; });
    // The order of the rounds matters: the refresh needs the document and the facts that the first
    // round left in the pane.
    const struct {
        const char* what;
        QString bundleID; // while held
        // Whether the placard is up while codesign is held: it covers the pane before there are
        // any facts, but a refresh leaves the last ones in view.
        bool placard;
    } rounds[] = {
        {"first gathering", QStringLiteral("Application Bundle Information"), true},
        {"refresh", QStringLiteral("com.example.held"), false},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.what);
        // The first round created the marker. Left in place, it would let codesign answer the
        // refresh at once and nothing would be held.
        QFile::remove(go);
        const int before = shown;
        // False in the first round, where setDocument() starts the gathering; true in the second,
        // where updateDetails() does.
        if (pane->hasDocument())
            pane->updateDetails();
        else
            pane->setDocument(doc);
        ASSERT_TRUE(waitFor([&] { return !pane->completionTimer()->isActive(); }));
        // Runs the event loop a little longer, so that a report shown too early by the ended timer
        // would have happened before the checks below.
        QTest::qWait(50);
        EXPECT_TRUE(pane->isGathering());
        EXPECT_EQ(shown, before);
        EXPECT_EQ(pane->progressPane()->isVisible(), r.placard);
        EXPECT_EQ(pane->bundleID()->text(), r.bundleID);
        // The script tests for existence alone, so creating an empty file is enough to release
        // codesign.
        QFile f(go);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // before + 1 means that the held gathering was shown once, after its facts arrived.
        ASSERT_TRUE(waitFor([&] { return shown == before + 1; }));
        EXPECT_FALSE(pane->progressPane()->isVisible());
        EXPECT_EQ(pane->bundleID()->text(), QStringLiteral("com.example.held"));
        EXPECT_EQ(pane->gateKeeper()->text(), QStringLiteral("3 Rejected"));
        // The worker's report is shown without leaving the completion timer running for another
        // round.
        EXPECT_FALSE(pane->completionTimer()->isActive());
    }
}

// The development tool is found by the UUID of the application's Xojo framework, looked up in a
// database text file inside the main bundle. One UUID is listed there and the other isn't.
TEST_F(Pane, XojoApplicationsWithKnownAndUnknownFrameworks) {
    codesignAnswers("code object is not signed at all", "", 1);
    // A small bundle made to play the main bundle, so that the lookup reads the database written
    // here and the result doesn't depend on a real one.
    const QString own = temp.filePath(QStringLiteral("Crateloom.app"));
    QDir().mkpath(own + QStringLiteral("/Contents/Resources"));
    QFile db(own + QStringLiteral("/Contents/Resources/XojoVersionDatabase.txt"));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    // One version with one UUID. A UUID load command of sixteen 0x21 bytes reads as
    // 21212121-2121-2121-2121-212121212121, so Known.app matches this entry, while Unknown.app
    // with 0x42 bytes matches nothing.
    db.write("Xojo 2019r3 { 21212121-2121-2121-2121-212121212121:True; }\n");
    db.close();
    macos::NSBundle::setMainBundlePath(own);
    const QByteArray install = "@executable_path/../Frameworks/XojoFramework.framework/Versions/A/XojoFramework";
    for (const auto& [name, byte] : {std::pair<const char*, char>{"Known.app", '\x21'}, {"Unknown.app", '\x42'}}) {
        const QString app = makeApp(QString::fromLatin1(name), QStringLiteral("com.example.xojo"), executableLinking({install}));
        // "@executable_path" stands for the folder of the executable, Contents/MacOS, so the
        // install name above leads to this file and the framework has to be written exactly here.
        const QString fw = app + QStringLiteral("/Contents/Frameworks/XojoFramework.framework/Versions/A/XojoFramework");
        QDir().mkpath(QFileInfo(fw).absolutePath());
        QFile f(fw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The name NSApplication is appended behind the Mach-O image. The executable is given the
        // Xojo library and not AppKit to link, yet the framework text is still expected to begin
        // with "Cocoa".
        f.write(fixtures::MachOBuilder::intel64().uuid(QByteArray(16, byte)).build() + "NSApplication");
        f.close();
        auto doc = open(app);
        ASSERT_TRUE(doc);
        // A precondition for the rest: the version texts below make sense only for a document
        // recognised as made with Xojo.
        ASSERT_EQ(doc->developedWith, crateloomDocument::toolXojo);
        auto pane = makePane();
        pane->show();
        pane->setDocument(doc);
        ASSERT_TRUE(waitShown(*pane));
        EXPECT_TRUE(pane->framework()->text().startsWith(QLatin1String("Cocoa; ")));
        // A listed UUID gives its version name. An unlisted one gives "Xojo unknown" with the UUID
        // in brackets, so that the user can still identify the framework.
        if (byte == '\x21')
            EXPECT_TRUE(pane->developmentTool()->text().startsWith(QLatin1String("Xojo 2019r3")));
        else
            EXPECT_TRUE(pane->developmentTool()->text().startsWith(
                QLatin1String("Xojo unknown (42424242-4242-4242-4242-424242424242)")));
        // The part before the first dot, in lower case: "Known.app" becomes "pane-xojo-known".
        screenshot(pane.get(), QStringLiteral("pane-xojo-") + QString::fromLatin1(name).section(QLatin1Char('.'), 0, 0).toLower());
    }
    // The path is set for the whole process and not for one pane, so it is cleared for the tests
    // that run after this one.
    macos::NSBundle::setMainBundlePath(QString());
}

// Nothing is gathered, and nothing pretends to be: the pane says where the
// application was looked for, also when it went after a first gathering.
TEST_F(Pane, MissingApplicationGathersNothingAndSaysSo) {
    // A complete gathering comes first, so that the checks after the removal show old facts being
    // cleared and not merely never filled in.
    auto doc = open(signedApp());
    ASSERT_TRUE(doc);
    auto pane = makePane();
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitShown(*pane));
    EXPECT_FALSE(pane->applicationMissing()->isVisible());
    // Without rows here, the row count of 0 expected further down would prove nothing.
    ASSERT_GT(pane->containedExecutables()->model()->rowCount(), 0);
    QDir(doc->file()->nativePath()).removeRecursively();
    pane->updateDetails();
    EXPECT_TRUE(pane->hasDocument());
    // Checked straight after the call: the missing bundle is noticed before any worker starts,
    // although the document stays assigned.
    EXPECT_FALSE(pane->isGathering());
    // Lets pending events run, so that a late timer or queued result that brought the placard back
    // would be caught.
    QTest::qWait(50);
    EXPECT_FALSE(pane->progressPane()->isVisible());
    EXPECT_TRUE(pane->applicationMissing()->isVisible());
    EXPECT_EQ(pane->codeSignature()->text(), QStringLiteral("<unknown>"));
    EXPECT_EQ(colourOf(pane->codeSignature()), QStringLiteral("#800000"));
    EXPECT_FALSE(pane->seeEntitlemnts()->isVisible());
    EXPECT_EQ(pane->containedExecutables()->model()->rowCount(), 0) << "no rows of an application that is gone";
    EXPECT_EQ(pane->applicationReport()->count(), 0);
    screenshot(pane.get(), QStringLiteral("application-gone"));
}

// Both updateDetails() and the destructor must wait for the old worker, and neither may wait for
// the tool it is running.
TEST_F(Pane, RefreshAndCloseStopTheRunningGathering) {
    auto doc = open(signedApp());
    ASSERT_TRUE(doc);
    // A codesign and a spctl that take their time: the running tool is
    // stopped with the gathering.
    scriptTool(QStringLiteral("/usr/bin/codesign"), "sleep 30\n");
    // Scripted after signedApp(), whose quick answers it replaces. A run of 30 seconds is ten
    // times the limit of 3000 ms below, so waiting for a tool to finish by itself would fail
    // clearly.
    scriptTool(QStringLiteral("/usr/sbin/spctl"), "sleep 30\n");
    auto pane = makePane();
    // The pane is never shown in this test: a gathering starts with the document, not with the
    // pane becoming visible.
    pane->setDocument(doc);
    // Gives the worker time to get under way, so that there is a running gathering to stop.
    QTest::qWait(200);
    ASSERT_TRUE(pane->isGathering());
    QElapsedTimer t;
    t.start();
    pane->updateDetails(); // stops and joins the first, starts a second
    EXPECT_LT(t.elapsed(), 3000);
    // The second gathering has its own number, which tells it apart from the one that was stopped.
    EXPECT_EQ(pane->gatheringNumber(), 2);
    EXPECT_TRUE(pane->isGathering());
    t.restart();
    pane.reset(); // closing joins the worker
    EXPECT_LT(t.elapsed(), 3000);
}

// Goes through the menu for one row, the table of its two toggles, stored entries of other origin,
// and the switch between the list's two report types.
TEST_F(Pane, ContextualMenuAndPerFileActions) {
    auto doc = open(signedApp());
    ASSERT_TRUE(doc);
    auto pane = makePane();
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitShown(*pane));
    asrViewer* list = pane->containedExecutables();
    QMenu none;
    // Without a selected row the function returns false and leaves the menu empty, so a caller can
    // see that there is nothing to open. The empty braces are queries without any answer.
    EXPECT_FALSE(pane->containedExecutables_ConstructContextualMenu(&none, pane->selectedNode(), {}));
    EXPECT_TRUE(none.actions().isEmpty()); // no selection

    // The application's bundle row, or the first node row.
    const QModelIndex first = list->model()->index(0, 0);
    list->setCurrentIndex(first);
    const asrExecutable* node = list->selectedExecutable();
    ASSERT_TRUE(node);
    // Reduces a menu to its item texts, with "-" for a separator, so that items and separators can
    // be counted alike.
    auto texts = [](QMenu& m) {
        QStringList out;
        for (QAction* a : m.actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    // The third member is the entitlements text. When it is filled in, the menu offers to view the
    // entitlements; with default queries it doesn't.
    appInformationControl::NodeQueries answered{true, true, QStringLiteral("<plist><dict/></plist>")};
    QMenu full;
    pane->containedExecutables_ConstructContextualMenu(&full, pane->selectedNode(), answered);
    const QStringList withViews = texts(full);
    EXPECT_EQ(withViews.first(), QStringLiteral("Show In Finder"));
    EXPECT_EQ(withViews.last(), QStringLiteral("Action"));
    EXPECT_TRUE(withViews.contains(QStringLiteral("View Entitlements...")));
    QMenu failed;
    pane->containedExecutables_ConstructContextualMenu(&failed, pane->selectedNode(), {});
    EXPECT_FALSE(texts(failed).contains(QStringLiteral("View Entitlements...")));
    // The Info.plist item brings a separator of its own: two with the item, one without. Which
    // case applies depends on what the first row is.
    EXPECT_EQ(texts(failed).count(QStringLiteral("-")), texts(failed).contains(QStringLiteral("View \"Info.plist\"...")) ? 2 : 1);
    // popup() returns at once, unlike exec(), so the menu can be captured while the test goes on.
    full.popup(QPoint(50, 50));
    screenshot(&full, QStringLiteral("menu-with-views"));
    failed.popup(QPoint(50, 50));
    screenshot(&failed, QStringLiteral("menu-without-views"));
    // The submenu hangs on the last item, "Action", which choose() and checks() below rely on as
    // well.
    QMenu* actionMenu = full.actions().last()->menu();
    ASSERT_TRUE(actionMenu);
    actionMenu->popup(QPoint(50, 50));
    screenshot(actionMenu, QStringLiteral("menu-action"));
    full.hide();
    failed.hide();

    // The toggle table; an entry's other keys stay.
    struct Listener : twNotificationListener {
        // Counts the change notifications, whatever their arguments.
        int heard = 0;
        void notificationReceived(const QString&, const fw::Variant&, const fw::Variant&) override { ++heard; }
    };
    auto listener = std::make_shared<Listener>();
    twNotificationCenter::listen(listener, QStringLiteral("CrateloomNotificationCleaningOptionsHaveChanged"));
    // Actions are stored under the file's path inside the bundle, in the form
    // "/Contents/Frameworks/Alpha.dylib".
    const QString path = node->relativePath;
    // Builds a new menu for every choice, since the checkmarks are set when the menu is built. The
    // action goes straight to the handler, which is expected to return false.
    auto choose = [&](const QString& text) {
        QMenu menu;
        pane->containedExecutables_ConstructContextualMenu(&menu, pane->selectedNode(), {});
        for (QAction* a : menu.actions().last()->menu()->actions())
            if (a->text() == text) {
                EXPECT_FALSE(pane->containedExecutables_ContextualMenuAction(a));
                return;
            }
        // Reached when no item has the text. Without it, a renamed item would make the choice
        // silently do nothing.
        ADD_FAILURE() << "no item " << text.toStdString();
    };
    // Item 0 is "Code Sign" and item 1 is "Mark as not executable"; the pair holds their
    // checkmarks in that order.
    auto checks = [&] {
        QMenu menu;
        pane->containedExecutables_ConstructContextualMenu(&menu, pane->selectedNode(), {});
        const auto items = menu.actions().last()->menu()->actions();
        return std::make_pair(items.at(0)->isChecked(), items.at(1)->isChecked());
    };
    const QString sign = QStringLiteral("Code Sign"), mark = QStringLiteral("Mark as not executable");
    // The stored value is 0 for none, 1 for left out of signing and 4 for not executable. "Code
    // Sign" is checked for anything but 1, the mark for 4, so value 1 shows neither checkmark.
    EXPECT_EQ(checks(), std::make_pair(true, false));
    choose(sign);
    EXPECT_EQ(pane->manualAction(path), 1);
    EXPECT_EQ(checks(), std::make_pair(false, false));
    choose(sign);
    EXPECT_EQ(pane->manualAction(path), 0);
    EXPECT_FALSE(doc->others() && doc->others()->manualControl(path)); // the entry went
    choose(mark);
    EXPECT_EQ(pane->manualAction(path), 4);
    EXPECT_EQ(checks(), std::make_pair(true, true));
    // From 4, choosing "Code Sign" leads to 1 and not to 0: the two states replace each other and
    // are not combined.
    choose(sign);
    EXPECT_EQ(pane->manualAction(path), 1);
    // The first choice turns 1 into 4, the second turns 4 back into 0.
    choose(mark);
    choose(mark);
    EXPECT_EQ(pane->manualAction(path), 0);
    // Lets notifications that travel through the event loop arrive. Six choices were made so far,
    // hence at least 6; a lower bound leaves room for further ones.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_GE(listener->heard, 6);

    // Entries this menu did not make: other values, other keys, lying values.
    auto store = [&](const fw::Variant& action, bool extraKey) {
        // Writes an entry as another source might have left it. Existing options are reused so
        // that only this path's entry is replaced.
        auto options = doc->others() ? doc->others() : std::make_shared<otherOptions>();
        auto entry = NSDictionary::make();
        // A nil value leaves the key out altogether, which is a different case from storing a
        // value that can't be used.
        if (!action.isNil())
            entry->value(QStringLiteral("action"), action);
        if (extraKey)
            entry->value(QStringLiteral("note"), QStringLiteral("keep me"));
        options->setManualControl(path, entry);
        doc->setOthers(options);
    };
    // An unfamiliar but small number is kept as it is: 7 reads as 7. A negative number, one too
    // large such as 2 to the power of 40, a text such as "4" and a missing key all read as 0.
    const std::pair<fw::Variant, int64_t> read[] = {
        {fw::Variant(int64_t(7)), 7},  {fw::Variant(int64_t(-3)), 0},      {fw::Variant(int64_t(1) << 40), 0},
        {fw::Variant(QStringLiteral("4")), 0}, {fw::Variant(), 0},
    };
    for (const auto& [value, expected] : read) {
        store(value, true);
        EXPECT_EQ(pane->manualAction(path), expected);
        choose(sign); // anything but 1 shows checked: choosing gives 1
        EXPECT_EQ(pane->manualAction(path), 1);
        EXPECT_EQ(doc->others()->manualControl(path)->lookup(QStringLiteral("note"), QString()).toText(),
                  QStringLiteral("keep me"));
    }
    choose(sign); // back to none: "action" goes, the other key stays
    EXPECT_EQ(doc->others()->manualControl(path)->lookup(QStringLiteral("note"), QString()).toText(), QStringLiteral("keep me"));
    // The entry itself survives because of its note. In the toggle table above it had no other key
    // and was removed entirely.
    EXPECT_FALSE(doc->others()->manualControl(path)->hasKey(QStringLiteral("action")));
    // Ends the registration before the counter goes out of scope; it takes the plain pointer, not
    // the shared one.
    twNotificationCenter::stopListening(listener.get());

    // The report-type switch.
    pane->executableReportType_Action(1);
    EXPECT_EQ(list->currentReportType(), asrViewer::libraryUsage);
    // An index without a segment is ignored, so the library usage chosen before stays.
    pane->executableReportType_Action(7);
    EXPECT_EQ(list->currentReportType(), asrViewer::libraryUsage);
    list->expand(list->model()->index(0, 0));
    screenshot(pane.get(), QStringLiteral("pane-libusage"));
    pane->executableReportType_Action(0);
    EXPECT_EQ(list->currentReportType(), asrViewer::executableOutline);
}

// The signing tool answers a menu's queries seconds later, when the user may
// have selected another row: the menu still concerns the row clicked.
TEST_F(Pane, TheMenuConcernsTheRowClickedThoughAnotherIsSelectedBeforeItOpens) {
    spctlAnswers("accepted", 0);
    const QString app = makeApp(QStringLiteral("Two.app"), QStringLiteral("com.example.two"), executableLinking({kAppKit}));
    // Both libraries get the same bytes, so nothing but their names tells the two rows apart.
    const QByteArray library = fixtures::MachOBuilder::intel64().fileType(6).uuid(QByteArray(16, '\x31')).build();
    for (const char* name : {"Alpha.dylib", "Beta.dylib"})
        ASSERT_TRUE(fixtures::writeFile(app + QStringLiteral("/Contents/Frameworks/") + QLatin1String(name), library));
    // The marker file that releases codesign. In the script's second "case" the pattern for Alpha
    // stands before the general entitlements pattern, because the shell takes the first match.
    // Each library thus gets its own key.
    const QString go = temp.filePath(QStringLiteral("go"));
    // Questions about Alpha wait for the test's go (five seconds at most).
    scriptTool(QStringLiteral("/usr/bin/codesign"),
               "case \"$*\" in *Alpha.dylib*) i=0; while [ ! -e '" + go.toUtf8() +
                   "' ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done ;; esac\n"
                   "case \"$*\" in\n"
                   "  *--entitlements*Alpha.dylib*) " + print(entitlementsPlist("<key>com.example.alpha</key><true/>")) + "  ;;\n"
                   "  *--entitlements*) " + print(entitlementsPlist("<key>com.example.beta</key><true/>")) + "  ;;\n"
                   "  *) " + print(kSigned) + "  ;;\n"
                   "esac\n");
    auto doc = open(app);
    ASSERT_TRUE(doc);
    auto pane = makePane();
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitShown(*pane));
    asrViewer* list = pane->containedExecutables();
    // Looks through the top-level rows for a text ending in the file name. If there is none, the
    // index is invalid, which the assertion below catches.
    auto rowOf = [&](const QString& name) {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString().endsWith(name))
                return list->model()->index(r, 0);
        return QModelIndex();
    };
    const QModelIndex alpha = rowOf(QStringLiteral("Alpha.dylib")), beta = rowOf(QStringLiteral("Beta.dylib"));
    ASSERT_TRUE(alpha.isValid() && beta.isValid());
    // visualRect() gives viewport coordinates. That is why the clicks go to the viewport and the
    // menu event maps the point to the screen itself.
    const QPoint alphaAt = list->visualRect(alpha).center(), betaAt = list->visualRect(beta).center();

    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, alphaAt);
    // A simulated click sends the press and the release, so the event that asks for the menu is
    // sent separately.
    QContextMenuEvent ask(QContextMenuEvent::Mouse, alphaAt, list->viewport()->mapToGlobal(alphaAt));
    QApplication::sendEvent(list->viewport(), &ask);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, betaAt);
    ASSERT_TRUE(list->selectedExecutable());
    // Makes sure the selection really moved to Beta while codesign was still held; otherwise the
    // test would pass without testing anything.
    ASSERT_EQ(list->selectedExecutable()->file->name(), QStringLiteral("Beta.dylib"));
    // Opening for writing creates the marker, and the temporary QFile closes it at once. From here
    // on codesign can answer for Alpha.
    QFile(go).open(QIODevice::WriteOnly);

    QMenu* menu = nullptr;
    // The menu opens by itself once the answers are in. The limit of 15 seconds leaves ample room
    // beyond the five that the script may wait.
    ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 15000));
    screenshot(menu, QStringLiteral("menu-for-the-row-clicked"));
    QAction* view = nullptr;
    QAction* sign = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == QStringLiteral("View Entitlements..."))
            view = a;
        // "Code Sign" lies one level down in the "Action" submenu, whereas the entitlements item
        // is in the menu itself.
        if (a->menu())
            for (QAction* b : a->menu()->actions())
                if (b->text() == QStringLiteral("Code Sign"))
                    sign = b;
    }
    ASSERT_TRUE(view && sign);
    // Triggers the real items of the opened menu, so the connections made for the clicked row are
    // tested as well as the handler.
    view->trigger();
    QWidget* viewer = nullptr;
    // The pane marks its viewers with a property, by which one can be found without knowing its
    // class.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property(appInformationControl::kViewerProperty).toBool())
            viewer = w;
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Alpha.dylib \"Sandbox Entitlements\""));
    sign->trigger(); // leaves Alpha out of signing, not Beta
    EXPECT_EQ(pane->manualAction(QStringLiteral("/Contents/Frameworks/Alpha.dylib")), 1);
    EXPECT_EQ(pane->manualAction(QStringLiteral("/Contents/Frameworks/Beta.dylib")), 0);
    menu->close();
}

} // namespace
