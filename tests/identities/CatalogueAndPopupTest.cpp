// The identity catalogue's rules and the identity pop-up: kinds, statuses,
// texts, help tags, the menu and its filters, drawing.
#include "IdentitiesFixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "document/SigningServices.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "identities/identityMenu.h"
#include "support/Screenshots.h"

using namespace identitiestests;
using Catalogue = ::identityMenu;
using Popup = identities::identityMenu;

namespace {

// Many expected values below hang on this list. Of its nine labels, five are listed normally,
// because the installer has a list of its own, the iPhone and com.apple names are dropped and the
// upper-case repeat merges into the first spelling. With all certificates shown there are eight.
// Adding or removing a label changes those counts and the menu sizes too.
const QStringList kLabels{
    "Developer ID Application: Jane Roe (T1)",
    "Developer ID Installer: Jane Roe (T1)",
    "3rd Party Mac Developer Application: Jane Roe (T1)",
    "Mac Developer: Jane Roe (T1)",
    "Mac Developer: John Doe (T2)",
    "iPhone Developer: Jane Roe (T1)",
    "com.apple.something",
    "DEVELOPER ID APPLICATION: Jane Roe (T1)", // the same name in other case: one entry
    "Q&A <b>Signer</b> (T3",
};

// Replaces the catalogue's source of names with a list the test controls. The catalogue is static,
// so each pop-up a test makes reads the same names and the same show-all setting.
class CatalogueTest : public IdentitiesTest {
protected:
    void SetUp() override {
        IdentitiesTest::SetUp();
        // The source returns the member as it is at the time of the scan, so a test may change the
        // labels, but must call updateAvailableCertificates() before the catalogue shows the
        // change. The lambda holds this fixture's address and may only run while the fixture
        // lives.
        Catalogue::registerIdentities([this] {
            ++scans;
            return labels;
        });
    }
    QStringList labels = kLabels;
    // Counts calls of the source, which lets a test tell a rescan from an answer out of the stored
    // catalogue.
    std::atomic<int> scans{0};
};

TEST_F(CatalogueTest, ListsByKindAndShowAll) {
    // The order is that of the source. The last name has no known kind and an unclosed bracket,
    // yet stays in the list.
    EXPECT_EQ(Catalogue::signingcertificates(),
              (QStringList{"Developer ID Application: Jane Roe (T1)", "3rd Party Mac Developer Application: Jane Roe (T1)",
                           "Mac Developer: Jane Roe (T1)", "Mac Developer: John Doe (T2)", "Q&A <b>Signer</b> (T3"}));
    EXPECT_EQ(Catalogue::installerCertificates(), QStringList{"Developer ID Installer: Jane Roe (T1)"});
    // Names are compared without regard to case. The installer is in the source but isn't a valid
    // signing identity, since it can't sign code.
    EXPECT_TRUE(Catalogue::signingIdentityValid("developer id application: jane roe (t1)"));
    EXPECT_FALSE(Catalogue::signingIdentityValid("Developer ID Installer: Jane Roe (T1)"));
    // Two names begin with this text and the first listed is returned. Text that matches nothing
    // comes back unchanged, so the result may be a name the catalogue doesn't hold.
    EXPECT_EQ(Catalogue::findClosestMatch("Mac Developer:"), "Mac Developer: Jane Roe (T1)");
    EXPECT_EQ(Catalogue::findClosestMatch("Nobody"), "Nobody");
    // One entry for each identity, not for each team, so T1 appears three times. The team moves
    // from the closing brackets to the front. In the last name the bracket is never closed: T3 is
    // still found, but the name isn't cut.
    EXPECT_EQ(Catalogue::teamIDs(),
              (QStringList{"T1 - Developer ID Application: Jane Roe", "T1 - 3rd Party Mac Developer Application: Jane Roe",
                           "T1 - Mac Developer: Jane Roe", "T2 - Mac Developer: John Doe",
                           "T3 - Q&A <b>Signer</b> (T3"}));

    // The scans made by the set-up are not fixed here, so only the difference from this point is
    // checked.
    const int before = scans;
    Catalogue::setShowAllCertificates(false); // the stored value: no rescan
    EXPECT_EQ(scans, before);
    Catalogue::setShowAllCertificates(true);
    EXPECT_EQ(scans, before + 1);
    EXPECT_EQ(Catalogue::signingcertificates().size(), 8); // every label, one for the two in other case
    // The installer list is the same in both modes, although the signing list now holds the
    // installer as well.
    EXPECT_EQ(Catalogue::installerCertificates(), QStringList{"Developer ID Installer: Jane Roe (T1)"});
    // The setting outlives this test's objects because it belongs to the static catalogue, so each
    // test that turns it on turns it off again.
    Catalogue::setShowAllCertificates(false);
}

TEST_F(CatalogueTest, NameRulesWithoutTheKeychain) {
    struct Case {
        QString name;
        bool appStore;
        QString installer;
    };
    // The installer's name is worked out from the text alone: "Mac Installer Distribution: X (T)"
    // is returned although no label has it. The kind is matched in any case and written in its
    // usual spelling, and spaces around the name are trimmed. A development name counts as App
    // Store but has no installer counterpart.
    const Case cases[] = {
        {"no colon", false, ""},
        {"developer id application: Jane Roe (T1)", false, "Developer ID Installer: Jane Roe (T1)"},
        {"Mac Developer: X", true, ""},
        {"Mac App Distribution: X (T)", true, "Mac Installer Distribution: X (T)"},
        {"3rd Party Mac Developer Application:  X ", true, "3rd Party Mac Developer Installer: X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Catalogue::isAppStoreCert(c.name), c.appStore) << c.name.toStdString();
        EXPECT_EQ(Catalogue::installerIdentity(c.name), c.installer) << c.name.toStdString();
    }
}

TEST_F(CatalogueTest, ReadersOnOtherThreadsAlwaysSeeAWholeCatalogue) {
    std::atomic<bool> stop{false};
    std::atomic<int> partial{0};
    // The reader only counts wrong sizes, and the check follows after the join. The five are the
    // names listed with show-all off. A catalogue emptied and refilled in place could be seen here
    // with fewer.
    std::thread reader([&] {
        while (!stop) {
            const qsizetype n = Catalogue::knownIdentities().size();
            if (n != 5)
                ++partial;
        }
    });
    for (int i = 0; i < 200; ++i)
        Catalogue::updateAvailableCertificates();
    // Must come before the join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(partial, 0);
}

TEST_F(CatalogueTest, TheStoresTrustedIdentitiesOnly) {
    maker->addStandardSet();
    fixtures::IdentitySpec revoked;
    revoked.commonName = "Developer ID Application: Revoked Maker (REVOKED01)";
    revoked.revoked = true;
    maker->add(revoked);
    // The list is written once the revoked identity has been added, and the rescan comes last, so
    // the names read below come from the finished store.
    maker->writeRevocationList();
    rescan();
    const QStringList names = Catalogue::knownIdentities();
    // Shows that the catalogue isn't simply empty, which would let the three checks for absent
    // names pass.
    EXPECT_TRUE(names.contains(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication)));
    for (const char* bad : {"Developer ID Application: Expired Maker (EXPIRED001)",
                            "Developer ID Application: Untrusted Maker (UNTRUST001)",
                            "Developer ID Application: Revoked Maker (REVOKED01)"})
        EXPECT_FALSE(names.contains(bad)) << bad;
    EXPECT_TRUE(Catalogue::installerCertificates().contains(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdInstaller)));
}

class PopupTest : public CatalogueTest {};

TEST_F(PopupTest, SettingAnIdentityClassifiesIt) {
    struct Case {
        QString set;
        bool showAll;
        int type;
        int status;
        QString shortName;
        QString message;
        QString helpTagContains;
    };
    // Types: 2 is Developer ID, 1 store distribution, 3 development, 0 anything else. Statuses: 1
    // has its installer in the catalogue, 2 lacks it, 4 signs code only, 5 isn't in the catalogue,
    // 6 is an installer. The short name loses its prefix only for a known kind, so "Nobody:
    // Unknown (X)" stays whole despite its colon.
    const Case cases[] = {
        {"Developer ID Application: Jane Roe (T1)", false, 2, 1, "Jane Roe (T1)", "Good for code & installer signing",
         "Installer sign identity: Developer ID Installer: Jane Roe (T1)"},
        {"3rd Party Mac Developer Application: Jane Roe (T1)", false, 1, 2, "Jane Roe (T1)",
         "\"3rd Party Mac Developer Installer\" certificate missing!", " Installers cannot be signed."},
        {"Mac Developer: John Doe (T2)", false, 3, 4, "John Doe (T2)", "Code signing only certificate",
         "therefore no installers can be signed."},
        {"Q&A <b>Signer</b> (T3", false, 0, 4, "Q&A <b>Signer</b> (T3", "Code signing only certificate", ""},
        {"Nobody: Unknown (X)", false, 0, 5, "Nobody: Unknown (X)", "Identity doesn't appear to be valid.",
         "Code sign identity: Nobody: Unknown (X)"},
        {"Developer ID Installer: Jane Roe (T1)", true, 0, 6, "Developer ID Installer: Jane Roe (T1)",
         "Installer signing certificate, not application!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.toStdString());
        Catalogue::setShowAllCertificates(c.showAll);
        Popup popup(1);
        QSignalSpy changed(&popup, &IdentityPopup::changed);
        popup.setSigningIdentity(c.set);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(popup.signingIdentity(), c.set);
        EXPECT_EQ(int(popup.type()), c.type);
        EXPECT_EQ(popup.status(), c.status);
        EXPECT_EQ(popup.shortName(), c.shortName);
        EXPECT_EQ(popup.statusMessage(), c.message);
        EXPECT_TRUE(popup.helpTag().startsWith("Code sign identity: " + c.set)) << popup.helpTag().toStdString();
        EXPECT_TRUE(popup.helpTag().contains(c.helpTagContains)) << popup.helpTag().toStdString();
        // Markup in a name stays text in the tool tip.
        if (c.set.contains('<'))
            EXPECT_TRUE(popup.toolTip().contains("&lt;b&gt;")) << popup.toolTip().toStdString();
        popup.setSigningIdentity(c.set.toUpper()); // the same name in other case: nothing happens
        EXPECT_EQ(changed.count(), 1);
        // Clearing the name is a change like any other: the signal is sent, and status 0 stands
        // for no identity.
        popup.setSigningIdentity({});
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(popup.status(), 0);
        EXPECT_TRUE(popup.toolTip().isEmpty());
    }
    Catalogue::setShowAllCertificates(false);
}

TEST_F(PopupTest, AMissingNameStaysAndTheOneNameThatHoldsItIsOfferedInTheMenu) {
    Popup popup;
    popup.resize(286, 32);
    popup.show();
    QSignalSpy changed(&popup, &IdentityPopup::changed);
    // The name is kept as given even though the catalogue doesn't hold it, and the signal is still
    // sent. The near match is only offered.
    popup.setSigningIdentity("John Doe"); // as an owner restores a stored name
    EXPECT_EQ(popup.signingIdentity(), "John Doe");
    EXPECT_EQ(popup.status(), 5);
    EXPECT_EQ(popup.statusMessage(), "Identity doesn't appear to be valid.");
    EXPECT_EQ(popup.suggestion(), "Mac Developer: John Doe (T2)");
    EXPECT_TRUE(popup.helpTag().contains("Did you mean \"Mac Developer: John Doe (T2)\"?")) << popup.helpTag().toStdString();
    ASSERT_EQ(changed.count(), 1);
    popup.grab().save(testsupport::screenshotPath("identityMenu-offered"));

    // A click opens the menu on the offered identity; Return takes it.
    QString active;
    // Set up before the click, because the click doesn't return until the menu has closed; the
    // timer runs inside the menu's own event loop. A failed ASSERT_TRUE in here leaves the lambda,
    // not the test.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        menu->grab().save(testsupport::screenshotPath("identityMenu-offeredMenu"));
        // Read before Return is pressed, which closes the menu.
        active = menu->activeAction() ? menu->activeAction()->data().toString() : QString();
        QTest::keyClick(menu, Qt::Key_Return);
        menu->close(); // a menu that opened on nothing must not keep the test waiting
    });
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(40, 16));
    EXPECT_EQ(active, "Mac Developer: John Doe (T2)");
    EXPECT_EQ(popup.signingIdentity(), "Mac Developer: John Doe (T2)");
    EXPECT_EQ(popup.status(), 4);
    EXPECT_TRUE(popup.suggestion().isEmpty());
    EXPECT_EQ(changed.count(), 2);

    // Only what the menu lists is offered: the General pane's leaves out development identities.
    Popup general(1);
    general.setSigningIdentity("John Doe");
    EXPECT_TRUE(general.suggestion().isEmpty());

    // Several names hold "Jane Roe": nothing is offered.
    popup.setSigningIdentity("Jane Roe");
    EXPECT_EQ(popup.signingIdentity(), "Jane Roe");
    EXPECT_EQ(popup.status(), 5);
    EXPECT_TRUE(popup.suggestion().isEmpty());
}

// The keyboard opens the menu as a click does, Space, Down or Alt+Down on the
// focused pop-up, and the menu's own keys choose in it.
TEST_F(PopupTest, SpaceOrDownOpensTheMenuAndItsKeysChoose) {
    const QString wanted = "Mac Developer: John Doe (T2)";
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{Qt::Key_Space, {}}, Case{Qt::Key_Down, {}}, Case{Qt::Key_Down, Qt::AltModifier}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        Popup popup;
        popup.resize(286, 32);
        popup.show();
        popup.activateWindow();
        // Keyboard focus takes effect only in the active window, so this wait comes before
        // setFocus().
        ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));
        popup.setFocus(Qt::TabFocusReason);
        bool opened = false;
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            opened = true;
            // Steps down from whichever entry the menu opened on, comparing the data because the
            // caption lacks the team. The limit of 30 presses ends the loop if the name is never
            // reached.
            for (int i = 0; i < 30 && !(menu->activeAction() && menu->activeAction()->data().toString() == wanted); ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            menu->close();
        });
        QTest::keyClick(&popup, c.key, c.modifiers);
        // If the key opened no menu, the timer is still pending. Waiting past its 50 ms lets it
        // fire while the locals it refers to exist, and leaves "opened" false for the check below.
        QTest::qWait(100);
        EXPECT_TRUE(opened);
        EXPECT_EQ(popup.signingIdentity(), wanted);
    }
}

TEST_F(PopupTest, TodaysStoreKindsAreStoreKinds) {
    // Takes effect with the rescan on the next statement. The installer carries the older "3rd
    // Party" prefix, yet it is the counterpart of "Apple Distribution", which therefore reaches
    // status 1 below.
    labels = {"Apple Distribution: Jane Roe (T1)", "3rd Party Mac Developer Installer: Jane Roe (T1)",
              "Apple Development: Jane Roe (T1)", "Developer ID Application: Jane Roe (T1)"};
    Catalogue::updateAvailableCertificates();
    EXPECT_TRUE(Catalogue::isAppStoreCert(labels[0]));
    EXPECT_TRUE(Catalogue::isAppStoreCert(labels[2]));
    EXPECT_EQ(Catalogue::installerIdentity(labels[0]), labels[1]);
    EXPECT_EQ(Catalogue::developmentIdentity(), labels[2]);
    struct Case {
        QString name;
        int type, status;
    };
    for (const Case& c : {Case{labels[0], 1, 1}, Case{labels[2], 3, 4}}) {
        Popup popup;
        popup.setSigningIdentity(c.name);
        EXPECT_EQ(int(popup.type()), c.type) << c.name.toStdString();
        EXPECT_EQ(popup.status(), c.status) << c.name.toStdString();
    }
    // Leaves only the identities by dropping separators and the three commands, which are known by
    // their data. The caller owns the menu that buildMenu() returns.
    auto identityCaptions = [](Popup& p) {
        std::unique_ptr<QMenu> menu(p.buildMenu());
        QStringList out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !QStringList{"none", "diagnostics", "showAll"}.contains(a->data().toString()))
                out << a->text();
        return out;
    };
    Popup general(1), preferences(2);
    EXPECT_EQ(identityCaptions(general), (QStringList{"App Store - Jane Roe", "Gate Keeper - Jane Roe"}));
    EXPECT_EQ(identityCaptions(preferences), QStringList{"Apple Development: Jane Roe"});
}

TEST_F(PopupTest, TheMenuFiltersCaptionsAndCommands) {
    auto captions = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QString("-") : a->text());
        return out;
    };
    // The constructor's number picks the filter: 0 lists every kind, 1 leaves out development
    // identities, 2 lists nothing else.
    Popup all(0), noMacDeveloper(1), onlyMacDeveloper(2);
    std::unique_ptr<QMenu> menu(all.buildMenu());
    // The ampersand is doubled because Qt takes a single one in an action's text as a shortcut
    // mark.
    EXPECT_EQ(captions(menu.get()),
              (QStringList{"None", "-", "Gate Keeper - Jane Roe", "App Store - Jane Roe", "Mac Developer: Jane Roe",
                           "Mac Developer: John Doe", "Q&&A <b>Signer</b>", "-", "Code signing diagnostics",
                           "Show all certificates"}));
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    menu.reset(noMacDeveloper.buildMenu());
    // The ten entries above less the two Mac Developer names. The other filter gives seven: those
    // two names, None, two separators and two commands.
    EXPECT_EQ(menu->actions().size(), 8);
    menu.reset(onlyMacDeveloper.buildMenu());
    EXPECT_EQ(menu->actions().size(), 7);
    EXPECT_EQ(menu->actions()[2]->data().toString(), "Mac Developer: Jane Roe (T1)");

    // Choosing an identity sets it; the commands act by their caption.
    QSignalSpy changed(&onlyMacDeveloper, &IdentityPopup::changed);
    onlyMacDeveloper.choose(menu->actions()[3]);
    EXPECT_EQ(onlyMacDeveloper.signingIdentity(), "Mac Developer: John Doe (T2)");
    // Check marks are set when a menu is built, so it is built anew after each choice.
    menu.reset(onlyMacDeveloper.buildMenu());
    EXPECT_TRUE(menu->actions()[3]->isChecked());
    onlyMacDeveloper.choose(menu->actions().last()); // Show all certificates
    EXPECT_TRUE(Catalogue::showAllCertificates());
    menu.reset(onlyMacDeveloper.buildMenu());
    EXPECT_TRUE(menu->actions().last()->isChecked());
    // Five fixed entries, which are None, two separators and two commands, and eight names.
    // Showing all certificates overrides this pop-up's filter.
    EXPECT_EQ(menu->actions().size(), 5 + 8) << captions(menu.get()).join(" | ").toStdString(); // every identity, full names
    EXPECT_EQ(menu->actions()[2]->text(), "Developer ID Application: Jane Roe (T1)");
    onlyMacDeveloper.choose(menu->actions()[0]); // None
    EXPECT_TRUE(onlyMacDeveloper.signingIdentity().isEmpty());
    // One for John Doe and one for None; the show-all command doesn't change the identity.
    EXPECT_EQ(changed.count(), 2);
    Catalogue::setShowAllCertificates(false);

    // A name of 10,000 characters is shortened in the menu, kept whole as its data.
    labels << "Developer ID Application: " + QString(10000, 'x');
    Catalogue::updateAvailableCertificates();
    menu.reset(all.buildMenu());
    // The new label was added last, so it stands just before the separator and the two commands,
    // fourth from the end.
    QAction* longOne = menu->actions()[menu->actions().size() - 4];
    EXPECT_LT(longOne->text().size(), 200);
    // The prefix with its space has 26 characters, and 10,000 follow.
    EXPECT_EQ(longOne->data().toString().size(), 10026);
}

TEST_F(PopupTest, DrawsEachState) {
    // Has an installer, but not the "3rd Party" one, so that application still lacks its
    // counterpart while the installer itself can be drawn as status 6.
    Catalogue::registerIdentities([] {
        return QStringList{"Developer ID Application: Jane Roe (T1)", "Developer ID Installer: Jane Roe (T1)",
                           "3rd Party Mac Developer Application: Jane Roe (T1)", "Mac Developer: Jane Roe (T1)",
                           "Mac Installer Distribution: Jane Roe (T1)"};
    });
    struct State {
        const char* name;
        QString identity;
        bool showAll;
    };
    const State states[] = {
        {"none", "", false},
        {"status1", "Developer ID Application: Jane Roe (T1)", false},
        {"status2", "3rd Party Mac Developer Application: Jane Roe (T1)", false},
        {"status4", "Mac Developer: Jane Roe (T1)", false},
        {"status5", "Nobody: Unknown (X)", false},
        {"status6", "Mac Installer Distribution: Jane Roe (T1)", true},
    };
    for (const State& s : states) {
        Catalogue::setShowAllCertificates(s.showAll);
        Popup popup;
        popup.resize(286, 32);
        popup.setSigningIdentity(s.identity);
        popup.show();
        const QImage shot = popup.grab().toImage();
        shot.save(testsupport::screenshotPath(QStringLiteral("identityMenu-") + s.name));
        // The white ground of a pop-up that is not transparent.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, 2), QColor(Qt::white)) << s.name;
    }
    Catalogue::setShowAllCertificates(false);

    Popup hovered;
    hovered.resize(286, 32);
    hovered.setSigningIdentity("Developer ID Application: Jane Roe (T1)");
    hovered.show();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    // Sent directly, so the hover state doesn't depend on where the real pointer is.
    QApplication::sendEvent(&hovered, &enter);
    EXPECT_TRUE(hovered.mouseWithin());
    hovered.grab().save(testsupport::screenshotPath("identityMenu-hovered"));

    // In the run window: disabled and transparent, never hovered.
    QWidget ground;
    ground.resize(200, 40);
    ground.setStyleSheet("background: #dde3ea");
    // Declared after its parent, so it is destroyed first. In the other order the parent would
    // delete a child that lives on the stack.
    Popup run(0, &ground);
    run.setEnabled(false);
    run.setTransparent(true);
    run.setSigningIdentity("Developer ID Application: Jane Roe (T1)");
    run.resize(run.sizeHint());
    ground.show();
    QApplication::sendEvent(&run, &enter);
    EXPECT_FALSE(run.mouseWithin());
    // The parent is grabbed, not the pop-up, so that the ground shows through the transparent
    // parts.
    ground.grab().save(testsupport::screenshotPath("identityMenu-runWindow"));

    std::unique_ptr<QMenu> menu(hovered.buildMenu());
    Catalogue::setShowAllCertificates(true);
    menu.reset(hovered.buildMenu());
    // Unlike exec(), popup() returns at once, so the test itself must let events run before it
    // takes the picture.
    menu->popup(QPoint(0, 0));
    QTest::qWait(50);
    menu->grab().save(testsupport::screenshotPath("identityMenu-menu"));
    menu->hide();
    Catalogue::setShowAllCertificates(false);
}

} // namespace
