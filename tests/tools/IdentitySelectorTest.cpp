/*
 * Checks how a signing identity is chosen, from the rules without a window up to a signed disk
 * image. Certificates made in a temporary folder are grouped into teams and sorted by destination,
 * App Store or website; the popover hands its choice to the toolbar button, which derives a status
 * and caption and stores the choice as text in a keychain item. Desktop calls and dialogs are
 * caught by the fixture, so tests read what would have been opened, revealed or asked. Identities
 * must be in place before a popover opens on them.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "docframework/DialogService.h"
#include "identities/csIdentities.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/KeychainItems.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "nativeui/NSLabel.h"
#include "signing/IdentityStore.h"
#include "support/DialogResponder.h"
#include "support/Identities.h"
#include "support/Screenshots.h"
#include "shell/Startup.h"
#include "tools/IdentityRules.h"
#include "bridge/WindowHelpers.h"
#include "tools/IdentitySelector.h"
#include "tools/toolbarCodesignButton.h"

#include "support/QtPrinters.h"

namespace {

using fixtures::IdentityKind;
using fixtures::IdentitySpec;
using CertValue = toolbarCodesignButton::CertValue;

// What encodeSettings() makes of three unset slots, kept as fixed text so that a change in the
// stored format is noticed and not just a round trip that fails.
const QString kThreeNil = QStringLiteral("AAgAAFtub3RTZXRdAQgAAFtub3RTZXRdAggAAFtub3RTZXRd");

// The signer window's part towards its identity button, as the disk-image
// signer plays it: the button first in the toolbar, settings loaded on
// opening and saved on closing.
class SignerWindow : public QMainWindow {
public:
    // The order matters: the item's factory and the Open handler are in place before Event_Open()
    // and loadSettings() run, since opening picks the destinations and loading needs to know which
    // keychain item to read.
    SignerWindow() {
        auto* toolbar = addToolBar(QStringLiteral("Toolbar"));
        identityButton = new toolbarCodesignButton;
        identityButton->createKeyChainItem = [] {
            return std::optional<macos::KeychainItem>(macos::KeychainItem{
                QStringLiteral("com.tallowick.crateloom.DMGSigner.selectedIdentity"),
                QString::fromLatin1(qgetenv("USER").toBase64()), QStringLiteral("Crateloom, DMG Signer: Identity"),
                QStringLiteral("Signing Identity")});
        };
        // Sets the website-only mode when the button opens, as the disk-image signer does.
        QObject::connect(identityButton, &toolbarCodesignButton::Open, identityButton,
                         [this] { identityButton->setShowIdentities(1); });
        QObject::connect(identityButton, &toolbarCodesignButton::certSet, identityButton, [this] { ++certSets; });
        // The toolbar becomes the button's parent and owner, so the raw pointer kept here is valid
        // as long as the window is and is not deleted by hand.
        toolbar->addWidget(identityButton);
        identityButton->Event_Open();
        identityButton->loadSettings();
        resize(640, 120);
    }
    // Saves only when the choice has changed since it was loaded, so opening and closing a window
    // doesn't rewrite the keychain item.
    void closeEvent(QCloseEvent* event) override {
        if (identityButton->needsSaving())
            identityButton->saveSettings();
        QMainWindow::closeEvent(event);
    }
    toolbarCodesignButton* identityButton;
    // Counts the button's certSet signals, so a test can tell that a choice was announced once and
    // not merely stored.
    int certSets = 0;
};

// Gives each test its own temporary folder for identities, trust store and keychain items, and
// replaces the desktop and the dialogs with recorders. The settings made in SetUp() are global to
// the process, so TearDown() has to undo them one by one.
class IdentitySelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The staged system folder comes from the environment. Without it this assertion ends
        // SetUp() and the test body isn't run, though TearDown() still is.
        staged = QString::fromLocal8Bit(qgetenv("CRATELOOM_STAGED_ROOT"));
        ASSERT_FALSE(staged.isEmpty());
        // The root is set twice: by the call for this process, and in the environment for the
        // programs it starts, such as codesign, which inherit it.
        macos::setPlatformRoot(staged);
        qputenv("CRATELOOM_PLATFORM_ROOT", staged.toUtf8());
        qputenv("CRATELOOM_KEYCHAIN_ITEMS", dir.filePath(QStringLiteral("Items.plist")).toUtf8());
        qunsetenv("CRATELOOM_SYSTEM_VERSION");
        // The button's pictures are the program's: its bundle is the main
        // one, whichever bundle an earlier test of this program made main.
        macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_TEST_BUNDLE));
        // Each hook records its argument and reports success, so the code under test carries on as
        // if the desktop had done its part while nothing really opens.
        macos::WorkspaceDesktop desktop;
        desktop.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        desktop.showItems = [this](const QList<QUrl>& items) {
            revealed << items;
            return true;
        };
        desktop.startProgram = [this](const QString& program, const QStringList&) {
            started << program;
            return true;
        };
        macos::setWorkspaceDesktop(desktop);
        // Message boxes and save dialogs go to the responder, which keeps their texts and gives
        // the answers a test has queued; no dialog waits for a user.
        docframework::setDialogService(&dialogs);
        fw::setSystemLogEcho(false);
    }
    void TearDown() override {
        // A failed assertion can leave a popover open. Such widgets are deleted first, while the
        // dialog service and desktop hooks are still in place.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<IdentitySelector*>(w) || dynamic_cast<SignerWindow*>(w))
                delete w;
        docframework::setDialogService(nullptr);
        macos::setWorkspaceDesktop({});
        macos::setPlatformRoot({});
        qunsetenv("CRATELOOM_PLATFORM_ROOT");
        qunsetenv("CRATELOOM_KEYCHAIN_ITEMS");
        qunsetenv("CRATELOOM_SYSTEM_VERSION");
        macos::NSBundle::setMainBundlePath({});
        fw::setSystemLogEcho(true);
    }

    // Builds the store on first use, so a test that needs another one, such as the script's,
    // simply doesn't call this. The trust store is written before the environment points at the
    // folders, and later calls return the same store.
    fixtures::TestIdentities& identities() {
        if (!ids) {
            ids = std::make_unique<fixtures::TestIdentities>(dir.filePath(QStringLiteral("ids")),
                                                             dir.filePath(QStringLiteral("trust")));
            ids->writeTrustStore();
            env = std::make_unique<fixtures::IdentityEnvironment>(ids->identitiesFolder(), ids->trustFolder());
        }
        return *ids;
    }
    // A certificate of the test keychain by its label.
    Security::SecCertificateRef certificate(const QString& label) {
        // A lookup that fails is reported with the label and the reason but doesn't end the test,
        // since a function with a result can't use ASSERT; the caller then gets a null
        // certificate.
        QString error;
        auto c = Security::certificateNamed(label, error);
        EXPECT_TRUE(c) << label.toStdString() << ": " << error.toStdString();
        return c;
    }
    // Writes the identity and looks it up again by label, so tests work with the certificate as
    // the keychain gives it. The label is the given common name or, if there is none, the default
    // for the kind and team; two identities under one label would be ambiguous here.
    Security::SecCertificateRef add(IdentityKind kind, IdentitySpec spec = {}) {
        spec.kind = kind;
        identities().add(spec);
        return certificate(spec.commonName.isEmpty() ? fixtures::defaultLabel(kind, spec.team) : spec.commonName);
    }
    // An identity whose validity ended a year ago.
    Security::SecCertificateRef addExpired(IdentityKind kind, const QString& label) {
        IdentitySpec spec;
        spec.expired = true;
        spec.commonName = label;
        return add(kind, spec);
    }
    // Everything a valid signer of both destinations needs.
    void addFullSet() {
        // The two core authorities plus five leaves: application, installer and debugging
        // certificates for the App Store, and application and installer certificates for the
        // website.
        identities().addCoreAuthorities();
        for (IdentityKind kind : {IdentityKind::MacAppDistribution, IdentityKind::MacInstallerDistribution,
                                  IdentityKind::MacDeveloper, IdentityKind::DeveloperIdApplication,
                                  IdentityKind::DeveloperIdInstaller})
            add(kind);
    }
    // Opens the popover the way a click on the button does and lets the event loop settle its
    // layout, since tests read positions and heights from it. The test closes it with
    // closePopover().
    IdentitySelector* openPopover(toolbarCodesignButton& button) {
        IdentitySelector* popover = button.Event_Action();
        QTest::qWait(20);
        return popover;
    }
    // The website destination of one identity issued by an authority the
    // trust store lacks.
    IdentitySelector* openOnAnInvalidIssuer(toolbarCodesignButton& button) {
        // The core authorities are present, so the problem shown is the leaf's untrusted issuer
        // and not a missing core certificate. The website mode must be set before the popover
        // opens.
        identities().addCoreAuthorities();
        IdentitySpec untrusted;
        untrusted.untrusted = true;
        add(IdentityKind::DeveloperIdApplication, untrusted);
        button.setShowIdentities(1);
        button.show();
        return openPopover(button);
    }
    void shoot(QWidget* w, const QString& name) {
        QTest::qWait(10); // the toolbar sizes the button to its new caption
        w->grab().save(testsupport::screenshotPath(QStringLiteral("selector-") + name));
    }

    // Holds everything a test writes and is removed together with the fixture.
    QTemporaryDir dir;
    QString staged;
    std::unique_ptr<fixtures::TestIdentities> ids;
    // Declared after ids, so it is destroyed first, before the store whose folders it was given.
    std::unique_ptr<fixtures::IdentityEnvironment> env;
    DialogResponder dialogs;
    // Filled by the desktop hooks: addresses that would have been opened, and files or folders
    // that would have been shown.
    QList<QUrl> opened, revealed;
    QStringList started;
};

// --- The settings text ------------------------------------------------------------------

TEST_F(IdentitySelectorTest, SettingsTextsAreReadDefensively) {
    EXPECT_EQ(identityRules::encodeSettings({identityRules::kNotSet, identityRules::kNotSet, identityRules::kNotSet}), kThreeNil);
    // Builds one stored record: a position byte, the length as two bytes with the low one first, a
    // zero byte, then the text. Position 1 with "B" gives the bytes 1, 1, 0, 0 and the letter. A
    // claimed length replaces the real one to make a damaged record.
    auto record = [](int position, const QByteArray& text, int claimed = -1) {
        const int n = claimed < 0 ? int(text.size()) : claimed;
        return QByteArray(1, char(position)) + char(n & 0xFF) + char(n >> 8) + '\0' + text;
    };
    auto b64 = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); };
    using R = std::array<std::optional<QString>, 3>;
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
    // No value at all means that the text holds no settings; an empty slot means that just this
    // record couldn't be read. Slots are filled in the order of the records, so the positions 2,
    // 2, 0 still give A, B, C, and a fourth record is dropped. In "length past the end" the second
    // record claims 300 bytes where 6 are left, so reading stops there and the third is lost too.
    const struct {
        const char* name;
        QString text;
        std::optional<R> expected;
    } cases[] = {
        {"empty", QString(), std::nullopt},
        {"not Base64", QStringLiteral("not base64 at all!"), std::nullopt},
        {"only line breaks", QStringLiteral("\r\n\u2028"), std::nullopt},
        {"one record", b64(record(0, "A")), R{a, std::nullopt, std::nullopt}},
        {"two records", b64(record(0, "A") + record(1, "B")), R{a, b, std::nullopt}},
        {"four records", b64(record(0, "A") + record(1, "B") + record(2, "C") + record(3, "D")), R{a, b, c}},
        {"length past the end", b64(record(0, "A") + record(1, "B", 300) + record(2, "C")), R{a, std::nullopt, std::nullopt}},
        {"positions not consulted", b64(record(2, "A") + record(2, "B") + record(0, "C")), R{a, b, c}},
        {"invalid UTF-8", b64(record(0, "\xff\xfe") + record(1, "B") + record(2, "C")), R{std::nullopt, b, c}},
        {"line breaks of every kind", b64(record(0, "A") + record(1, "B") + record(2, "C")).insert(4, QStringLiteral("\r\n")).insert(9, QStringLiteral("\u2028\r\u0085\n")), R{a, b, c}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(identityRules::decodeSettings(t.text), t.expected);
    }

    // A name at the limit fits; one byte more is stored as "[notSet]", logged.
    const QString limit(65535, QLatin1Char('x')), over(65536, QLatin1Char('x'));
    // The capture must exist before the encoding, which is where the message about the long name
    // is logged.
    fw::SystemLogCapture log;
    // The length has two bytes, so 65,535 is the most it can state. 65,536 would need a third byte
    // and, cut to two, would read as 0; the name is replaced instead of being stored with a wrong
    // length.
    const auto back = identityRules::decodeSettings(identityRules::encodeSettings({limit, over, identityRules::kNotSet}));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0], limit);
    EXPECT_EQ((*back)[1], identityRules::kNotSet);
    EXPECT_TRUE(log.contains(QStringLiteral("record 1 is longer than 65535 bytes")));
    // Base64 lines are 76 characters long.
    for (const QString& line : identityRules::encodeSettings({limit, a, b}).split(QLatin1Char('\n')))
        EXPECT_LE(line.size(), 76);
}

TEST_F(IdentitySelectorTest, TheButtonsSettingsKeepCertificatesNamesAndNil) {
    const auto developerId = add(IdentityKind::DeveloperIdApplication);
    toolbarCodesignButton button;
    EXPECT_EQ(button.settings(), kThreeNil);
    EXPECT_EQ(button.applicationCertLongName(), QString());

    // Writing nothing, or what is no Base64, changes nothing and shows nothing new.
    button.setText(QStringLiteral("untouched"));
    // The odd caption is a marker: a button that took these texts as settings would write a
    // caption of its own over it.
    button.setSettings(QString());
    button.setSettings(QStringLiteral("@@@"));
    EXPECT_EQ(button.text(), QStringLiteral("untouched"));

    // A well-formed name that the test keychain has no certificate for.
    const QString gone = QStringLiteral("Developer ID Application: Gone Maker (GONE000001)");
    fw::SystemLogCapture log;
    // The slots stand in stored order: application, debugging, installer. "[NOTSET]" in capitals
    // still counts as unset, so the marker is compared without regard to case.
    button.setSettings(identityRules::encodeSettings({developerId->longDescription(), QStringLiteral("[NOTSET]"), gone}));
    EXPECT_EQ(toolbarCodesignButton::certificateOf(button.applicationCert())->longDescription(), developerId->longDescription());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(button.debuggingCert()));
    // A slot can hold three things: nothing, a certificate, or the bare name of a certificate that
    // couldn't be found. Keeping the name means a choice isn't lost while its certificate is away.
    EXPECT_EQ(std::get<QString>(button.installerCert()), gone);
    EXPECT_TRUE(log.contains(QStringLiteral("toolbarCodesignButton.settings.Set security.certificateNamed:")));
    // Ready in spite of the lost installer, because website distribution of a disk image is judged
    // by the application certificate alone.
    EXPECT_EQ(button.status(), toolbarCodesignButton::kReady);
    EXPECT_EQ(button.text(), QStringLiteral("Website: Test Maker"));
    // Loading is not a change by the user, so closing the window now wouldn't write the item
    // again.
    EXPECT_FALSE(button.needsSaving());
    EXPECT_EQ(button.applicationCertLongName(), fixtures::defaultLabel(IdentityKind::DeveloperIdApplication));
    // The name of a certificate the keychain lost is written back as it is.
    EXPECT_EQ(identityRules::decodeSettings(button.settings()),
              (std::array<std::optional<QString>, 3>{developerId->longDescription(), identityRules::kNotSet, gone}));

    // The same lost name in the application slot does count: the button reports it as missing, yet
    // still gives the name so that it can be shown.
    button.setSettings(identityRules::encodeSettings({gone, identityRules::kNotSet, identityRules::kNotSet}));
    EXPECT_EQ(button.status(), toolbarCodesignButton::kIdentityMissing);
    EXPECT_EQ(button.applicationCertLongName(), gone);
    button.setSettings(kThreeNil);
    EXPECT_EQ(button.text(), QStringLiteral("❕ No signing identity selected"));
}

// --- The button's verdict -----------------------------------------------------------------

TEST_F(IdentitySelectorTest, TheButtonsStatusRules) {
    const auto storeApp = add(IdentityKind::MacAppDistribution);
    const auto storeInstaller = add(IdentityKind::MacInstallerDistribution);
    const auto thirdPartyApp = add(IdentityKind::StoreApplication);
    const auto thirdPartyInstaller = add(IdentityKind::StoreInstaller);
    // An installer of the right kind from another team, for the rule that both halves of an App
    // Store pair must belong together.
    IdentitySpec otherTeam;
    otherTeam.team = QStringLiteral("OTHER00001");
    const auto foreignInstaller = add(IdentityKind::MacInstallerDistribution, otherTeam);
    const auto developerId = add(IdentityKind::DeveloperIdApplication);
    // The expired certificates have labels of their own; under the default label the lookup could
    // return the valid one beside them.
    const auto expiredId = addExpired(IdentityKind::DeveloperIdApplication, QStringLiteral("Developer ID Application: Old Maker (TEAM123456)"));
    const auto oldInstaller = addExpired(IdentityKind::MacInstallerDistribution, QStringLiteral("Mac Installer Distribution: Old Maker (TEAM123456)"));

    const CertValue nil;
    // The order of the checks shows in the first rows: with a good Developer ID chosen, the old
    // system and then the missing tools still win. After that come an empty choice, a bare name
    // and an invalid certificate. A Developer ID ignores the installer, even the text "whatever",
    // while an App Store certificate needs one that is valid, of the matching kind and of the same
    // team.
    const struct {
        const char* name;
        bool os, tools;
        CertValue application, installer;
        int status;
        QString caption;
    } cases[] = {
        {"old system", false, true, developerId, nil, 1, QStringLiteral("🚫 Code sign requires OS X 10.9.0 or newer")},
        {"no tools", true, false, developerId, nil, 2, QStringLiteral("⚠️ Requires Xcode installation")},
        {"nothing chosen", true, true, nil, nil, 3, QStringLiteral("❕ No signing identity selected")},
        {"a lost name", true, true, QStringLiteral("Mac App Distribution: X"), nil, 4, QStringLiteral("⚠️ Code sign identity invalid")},
        {"expired", true, true, expiredId, nil, 5, QStringLiteral("⚠️ Code sign identity invalid")},
        {"Developer ID", true, true, developerId, QStringLiteral("whatever"), 6, QStringLiteral("Website: Test Maker")},
        {"store without installer", true, true, storeApp, nil, 4, QStringLiteral("Installer identity missing")},
        {"store with a lost installer", true, true, storeApp, QStringLiteral("gone"), 4, QStringLiteral("Installer identity missing")},
        {"expired installer", true, true, storeApp, oldInstaller, 5, QStringLiteral("⚠️ Installer identity not valid")},
        {"installer of the other kind", true, true, storeApp, thirdPartyInstaller, 5, QStringLiteral("⚠️ Installer identity not valid")},
        {"installer of another team", true, true, storeApp, foreignInstaller, 5, QStringLiteral("⚠️ Installer identity not valid")},
        {"store pair", true, true, storeApp, storeInstaller, 6, QStringLiteral("App Store: Test Maker")},
        {"third-party pair", true, true, thirdPartyApp, thirdPartyInstaller, 6, QStringLiteral("App Store: Test Maker")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The system and the tools come in as plain flags, so combinations that the staged system
        // doesn't have can be judged without building them.
        const auto verdict = identityRules::buttonVerdict(c.os, c.tools, c.application, c.installer);
        EXPECT_EQ(verdict.status, c.status);
        EXPECT_EQ(verdict.caption, c.caption);
    }
}

TEST_F(IdentitySelectorTest, TheButtonShowsEachStatusWithItsImage) {
    const auto developerId = add(IdentityKind::DeveloperIdApplication);
    const auto expiredId = addExpired(IdentityKind::DeveloperIdApplication, QStringLiteral("Developer ID Application: Old Maker (TEAM123456)"));
    // The staged system passes both checks, so the statuses that follow depend on the identity
    // alone.
    EXPECT_TRUE(toolbarCodesignButton::OSVersionOkay());
    EXPECT_TRUE(toolbarCodesignButton::toolsAreInstalled());

    SignerWindow window;
    window.show();
    auto& button = *window.identityButton;
    EXPECT_EQ(button.showIdentities(), 1);
    EXPECT_EQ(button.status(), toolbarCodesignButton::kNoIdentity);
    EXPECT_FALSE(button.icon().isNull());
    shoot(&window, QStringLiteral("button-3-none"));
    // A text in place of a certificate stands for a name the keychain can't resolve.
    button.setIdentity(QStringLiteral("Developer ID Application: Gone"), CertValue{}, CertValue{});
    EXPECT_EQ(button.status(), toolbarCodesignButton::kIdentityMissing);
    shoot(&window, QStringLiteral("button-4-name"));
    button.setIdentity(expiredId, CertValue{}, CertValue{});
    EXPECT_EQ(button.status(), toolbarCodesignButton::kIdentityInvalid);
    shoot(&window, QStringLiteral("button-5-invalid"));
    button.setIdentity(developerId, CertValue{}, CertValue{});
    EXPECT_EQ(button.status(), toolbarCodesignButton::kReady);
    // Three calls to setIdentity() gave three signals; loading the empty settings in the
    // constructor gave none.
    EXPECT_EQ(window.certSets, 3);
    EXPECT_TRUE(button.needsSaving());
    shoot(&window, QStringLiteral("button-6-ready"));

    // A root with all four tools but no Xcode.
    const QString bare = dir.filePath(QStringLiteral("bare"));
    // Copying all four tools makes sure that the missing Xcode, and not a missing tool, is what
    // toolsAreInstalled() objects to.
    for (const char* tool : {"/usr/bin/codesign", "/usr/bin/codesign_allocate", "/usr/sbin/spctl", "/usr/bin/productbuild"}) {
        QDir().mkpath(QFileInfo(bare + QLatin1String(tool)).absolutePath());
        ASSERT_TRUE(QFile::copy(staged + QLatin1String(tool), bare + QLatin1String(tool)));
    }
    macos::setPlatformRoot(bare);
    qputenv("CRATELOOM_PLATFORM_ROOT", bare.toUtf8());
    EXPECT_FALSE(toolbarCodesignButton::toolsAreInstalled());
    // The new root changes nothing on screen by itself; the button judges its surroundings again
    // when updateDisplay() is called.
    button.updateDisplay();
    EXPECT_EQ(button.status(), toolbarCodesignButton::kToolsMissing);
    EXPECT_EQ(button.text(), QStringLiteral("⚠️ Requires Xcode installation"));
    shoot(&window, QStringLiteral("button-2-tools"));
}

// The system version is read once per process: an older one is tried in a
// process of its own.
TEST_F(IdentitySelectorTest, AnOlderSystemBlocksSigningDeathTest) {
    // In this style the child starts the test program afresh instead of forking it, so no system
    // version has been read in it yet. The variable set at the top of the child's block therefore
    // takes effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can hand back nothing but its exit code, so the findings are gathered into two
    // flags, printed if one is false, and turned into 0 or 1. _Exit() ends the child at once,
    // without running destructors or the rest of the test.
    EXPECT_EXIT(
        {
            qputenv("CRATELOOM_SYSTEM_VERSION", "10.8.5");
            add(IdentityKind::DeveloperIdApplication);
            toolbarCodesignButton button;
            button.show();
            const bool okay = !toolbarCodesignButton::OSVersionOkay() &&
                              button.status() == toolbarCodesignButton::kRequiresNewerOS &&
                              button.text() == QStringLiteral("🚫 Code sign requires OS X 10.9.0 or newer") &&
                              button.icon().isNull();
            button.adjustSize();
            button.grab().save(testsupport::screenshotPath(QStringLiteral("selector-button-1-system")));
            IdentitySelector* popover = button.Event_Action();
            const bool shown = popover->problemTitle->text() == button.text() &&
                               popover->problemMessage->text().contains(QStringLiteral("running OS X 10.9.0 or newer")) &&
                               !popover->problemAction->isVisibleTo(popover) && !popover->teamSelector->isVisibleTo(popover);
            popover->grab().save(testsupport::screenshotPath(QStringLiteral("selector-system")));
            if (!okay || !shown)
                std::fprintf(stderr, "status %d caption %s icon %d title %s\n", int(button.status()),
                             qPrintable(button.text()), int(button.icon().isNull()), qPrintable(popover->problemTitle->text()));
            std::_Exit(okay && shown ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- Teams, choices and requirements ----------------------------------------------------

TEST_F(IdentitySelectorTest, TeamsAreGroupedAndOddIdentitiesLeftOut) {
    add(IdentityKind::DeveloperIdApplication);
    add(IdentityKind::DeveloperIdInstaller);
    // An identity whose certificate names no team. It can't be grouped, so the list of teams
    // expected below has no entry for it.
    IdentitySpec noUnit;
    noUnit.team.clear();
    noUnit.commonName = QStringLiteral("Developer ID Application: Unitless");
    add(IdentityKind::DeveloperIdApplication, noUnit);
    // The same team identifier with the organisation in capitals. It has to join the existing team
    // rather than start a second one.
    IdentitySpec capitals;
    capitals.organization = QStringLiteral("TEST MAKER");
    capitals.commonName = QStringLiteral("Mac Developer: Shouting (TEAM123456)");
    add(IdentityKind::MacDeveloper, capitals);
    // A bracket and a line break in the organisation would spoil a text of the form "name (team)".
    // They don't reach it, because the name is taken from the certificate's label.
    IdentitySpec odd;
    odd.organization = QStringLiteral("Odd ) Maker\nInc");
    odd.team = QStringLiteral("ODD0000001");
    add(IdentityKind::DeveloperIdApplication, odd);
    IdentitySpec noOrganisation;
    noOrganisation.organization.clear();
    noOrganisation.team = QStringLiteral("NOORG00001");
    add(IdentityKind::DeveloperIdApplication, noOrganisation);

    const auto all = Security::codesigningIdentities().value_or(std::vector<Security::SecIdentityRef>{});
    // A null entry at the front checks that grouping skips identities that aren't there instead of
    // reading through the pointer.
    std::vector<Security::SecIdentityRef> withGap = all;
    withGap.insert(withGap.begin(), nullptr);
    const auto teams = identityRules::groupTeams(withGap);
    QStringList texts;
    for (const auto& team : teams)
        texts << team.text;
    // Sorted because the order of the teams is not what is being checked.
    texts.sort();
    // Teams are named as every window names them, by the label of a
    // certificate that is not a person's own; a team is its identifier.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Test Maker (NOORG00001)"), QStringLiteral("Test Maker (ODD0000001)"),
                                  QStringLiteral("Test Maker (TEAM123456)")}));
    for (const auto& team : teams)
        if (team.text == QStringLiteral("Test Maker (TEAM123456)"))
            EXPECT_EQ(team.identities.size(), 3u);
}

TEST_F(IdentitySelectorTest, ChoosingCertificatesByDestination) {
    add(IdentityKind::MacAppDistribution);
    add(IdentityKind::StoreApplication);
    add(IdentityKind::StoreInstaller);
    add(IdentityKind::MacDeveloper);
    add(IdentityKind::DeveloperIdApplication);
    const auto teams = identityRules::groupTeams(Security::codesigningIdentities().value());
    ASSERT_EQ(teams.size(), 1u);
    // The second argument picks the destination: true for the App Store, false for the website.
    const auto store = identityRules::chooseCertificates(teams[0].identities, true);
    ASSERT_TRUE(store.application && store.installer && store.debugging);
    // Of the two application certificates, the later in keychain order wins.
    QString last;
    for (const auto& identity : teams[0].identities)
        if (identity->certificate()->isAppStore())
            last = identity->certificate()->longDescription();
    // The expected certificate is found by walking the same list, so the check doesn't depend on
    // the order in which the keychain returns the two.
    EXPECT_EQ(store.application->longDescription(), last);
    EXPECT_EQ(store.debugging->shortName(), QStringLiteral("Mac Developer"));
    const auto website = identityRules::chooseCertificates(teams[0].identities, false);
    ASSERT_TRUE(website.application);
    EXPECT_EQ(website.application->shortName(), QStringLiteral("Developer ID Application"));
    // The team has an App Store installer and a debugging certificate, but neither is offered for
    // the website: the installer is of the wrong kind, and that destination takes no debugging
    // certificate.
    EXPECT_FALSE(website.installer);
    EXPECT_FALSE(website.debugging);
}

TEST_F(IdentitySelectorTest, StatusLinesAndTheProblemThatWins) {
    // The start of a good status line. The date after it is left off so that most lines can be
    // compared without working it out; one line below is compared in full.
    auto valid = [](const QString& kind) {
        return QStringLiteral("✔︎ ") + kind + QStringLiteral("; expires ");
    };
    const auto developerId = add(IdentityKind::DeveloperIdApplication);
    const auto installer = add(IdentityKind::DeveloperIdInstaller);
    const auto storeApp = add(IdentityKind::MacAppDistribution);
    const auto thirdParty = add(IdentityKind::StoreApplication);
    const auto storeInstaller = add(IdentityKind::MacInstallerDistribution);
    const auto debugging = add(IdentityKind::MacDeveloper);
    const auto expiredDebugging = addExpired(IdentityKind::MacDeveloper, QStringLiteral("Mac Developer: Old (TEAM123456)"));
    // Issued by an authority outside the trust store, under its own name so that it can be told
    // from the valid Developer ID.
    IdentitySpec u;
    u.untrusted = true;
    u.commonName = QStringLiteral("Developer ID Application: Untrusted (TEAM123456)");
    const auto untrusted = add(IdentityKind::DeveloperIdApplication, u);
    identities().addCoreAuthorities();
    const auto worldwide = certificate(identityRules::kWorldwideAuthority);
    const auto developerIdCA = certificate(identityRules::kDeveloperIDAuthority);
    auto core = [&](bool ww, bool di) {
        return [=](const QString& name) -> Security::SecCertificateRef {
            if (name == identityRules::kWorldwideAuthority)
                return ww ? worldwide : nullptr;
            return di ? developerIdCA : nullptr;
        };
    };

    // Everything valid, both destinations.
    auto r = identityRules::certificateRequirements(
        0, true, {storeApp, storeInstaller, debugging, developerId, installer}, core(true, true));
    // One line for each role, in the order application, installer, debugging; the website has the
    // first two roles only.
    ASSERT_EQ(r.appStoreLines.size(), 3);
    EXPECT_TRUE(r.appStoreLines[0].startsWith(valid(QStringLiteral("Mac App Distribution"))));
    EXPECT_TRUE(r.appStoreLines[1].startsWith(valid(QStringLiteral("Mac Installer Distribution"))));
    EXPECT_TRUE(r.appStoreLines[2].startsWith(valid(QStringLiteral("Mac Developer"))));
    ASSERT_EQ(r.developerIdLines.size(), 2);
    EXPECT_EQ(r.developerIdLines[0],
              valid(QStringLiteral("Developer ID Application")) + developerId->expiryDate()->toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_FALSE(identityRules::problemFor(r, true));
    // The website destination alone: App Store certificates are ignored.
    r = identityRules::certificateRequirements(1, true, {storeApp, storeApp, developerId}, core(false, true));
    EXPECT_TRUE(r.appStoreLines.isEmpty());
    // Without the App Store, neither the worldwide authority, which isn't found here, nor an
    // installer is asked for, so one line is left and there is no problem.
    ASSERT_EQ(r.developerIdLines.size(), 1);
    EXPECT_FALSE(identityRules::problemFor(r, true));

    const QString notFound = QStringLiteral("⚠️ App Store Installer; Not Found");
    // Several faults are put into one case to show which is reported. Missing core certificates
    // come before duplicates, duplicates before an invalid issuer, and certificates that need
    // installing are the last resort. The choices are hidden just when there is no team, since
    // there is then nothing to choose from.
    const struct {
        const char* name;
        int show;
        bool hasTeam;
        std::vector<Security::SecCertificateRef> certificates;
        bool worldwide, developerIdAuthority;
        QString title, action;
        bool hide;
    } cases[] = {
        {"no team", 0, false, {}, true, true, QStringLiteral("⚠️ Certificates need installing"), QStringLiteral("Show Identities Folder"), true},
        {"both cores missing outrank duplicates", 0, true, {storeApp, thirdParty, untrusted}, false, false,
         QStringLiteral("⚠️ Core Certificates are missing"), QStringLiteral("\"Invalid Issuer\" article"), false},
        {"duplicates outrank an invalid issuer", 0, true, {storeApp, thirdParty, storeInstaller, debugging, untrusted, installer}, true, true,
         QStringLiteral("⚠️ Duplicate certificates"), QStringLiteral("Keychain Access"), false},
        {"invalid issuer", 1, true, {untrusted}, true, true, QStringLiteral("⚠️ Invalid core certificate"),
         QStringLiteral("\"Invalid Issuer\" article"), false},
        {"an expired debugging certificate", 0, true, {storeApp, storeInstaller, expiredDebugging, developerId, installer}, true, true,
         QStringLiteral("⚠️ Certificates need installing"), QStringLiteral("Show Identities Folder"), false},
        {"something missing", 0, true, {storeApp, debugging, developerId, installer}, true, true,
         QStringLiteral("⚠️ Certificates need installing"), QStringLiteral("Show Identities Folder"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto req = identityRules::certificateRequirements(c.show, c.hasTeam, c.certificates,
                                                                core(c.worldwide, c.developerIdAuthority));
        const auto problem = identityRules::problemFor(req, c.hasTeam);
        // Must hold before the fields are read, as the result is empty when there is no problem.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title, c.title);
        EXPECT_EQ(problem->action, c.action);
        EXPECT_EQ(problem->hideChoices, c.hide);
    }

    // Both authorities are absent and there are three application certificates. The missing
    // authority takes the first line, the duplicates the second, and the installer that isn't
    // there the third.
    r = identityRules::certificateRequirements(0, true, {storeApp, thirdParty, storeApp}, core(false, false));
    EXPECT_EQ(r.missingCore, (QStringList{identityRules::kWorldwideAuthority, identityRules::kDeveloperIDAuthority}));
    EXPECT_EQ(identityRules::problemFor(r, true)->message,
              QStringLiteral("The following core certificates are missing:\n• ") + identityRules::kWorldwideAuthority +
                  QStringLiteral("\n• ") + identityRules::kDeveloperIDAuthority);
    EXPECT_EQ(r.appStoreLines[0], QStringLiteral("⚠️ ") + identityRules::kWorldwideAuthority + QStringLiteral("; Not Found"));
    // Three application certificates: only the last two appear in the duplicate line.
    QString l1, l2;
    // validateCert() returns the verdict and writes the matching line into its second argument, so
    // the expected text is put together from the same lines the report uses.
    identityRules::validateCert(*thirdParty, l1);
    identityRules::validateCert(*storeApp, l2);
    EXPECT_EQ(r.appStoreLines[1], QStringLiteral("⚠️ App Store Application has duplicates {\n    ") + l1 +
                                      QStringLiteral("\n    ") + l2 + QStringLiteral("\n}"));
    EXPECT_EQ(r.appStoreLines[2], notFound);

    // The verdict lines of bad certificates.
    QString line;
    EXPECT_FALSE(identityRules::validateCert(*expiredDebugging, line));
    EXPECT_EQ(line, QStringLiteral("⚠️ Mac Developer; Expired: ") +
                        expiredDebugging->expiryDate()->toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_FALSE(identityRules::validateCert(*untrusted, line));
    EXPECT_EQ(untrusted->status(), Security::SecCertificate::kStatusAuthorityInvalid());
    // For a certificate that isn't trusted, the line ends in the reason kept in the certificate's
    // own lastError, where an expired one shows its date.
    EXPECT_EQ(line, QStringLiteral("⚠️ Developer ID Application; ") + untrusted->lastError);
}

TEST_F(IdentitySelectorTest, TheReportsLines) {
    identityRules::ReportInput input;
    // A fixed time makes the whole report comparable as text.
    input.when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    input.applicationLine = QStringLiteral("Crateloom 1.0 (1) x86_64 - OS X 10.15");
    input.teamsEnabled = true;
    input.teams = QStringList{QStringLiteral("A (1)"), QStringLiteral("B (2)")};
    // Counted from 0, so 1 marks the second team, "B (2)", with the tick.
    input.selectedTeam = 1;
    input.appStoreInfo = QStringLiteral("x\ny");
    input.developerIdInfo = QStringLiteral("z");
    EXPECT_EQ(identityRules::reportText(input),
              QStringLiteral("---------- Diagnostic Report: 2026-03-04 05:06:07\nCrateloom 1.0 (1) x86_64 - OS X 10.15\n\n"
                             "( ) A (1)\n(✔︎) B (2)\n\nx\ny\nz\n----------"));
    // The destination and the error are optional paragraphs: the first report had neither and left
    // no gap for them. Now the destination stands between the teams and the certificate lines, and
    // the error comes last.
    input.selectedDestination = QStringLiteral("Web");
    input.problemVisible = true;
    input.problemTitle = QStringLiteral("T");
    input.problemMessage = QStringLiteral("M");
    EXPECT_TRUE(identityRules::reportText(input).endsWith(
        QStringLiteral("(✔︎) B (2)\n\n(✔︎) Web\n\nx\ny\nz\n\nError: T\nM\n----------")));
    // Without teams the report stops after one sentence. The destination and certificate lines are
    // still set in the input but are left out.
    input.teamsEnabled = false;
    input.problemVisible = false;
    EXPECT_TRUE(identityRules::reportText(input).endsWith(QStringLiteral("\n\nNo valid Team IDs\n----------")));
}

// --- The popover ---------------------------------------------------------------------------

TEST_F(IdentitySelectorTest, ThePopoverWithEverythingValid) {
    addFullSet();
    // 0 shows both destinations, 1 the website alone.
    for (int show : {0, 1}) {
        SCOPED_TRACE(show);
        toolbarCodesignButton button;
        button.setShowIdentities(show);
        button.show();
        IdentitySelector* popover = openPopover(button);
        EXPECT_EQ(popover->teamSelector->count(), 1);
        EXPECT_EQ(popover->teamSelector->currentText(), QStringLiteral("Test Maker (TEAM123456)"));
        EXPECT_FALSE(popover->problem->isVisibleTo(popover));
        // The popover is cut to its content: with no problem to show, it ends 20 points below the
        // last block of certificate lines.
        EXPECT_EQ(popover->height(), popover->destinationInfo[1]->y() + popover->destinationInfo[1]->height() + 20);
        EXPECT_EQ(popover->destinationInfo[0]->x(), popover->destination[0]->x());
        if (show == 0) {
            // Three ticks for the App Store's application, installer and debugging certificates,
            // two for the website's application and installer.
            EXPECT_EQ(popover->destinationInfo[0]->text().count(QStringLiteral("✔︎")), 3);
            EXPECT_EQ(popover->destinationInfo[1]->text().count(QStringLiteral("✔︎")), 2);
            EXPECT_EQ(popover->destinationInfo[1]->x(), 37);
        } else {
            // The App Store button isn't removed but moved out to the left by the popover's full
            // width, and the website's button takes over its height.
            EXPECT_EQ(popover->destination[0]->x(), -popover->width());
            EXPECT_EQ(popover->destination[1]->y(), popover->destination[0]->y());
            EXPECT_TRUE(popover->destinationInfo[1]->text().startsWith(QStringLiteral("✔︎ Developer ID Application; expires")));
            // With nothing chosen, the website destination is offered and handed over.
            EXPECT_TRUE(popover->destination[1]->isChecked());
            EXPECT_EQ(button.text(), QStringLiteral("Website: Test Maker"));
        }
        shoot(popover, QStringLiteral("valid-show%1").arg(show));
        // Closed within the round, before the button it belongs to goes out of scope.
        popover->closePopover();
    }
}

TEST_F(IdentitySelectorTest, ThePopoversProblems) {
    toolbarCodesignButton button;
    button.show();
    {
        // No team at all (an empty store of the test's own).
        identities();
        IdentitySelector* popover = openPopover(button);
        EXPECT_FALSE(popover->teamSelector->isEnabled());
        EXPECT_FALSE(popover->teamSelector->isVisibleTo(popover));
        EXPECT_FALSE(popover->destination[0]->isVisibleTo(popover));
        EXPECT_EQ(popover->problemTitle->text(), QStringLiteral("⚠️ Certificates need installing"));
        // With the team selector hidden, the problem moves up into its place.
        EXPECT_EQ(popover->problem->y(), popover->teamSelector->y());
        EXPECT_TRUE(popover->buildReport().contains(QStringLiteral("\nNo valid Team IDs\n")));
        shoot(popover, QStringLiteral("no-team"));
        // Here identities come from the identities folder, not a developer
        // tool's accounts: the advice says so and the action shows the folder.
        const QString folder = signing::IdentityStore::defaultIdentitiesFolder();
        const QString advice = popover->problemMessage->text();
        EXPECT_TRUE(advice.contains(QDir::toNativeSeparators(folder))) << advice.toStdString();
        EXPECT_TRUE(advice.contains(QStringLiteral(".p12"))) << advice.toStdString();
        EXPECT_TRUE(advice.contains(QStringLiteral("scripts/make-test-identity"))) << advice.toStdString();
        EXPECT_FALSE(advice.contains(QStringLiteral("Xcode"))) << advice.toStdString();
        EXPECT_EQ(popover->problemAction->text(), QStringLiteral("Show Identities Folder"));
        ASSERT_TRUE(popover->problemAction->isVisibleTo(popover));
        QTest::mouseClick(popover->problemAction, Qt::LeftButton);
        ASSERT_EQ(revealed.size(), 1);
        // Compared in canonical form, since a temporary folder may be reached through a link and
        // then have two spellings.
        EXPECT_EQ(QFileInfo(revealed.front().toLocalFile()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
        EXPECT_TRUE(started.isEmpty());
        popover->closePopover();
    }
    // The files carry no authorities: the keychain knows only those added.
    IdentitySpec bare;
    bare.withChain = false;
    // Two App Store application certificates are there from the start, but the first popover below
    // doesn't mention them: a missing core certificate is reported before duplicates are.
    add(IdentityKind::MacAppDistribution, bare);
    add(IdentityKind::StoreApplication, bare);
    add(IdentityKind::DeveloperIdApplication, bare);
    {
        // A core certificate missing (the worldwide one was never added).
        identities().addCoreAuthorities(false, true);
        IdentitySelector* popover = openPopover(button);
        EXPECT_EQ(popover->problemTitle->text(), QStringLiteral("⚠️ Core Certificates are missing"));
        EXPECT_TRUE(popover->problemAction->isVisibleTo(popover));
        EXPECT_TRUE(popover->teamSelector->isVisibleTo(popover));
        shoot(popover, QStringLiteral("core-missing"));
        popover->problemAction->click();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.last().toString(), QStringLiteral("https://www.example.com/crateloom/support/invalid-issuer/"));
        popover->closePopover();
    }
    // With the worldwide authority added the first problem is gone, and the duplicates that were
    // there before now come to light.
    identities().addCoreAuthorities(true, false);
    {
        IdentitySelector* popover = openPopover(button);
        EXPECT_EQ(popover->problemTitle->text(), QStringLiteral("⚠️ Duplicate certificates"));
        EXPECT_TRUE(popover->destinationInfo[0]->text().contains(QStringLiteral("has duplicates {")));
        shoot(popover, QStringLiteral("duplicates"));
        popover->closePopover();
    }
    {
        // A chosen certificate of no team the keychain lists.
        IdentitySpec stray;
        stray.team = QStringLiteral("STRAY00001");
        identities().add(stray);
        // The certificate is fetched before its file is removed. The button can then hold a
        // certificate whose team the keychain no longer lists, which the popover must explain
        // instead of silently picking another team.
        const auto strayCert = certificate(fixtures::defaultLabel(IdentityKind::DeveloperIdApplication, stray.team));
        QFile::remove(QDir(identities().identitiesFolder()).filePath(fixtures::defaultLabel(IdentityKind::DeveloperIdApplication, stray.team) + QStringLiteral(".p12")));
        button.setIdentity(strayCert, CertValue{}, CertValue{});
        IdentitySelector* popover = openPopover(button);
        EXPECT_EQ(popover->problemTitle->text(), QStringLiteral("🚫 Problem selecting certificate"));
        EXPECT_TRUE(popover->problemMessage->text().startsWith(QLatin1Char('"') + strayCert->subjectSummary() +
                                                               QStringLiteral("\" has a TeamID that doesn't match what ")));
        EXPECT_FALSE(popover->problemAction->isVisibleTo(popover));
        // When no team fits, the problem is the last thing shown, so the height is measured from
        // its lower edge and not from the certificate lines.
        EXPECT_EQ(popover->height(), popover->problem->y() + popover->problem->height() + 20);
        shoot(popover, QStringLiteral("problem-selecting"));
        popover->closePopover();
    }
}

TEST_F(IdentitySelectorTest, AnInvalidIssuerAndTheHelpMenuReport) {
    toolbarCodesignButton button;
    IdentitySelector* popover = openOnAnInvalidIssuer(button);
    EXPECT_EQ(popover->problemTitle->text(), QStringLiteral("⚠️ Invalid core certificate"));
    shoot(popover, QStringLiteral("invalid-issuer"));

    // Saved twice to one file: both reports, each followed by an empty line.
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    // One answer is used up by each save, so two are queued for the two calls below.
    dialogs.answerSave(fw::FileHandle::make(report));
    dialogs.answerSave(fw::FileHandle::make(report));
    // Item 4 saves the report. Saving to the same file again adds to it and doesn't replace what
    // is there.
    popover->helpMenu_Change(4);
    popover->helpMenu_Change(4);
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text, IdentitySelector::diagnosticsReport + QStringLiteral("\n\n") + IdentitySelector::diagnosticsReport +
                        QStringLiteral("\n\n"));
    EXPECT_TRUE(IdentitySelector::diagnosticsReport.contains(
        QStringLiteral("(✔︎) Test Maker (TEAM123456)\n\n(✔︎) Website Distribution, Developer ID or GateKeeper\n\n")));
    EXPECT_TRUE(IdentitySelector::diagnosticsReport.endsWith(
        QStringLiteral("\n\nError: ⚠️ Invalid core certificate\nPlease read and follow the directions within the "
                       "linked article.\n----------")));
    // Each successful save shows the file to the user, so there are two by now; the count must
    // stay at two through the failures below.
    EXPECT_EQ(revealed.size(), 2);

    // A pipe, a read-only file and a missing folder are refused with a message, at once.
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a pipe for writing waits until someone reads from it. A save that didn't look at the
    // kind of file first would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString readOnly = dir.filePath(QStringLiteral("readonly.txt"));
    QFile ro(readOnly);
    ASSERT_TRUE(ro.open(QIODevice::WriteOnly));
    ro.close();
    ro.setPermissions(QFile::ReadOwner);
    QStringList targets{fifo, dir.filePath(QStringLiteral("missing/report.txt"))};
    if (::geteuid() != 0) // the super-user writes read-only files
        targets << readOnly;
    for (const QString& target : targets) {
        // Clears the messages of the round before, so that the count of one belongs to this
        // target.
        dialogs.clear();
        dialogs.answerSave(fw::FileHandle::make(target));
        popover->helpMenu_Change(4);
        ASSERT_EQ(dialogs.boxes().size(), 1) << target.toStdString();
        EXPECT_TRUE(dialogs.boxes()[0].startsWith(QStringLiteral("The report could not be saved.")));
    }
    EXPECT_EQ(revealed.size(), 2);
    // Cancelled: nothing written.
    dialogs.clear();
    dialogs.answerSave(nullptr);
    popover->helpMenu_Change(4);
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    popover->closePopover();
}

// The help menu's "Save report to disk..." shows the real save dialog,
// offering plain text files; cancelled, nothing is written or revealed.
TEST_F(IdentitySelectorTest, SaveReportOffersPlainTextInTheRealDialog) {
    shell::initFileTypes(); // as the program does at start-up
    toolbarCodesignButton button;
    IdentitySelector* popover = openOnAnInvalidIssuer(button);
    QAction* save = nullptr;
    // Found by its caption, so this goes through the menu entry a user would pick and not through
    // the handler's number.
    for (QAction* a : popover->helpMenu->menu()->actions())
        if (a->text() == QStringLiteral("Save report to disk..."))
            save = a;
    ASSERT_TRUE(save);
    // Takes the recorder out so that the real file dialog appears.
    docframework::setDialogService(nullptr);
    QStringList filters;
    QString suggested;
    // Set before the entry is triggered, because the dialog holds up trigger() until it is closed.
    // The function notes what the dialog offers and then cancels it; if it found no dialog, the
    // filters would stay empty and the check below would fail.
    QTimer::singleShot(200, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                filters = dialog->nameFilters();
                suggested = dialog->selectedFiles().value(0);
                dialog->grab().save(testsupport::screenshotPath(QStringLiteral("selector-save-report")));
                dialog->reject();
            }
    });
    save->trigger();
    // Put back straight away, so that whatever the popover asks from here on goes to the recorder
    // again.
    docframework::setDialogService(&dialogs);
    EXPECT_EQ(filters, QStringList{QStringLiteral("text/plain (*.txt)")});
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("/Code signing diagnostics report.txt"))) << suggested.toStdString();
    EXPECT_TRUE(revealed.isEmpty());
    popover->closePopover();
}

TEST_F(IdentitySelectorTest, TheHelpPullDownOpen) {
    toolbarCodesignButton button;
    IdentitySelector* popover = openOnAnInvalidIssuer(button);
    QMenu* menu = popover->helpMenu->menu();
    // Scheduled ahead of showMenu(), which may not return until the menu is closed; closing it is
    // this function's last step.
    QTimer::singleShot(100, menu, [&] {
        QWidget* frame = popover->popoverFrame() ? popover->popoverFrame() : popover;
        QPixmap shot = frame->grab();
        // The menu is a window of its own and isn't part of a picture of the popover. Both are
        // painted onto one canvas, with room to the right and below for the part of the menu that
        // sticks out.
        QPixmap canvas(shot.width() + 260, shot.height() + 140);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        p.drawPixmap(0, 0, shot);
        p.drawPixmap(popover->helpMenu->mapTo(popover, QPoint(0, popover->helpMenu->height())), menu->grab());
        p.end();
        canvas.save(testsupport::screenshotPath(QStringLiteral("selector-help-open")));
        menu->close();
    });
    popover->helpMenu->showMenu();
    // Hidden entries and separators are passed over, so the list holds what a user can read in the
    // menu.
    QStringList offered;
    for (QAction* a : menu->actions())
        if (a->isVisible() && !a->isSeparator())
            offered << a->text();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Help with installing identities..."),
                                    QStringLiteral("E-mail report to Tallowick..."), QStringLiteral("Save report to disk...")}));
    popover->closePopover();
}

TEST_F(IdentitySelectorTest, SelectingAndHandingOverCertificates) {
    IdentitySpec team2;
    team2.team = QStringLiteral("TEAM000002");
    team2.organization = QStringLiteral("Second Maker");
    const auto storeApp = add(IdentityKind::MacAppDistribution);
    const auto storeInstaller = add(IdentityKind::MacInstallerDistribution);
    const auto debugging = add(IdentityKind::MacDeveloper);
    const auto developerId = add(IdentityKind::DeveloperIdApplication);
    const auto developerIdInstaller = add(IdentityKind::DeveloperIdInstaller);
    // The second team's one listed website certificate is an installer; it has no application
    // certificate, which several cases below depend on.
    const auto onlyInstaller = add(IdentityKind::DeveloperIdInstaller, team2);
    add(IdentityKind::Plain, team2);
    identities().addCoreAuthorities();
    // A certificate of the second team under another name and organisation.
    IdentitySpec shouting = team2;
    shouting.organization = QStringLiteral("SECOND MAKER");
    shouting.commonName = QStringLiteral("Developer ID Application: Shouting (TEAM000002)");
    shouting.fileName = QStringLiteral("shouting");
    const auto shoutingCert = add(IdentityKind::DeveloperIdApplication, shouting);
    // The certificate is already in hand when its file goes. The second team must then be
    // recognised from the certificate's team identifier, though neither its name nor its
    // organisation matches and the keychain doesn't list it.
    QFile::remove(QDir(identities().identitiesFolder()).filePath(QStringLiteral("shouting.p12")));

    // Gives "nil" for an empty slot and also for one that holds a bare name, since neither has a
    // certificate behind it.
    auto longName = [](const CertValue& v) {
        const auto c = toolbarCodesignButton::certificateOf(v);
        return c ? c->longDescription() : QStringLiteral("nil");
    };
    const QString nil = QStringLiteral("nil");
    const QString first = QStringLiteral("Test Maker (TEAM123456)"), second = QStringLiteral("Test Maker (TEAM000002)");
    // One row is one opening of the popover: what the button held before, and what the popover
    // should select and hand back. Choosing the debugging certificate still leads to the whole App
    // Store set of its team. An installer alone selects no destination, so the button keeps what
    // it had. In the last row the website is selected but the team has no application certificate
    // to hand over, so that slot becomes empty.
    const struct {
        const char* name;
        int show;
        Security::SecCertificateRef chosen;
        QString team; // empty: the first row
        int destination; // -1: none selected
        QString application, installer, debugging; // empty: not handed over
    } cases[] = {
        {"nothing chosen, both destinations", 0, nullptr, QString(), -1, nil, nil, nil},
        {"nothing chosen, the signer", 1, nullptr, QString(), 1, QString(), QString(), nil},
        {"an App Store certificate", 0, storeApp, first, 0, storeApp->longDescription(),
         storeInstaller->longDescription(), debugging->longDescription()},
        {"the debugging certificate", 0, debugging, first, 0, storeApp->longDescription(),
         storeInstaller->longDescription(), debugging->longDescription()},
        {"a Developer ID certificate", 0, developerId, first, 1, developerId->longDescription(),
         developerIdInstaller->longDescription(), nil},
        {"an installer changes no destination", 0, onlyInstaller, second, -1, onlyInstaller->longDescription(), nil, nil},
        {"a team in other capitals", 1, shoutingCert, second, 1, nil, onlyInstaller->longDescription(), nil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolbarCodesignButton button;
        button.setShowIdentities(c.show);
        if (c.chosen)
            button.setIdentity(c.chosen, CertValue{}, CertValue{});
        // Opening the popover is enough to hand over certificates when a destination gets
        // selected; no click is needed in these cases.
        IdentitySelector* popover = openPopover(button);
        EXPECT_EQ(popover->teamSelector->count(), 2);
        EXPECT_EQ(popover->teamSelector->currentText(), c.team.isEmpty() ? popover->teamSelector->itemText(0) : c.team);
        EXPECT_EQ(popover->destination[0]->isChecked(), c.destination == 0);
        EXPECT_EQ(popover->destination[1]->isChecked(), c.destination == 1);
        EXPECT_FALSE(popover->problemTitle->text() == QStringLiteral("🚫 Problem selecting certificate"));
        if (!c.application.isEmpty())
            EXPECT_EQ(longName(button.applicationCert()), c.application);
        if (!c.installer.isEmpty())
            EXPECT_EQ(longName(button.installerCert()), c.installer);
        EXPECT_EQ(longName(button.debuggingCert()), c.debugging);
        popover->closePopover();
    }

    // A team of installers only: the application stays nil.
    toolbarCodesignButton button;
    IdentitySelector* popover = openPopover(button);
    popover->teamSelector->setCurrentIndex(popover->teamSelector->findText(second));
    // The team's installer is a Developer ID one, so for the App Store it doesn't count and both
    // slots stay empty.
    popover->destination[0]->click();
    EXPECT_EQ(longName(button.applicationCert()), nil);
    EXPECT_EQ(longName(button.installerCert()), nil);
    // Handing over empty slots is a change as well and has to be saved.
    EXPECT_TRUE(button.needsSaving());
    popover->destination[1]->click();
    EXPECT_EQ(longName(button.applicationCert()), nil);
    EXPECT_EQ(longName(button.installerCert()), onlyInstaller->longDescription());
    popover->closePopover();
}

TEST_F(IdentitySelectorTest, TheProblemActionsAndTheMailedReport) {
    toolbarCodesignButton button;
    IdentitySelector* popover = openPopover(button);
    // The design-time caption does nothing.
    popover->problemAction->setText(QStringLiteral("Download Xcode"));
    // The handler decides by the button's caption, which is why each step here sets the caption
    // and then calls it.
    popover->problemAction_Action();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(started.isEmpty());
    popover->problemAction->setText(QStringLiteral("⇣ download xcode"));
    popover->problemAction_Action();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("macappstores"));
    popover->problemAction->setText(QStringLiteral("Open Xcode"));
    popover->problemAction_Action();
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started[0].endsWith(QStringLiteral("Xcode.app/Contents/MacOS/Xcode"))) << started[0].toStdString();
    // Keychain Access is not installed: nothing happens, nothing is shown.
    QStringList reported;
    // The reporter writes into a local list by reference, so it is taken out again as soon as the
    // call under test is over.
    macos::setDesktopFailureReporter([&](const QString& message) { reported << message; });
    popover->problemAction->setText(QStringLiteral("Keychain Access"));
    popover->problemAction_Action();
    macos::setDesktopFailureReporter({});
    // Still the one start from "Open Xcode": the attempt with Keychain Access started nothing.
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(dialogs.boxes().isEmpty());

    // Item 3 mails the report by opening a mailto address. It is decoded below so that subject and
    // body can be compared as plain text.
    popover->helpMenu_Change(3);
    ASSERT_EQ(opened.size(), 2);
    const QString mail = QUrl::fromPercentEncoding(opened[1].toEncoded());
    EXPECT_TRUE(mail.startsWith(QStringLiteral("mailto:support@example.com?Subject="))) << mail.toStdString();
    EXPECT_TRUE(mail.contains(QStringLiteral(" Code signing diagnostics&body=\n---------- Diagnostic Report: ")))
        << mail.toStdString();
    EXPECT_TRUE(mail.endsWith(QStringLiteral("\n----------\n")));
    EXPECT_TRUE(IdentitySelector::diagnosticsReport.contains(QStringLiteral("\nNo valid Team IDs\n")));
    // Item 1 opens nothing, so the count stays where the mail left it.
    popover->helpMenu_Change(1);
    EXPECT_EQ(opened.size(), 2);
    popover->closePopover();
}

TEST_F(IdentitySelectorTest, AThousandIdentitiesInAHundredTeams) {
    identities().addCoreAuthorities();
    for (int team = 0; team < 100; ++team)
        for (int i = 0; i < 10; ++i) {
            IdentitySpec spec;
            // Even numbers become application certificates and odd ones installers, five of each
            // in a team.
            spec.kind = i % 2 ? IdentityKind::DeveloperIdInstaller : IdentityKind::DeveloperIdApplication;
            // The number is padded to nine digits, so team 42 becomes "T000000042" and the
            // identifiers all have ten characters.
            spec.team = QStringLiteral("T%1").arg(team, 9, 10, QLatin1Char('0'));
            // The number at the end keeps the labels within a team apart, as an application
            // certificate and the next one would otherwise share the default label.
            spec.commonName = fixtures::defaultLabel(spec.kind, spec.team) + QStringLiteral(" %1").arg(i);
            spec.withChain = false;
            // One round instead of many when the files are protected, which keeps the making of a
            // thousand of them quick.
            spec.iterations = 1;
            spec.macIterations = 1;
            identities().add(spec);
        }
    toolbarCodesignButton button;
    button.setShowIdentities(1);
    IdentitySelector* popover = openPopover(button);
    ASSERT_EQ(popover->teamSelector->count(), 100);
    for (int row = 0; row < 100; ++row) {
        // Each row of the selector carries its team's collection as a tag. Checking the tag's size
        // shows that the identities went to the right rows and not just that the number of rows is
        // right.
        const auto tag = Halyard2014::rowTag(popover->teamSelector, row).object<IdentityCollection>();
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->items.size(), 10u);
    }
    // Several Developer ID certificates in one team are no reason for a warning here.
    EXPECT_FALSE(popover->problem->isVisibleTo(popover));
    popover->closePopover();
}

// --- End to end --------------------------------------------------------------------------

TEST_F(IdentitySelectorTest, TheChoiceSurvivesTheWindowAndSigns) {
    addFullSet();
    const QString items = dir.filePath(QStringLiteral("Items.plist"));
    {
        SignerWindow window;
        window.show();
        EXPECT_EQ(window.identityButton->text(), QStringLiteral("❕ No signing identity selected"));
        IdentitySelector* popover = openPopover(*window.identityButton);
        popover->destination[1]->click();
        EXPECT_EQ(window.identityButton->text(), QStringLiteral("Website: Test Maker"));
        popover->closePopover();
        // The click changed the choice, so closing writes it to the items file; the checks below
        // read that file once the window is gone.
        window.close();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(items).constData(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile stored(items);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray content = stored.readAll();
    EXPECT_TRUE(content.contains("com.tallowick.crateloom.DMGSigner.selectedIdentity"));
    // The item holds the names of the chosen certificates; no private key is copied into it.
    EXPECT_FALSE(content.contains("PRIVATE KEY"));

    // A new window over the same items file: its caption can come only from what the first one
    // stored.
    SignerWindow again;
    again.show();
    EXPECT_EQ(again.identityButton->text(), QStringLiteral("Website: Test Maker"));
    const QString name = again.identityButton->applicationCertLongName();
    EXPECT_EQ(name, fixtures::defaultLabel(IdentityKind::DeveloperIdApplication));
    shoot(&again, QStringLiteral("window-reopened"));

    // A second save changes the item in place.
    again.identityButton->setIdentity(again.identityButton->applicationCert(), CertValue{}, CertValue{});
    // Setting the identity marked the button as changed, so this close saves over an item that
    // already exists. No message box means that the write went through.
    again.close();
    EXPECT_TRUE(dialogs.boxes().isEmpty());

    QByteArray image(2 * 4096, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    // The 512-byte trailer that marks a disk image: the letters "koly", then version 4 and the
    // trailer's own size as four-byte numbers with the high byte first. A 2 in byte 10 makes
    // 0x0200, which is 512.
    QByteArray koly(512, '\0');
    koly.replace(0, 4, "koly");
    koly[7] = 4;
    koly[10] = 2;
    const QString dmg = dir.filePath(QStringLiteral("Signed.dmg"));
    QFile out(dmg);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The trailer goes last, since a disk image is recognised by its final 512 bytes.
    out.write(image + koly);
    out.close();
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    QProcess sign;
    // Signs with the name as the reopened window gives it, which shows that the stored choice is
    // enough to find the identity and its key.
    sign.start(codesign, {QStringLiteral("--force"), QStringLiteral("--sign"), name, dmg});
    ASSERT_TRUE(sign.waitForFinished(60000));
    ASSERT_EQ(sign.exitCode(), 0) << sign.readAllStandardError().toStdString();
    QProcess verify;
    verify.start(codesign, {QStringLiteral("--verify"), dmg});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

// The stored choice names an identity; a certificate of that name whose
// private key is gone can't sign, so the reopened window doesn't call it ready.
TEST_F(IdentitySelectorTest, AStoredIdentityWhoseKeyIsGoneIsNotReady) {
    addFullSet();
    {
        SignerWindow window;
        window.show();
        IdentitySelector* popover = openPopover(*window.identityButton);
        popover->destination[1]->click();
        // The choice is ready at this point, so the later verdict comes from the lost key and not
        // from a choice that was never good.
        ASSERT_EQ(window.identityButton->status(), toolbarCodesignButton::kReady);
        popover->closePopover();
        window.close();
    }
    const QString label = fixtures::defaultLabel(IdentityKind::DeveloperIdApplication);
    ASSERT_TRUE(QFile::remove(identities().identitiesFolder() + QLatin1Char('/') + label + QStringLiteral(".p12")));
    // The same label as the removed identity but without a private key, in a file of its own. The
    // stored name therefore still finds a certificate, and the lookup alone wouldn't reveal that
    // it can't sign.
    IdentitySpec keyless;
    keyless.withoutKey = true;
    keyless.fileName = QStringLiteral("keyless");
    add(IdentityKind::DeveloperIdApplication, keyless);

    SignerWindow again;
    again.show();
    shoot(&again, QStringLiteral("window-keyGone"));
    EXPECT_NE(again.identityButton->status(), toolbarCodesignButton::kReady) << again.identityButton->text().toStdString();
    // The name is kept even though it can't be used, so the user can see which identity is meant.
    EXPECT_EQ(again.identityButton->applicationCertLongName(), label);
}

// The identities scripts/make-test-identity makes carry their intermediates
// under names of their own: the popover finds them where signing does and
// reports no core certificate missing.
TEST_F(IdentitySelectorTest, TheScriptsIdentitiesNeedNoCoreCertificate) {
    const QString root = dir.filePath(QStringLiteral("scriptRoot"));
    // The result is empty on success and otherwise holds the script's error text, which the next
    // line prints.
    const auto failed = fixtures::runMakeTestIdentity(root, QStringLiteral("Script Maker"), QStringLiteral("SCRIPT0001"));
    ASSERT_FALSE(failed) << failed->toStdString();
    // Points the lookup at the folders the script filled. The fixture's own store isn't created in
    // this test, and this object has to last until the popover is closed.
    fixtures::IdentityEnvironment scripts(root + QStringLiteral("/Library/Keychains/Identities"),
                                          root + QStringLiteral("/Library/Keychains/TrustStore"));
    toolbarCodesignButton button;
    button.show();
    IdentitySelector* popover = openPopover(button);
    shoot(popover, QStringLiteral("scriptIdentities"));
    // Both destinations: the store's application identity has today's name.
    EXPECT_TRUE(popover->destinationInfo[0]->text().contains(QStringLiteral("Apple Distribution; expires")))
        << popover->destinationInfo[0]->text().toStdString();
    // The lines of both destinations are searched together, so a complaint about an authority
    // would be found under either of them.
    const QString lines = popover->destinationInfo[0]->text() + QLatin1Char('\n') + popover->destinationInfo[1]->text();
    EXPECT_FALSE(lines.contains(QStringLiteral("Certification Authority"))) << lines.toStdString();
    popover->destination[1]->click();
    EXPECT_EQ(button.status(), toolbarCodesignButton::kReady) << button.text().toStdString();
    popover->closePopover();
}

TEST_F(IdentitySelectorTest, AFailedSaveKeepsTheStoredChoiceAndTellsTheUser) {
    const auto developerId = add(IdentityKind::DeveloperIdApplication);
    const QString items = dir.filePath(QStringLiteral("Items.plist"));
    SignerWindow window;
    window.identityButton->setIdentity(developerId, CertValue{}, CertValue{});
    window.identityButton->saveSettings();
    // The text of the good save, to compare with what is loaded after the failed one.
    const QString saved = window.identityButton->settings();
    // The keychain can't be locked for writing (a folder stands where its
    // lock goes): the write fails, the old item stays.
    window.identityButton->setIdentity(CertValue{}, CertValue{}, CertValue{});
    // The first save may have left a lock file, and a folder can't be made while a file has its
    // name.
    QFile::remove(items + QStringLiteral(".lock"));
    ASSERT_TRUE(QDir().mkpath(items + QStringLiteral(".lock")));
    fw::SystemLogCapture log;
    window.identityButton->saveSettings();
    // The way is cleared again before loading, so that the result shows what is in the item and
    // not whether a lock can be had.
    QDir().rmdir(items + QStringLiteral(".lock"));
    EXPECT_TRUE(log.contains(QStringLiteral("toolbarCodesignButton.saveSettings failed to write the settings.")));
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes()[0].contains(QStringLiteral(" was unable to write the settings to the keychain.\n\nPlease ensure")));
    // The button had been emptied before the failed save; loading brings back the first choice, so
    // the failure left the stored item whole.
    window.identityButton->loadSettings();
    EXPECT_EQ(window.identityButton->settings(), saved);
}

} // namespace

namespace {

// The issue's store: a Developer ID leaf signed straight by the root, whose
// organisation ("Test") is not the name its label carries. The popover names
// the team as the diagnostics do, and calls the leaf what signing makes of
// it: missing its intermediate, not ready.
TEST_F(IdentitySelectorTest, OneTeamNameEverywhereAndALeafWithoutItsIntermediateIsNotReady) {
    // The organisation, "Test", and the name in the label, "Direct", differ on purpose: a team
    // named after the organisation would show up at once in the comparisons below.
    IdentitySpec direct;
    direct.team = QStringLiteral("DIRECT1234");
    direct.organization = QStringLiteral("Test");
    direct.commonName = QStringLiteral("Developer ID Application: Direct (DIRECT1234)");
    direct.issuedByRoot = true;
    add(IdentityKind::DeveloperIdApplication, direct);
    // The intermediate is in the keychain but didn't issue this leaf, so its presence must not
    // make the leaf count as complete.
    identities().addCoreAuthorities();

    QString diagnosticsName;
    // The list mixes kinds of entries, and the team is the one that holds a collection. There is a
    // single team in this store, so the name found is its name.
    for (const auto& item : csIdentities::buildList().value_or(std::vector<csIdentities::Item>{}))
        if (const auto* team = std::get_if<csIdentities::CollectionRef>(&item))
            diagnosticsName = (*team)->Identifier;
    EXPECT_EQ(diagnosticsName, QStringLiteral("Direct (DIRECT1234)"));

    toolbarCodesignButton button;
    button.setShowIdentities(1);
    button.show();
    IdentitySelector* popover = openPopover(button);
    ASSERT_EQ(popover->teamSelector->count(), 1);
    // Compared with the name the diagnostics gave and not with a fixed text, so the two windows
    // can't drift apart.
    EXPECT_EQ(popover->teamSelector->itemText(0), diagnosticsName);
    popover->destination[1]->click();
    shoot(popover, QStringLiteral("leaf-without-intermediate"));
    // Choosing the destination hands the leaf to the button, which must judge it as signing would;
    // a valid date and a private key are not enough.
    EXPECT_NE(button.status(), toolbarCodesignButton::kReady) << button.text().toStdString();
    EXPECT_TRUE(popover->destinationInfo[1]->text().contains(QStringLiteral("Developer ID Certification Authority is missing")))
        << popover->destinationInfo[1]->text().toStdString();
    popover->closePopover();
}

} // namespace
