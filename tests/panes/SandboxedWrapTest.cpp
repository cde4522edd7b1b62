// The sandbox mode picked in the Capabilities pane of the editor window
// reaches the run that window starts: the run logs the sandbox, checks the
// entitlements, and an App Store build is not called unsandboxed.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "document/codeSigningSettings.h"
#include "editor/EditorFixture.h"
#include "macos/PlatformRoot.h"
#include "panes/CapabilitiesPane.h"
#include "panes/sandboxSettings.h"
#include "support/GeneratedApp.h"
#include "support/Screenshots.h"
#include "support/WrapJob.h"
#include "wraprun/wrappingWindow.h"

namespace {

class SandboxedWrap : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // Registered before the test opens a document, because the test needs the window's
        // sandboxSettings1() to be a real sandboxSettings and stops at the cast otherwise.
        panes::registerCapabilitiesPane();
    }
};

// Picks a row as a user does: a click opens the pop-up's list, the arrow
// keys move to the row and Return takes it.
void chooseRow(QComboBox* popup, const QString& row) {
    // findText gives -1 for a row the pop-up doesn't have. A failed ASSERT here leaves only this
    // helper, not the test that called it, so the caller has to check the pop-up's text
    // afterwards.
    const int target = popup->findText(row);
    ASSERT_GE(target, 0) << row.toStdString();
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->rect().center());
    QAbstractItemView* list = popup->view();
    QElapsedTimer clock;
    clock.start();
    // The list can appear some time after the click, so events are pumped for up to five seconds.
    // Keys sent earlier would go to a list that isn't showing yet.
    while (!list->isVisible() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(list->isVisible()) << "the click opens the list";
    // One key a step towards the target, judged anew each time: from row 0 to row 2 takes two
    // Downs. The guard stops after ten keys, so a list that ignores the keys can't hang the test,
    // and a row further than ten steps away is out of reach.
    for (int guard = 0; list->currentIndex().row() != target && guard < 10; ++guard)
        QTest::keyClick(list, list->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    QApplication::processEvents();
}

TEST_F(SandboxedWrap, AlwaysInThePaneMakesTheRunSandboxed) {
    fixtures::WrapIdentities identities(temp.filePath(QStringLiteral("identities")));
    // The second case signs under this kind's default label, so an identity of that kind has to be
    // among the identities first.
    fixtures::IdentitySpec store;
    store.kind = fixtures::IdentityKind::StoreApplication;
    identities.identities.add(store);

    struct Case {
        QString name;
        QString identity;
        bool withCapabilities; // a folder entitlement and a refused path besides the sandbox
    };
    // The first case adds a folder and a refused path and expects both in the log. The second
    // turns on nothing but the sandbox and expects the run to remark on the lack of capabilities.
    const Case cases[] = {
        {QStringLiteral("Outside"), identities.signingIdentity(), true},
        {QStringLiteral("Store"), fixtures::defaultLabel(fixtures::IdentityKind::StoreApplication), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        fixtures::GeneratedAppSpec spec;
        spec.name = c.name;
        // Each case gets an identifier of its own: "Store" gives com.example.sandboxed-store.
        spec.identifier = QStringLiteral("com.example.sandboxed-") + c.name.toLower();
        spec.executables = 3;
        const QString app = fixtures::generateApp(temp.filePath(QStringLiteral("apps ") + c.name), spec).path;
        ASSERT_FALSE(app.isEmpty());
        auto doc = open(app);
        ASSERT_TRUE(doc);
        // A document just opened can have no signing settings, and the calls below go straight
        // through the pointer.
        if (!doc->codesigning())
            doc->setCodesigning(std::make_shared<codeSigningSettings>());
        doc->codesigning()->signingIdentity(c.identity);
        doc->codesigning()->timeStamp(false);
        doc->codesigning()->useInhertiance(false);
        // Starting from 0 shows that the 1 found after the pick came from the pop-up and wasn't
        // there before.
        ASSERT_EQ(doc->codesigning()->sandbox(), 0);

        scriptEditorWindow* w = windowOf(doc);
        ASSERT_TRUE(w);
        auto* pane = qobject_cast<sandboxSettings*>(w->sandboxSettings1());
        ASSERT_TRUE(pane);
        // The pane has to be the one on show before chooseRow clicks in it, since the click goes
        // to a place on the screen widget.
        w->setInterface(globalENums::Capabilities, false);
        w->resize(600, 900);
        w->show();
        QApplication::processEvents();
        chooseRow(pane->appSandboxEnabled, QStringLiteral("Always"));
        // Catches a pick that failed inside chooseRow, whose own ASSERT can't end this test.
        ASSERT_EQ(pane->appSandboxEnabled->currentText(), QStringLiteral("Always"));
        ASSERT_EQ(doc->codesigning()->sandbox(), 1) << "the pop-up stores the mode";
        if (c.withCapabilities) {
            // Row 1 of the pop-up is the read-only choice: the signed copy must carry the
            // music.read-only entitlement at the end.
            chooseRow(pane->musicFolder, pane->musicFolder->itemText(1));
            // Written straight into the entitlements, not through a pop-up, so the flag below is
            // set by hand. The path "/" is what the run must report as a MAS rejection.
            doc->mainEntitlements->value(QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only"),
                                         fw::Variant(testsupport::plistArray({"/"})));
            doc->entitlementsNeedSaving = true;
        }
        shot(w, QStringLiteral("sandboxed-wrap-pane-") + c.name.toLower());
        ASSERT_TRUE(doc->Save());

        // The run the editor window starts, as Wrap does once its checks passed.
        wrappingWindow::showWithDocumentAndWindow(doc, w, WrapRun::kWrap, nullptr);
        // The run's window is a child of the editor window. If there is none, the document's log
        // goes into the failure text.
        auto* run = w->findChild<wrappingWindow::Window*>();
        ASSERT_TRUE(run) << doc->log().toStdString();
        QElapsedTimer clock;
        clock.start();
        // The loop keeps events flowing so the run can go on, for two minutes at most. The ASSERT
        // after it tells a finished run from one that ran out of time.
        while (!run->isFinished() && clock.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(run->isFinished());
        shot(run, QStringLiteral("sandboxed-wrap-run-") + c.name.toLower());
        const QString log = doc->log();

        // The log is searched for the right line and for its opposite, since a log holding both
        // would pass the first check alone. Texts are matched letter for letter, spelling
        // included, so a change of wording in the run has to be made here too.
        EXPECT_TRUE(log.contains(QStringLiteral("Sandbox: YES  "))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Sandbox: NO"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Verifying the App Sandbox entitlements..."))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("This app is not being Sandboxed"))) << log.toStdString();
        if (c.withCapabilities) {
            EXPECT_TRUE(log.contains(QStringLiteral("Temporary-Absolute Path: Read Only\n"))) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("MAS Rejection: Temporary-Absolute Path: Read Only cannot use \"/\" as it's path.")))
                << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("No capabilites specified"))) << log.toStdString();
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("Potential Issue: App Sandbox enabled, No capabilites specified, please double check.")))
                << log.toStdString();
        }
        // The copy is signed with the sandbox.
        const QString copy = QFileInfo(app).path() + QStringLiteral("/Wrapped Application/") + c.name + QStringLiteral(".app");
        QProcess codesign;
        // codesign writes to both standard output and standard error. Merged, the entitlements and
        // any error message end up in the one text searched and printed below.
        codesign.setProcessChannelMode(QProcess::MergedChannels);
        codesign.start(macos::platformPath(QStringLiteral("/usr/bin/codesign")),
                       {QStringLiteral("-d"), QStringLiteral("--entitlements"), QStringLiteral("-"), copy});
        ASSERT_TRUE(codesign.waitForFinished(60000));
        const QByteArray shown = codesign.readAll();
        EXPECT_TRUE(shown.contains("com.apple.security.app-sandbox")) << shown.constData() << "\n" << log.toStdString();
        if (c.withCapabilities)
            EXPECT_TRUE(shown.contains("com.apple.security.assets.music.read-only")) << shown.constData();

        // The run closes before the editor window it belongs to is hidden, and the document leaves
        // the controller last, so the next case starts with its own document and window.
        run->close();
        QApplication::processEvents();
        w->hide();
        TWDocumentController::removeDocument(doc.get());
    }
}

} // namespace
