/*
 * Swaps process-wide state for the test's own in SetUp and puts it back in TearDown. A derived
 * fixture therefore calls this SetUp before its own steps and this TearDown after them. In
 * between, a test acts through menus and windows, calls settle() so that queued work is done, and
 * then reads what opened, dialogs, log and counter have gathered.
 */
#pragma once
// A promotion test: the user's data and settings in a temporary folder, the
// program's bundle as the build made it (for its pictures), the dialogs
// answered by a DialogResponder, the addresses opened recorded, the system
// log captured, and the notifications of the promotion items counted.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include "bridge/ApplicationResources.h"
#include "bridge/MenuItems.h"
#include "docframework/DialogService.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/PlatformRoot.h"
#include "services/Preferences.h"
#include "services/ServiceDialogs.h"
#include "services/twNotificationCenter.h"
#include "services/twNotificationListener.h"
#include "shell/ShellServices.h"
#include "support/XdgFolders.h"
#include "support/DialogResponder.h"
#include "support/Screenshots.h"

#include "support/QtPrinters.h"

class PromotionFixture : public ::testing::Test {
protected:
    // Keeps the names in order of arrival, so a test can compare both which notifications came and
    // how often.
    struct Counter : twNotificationListener {
        QStringList names;
        void notificationReceived(const QString& name, const fw::Variant&, const fw::Variant&) override { names << name; }
    };

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        for (const char* d : {"data", "config", "root/Applications"})
            QDir().mkpath(temp.filePath(QString::fromLatin1(d)));
        xdg.use(temp.path());
        // Copied before openURL is replaced below, since TearDown restores from this copy.
        savedShell = shell::services();
        macos::setPlatformRoot(temp.filePath(QStringLiteral("root")));
        macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_TEST_BUNDLE));
        forgetApplicationResources();
        shell::services().openURL = [this](const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); };
        // The member is read at each call, so a test can change optionKey at any moment.
        ServiceDialogs::setOptionKeyProbe([this] { return optionKey; });
        twNotificationCenter::listen(counter, QStringList{QStringLiteral("whatsNewWindow.statusHasChanged"),
                                                          QStringLiteral("subscribeWindow.subscriptionChange")});
        Halyard2015::productURL = QStringLiteral("https://www.example.com/crateloom/");
    }
    void TearDown() override {
        twNotificationCenter::stopListening(counter.get());
        ServiceDialogs::setOptionKeyProbe({});
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // A widget that deletes itself on closing does so through a posted event. Sending these
        // here destroys it while the test's services and folders are still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell::services() = savedShell;
        macos::setPlatformRoot({});
        macos::NSBundle::setMainBundlePath({});
        forgetApplicationResources();
        Halyard2015::productURL.clear();
    }
    // Lets queued notifications and deferred deletions through.
    static void settle() {
        // Several rounds, because handling one event may queue another.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(5);
        }
    }

    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg;
    shell::ShellServices savedShell;
    DialogResponder dialogs;
    // Refers to dialogs, so it has to be declared after it.
    docframework::ScopedDialogService scopedDialogs{dialogs};
    fw::SystemLogCapture log;
    QStringList opened;
    bool optionKey = false;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};
