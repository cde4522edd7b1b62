// The launch sequence (tool check, daily update check, automatic quit) and
// the preferences window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTranslator>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <functional>
#include <memory>

#include "ShellFixture.h"
#include "bridge/MakerAddresses.h"
#include "document/wrappingPreferences.h"
#include "services/Preferences.h"
#include "identities/identityMenu.h"
#include "identities/IdentityWindows.h"
#include "shell/ShellServices.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "shell/prefsWindow.h"
#include "docframework/DocServices.h"
#include "document/SigningServices.h"
#include "services/twNotificationListener.h"
#include "support/Screenshots.h"

namespace {

// Checks what the application does at launch and how the preferences window reads and writes
// settings. LaunchTest prepares tools, stored values and dialog answers first, then runs the open
// event and one turn of the event loop, and reads the recorded dialogs, log, addresses and update
// checks. PreferencesTest supplies its own list of identities and a Recorder for the filter
// notification, then clicks the window's controls and compares them with the stored settings. The
// service hooks and the menu bar are shared by all tests, so whatever a test replaces there has to
// be put back.
constexpr double kEpochOffset = 2082844800.0;

class Recorder : public twNotificationListener {
public:
    // Only the name is kept, in order of arrival; the tests count deliveries and do not look at
    // the sender or the value.
    void notificationReceived(const QString& name, const fw::Variant&, const fw::Variant&) override { names << name; }
    QStringList names;
};

class LaunchTest : public ShellFixture {
protected:
    // The launch and the turn of the event loop after it, which makes the
    // daily update check.
    void launch() {
        app->Event_Open();
        QCoreApplication::processEvents();
    }
    // A fresh application object and records for the next case of a table.
    void nextCase() {
        // The old application is destroyed before the new one is built. Assigning directly would
        // construct the second while the first was still alive.
        app.reset();
        app = std::make_unique<App>();
        shell::registerApplication(*app);
        useStagedTools(true);
        // The records are emptied for each case, so an expected count of 1 speaks of that case
        // alone and not of the rows before it.
        updateChecks.clear();
        openedURLs.clear();
        dialogs.clear();
        log.clear();
    }
    // The fixture's clock gives seconds since 1970; the offset moves them to the base in which
    // lastUpdateCheck is stored, so the two can be subtracted and compared.
    double nowSeconds() const { return double(clock.toSecsSinceEpoch()) + kEpochOffset; }
};

TEST_F(LaunchTest, MissingToolsAreListedOnceAndContinueKeepsRunning) {
    struct Case {
        std::vector<const char*> removed;
        QStringList lines;
        bool canCodeSign, canBuildInstaller;
    };
    // Each tool group touches one ability only: without productbuild the program can still sign,
    // and without the codesign pair it can still build installers.
    const Case cases[] = {
        {{}, {}, true, true},
        {{"productbuild"}, {QStringLiteral("\"productBuild\" tool is not installed")}, true, false},
        {{"codesign", "codesign_allocate"},
         {QStringLiteral("\"codesign\" tool is not installed"), QStringLiteral("\"codesign_allocate\" is not installed")},
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(QLatin1Char(',')).toStdString());
        nextCase();
        for (const char* tool : c.removed)
            removeTool(tool);
        // The answer has to be waiting before the launch, because the message is shown and
        // answered while launch runs.
        dialogs.answer(docframework::DialogButton::Cancel);
        launch();
        EXPECT_EQ(app->canCodeSign, c.canCodeSign);
        EXPECT_EQ(app->canBuildInstaller, c.canBuildInstaller);
        const auto shown = dialogs.shownOf(DialogResponder::Shown::Message);
        // With nothing missing there must be no message at all, and the checks below, which read
        // the first one, would have nothing to read.
        if (c.lines.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
            dialogs.clear();
            continue;
        }
        ASSERT_EQ(shown.size(), 1);
        const QStringList explanation = shown[0].message.explanation.split(QLatin1Char('\n'));
        // The explanation holds one line for each missing tool and two more. With codesign and
        // codesign_allocate removed that makes 2 + 2 = 4. The tool lines come first and are
        // compared by their beginnings, since text may follow.
        ASSERT_EQ(explanation.size(), c.lines.size() + 2);
        for (int i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(explanation[i].startsWith(c.lines[i])) << explanation[i].toStdString();
        EXPECT_EQ(shown[0].message.actionCaption, QStringLiteral("Visit Apple Developer"));
        EXPECT_EQ(shown[0].message.cancelCaption, QStringLiteral("Continue"));
        EXPECT_TRUE(openedURLs.isEmpty());
    }
}

TEST_F(LaunchTest, VisitAppleDeveloperOpensThePageAndQuits) {
    for (const char* tool : {"codesign", "codesign_allocate", "productbuild"})
        removeTool(tool);
    bool ended = false;
    // The hook writes to a local variable by reference, so it is cleared at the end of the test,
    // before that variable goes out of scope.
    docframework::DocServices::shared().endApplication = [&] { ended = true; };
    dialogs.answer(docframework::DialogButton::Action);
    launch();
    // A second turn of the event loop, after the one in launch, lets a quit that was queued behind
    // the page's opening arrive before ended is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(openedURLs.size(), 1);
    EXPECT_TRUE(ended);
    docframework::DocServices::shared().endApplication = nullptr;
}

TEST_F(LaunchTest, TheDailyCheckRunsWhenMoreThanADayHasPassed) {
    struct Case {
        // The table uses exactly -1 for absent, which stores 0. The other negative row, -86400 *
        // 30, is subtracted from now and so stores a moment thirty days ahead.
        double secondsAgo; // <0: absent
        bool checks;
        const char* logged;
    };
    // The limit must be passed, not just reached: 86400 seconds ago makes no check, 86401 does.
    // The logged units follow the age: 45 * 60 seconds reads as 45 minutes, 90 * 60 = 5400 as 1.50
    // hours, and 2880 * 60 = 172800 as 2 days.
    const Case cases[] = {
        {-1, true, "days ago"},
        {45 * 60, false, "App.Open lastUpdate was 45 minutes ago."},
        {90 * 60, false, "App.Open lastUpdate check was 1.50 hours ago."},
        {86400, false, "App.Open lastUpdateCheck was 1 days ago"},
        {86401, true, "days ago"},
        {2880 * 60, true, "App.Open lastUpdateCheck was 2 days ago"},
        {-86400 * 30, true, "days ago"}, // a moment in the future counts as none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        nextCase();
        // Absent reads as 0.
        Preferences::setDoubleforKey(QStringLiteral("lastUpdateCheck"), c.secondsAgo == -1 ? 0 : nowSeconds() - c.secondsAgo);
        launch();
        EXPECT_EQ(updateChecks.size(), c.checks ? 1 : 0);
        // The empty test comes first because first() may not be called on an empty list; rows
        // without a check pass here.
        EXPECT_TRUE(updateChecks.isEmpty() || updateChecks.first()); // silent
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.lines().join(QLatin1Char('\n')).toStdString();
        // A check also stores its own time, which is what holds back the next one. Exact equality
        // works because both sides come from whole seconds of the fixture's clock.
        if (c.checks)
            EXPECT_EQ(Preferences::doubleForKey(QStringLiteral("lastUpdateCheck")), nowSeconds());
    }
}

TEST_F(LaunchTest, TheUpdaterIsConfiguredBeforeTheDailyCheck) {
    nextCase();
    QStringList order;
    // The services are shared, and the replacements below capture the local order by reference, so
    // the earlier functions are kept and put back right after the launch.
    const auto previousConfigure = shell::services().configureUpdater;
    const auto previousCheck = shell::services().checkForUpdate;
    shell::services().configureUpdater = [&](const QString& feed, const QString& signature, bool tests) {
        order << QStringLiteral("configure %1 | %2 | %3").arg(feed, signature, tests ? "tests" : "releases");
    };
    shell::services().checkForUpdate = [&](bool) { order << QStringLiteral("check"); };
    // Zero reads as never checked, so the check is due and both entries must appear.
    Preferences::setDoubleforKey(QStringLiteral("lastUpdateCheck"), 0);
    launch();
    shell::services().configureUpdater = previousConfigure;
    shell::services().checkForUpdate = previousCheck;
    // Comparing the whole list fixes three things at once: the order, that each call happens once,
    // and that the updater is set to releases and not tests.
    EXPECT_EQ(order, (QStringList{QStringLiteral("configure ") + MakerAddresses::kUpdateFeed + " | " +
                                      MakerAddresses::kUpdateCertificateName + " | releases",
                                  "check"}));
}

TEST_F(LaunchTest, AutoQuitFollowsItsDefaultAndTheHelpMenuIsCompleted) {
    for (const auto& [stored, expected] : std::vector<std::pair<fw::Variant, bool>>{
             {fw::Variant(QStringLiteral("True")), true}, {fw::Variant(QStringLiteral("False")), false}, {fw::Variant(0), false}}) {
        // Every stored value gets a fresh application, so a setting read by the previous one
        // cannot carry over.
        nextCase();
        Preferences::setObjectforKey(stored, QStringLiteral("autoQuit"));
        launch();
        EXPECT_EQ(app->autoQuit(), expected);
    }
    // The help menu is read after three launches on the same menu bar, and the help item must
    // still be the last one.
    QStringList names;
    for (QAction* a : mainMenuBar::item(QStringLiteral("HelpMenu"))->menu()->actions())
        names << a->objectName();
    EXPECT_TRUE(names.contains(QStringLiteral("HelpApplicationInfo")));
    EXPECT_EQ(names.last(), QStringLiteral("HelpApplicationHelp"));
    EXPECT_TRUE(mainMenuBar::item(QStringLiteral("AppleAboutApplication"))->text().startsWith(QLatin1String("About ")));
}

class PreferencesTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        identities::registerIdentityWindows();
        identityMenu::registerIdentities([] {
            return QStringList{QStringLiteral("Developer ID Application: A"), QStringLiteral("Mac Developer: B (1)")};
        });
        // The recorder listens for this one notification only, so posted() counts filter changes
        // and nothing else.
        twNotificationCenter::listen(recorder, QStringLiteral("openWindow.listFilterChanged"));
    }
    void TearDown() override {
        twNotificationCenter::stopListening(recorder.get());
        // An empty provider replaces the test's list, so identities made up here do not reach
        // later tests.
        identityMenu::registerIdentities({});
        ShellFixture::TearDown();
    }
    int posted() {
        // Delivers waiting notifications now instead of waiting for the timer. The names are not
        // cleared, so the count runs on over the test: 0, then 1, then 2.
        twNotificationCenter::timerFired();
        return recorder->names.size();
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // The identities the pop-up's menu offers.
    static int identityItems(prefsWindow* w) {
        // If the control is of another type the result is -1, which cannot be mistaken for a menu
        // that offers no identities.
        auto* popup = dynamic_cast<identities::identityMenu*>(w->devIdentity);
        if (!popup)
            return -1;
        // The menu is built only to be counted and is freed on return. Separators and the entries
        // whose data is none, diagnostics or showAll are not identities and are skipped.
        std::unique_ptr<QMenu> menu(popup->buildMenu());
        int n = 0;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !QStringList{"none", "diagnostics", "showAll"}.contains(a->data().toString()))
                ++n;
        return n;
    }
};

TEST_F(PreferencesTest, OpeningStoresTheShownIdentityAndReadsEverySetting) {
    // 5 is not an entry the selector can show; the window must fall back to index 0, as checked
    // below.
    Preferences::setIntegerforKey(5, QStringLiteral("xojoScriptFormat"));
    // The filter is a set of bits: 2 has the Adobe bit and not the Apple bit, so below only
    // ignoreAdobeApps is expected to be checked.
    Preferences::setIntegerforKey(2, QStringLiteral("openWindow.listFilter"));
    ASSERT_TRUE(Preferences::stringForKey(QStringLiteral("developerIdentity")).isEmpty());
    EXPECT_EQ(app->developerIdentity(), QStringLiteral("Mac Developer: B (1)"));
    EXPECT_TRUE(Preferences::stringForKey(QStringLiteral("developerIdentity")).isEmpty()); // reading stores nothing

    prefsWindow* w = prefsWindow::instance();
    // Opening the window, unlike asking the application, does store the identity it shows.
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("developerIdentity")), QStringLiteral("Mac Developer: B (1)"));
    EXPECT_EQ(identityItems(w), 1); // only "Mac Developer" identities unless all are shown
    EXPECT_EQ(w->devIdentity->size(), QSize(300, 32));
    EXPECT_EQ(w->scriptFormatSelector->currentIndex(), 0);
    EXPECT_TRUE(w->displayOrphanedUTIs->isChecked());
    EXPECT_FALSE(w->displaySignedFiles->isChecked());
    EXPECT_FALSE(w->ignoreAppleApps->isChecked());
    EXPECT_TRUE(w->ignoreAdobeApps->isChecked());
    EXPECT_TRUE(w->showAllCertificates->toolTip().isEmpty());
    // Filling the controls from the stored settings must not look like a user's change, so no
    // filter notification may go out yet.
    EXPECT_EQ(posted(), 0);
    EXPECT_EQ(prefsWindow::instance(), w);
    w->show();
    w->grab().save(testsupport::screenshotPath(QStringLiteral("prefs")));

    w->showAllCertificates->click();
    EXPECT_EQ(identityItems(w), 2);
    EXPECT_TRUE(Preferences::boolForKey(QStringLiteral("identityMenu.showAllCertificates")));
    w->scriptFormatSelector->setCurrentIndex(1);
    EXPECT_EQ(app->xojoScriptFormat(), 1);
}

// The debugging identity as the user meets it, the window opened from the
// menu: never set and no development identity in the keychain is "None";
// a stored name the keychain no longer holds stays stored, its look-alike
// offered, and only the user's choice is saved.
TEST_F(PreferencesTest, TheDebuggingIdentityShowsWhatIsStoredAndSavesOnlyAChoice) {
    // The one menu bar outlives the test: its items get back the states they had.
    std::vector<std::pair<QPointer<QAction>, bool>> itemStates;
    // A std::function so that it can call itself for submenus. Actions are held by QPointer, since
    // some may be deleted before the states are put back.
    std::function<void(const QList<QAction*>&)> keep = [&](const QList<QAction*>& actions) {
        for (QAction* a : actions) {
            itemStates.emplace_back(a, a->isEnabled());
            if (a->menu())
                keep(a->menu()->actions());
        }
    };
    keep(mainMenuBar::bar()->actions());
    // A scope guard also runs when an ASSERT leaves the test early, so the shared items are
    // restored on every way out.
    const auto restoreItems = qScopeGuard([&] {
        for (const auto& [a, on] : itemStates)
            if (a)
                a->setEnabled(on);
    });
    identityMenu::registerIdentities([] { return QStringList{QStringLiteral("Developer ID Application: A (T1)")}; });
    QAction* open = mainMenuBar::item(QStringLiteral("EditPreferences"));
    ASSERT_TRUE(open);
    open->trigger();
    prefsWindow* w = prefsWindow::instance();
    ASSERT_TRUE(w && w->devIdentity);
    w->show();
    QTest::qWait(20);
    w->grab().save(testsupport::screenshotPath(QStringLiteral("prefs-none")));
    EXPECT_TRUE(w->devIdentity->signingIdentity().isEmpty());
    EXPECT_EQ(w->devIdentity->status(), 0);
    EXPECT_TRUE(w->devIdentity->statusMessage().isEmpty());
    EXPECT_TRUE(Preferences::stringForKey(QStringLiteral("developerIdentity")).isEmpty());
    w->close();
    // deleteLater posts an event that ordinary event processing may leave waiting outside a
    // running loop. Sending it here destroys the window, so the next opening builds a new one from
    // the current settings.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    identityMenu::registerIdentities([] {
        return QStringList{QStringLiteral("Developer ID Application: A (T1)"), QStringLiteral("Apple Development: B (T1)")};
    });
    // The stored name lacks the " (T1)" of the identity in the list, so it is close to it but not
    // equal.
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("Apple Development: B")), QStringLiteral("developerIdentity"));
    open->trigger();
    w = prefsWindow::instance();
    ASSERT_TRUE(w && w->devIdentity);
    w->show();
    QTest::qWait(20);
    EXPECT_EQ(w->devIdentity->signingIdentity(), QStringLiteral("Apple Development: B"));
    // The status is 5 while the stored name is only similar to an offered identity, and 4 further
    // down once the user has picked the one that exists. Showing the offer must leave the stored
    // name alone.
    EXPECT_EQ(w->devIdentity->status(), 5);
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("developerIdentity")), QStringLiteral("Apple Development: B"));
    w->grab().save(testsupport::screenshotPath(QStringLiteral("prefs-offered")));
    // The user takes the offered identity: the menu opens on it.
    QTimer::singleShot(50, [] {
        // The timer is set before the click because the open menu can hold the click until it
        // closes. This runs from inside that wait, finds the popup and presses Return on the entry
        // it opened on.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QTest::keyClick(menu, Qt::Key_Return);
            menu->close(); // a menu that opened on nothing must not keep the test waiting
        }
    });
    QTest::mouseClick(w->devIdentity, Qt::LeftButton, {}, QPoint(40, 16));
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("developerIdentity")), QStringLiteral("Apple Development: B (T1)"));
    EXPECT_EQ(w->devIdentity->status(), 4);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(20);
}

// Opened from the menu again, the window is where the user left it.
TEST_F(PreferencesTest, TheWindowComesBackWhereTheUserLeftIt) {
    QAction* open = mainMenuBar::item(QStringLiteral("EditPreferences"));
    ASSERT_TRUE(open);
    open->trigger();
    prefsWindow* w = prefsWindow::instance();
    w->show();
    // The move has to act on a window that is already on screen; one made earlier could be
    // overridden when the window is first placed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QPoint left(137, 111);
    w->move(left);
    QTest::qWait(20);
    w->close();
    // The first window must really be destroyed, or the second opening could pass just by showing
    // the same object again, without reading the stored frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Preferences::stringForKey(QStringLiteral("NSWindow Frame PrefsWindow")).isEmpty());

    open->trigger();
    w = prefsWindow::instance();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->pos(), left);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PreferencesTest, EachControlWritesItsSettingAtOnce) {
    Preferences::setIntegerforKey(2, QStringLiteral("openWindow.listFilter"));
    prefsWindow* w = prefsWindow::instance();
    // The click adds the Apple bit to the stored 2, giving 3, and the next click takes it away
    // again. Each change sends one notification.
    w->ignoreAppleApps->click();
    EXPECT_EQ(ToolWindows::listFilter(), 3);
    EXPECT_EQ(posted(), 1);
    w->ignoreAppleApps->click();
    EXPECT_EQ(ToolWindows::listFilter(), 2);
    EXPECT_EQ(posted(), 2);

    w->autoQuit->click();
    EXPECT_TRUE(app->autoQuit());
    // The setting is stored as the text True or False, and the text False must also read as false
    // through boolForKey, though it is not an empty string.
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("autoQuit")), QStringLiteral("True"));
    w->autoQuit->click();
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("autoQuit")), QStringLiteral("False"));
    EXPECT_FALSE(Preferences::boolForKey(QStringLiteral("autoQuit")));

    // The two display settings share one stored preference, so each click is followed by a check
    // that the other setting kept its value.
    w->displaySignedFiles->click();
    EXPECT_TRUE(wrappingPreferences::displaySignedItems());
    EXPECT_TRUE(wrappingPreferences::displayOrphanedUTIs());
    w->displayOrphanedUTIs->click();
    EXPECT_FALSE(wrappingPreferences::displayOrphanedUTIs());
    EXPECT_TRUE(wrappingPreferences::displaySignedItems());
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the closed window has been destroyed, instance() must make a new one and not return the
    // old pointer.
    EXPECT_NE(prefsWindow::instance(), nullptr);
}

TEST_F(PreferencesTest, DefaultsOfTheWrongKindReadAsTheirDefaults) {
    // The text "3" is not converted to the number 3: a value of the wrong kind counts as absent
    // and the filter reads 0.
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("3")), QStringLiteral("openWindow.listFilter"));
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("yes")), QStringLiteral("wrappingPreferences"));
    EXPECT_EQ(ToolWindows::listFilter(), 0);
    EXPECT_TRUE(wrappingPreferences::displayOrphanedUTIs());
    EXPECT_FALSE(wrappingPreferences::displaySignedItems());
    // Setting one option over the unusable value must start from the defaults, so orphaned UTIs
    // stay on while permission corrections are switched on.
    wrappingPreferences::setDisplayPermissionCorrections(true);
    EXPECT_TRUE(wrappingPreferences::displayPermissionCorrections());
    EXPECT_TRUE(wrappingPreferences::displayOrphanedUTIs());
    prefsWindow* w = prefsWindow::instance();
    EXPECT_FALSE(w->ignoreAppleApps->isChecked());
    EXPECT_TRUE(w->displayPermissionResets->isChecked());
}

// The window's texts are its localisable constants, read under
// "prefsWindow.<name>" when the window is made.
TEST_F(PreferencesTest, TheWindowsTextsAreItsLocalisableConstants) {
    class German final : public QTranslator {
    public:
        // The base class reports empty as long as no file is loaded; this one answers from code,
        // so it has to say that it holds texts.
        bool isEmpty() const override { return false; }
        QString translate(const char* context, const char* key, const char*, int) const override {
            // A null string means not found, so Qt goes on looking and the caller ends with its
            // own text. Only two keys are translated, which lets the test see translated and
            // untranslated texts side by side.
            if (qstrcmp(context, "Crateloom") != 0)
                return {};
            if (qstrcmp(key, "prefsWindow.kDebuggingIdentity") == 0)
                return QStringLiteral("Identit\u00e4t zum Testen");
            if (qstrcmp(key, "prefsWindow.kOrphanedUTIs") == 0)
                return QStringLiteral("Verwaiste UTIs");
            return {};
        }
    } german;
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(prefsWindow::kReportingDisplay(), QStringLiteral("Reporting"));
    prefsWindow* w = prefsWindow::instance();
    // Taken out once the window exists: the labels must keep the German they were made with, while
    // kDebuggingIdentity(), looked up again on each call, returns to English at the end.
    QCoreApplication::removeTranslator(&german);
    auto* identityLabel = w->findChild<QLabel*>(QStringLiteral("textLabel0"));
    ASSERT_NE(identityLabel, nullptr);
    EXPECT_EQ(identityLabel->text(), QStringLiteral("Identit\u00e4t zum Testen"));
    EXPECT_EQ(w->displayOrphanedUTIs->text(), QStringLiteral("Verwaiste UTIs"));
    EXPECT_EQ(w->displaySignedFiles->text(), QStringLiteral("Code Signed Files"));
    EXPECT_EQ(prefsWindow::kDebuggingIdentity(), QStringLiteral("Debugging Identity"));
    w->close();
}

} // namespace
