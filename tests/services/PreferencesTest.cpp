// Typed user defaults and the hard reset offered at launch, run against the
// user-defaults stand-in and the staged `defaults` tool.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "bridge/ApplicationObject.h"
#include "bridge/NSDictionary.h"
#include "bridge/WindowHelpers.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/PlatformRoot.h"
#include "macos/UserDefaults.h"
#include "services/Preferences.h"
#include "support/BundleBuilder.h"
#include "support/TestFiles.h"
#include "support/Screenshots.h"

#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

namespace {

using testfiles::writeFile;

// Gives each test an empty defaults domain of its own: a temporary configuration folder and a
// bundle, Tester.app, whose identifier names the domain's file. The main bundle, the standard
// defaults and the reset hooks are state of the whole process, so SetUp and TearDown both have to
// deal with them.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_config.isValid() && m_bundles.isValid());
        m_xdg.use(m_config.path());
        fixtures::BundleBuilder app(m_bundles.filePath(QStringLiteral("Tester.app")));
        // The bundle name has a suffix that the expected question, "reset Tester's preferences",
        // lacks, so showing the raw value would fail the test.
        app.application(QStringLiteral("com.example.prefs"), QStringLiteral("Tester"))
            .string(QStringLiteral("CFBundleName"), QStringLiteral("Tester.debug"));
        ASSERT_TRUE(app.write());
        macos::NSBundle::setMainBundlePath(app.path());
        // Comes after the folders and the main bundle are set, so that the defaults made on next
        // use belong to com.example.prefs and not to an earlier test's domain.
        macos::NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override {
        // The hooks capture locals of the test by reference, so they must not stay installed once
        // it has returned.
        Preferences::setHardResetHooks({}, {});
        macos::NSUserDefaults::resetStandardUserDefaults();
        macos::NSBundle::setMainBundlePath(QString());
    }
    // Writes one key for each kind of value. Mind the order of arguments: the string, double and
    // bool setters take the key first, the object and integer setters take the value first. With
    // setObjectforKey both may be strings, so swapping them still compiles.
    void writeTheTable() {
        Halyard2014::prefsSetStringforKey(QStringLiteral("autoQuit"), QStringLiteral("True"));
        Preferences::setDoubleforKey(QStringLiteral("lastUpdateCheck"), 86400.5);
        Preferences::setObjectforKey(QStringLiteral("Developer ID Application"), QStringLiteral("developerIdentity"));
        Preferences::setIntegerforKey(2, QStringLiteral("xojoScriptFormat"));
        Preferences::setBoolforKey(QStringLiteral("identityMenu.showAllCertificates"), true);
        Preferences::setObjectforKey(QStringLiteral("[]"), QStringLiteral("DMGSigner.fileList"));
    }
    // The counterpart of writeTheTable: true only when all six keys read as false, zero, empty or
    // null. A key added there has to be added here, or a reset that leaves it behind goes
    // unnoticed.
    static bool tableIsAbsent() {
        return !Preferences::boolForKey(QStringLiteral("autoQuit")) &&
               Preferences::doubleForKey(QStringLiteral("lastUpdateCheck")) == 0.0 &&
               Preferences::stringForKey(QStringLiteral("developerIdentity")).isEmpty() &&
               Preferences::integerForKey(QStringLiteral("xojoScriptFormat")) == 0 &&
               !Preferences::boolForKey(QStringLiteral("identityMenu.showAllCertificates")) &&
               Preferences::objectForKey(QStringLiteral("DMGSigner.fileList")) == nullptr;
    }
    // The file is named after the bundle identifier set in SetUp; if the two differ, the checks on
    // this path look at the wrong file.
    QString domainFile() const { return m_config.filePath(QStringLiteral("config/crateloom-defaults/com.example.prefs.plist")); }
    // The path is resolved through the platform root, so this looks for the staged tool rather
    // than one installed on the machine.
    static bool toolStaged() { return QFileInfo(macos::platformPath(QStringLiteral("/usr/bin/defaults"))).isExecutable(); }

    // Declared first and so destroyed last: objects autoreleased during the test stay valid until
    // the other members have gone.
    macos::AutoreleasePool m_pool;
    QTemporaryDir m_config;
    // Declared after the folder it points into, so it is destroyed before that folder is deleted.
    testsupport::PrivateXdgFolders m_xdg;
    QTemporaryDir m_bundles;
};

TEST_F(PreferencesTest, TypedValuesReadBackAndAbsentKeysReadAsNothing) {
    // Shows that the domain starts out empty; otherwise the values read below might be left over
    // from elsewhere.
    EXPECT_TRUE(tableIsAbsent());
    writeTheTable();
    EXPECT_TRUE(Preferences::boolForKey(QStringLiteral("autoQuit"))); // written as the text "True"
    EXPECT_DOUBLE_EQ(Preferences::doubleForKey(QStringLiteral("lastUpdateCheck")), 86400.5);
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("developerIdentity")), QStringLiteral("Developer ID Application"));
    EXPECT_EQ(Preferences::integerForKey(QStringLiteral("xojoScriptFormat")), 2);
    EXPECT_TRUE(Preferences::boolForKey(QStringLiteral("identityMenu.showAllCertificates")));
    // The text itself is interpreted: "False" is not empty and still reads as false.
    Halyard2014::prefsSetStringforKey(QStringLiteral("autoQuit"), QStringLiteral("False"));
    EXPECT_FALSE(Preferences::boolForKey(QStringLiteral("autoQuit")));
    EXPECT_TRUE(Preferences::synchronize());
    EXPECT_TRUE(QFileInfo::exists(domainFile()));
}

TEST_F(PreferencesTest, SetObjectStoresPointersAsTheyAreAndRefusesWhatDoesNotConvert) {
    auto settings = NSDictionary::make();
    settings->value(QStringLiteral("width"), fw::Variant(int32_t(512)));
    Preferences::setObjectforKey(fw::Variant(fw::Pointer{settings->Handle}), QStringLiteral("icnsEditor"));
    macos::id stored = Preferences::objectForKey(QStringLiteral("icnsEditor"));
    ASSERT_NE(stored, nullptr);
    // Compares by content and not by address, which leaves the store free to hand back a different
    // object with the same entries.
    EXPECT_TRUE(stored->isEqual(settings->Handle));

    // A known value under the key that the refused writes below also use. The last check reads it
    // again to prove that none of them changed or removed it.
    Preferences::setObjectforKey(QStringLiteral("kept"), QStringLiteral("developerIdentity"));
    {
        fw::SystemLogCapture log;
        // An empty value is refused with log lines and no exception, whereas the two cases further
        // down throw.
        Preferences::setObjectforKey(fw::Variant(), QStringLiteral("developerIdentity"));
        ASSERT_EQ(log.count(), 2);
        EXPECT_EQ(log.lines().at(1), QStringLiteral("Preferences.setObjectforKey cannot assign value to "
                                                    "\"developerIdentity\" as value didn't translate."));
    }
    // A type local to this test, so the conversion can't have a rule for it.
    struct Foreign : fw::Object {};
    EXPECT_THROW(Preferences::setObjectforKey(fw::Variant(std::make_shared<Foreign>()), QStringLiteral("developerIdentity")),
                 fw::UnsupportedFormatException);
    // A Cocoa object no property list can hold reaches the caller as the Objective-C exception.
    EXPECT_THROW(Preferences::setObjectforKey(fw::Variant(fw::Pointer{macos::NSNull::null()}),
                                              QStringLiteral("developerIdentity")),
                 fw::ObjCException);
    EXPECT_EQ(Preferences::stringForKey(QStringLiteral("developerIdentity")), QStringLiteral("kept"));
}

TEST_F(PreferencesTest, HardResetAsksOnlyWhenCommandAndOptionAreBothHeld) {
    // No synchronize follows, yet removing the file below must succeed, so the writes have to be
    // on disk already.
    writeTheTable();
    int asked = 0;
    bool held = false;
    // The first hook tells whether the keys are held, the second gives the answer to the question.
    // Both capture by reference, so the test changes the outcome by setting a variable.
    Preferences::setHardResetHooks([&] { return held; },
                                   [&](const Preferences::HardResetQuestion&) {
                                       ++asked;
                                       return false;
                                   });
    // Not held: no question, but the defaults are synchronized, so a domain
    // deleted by another process reads as gone afterwards.
    ASSERT_TRUE(QFile::remove(domainFile()));
    Preferences::checkForHardReset();
    EXPECT_EQ(asked, 0);
    // The file alone is not enough: the values held in memory must be dropped too, and not written
    // back.
    EXPECT_TRUE(tableIsAbsent());

    writeTheTable();
    held = true;
    Preferences::checkForHardReset(); // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Preferences::integerForKey(QStringLiteral("xojoScriptFormat")), 2);
    EXPECT_TRUE(QFileInfo::exists(domainFile()));
}

TEST_F(PreferencesTest, ResetDeletesTheWholeDomainWithTheDefaultsTool) {
    // Without the tool the deletion would fail for a reason that has nothing to do with the code
    // under test.
    ASSERT_TRUE(toolStaged()) << "the defaults tool is not staged";
    writeTheTable();
    Preferences::HardResetQuestion question;
    Preferences::setHardResetHooks([] { return true; },
                                   [&](const Preferences::HardResetQuestion& q) {
                                       question = q;
                                       return true;
                                   });
    fw::SystemLogCapture log;
    Preferences::checkForHardReset();
    EXPECT_EQ(question.title, QStringLiteral("Tester"));
    EXPECT_EQ(question.message, QStringLiteral("Are you sure you want to reset Tester's preferences?"));
    EXPECT_EQ(question.actionCaption, QStringLiteral("Reset"));
    EXPECT_TRUE(question.explanation.startsWith(QStringLiteral("Resetting the preferences may help")));
    EXPECT_FALSE(QFileInfo::exists(domainFile()));
    // Reads through the same defaults that wrote the table, so copies still held in memory after
    // the tool has deleted the file would show here.
    EXPECT_TRUE(tableIsAbsent());
    // Must be checked before the second reset, whose expected failure adds this very text to the
    // same capture.
    EXPECT_FALSE(log.contains(QStringLiteral("unable to delete")));

    // Nothing left to delete: the tool fails, which is logged with its output.
    Preferences::checkForHardReset();
    EXPECT_TRUE(log.contains(QStringLiteral("Preferences.checkForHardReset unable to delete the preferences plist file ")));
    EXPECT_TRUE(log.contains(QStringLiteral("com.example.prefs")));
}

// With no identifier in the bundle, the store names its domain after the application, while the
// application object reports another identifier. The reset has to delete the first and leave the
// second alone.
TEST_F(PreferencesTest, ResetDeletesTheDomainTheStoreUsesWhenTheBundleHasNoIdentifier) {
    fixtures::BundleBuilder app(m_bundles.filePath(QStringLiteral("Nameless.app")));
    app.string(QStringLiteral("CFBundleExecutable"), QStringLiteral("Nameless"))
        .string(QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL"));
    ASSERT_TRUE(app.write());
    macos::NSBundle::setMainBundlePath(app.path());
    const QString savedName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("nameless-prefs"));
    // Done after both the bundle and the application name have changed, so that the next use picks
    // its domain from them.
    macos::NSUserDefaults::resetStandardUserDefaults();
    // Another program's domain, under the name the application object reports.
    const QString other = App().bundleIdentifier();
    // If the two names were equal, the check at the end that the other domain survives would
    // contradict the one on the deleted file.
    ASSERT_NE(other, QStringLiteral("nameless-prefs"));
    writeFile(m_config.filePath(QStringLiteral("config/crateloom-defaults/") + other + QStringLiteral(".plist")),
              "<plist version=\"1.0\"><dict/></plist>");

    Preferences::setIntegerforKey(2, QStringLiteral("xojoScriptFormat"));
    ASSERT_TRUE(Preferences::synchronize());
    const QString own = m_config.filePath(QStringLiteral("config/crateloom-defaults/nameless-prefs.plist"));
    ASSERT_TRUE(QFileInfo::exists(own));
    Preferences::setHardResetHooks([] { return true; }, [](const Preferences::HardResetQuestion&) { return true; });
    Preferences::checkForHardReset();
    QCoreApplication::setApplicationName(savedName);
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_EQ(Preferences::integerForKey(QStringLiteral("xojoScriptFormat")), 0);
    EXPECT_TRUE(QFileInfo::exists(m_config.filePath(QStringLiteral("config/crateloom-defaults/") + other + QStringLiteral(".plist"))));
}

TEST_F(PreferencesTest, TheResetQuestionIsAMessageBoxWithResetAndCancel) {
    writeTheTable();
    // The empty second hook leaves the built-in message box in place, while the first still
    // pretends that the keys are held.
    Preferences::setHardResetHooks([] { return true; }, {});
    QString shown;
    QStringList buttons;
    // Queued before the call because checkForHardReset blocks while the box is open; the timer
    // then fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->text();
        // Button texts may mark a shortcut with an ampersand, as in "&Cancel", which would spoil
        // the comparison.
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove(QLatin1Char('&'));
        box->grab().save(testsupport::screenshotPath(QStringLiteral("crateloom-hard-reset")));
        // Ends the box's event loop and lets checkForHardReset return. The picture and texts are
        // taken first, while the box is still open.
        box->button(QMessageBox::Cancel)->click();
    });
    Preferences::checkForHardReset();
    // Stays empty when the timer found no message box, so a missing box fails here.
    EXPECT_EQ(shown, QStringLiteral("Are you sure you want to reset Tester's preferences?"));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Reset")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Cancel")));
    EXPECT_EQ(Preferences::integerForKey(QStringLiteral("xojoScriptFormat")), 2); // cancelled
}

} // namespace
