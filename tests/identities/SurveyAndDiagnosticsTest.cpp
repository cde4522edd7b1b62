// The identity survey, the team collections and the diagnostics window.
#include "IdentitiesFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QPointer>
#include <QTest>
#include <QToolBar>

#include "identities/codesigningDiagnosticsv2.h"
#include "identities/csIdentities.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "support/Screenshots.h"

using namespace identitiestests;
using Security::SecCertificateRef;
using identities::codesigningDiagnosticsv2;

namespace {

// Flattens the survey into strings, so that a test can compare or search the whole list. Headings,
// notices and separators pass unchanged, a team becomes "team Expired Maker (EXPIRED001) - App
// signing error", or just its name when it has no error, and a single certificate becomes "cert"
// and its summary.
QStringList texts(const std::vector<csIdentities::Item>& items) {
    QStringList out;
    for (const auto& item : items) {
        if (auto* t = std::get_if<QString>(&item))
            out << *t;
        else if (auto* c = std::get_if<csIdentities::CollectionRef>(&item))
            out << "team " + (*c)->Identifier + ((*c)->hasError() ? " - " + (*c)->errorMessage : QString());
        else
            out << "cert " + std::get<SecCertificateRef>(item)->subjectSummary();
    }
    return out;
}

// Puts back the state that outlives a test: the platform root and the two static display flags.
class SurveyTest : public IdentitiesTest {
protected:
    // A platform root whose /usr/bin holds only the named tools.
    void toolsOnly(const QStringList& tools) {
        // The tools are empty files, which is enough for the survey: the empty keychain test gets
        // no notice for the two it creates. Call this once in a test, as a second call would save
        // the temporary root as the old one.
        const QString root = path("root");
        QDir().mkpath(root + "/usr/bin");
        for (const QString& tool : tools) {
            QFile f(root + "/usr/bin/" + tool);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // Saved before the change. A null value tells TearDown that the root was never touched.
        oldRoot = macos::platformRoot();
        macos::setPlatformRoot(root);
    }
    void TearDown() override {
        if (!oldRoot.isNull())
            macos::setPlatformRoot(oldRoot);
        // The flags are static and would carry over into the next test. A test that stops early at
        // an assertion never reaches its own reset, so it is done here as well.
        csIdentities::showSerialNumbers = csIdentities::showValidUntil = false;
        IdentitiesTest::TearDown();
    }
    QString oldRoot;
};

TEST_F(SurveyTest, AnEmptyKeychainListsEveryGroupWithItsNotice) {
    // Leaves productbuild out on purpose, which brings the tool section with its one missing entry
    // into the list.
    toolsOnly({"codesign", "codesign_allocate"});
    const auto items = csIdentities::buildList();
    ASSERT_TRUE(items);
    const QString notice = "⚠️ No valid identities found";
    // Compares the complete list, so the order of the groups counts too. A "-" stands between
    // groups and none follows the last.
    EXPECT_EQ(texts(*items),
              (QStringList{"# Core certificate issue.",
                           "⚠️ Apple Worldwide Developer Relations Certification Authority is missing",
                           "⚠️ Developer ID Certification Authority is missing", "-", "# Code sign tool issues.",
                           "⛔️ Missing tool - /usr/bin/productbuild", "-", "# App Store submission", notice, "-",
                           "# App Store Debugging", notice, "-", "# Website distribution", notice, "-", "# iOS", notice}));
}

TEST_F(SurveyTest, TeamsDuplicatesAndMissingKeys) {
    maker->addStandardSet();
    // With both intermediates in the store the core section has nothing to report, and the test
    // expects its heading to be absent.
    maker->addCertificate("worldwide", "Worldwide.cer");
    maker->addCertificate("developerId", "DeveloperID.cer");
    fixtures::IdentitySpec spec;
    spec.kind = fixtures::IdentityKind::DeveloperIdApplication;
    spec.commonName = "Developer ID Application: Keyless Maker (KEYLESS01)";
    spec.withoutKey = true;
    maker->add(spec);
    // Cleared so that the missing key of the identity before doesn't pass on to the next two.
    spec = {};
    spec.kind = fixtures::IdentityKind::Plain;
    spec.commonName = "Mac Developer: Twice (TWICE0001)";
    // The common name stays the same while the file name changes, so the store holds two separate
    // certificates under one label.
    spec.fileName = "twice-1";
    maker->add(spec);
    spec.fileName = "twice-2";
    maker->add(spec);

    const auto items = csIdentities::buildList();
    ASSERT_TRUE(items);
    const QStringList t = texts(*items);
    EXPECT_FALSE(t.contains("# Core certificate issue.")) << t.join("\n").toStdString();
    // App Store: the "Apple Distribution" application with its installer; Developer ID likewise.
    EXPECT_EQ(t.count("team Test Maker (TEAM123456)"), 2) << t.join("\n").toStdString();
    EXPECT_TRUE(t.contains("cert Apple Development: Test Developer (TEAM123456)"));
    EXPECT_TRUE(t.contains("team Expired Maker (EXPIRED001) - App signing error"));
    EXPECT_TRUE(t.contains("team Untrusted Maker (UNTRUST001) - App signing error"));
    // Two certificates of one name are two certificates, not a duplicate.
    EXPECT_EQ(t.count("cert Mac Developer: Twice (TWICE0001)"), 2);

    // Test Maker appears as two teams under one identifier, so the blocks below tell them apart by
    // the short name of the application certificate: Apple Distribution for the store, Developer
    // ID Application for the website.
    for (const auto& item : *items) {
        if (auto* c = std::get_if<csIdentities::CollectionRef>(&item)) {
            if ((*c)->Identifier == "Keyless Maker (KEYLESS01)") {
                ASSERT_TRUE((*c)->appSigning);
                EXPECT_TRUE((*c)->appSigning->missingPrivateKey);
                EXPECT_TRUE(csIdentities::certificateSummary((*c)->appSigning, 1).startsWith("🔑 Missing key - "));
                // The same certificate met a second time without its key says both.
                (*c)->appSigning->isDuplicate = true;
                // Both remarks stand before a single " - ", the duplicate first. A summary that
                // stopped at the first problem would lose the missing key.
                EXPECT_EQ(csIdentities::certificateSummary((*c)->appSigning, 1),
                          "⚠️ Duplicate, 🔑 Missing key - Developer ID Application");
            }
            if ((*c)->Identifier == "Test Maker (TEAM123456)" && (*c)->appSigning->shortName() == "Apple Distribution") {
                EXPECT_EQ(csIdentities::certificateSummary((*c)->installerSigning, 1), "✓ 3rd Party Mac Developer Installer");
            }
            if ((*c)->Identifier == "Test Maker (TEAM123456)" && (*c)->appSigning->shortName() == "Developer ID Application") {
                EXPECT_FALSE((*c)->appSigning->missingPrivateKey);
                EXPECT_EQ(csIdentities::certificateSummary((*c)->appSigning, 1), "✓ Developer ID Application");
                // Switched on for one check only. The summary with the serial number, read next,
                // has to end right after its bracket.
                csIdentities::showValidUntil = true;
                EXPECT_TRUE(csIdentities::certificateSummary((*c)->appSigning, 0).contains(" valid till "));
                csIdentities::showValidUntil = false;
                const QString withSerial = csIdentities::certificateSummary((*c)->appSigning, 3);
                EXPECT_TRUE(withSerial.endsWith(" [" + (*c)->appSigning->serialNumber() + "]"));
            }
            if ((*c)->Identifier == "Expired Maker (EXPIRED001)")
                EXPECT_TRUE(csIdentities::certificateSummary((*c)->appSigning, 1).startsWith("⏰ Expired on "));
        }
    }
}

// A renewal: the expired identity and its successor share their name, the
// expired one first in the store. The team is judged by the valid one.
TEST_F(SurveyTest, ARenewedIdentityShowsOnceValid) {
    maker->writeTrustStore();
    maker->addCertificate("worldwide", "Worldwide.cer");
    fixtures::IdentitySpec spec;
    spec.commonName = "Developer ID Application: Renewed (RENEW0001)";
    spec.team = "RENEW0001";
    spec.expired = true;
    // The file names sort the expired identity before the valid one, so a survey that simply kept
    // the first match would show the team as expired.
    spec.fileName = "a-renewed-expired";
    maker->add(spec);
    spec.expired = false;
    spec.fileName = "b-renewed-valid";
    maker->add(spec);
    // Read straight after the second add, so it belongs to the valid certificate. The two share
    // their name, and the serial number is what shows which one was chosen.
    const QString validSerial = maker->lastSerial();

    const auto items = csIdentities::buildList();
    ASSERT_TRUE(items);
    const QStringList t = texts(*items);
    EXPECT_TRUE(t.contains("team Renewed (RENEW0001)")) << t.join("\n").toStdString();
    // One line in total: the expired certificate must not appear as a second team or as a
    // certificate by itself.
    EXPECT_EQ(t.filter("Renewed").size(), 1) << t.join("\n").toStdString();
    for (const auto& item : *items)
        if (auto* c = std::get_if<csIdentities::CollectionRef>(&item)) {
            ASSERT_TRUE((*c)->appSigning);
            EXPECT_EQ((*c)->appSigning->serialNumber(), validSerial);
            // The expired certificate is kept in the team's list of candidates; it just isn't the
            // one the team signs with.
            EXPECT_EQ((*c)->applicationCertificates.size(), 2u);
        }

    // The same store once more through the window, to see that its report agrees with the survey.
    codesigningDiagnosticsv2* w = codesigningDiagnosticsv2::instance();
    w->showWindow();
    QTest::qWait(20);
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-renewed"));
    const QString report = w->stringResults();
    // One string covers three lines in a row, so the nesting is checked as well: the team is
    // indented by four spaces and its certificate by eight.
    EXPECT_TRUE(report.contains("# Website distribution\n    ✓ Renewed (RENEW0001)\n        ✓ Developer ID Application\n"))
        << report.toStdString();
    EXPECT_FALSE(report.contains("Duplicate")) << report.toStdString();
    w->close();
    QApplication::processEvents();
}

// The identities scripts/make-test-identity makes: the intermediates ride
// in the identity files under names of their own, and the store application
// identity has today's name. The window lists both teams valid, with no
// core certificate issue.
TEST_F(SurveyTest, TheScriptsIdentitiesAreListedValidUnderTheirDestinations) {
    const QString root = path("scriptRoot");
    // Returns the failure text if the script didn't work, and nothing when it did.
    const auto failed = fixtures::runMakeTestIdentity(root, "Script Maker", "SCRIPT0001");
    ASSERT_FALSE(failed) << failed->toStdString();
    // Takes the place of the fixture's store for this test. As a local it is gone before TearDown
    // resets the fixture's own environment, so the two end in the reverse order of their making.
    fixtures::IdentityEnvironment scripts(root + "/Library/Keychains/Identities", root + "/Library/Keychains/TrustStore");

    codesigningDiagnosticsv2* w = codesigningDiagnosticsv2::instance();
    w->showWindow();
    QTest::qWait(20);
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-scriptIdentities"));
    const QString report = w->stringResults();
    w->close();
    QApplication::processEvents();
    EXPECT_FALSE(report.contains("Core certificate issue")) << report.toStdString();
    EXPECT_TRUE(report.contains("# App Store submission\n    ✓ Script Maker (SCRIPT0001)\n        ✓ Apple Distribution\n"
                                "        ✓ 3rd Party Mac Developer Installer\n"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("# Website distribution\n    ✓ Script Maker (SCRIPT0001)\n        ✓ Developer ID Application\n"
                                "        ✓ Developer ID Installer\n"))
        << report.toStdString();
    // An incomplete pair gets a line such as "Installer signing identity not found.", so this
    // covers both halves of both teams.
    EXPECT_FALSE(report.contains("not found")) << report.toStdString();
}

// An identity whose file lacks its intermediate, which is nowhere else:
// the missing authority is named, in the core section and on the identity.
TEST_F(SurveyTest, AReallyMissingAuthorityIsNamed) {
    maker->writeTrustStore();
    // With the Worldwide authority in the store, the Developer ID one is the only authority left
    // to report.
    maker->addCertificate("worldwide", "Worldwide.cer");
    fixtures::IdentitySpec spec;
    // Leaves the intermediate out of the identity's file, so the store has the leaf but not its
    // issuer.
    spec.withChain = false;
    maker->add(spec);
    const auto items = csIdentities::buildList();
    ASSERT_TRUE(items);
    const QStringList t = texts(*items);
    // The separator in third place shows that the core section has exactly one notice.
    EXPECT_EQ(t.mid(0, 3), (QStringList{"# Core certificate issue.", "⚠️ Developer ID Certification Authority is missing", "-"}))
        << t.join("\n").toStdString();
    for (const auto& item : *items)
        if (auto* c = std::get_if<csIdentities::CollectionRef>(&item)) {
            ASSERT_TRUE((*c)->appSigning);
            EXPECT_EQ(csIdentities::certificateSummary((*c)->appSigning, 1),
                      "⛔️ Developer ID Certification Authority is missing - Developer ID Application");
        }
}

TEST_F(SurveyTest, CollectionsJudgeThePairByDestination) {
    maker->addStandardSet();
    // The at() call throws when the label isn't found, so an incomplete standard set fails here
    // and not in the table.
    SecCertificateRef valid = Security::certificatesNamed(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication)).at(0);
    SecCertificateRef expired = Security::certificatesNamed("Developer ID Application: Expired Maker (EXPIRED001)").at(0);
    struct Case {
        SecCertificateRef app, installer;
        bool installerRequired;
        QString error;
    };
    // The table holds the whole rule. Without an application certificate a team is always
    // incomplete, and an expired one is an error whatever the installer is. The installer counts
    // only where it is required: the same expired installer gives no error in the third row and
    // "Installer signing error" in the fourth.
    const Case cases[] = {
        {valid, nullptr, true, "Missing signing identity"},
        {valid, nullptr, false, ""},
        {valid, expired, false, ""},
        {valid, expired, true, "Installer signing error"},
        {expired, valid, false, "App signing error"},
        {nullptr, valid, true, "Missing signing identity"},
        {nullptr, valid, false, "Missing signing identity"},
    };
    for (const Case& c : cases) {
        // A new team for each row, because a message once set stays and would spoil the next row.
        auto team = std::make_shared<csIdentities::codesigningCollection>("T");
        team->appSigning = c.app;
        team->installerSigning = c.installer;
        team->checkForErrors(c.installerRequired);
        EXPECT_EQ(team->errorMessage, c.error);
        if (!c.error.isEmpty()) {
            // Asks again with the opposite requirement. In the first row the pair is incomplete
            // with an installer required and fine without one, as the second row shows, yet the
            // first message has to stand.
            team->checkForErrors(!c.installerRequired);
            EXPECT_EQ(team->errorMessage, c.error); // once set, kept
        }
    }
    std::vector<csIdentities::CollectionRef> list{std::make_shared<csIdentities::codesigningCollection>("Team"),
                                                  std::make_shared<csIdentities::codesigningCollection>("team")};
    // Both names equal "TEAM" apart from case, and the first is given an error. Getting the second
    // shows that the search ignores case and passes over a team that already has a message.
    list[0]->errorMessage = "App signing error";
    EXPECT_EQ(csIdentities::findCollection(&list, "TEAM"), list[1]);
    // A null list is allowed and finds nothing.
    EXPECT_EQ(csIdentities::findCollection(nullptr, "TEAM"), nullptr);
}

// Replaces the desktop's opening of links with a recorder, so that a click on a help badge can be
// checked without starting a browser.
class DiagnosticsTest : public SurveyTest {
protected:
    void SetUp() override {
        SurveyTest::SetUp();
        macos::WorkspaceDesktop d;
        // Returns true, so the caller takes the page as opened.
        d.openUrl = [this](const QUrl& u) {
            opened << u;
            return true;
        };
        macos::setWorkspaceDesktop(d);
    }
    // The window goes first, then the pending events, and only then the recorder. The recorder
    // holds a pointer to this fixture, so it must not stay installed once the test is over.
    void TearDown() override {
        if (codesigningDiagnosticsv2::isOpen())
            codesigningDiagnosticsv2::instance()->close();
        QApplication::processEvents();
        macos::setWorkspaceDesktop({});
        SurveyTest::TearDown();
    }
    QList<QUrl> opened;
};

TEST_F(DiagnosticsTest, EmptyKeychainWindow) {
    // Asking for the instance makes the window available but doesn't open it; isOpen turns true
    // only with showWindow.
    codesigningDiagnosticsv2* w = codesigningDiagnosticsv2::instance();
    EXPECT_FALSE(codesigningDiagnosticsv2::isOpen());
    w->showWindow();
    EXPECT_TRUE(codesigningDiagnosticsv2::isOpen());
    EXPECT_EQ(w->windowTitle(), "Code signing diagnostics");
    QTest::qWait(20);
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-empty"));
    const QString report = w->stringResults();
    EXPECT_TRUE(report.startsWith("# Core certificate issue.\n    ⚠️ Apple Worldwide Developer Relations Certification Authority is missing\n")) << report.toStdString();
    // A separator appears in the text report as an empty line, hence the two line breaks before
    // the heading.
    EXPECT_TRUE(report.contains("\n\n# App Store submission\n    ⚠️ No valid identities found\n"));
    EXPECT_FALSE(report.endsWith('\n'));
    // The notice rows carry the help badge; headings and separators don't.
    int tagged = 0;
    for (int row = 0; row < w->model->rowCount(); ++row)
        if (!w->model->item(row)->data(codesigningDiagnosticsv2::TagRole).toString().isEmpty())
            ++tagged;
    EXPECT_EQ(tagged, 4);
    // Pressed by its toolbar name. The clipboard must then hold the very text that stringResults
    // gave.
    w->toolbarAction("copyButton");
    EXPECT_EQ(QApplication::clipboard()->text(), report);
    EXPECT_EQ(codesigningDiagnosticsv2::instance(), w); // one window
    w->close();
    QApplication::processEvents();
    EXPECT_FALSE(codesigningDiagnosticsv2::isOpen());
}

// The window has no menu bar, and Ctrl+W closes it all the same.
TEST_F(DiagnosticsTest, CtrlWClosesTheWindow) {
    // Held in a QPointer, which turns null by itself should closing delete the window.
    QPointer<codesigningDiagnosticsv2> w = codesigningDiagnosticsv2::instance();
    w->showWindow();
    // Key presses go by the focus, so the window has to be active before the shortcut is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Sent to the widget that has the focus, as a user's key press would be, or to the window
    // itself when none has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.data(), Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(codesigningDiagnosticsv2::isOpen());
}

// Refresh reads the keychain on a thread of its own: the click comes back
// at once, the toolbar says the keychain is being read, the list keeps its
// rows and answers the keyboard, and the new survey's rows replace them.
TEST_F(DiagnosticsTest, RefreshReadsTheKeychainWhileTheWindowAnswers) {
    maker->addStandardSet();
    codesigningDiagnosticsv2* w = codesigningDiagnosticsv2::instance();
    w->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* progress = w->findChild<QWidget*>(QStringLiteral("surveyProgress"));
    ASSERT_TRUE(progress);
    // Runs the event loop until the progress display hides, for at most 60 seconds. Sleeping
    // instead would not do, as the window needs its events to take in the result. The last round
    // of events delivers what was queued at the end.
    auto waitForSurvey = [&] {
        QElapsedTimer waited;
        waited.start();
        while (progress->isVisible() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        QApplication::processEvents();
    };
    waitForSurvey();
    // Counted only after the first survey has ended, so that it is a full list and a sound base
    // for the comparisons below.
    const int before = w->model->rowCount();
    ASSERT_GT(before, 0);
    EXPECT_FALSE(w->stringResults().contains("LATER0001"));

    fixtures::IdentitySpec later;
    later.team = "LATER0001";
    later.commonName = "Developer ID Application: Later Maker (LATER0001)";
    // Added while the window is open. It must not show until the refresh below has read the store
    // again.
    maker->add(later);
    auto* bar = w->findChild<QToolBar*>(QStringLiteral("maToolbar"));
    ASSERT_TRUE(bar);
    // Clicks the real button and not the function behind it, so the connection between them is
    // tested too.
    QTest::mouseClick(bar->widgetForAction(w->maToolbar->refreshButton), Qt::LeftButton);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(w->isSurveying());
    // The old rows stay until the new survey has finished; a list emptied at the start would fail
    // here.
    EXPECT_EQ(w->model->rowCount(), before);
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-reading"));
    w->Listbox1->setFocus();
    QTest::keyClick(w->Listbox1, Qt::Key_Down);
    QTest::keyClick(w->Listbox1, Qt::Key_Down);
    // With no current row the first Down goes to row 0 and the second to row 1. This shows that
    // the list takes keys while the survey is still running, which the next line confirms.
    EXPECT_EQ(w->Listbox1->currentIndex().row(), 1);
    EXPECT_TRUE(w->isSurveying());

    waitForSurvey();
    EXPECT_FALSE(w->isSurveying());
    const QString report = w->stringResults();
    EXPECT_TRUE(report.contains("    ✓ Later Maker (LATER0001)\n        ✓ Developer ID Application\n")) << report.toStdString();
    // The new team brings three rows, two of which the report check above spells out.
    EXPECT_EQ(w->model->rowCount(), before + 3);
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-refreshed"));

    // Asked for twice while reading: the second survey runs after the first.
    w->updateList();
    // No wait follows the two calls: stringResults has to return the finished list by itself, and
    // the checks after it expect no survey to be left running.
    w->updateList();
    EXPECT_EQ(w->stringResults(), report);
    EXPECT_FALSE(w->isSurveying());
    EXPECT_FALSE(progress->isVisible());
}

// Builds one store with every kind of problem and follows each from the report text to its help
// tag, then to the click that opens the help page.
TEST_F(DiagnosticsTest, EveryProblemWithItsBadgeAndHelp) {
    maker->addStandardSet();
    maker->addCertificate("worldwide", "Worldwide.cer");
    fixtures::IdentitySpec revoked;
    revoked.commonName = "Developer ID Application: Revoked Maker (REVOKED01)";
    revoked.team = "REVOKED01";
    revoked.revoked = true;
    maker->add(revoked);
    // Written once the revoked identity has been added, so that the list can contain it.
    maker->writeRevocationList();
    fixtures::IdentitySpec keyless;
    keyless.kind = fixtures::IdentityKind::Plain;
    keyless.commonName = "Mac Developer: Keyless (KEYLESS01)";
    keyless.withoutKey = true;
    maker->add(keyless);
    fixtures::IdentitySpec twice;
    twice.kind = fixtures::IdentityKind::Plain;
    // The name has an ampersand and tags in it, and the report has to give them back literally,
    // neither escaped nor read as formatting.
    twice.commonName = "Mac Developer: Twice & <b>Bold</b> (TWICE0001)";
    twice.fileName = "twice-1";
    maker->add(twice);
    twice.fileName = "twice-2";
    maker->add(twice);
    fixtures::IdentitySpec installerOnly;
    // A team with an installer and no application certificate, which leads to the line "App
    // signing identity not found."
    installerOnly.kind = fixtures::IdentityKind::StoreInstaller;
    installerOnly.team = "LONE00001";
    installerOnly.commonName = "3rd Party Mac Developer Installer: Lone (LONE00001)";
    maker->add(installerOnly);

    codesigningDiagnosticsv2* w = codesigningDiagnosticsv2::instance();
    // Given a fixed size before it is shown, so that the screenshot has room for the many rows.
    w->resize(720, 600);
    w->showWindow();
    QTest::qWait(20);
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-problems"));
    const QString report = w->stringResults();
    // The spaces are part of each expected text: eight for a line inside a team, four for a
    // certificate or notice directly under its heading.
    for (const char* expected : {"        ⏰ Expired on ", "        ⛔️ Invalid - Developer ID Application",
                                 "        ⛔️ Authority invalid - Developer ID Application",
                                 "    🔑 Missing key - Mac Developer: Keyless (KEYLESS01) [c]",
                                 "    ✓ Mac Developer: Twice & <b>Bold</b> (TWICE0001) [c]",
                                 "        ⚠️ Installer signing identity not found.",
                                 "        ⛔️ App signing identity not found."})
        EXPECT_TRUE(report.contains(QString::fromUtf8(expected))) << expected << "\n" << report.toStdString();

    // Each problem row has its help topic; a click on its badge opens the page.
    QMultiMap<QString, QString> tags;
    // Remembers one row of each sort for the clicks below; -1 means not found yet. Rows without
    // text are separators and don't serve as the plain row.
    int firstTagged = -1, firstPlain = -1;
    for (int row = 0; row < w->model->rowCount(); ++row) {
        const QString tag = w->model->item(row)->data(codesigningDiagnosticsv2::TagRole).toString();
        // A multimap, since several rows can share a topic. That is also what lets the check on
        // invalidCert see a second row if there were one.
        tags.insert(tag, w->model->item(row)->text());
        if (!tag.isEmpty() && firstTagged < 0)
            firstTagged = row;
        if (tag.isEmpty() && firstPlain < 0 && !w->model->item(row)->text().isEmpty())
            firstPlain = row;
    }
    for (const char* key : {"missingKey", "expiredCertificate", "invalidAuthority", "invalidCert", "missingCerts"})
        EXPECT_TRUE(tags.contains(key)) << key;
    // The revoked identity is the one invalid certificate; its team says so.
    EXPECT_EQ(tags.values("invalidCert"), QStringList{"⛔️ Invalid - Developer ID Application"});
    EXPECT_TRUE(report.contains("    ⚠️ Revoked Maker (REVOKED01) - App signing error"));
    // The badge is at the right edge of the row, so this point lies ten pixels inside it, whatever
    // the width of the list.
    const int right = w->Listbox1->viewport()->width() - 10;
    // A click counts only with both conditions met. A row without a tag does nothing even at the
    // badge's place, a tagged row does nothing near its left edge, and only the third click opens
    // a page, so exactly one address is recorded.
    EXPECT_FALSE(w->cellClick(firstPlain, right));
    EXPECT_FALSE(w->cellClick(firstTagged, 20));
    EXPECT_TRUE(w->cellClick(firstTagged, right));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), codesigningDiagnosticsv2::troubleshootingURL());

    // The View menu: serial numbers and valid-until dates.
    std::unique_ptr<QMenu> menu(w->viewMenu());
    // The caller owns the menu that viewMenu returns, which is why it is held in a unique_ptr.
    ASSERT_EQ(menu->actions().size(), 2);
    // Triggering the entries sets static flags that outlast this window; the fixture's TearDown
    // clears them again.
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    // The rows were written with the flags off, so the list has to be built again before the
    // additions can appear.
    w->updateList();
    EXPECT_TRUE(w->stringResults().contains(" valid till "));
    // The serial number follows the name in square brackets as upper-case hex, as in "(TEAM123456)
    // [0A1F]".
    EXPECT_TRUE(w->stringResults().contains(QRegularExpression(R"(\(TEAM123456\) \[[0-9A-F]+\])")));
    w->grab().save(testsupport::screenshotPath("codesigningDiagnostics-serials"));
    // The reset deletes the first menu and takes a newly built one, so the check mark has to come
    // from the stored flag and not from the entry that was clicked.
    menu.reset(w->viewMenu());
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    menu->popup(w->mapToGlobal(QPoint(500, 30)));
    QTest::qWait(30);
    menu->grab().save(testsupport::screenshotPath("codesigningDiagnostics-viewMenu"));
    menu->hide();
}

} // namespace
