// The Capabilities pane and the migration list inside the editor window, as
// the program registers them.
#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>

#include "editor/EditorFixture.h"
#include "panes/CapabilitiesLists.h"
#include "panes/CapabilitiesPane.h"
#include "panes/sandboxSettings.h"
#include "document/appleOnlineServiceSettings.h"
#include "document/codeSigningSettings.h"
#include "framework/SystemLog.h"
#include "panes/GeneralPaneRegistration.h"
#include "support/Screenshots.h"

namespace {

// Adds the Capabilities pane to the editor fixture, with a way to open an application that already
// has saved settings.
class CapabilitiesInEditor : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // Registration has to come before a document is opened, because the window takes its pane
        // from what is registered.
        panes::registerCapabilitiesPane();
    }
    // An application whose saved settings hold the given "codesigning" entries
    // and further top-level entries.
    std::shared_ptr<crateloomDocument> openWithSigning(const QString& identifier, const QString& codesigning,
                                                       const QString& more = {}) {
        // The settings file lies in a folder named after the bundle identifier and must be written
        // before the document opens, which is when it is read. Callers use a fresh identifier for
        // each case, so one case does not pick up the settings of another. A failed write gives
        // null.
        appPath = makeApp(QStringLiteral("Tool.app"), identifier);
        if (!writeFile(dataPath(identifier + QStringLiteral("/mainDataFile.plist")),
                       plist(QStringLiteral("<dict><key>codesigning</key><dict>") + codesigning +
                             QStringLiteral("</dict>") + more + QStringLiteral("</dict>"))))
            return nullptr;
        return open(appPath);
    }
    static void clickBox(QCheckBox* box) {
        // On the indicator: the box's wide frame is not all a hit area.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
};

// Follows one edit from the window's pane to the document: the click has to change the document's
// own entitlements and set both of its marks, the one for entitlements and the general status.
TEST_F(CapabilitiesInEditor, TheWindowHostsThePaneAndItsEditsMarkTheDocument) {
    auto doc = openTool(QStringLiteral("com.example.hosted"));
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    auto* pane = qobject_cast<sandboxSettings*>(w->sandboxSettings1());
    ASSERT_TRUE(pane) << "the registered pane is the window's";
    ASSERT_TRUE(qobject_cast<migrationPathList*>(w->migrationPaths()));
    // The pane must work on the same dictionary object, not on a copy, or its edits would not
    // reach the document.
    EXPECT_EQ(pane->Entitlements(), doc->mainEntitlements);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData) << "showing the document marks nothing";
    EXPECT_FALSE(doc->entitlementsNeedSaving);

    w->setInterface(globalENums::Capabilities, false);
    w->resize(600, 900);
    w->show();
    QCoreApplication::processEvents();
    w->grab().save(testsupport::screenshotPath(QStringLiteral("caps-editor-capabilities")));

    pane->networkingServer->click();
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(capabilities::isOn(*doc->mainEntitlements, QStringLiteral("com.apple.security.network.server")));
    pane->appSandboxEnabled->setCurrentIndex(2);
    // The -1 stands for missing settings, so that case fails the comparison instead of reading
    // through null.
    EXPECT_EQ(doc->codesigning() ? doc->codesigning()->sandbox() : -1, 2);
    w->hide();
}

// A sandbox choice saved as an old yes/no is shown as the mode a wrap uses,
// and stays as stored until the user picks a row.
TEST_F(CapabilitiesInEditor, OldYesNoSandboxShowsTheModeAWrapUses) {
    // The same yes or no means different rows for different identities: yes is row 0 with the
    // store identity but row 1 with Developer ID, and no is row 2 with the first but row 0 with
    // the second.
    struct Case {
        const char* stored;
        const char* identity;
        int row;
    } cases[] = {
        {"<true/>", "3rd Party Mac Developer Application: Example Corp (Q1W2E3R4T5)", 0},
        {"<false/>", "3rd Party Mac Developer Application: Example Corp (Q1W2E3R4T5)", 2},
        {"<true/>", "Developer ID Application: Example Corp (Q1W2E3R4T5)", 1},
        {"<false/>", "Developer ID Application: Example Corp (Q1W2E3R4T5)", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString label = QString::fromLatin1(c.stored) + QLatin1Char(' ') + QString::fromLatin1(c.identity);
        SCOPED_TRACE(label.toStdString());
        auto doc = openWithSigning(QStringLiteral("com.example.old%1").arg(++n),
                                   QStringLiteral("<key>signingIdentity</key><string>%1</string><key>sandbox</key>%2")
                                       .arg(QString::fromLatin1(c.identity), QString::fromLatin1(c.stored)));
        ASSERT_TRUE(doc);
        scriptEditorWindow* w = windowOf(doc);
        ASSERT_TRUE(w);
        auto* pane = qobject_cast<sandboxSettings*>(w->sandboxSettings1());
        ASSERT_TRUE(pane);
        ASSERT_EQ(doc->codesigning()->signingIdentity(), QString::fromLatin1(c.identity));
        EXPECT_EQ(pane->appSandboxEnabled->currentIndex(), c.row);
        // The pane and the signing settings have to work out the same mode, since a wrap goes by
        // the settings and the user by the pane.
        EXPECT_EQ(pane->appSandboxEnabled->currentIndex(), doc->codesigning()->sandbox());
        EXPECT_EQ(doc->status(), TWDocument::statusHasData) << "showing the document marks nothing";
        // Showing the mode must not convert the stored value, which is still the old boolean.
        EXPECT_EQ(doc->codesigning()->lookup(QStringLiteral("sandbox"), fw::Variant()).kind(), fw::Kind::Boolean);

        w->setInterface(globalENums::Capabilities, false);
        w->resize(600, 900);
        w->show();
        QCoreApplication::processEvents();
        if (n == 3)
            shot(w, QStringLiteral("capabilities-old-sandbox-yes-developer-id"));

        // The user picks the next row with the keyboard: that row is stored.
        const int picked = c.row == 2 ? 1 : c.row + 1;
        pane->appSandboxEnabled->setFocus();
        // A real key press is used because it goes through the path of a user's choice, as the
        // existing value may be replaced only by that.
        QTest::keyClick(pane->appSandboxEnabled, c.row == 2 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(pane->appSandboxEnabled->currentIndex(), picked);
        const fw::Variant stored = doc->codesigning()->lookup(QStringLiteral("sandbox"), fw::Variant());
        // The pick replaces the old boolean with the row number, so the identity no longer affects
        // how it is read.
        EXPECT_TRUE(stored.isNumber());
        EXPECT_EQ(doc->codesigning()->sandbox(), picked);
        EXPECT_EQ(doc->status(), TWDocument::statusEdited);
        w->hide();
        // Taken out of the controller so that the next case starts without this document.
        TWDocumentController::removeDocument(doc.get());
    }
}

// With a Mac App Store identity that names no team, the services switched on
// in the pane write no identifier made of a bare "." and the bundle
// identifier; with a team they write the team's.
TEST_F(CapabilitiesInEditor, OnlineServicesWithoutATeamWriteNoIdentifiers) {
    // A team is the text in the last parentheses of the identity. Both missing and empty
    // parentheses count as no team; the third case shows that the same steps do write identifiers
    // once a team is there.
    struct Case {
        const char* identity;
        const char* applicationIdentifier; // nullptr: none written
    } cases[] = {
        {"3rd Party Mac Developer Application: Example Corp", nullptr},
        {"3rd Party Mac Developer Application: Example Corp ()", nullptr},
        {"3rd Party Mac Developer Application: Example Corp (Q1W2E3R4T5)", "Q1W2E3R4T5.com.example.services%1"},
    };
    // The General pane tells the Capabilities pane which identity signs.
    panes::registerGeneralPane();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        const QString bundleIdentifier = QStringLiteral("com.example.services%1").arg(++n);
        // The saved settings already name an iCloud documents container, so the container key is
        // put to the test as well as the two keys checked in the loops.
        auto doc = openWithSigning(
            bundleIdentifier, QStringLiteral("<key>signingIdentity</key><string>%1</string>").arg(QLatin1String(c.identity)),
            QStringLiteral("<key>appleOnlineServices</key><dict><key>iCloudDocuments</key><string>%1</string></dict>")
                .arg(bundleIdentifier));
        ASSERT_TRUE(doc);
        scriptEditorWindow* w = windowOf(doc);
        auto* pane = qobject_cast<sandboxSettings*>(w->sandboxSettings1());
        ASSERT_TRUE(pane);
        w->setInterface(globalENums::Capabilities, false);
        w->resize(600, 900);
        w->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(pane->iCloudMaster->isEnabled());
        // The clicks go through the boxes as a user's would, master switch first; the assertions
        // after them make sure that both reached the document before anything is saved.
        clickBox(pane->iCloudMaster);
        clickBox(pane->iCloudKeyValueStorage);
        ASSERT_TRUE(doc->appleOnlineServices()->master());
        ASSERT_TRUE(doc->appleOnlineServices()->keyValueStorage());
        EXPECT_TRUE(doc->entitlementsNeedSaving);

        // The capture must exist before the save, which is when the skipped identifiers are
        // logged.
        fw::SystemLogCapture log;
        ASSERT_TRUE(doc->Save());
        // The saved file is read back, so the check covers what was written and not just what the
        // document holds in memory.
        const auto written = readPlist(dataPath(bundleIdentifier + QStringLiteral("/mainApplication.entitlements")));
        ASSERT_TRUE(written);
        // This entitlement is there with and without a team, which shows that the missing
        // identifiers below are not the result of an empty file.
        EXPECT_TRUE(written->lookup(QStringLiteral("com.apple.security.network.client"), {}).toBool());
        const QString keys[] = {QStringLiteral("com.apple.application-identifier"),
                                QStringLiteral("com.apple.developer.ubiquity-kvstore-identifier")};
        QStringList why;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("names no team")))
                why << line;
        if (!c.applicationIdentifier) {
            for (const QString& key : keys)
                EXPECT_FALSE(written->hasKey(key)) << key.toStdString();
            EXPECT_FALSE(written->hasKey(QStringLiteral("com.apple.developer.ubiquity-container-identifiers")));
            // Several identifiers are left out, but the reason is logged once for the whole save.
            EXPECT_EQ(why.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
        } else {
            // The %1 takes the case number, so the third case expects
            // "Q1W2E3R4T5.com.example.services3".
            const QString expected = QString::fromLatin1(c.applicationIdentifier).arg(n);
            for (const QString& key : keys)
                EXPECT_EQ(written->lookup(key, {}).toText(), expected) << key.toStdString();
            // With a team present the log must not carry the explanation at all.
            EXPECT_TRUE(why.isEmpty());
        }
        if (n == 1)
            shot(w, QStringLiteral("capabilities-services-no-team"));
        w->hide();
        TWDocumentController::removeDocument(doc.get());
    }
}

} // namespace
