// A link-driven wrap of an application nobody watches: whatever goes wrong
// is logged and ends the run, and no message box waits for a human.
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QScopeGuard>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ShellFixture.h"
#include "controls/blackNotification.h"
#include "docframework/DocServices.h"
#include "shell/ToolWindows.h"
#include "support/Screenshots.h"
#include "wraprun/wrappingWindow.h"

namespace {

// The immutable attribute: the folder is "locked" for root too.
bool setUnattendedTestLock(const QString& folder, bool locked) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class UnattendedLinkTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        savedFramework = docframework::DocServices::shared();
        docframework::DocServices::shared().endApplication = [this] { ++quits; };
        docframework::DocServices::shared().storeOpenWindows = [] {};
        wrappingWindow::registerRunWindow();
    }
    void TearDown() override {
        docframework::DocServices::shared() = savedFramework;
        ShellFixture::TearDown();
    }
    static QWidget* shownLauncher() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(ToolWindows::kLauncherName) && w->isVisible())
                return w;
        return nullptr;
    }
    int quits = 0;
    docframework::DocServices savedFramework;
};

// The application lies in a folder nobody may write (a read-only volume's
// stand-in): its settings still save into the data folder, and the locked
// destination ends the run with its reason instead of a dialog.
TEST_F(UnattendedLinkTest, AReadOnlyApplicationFolderEndsTheRunWithItsReasonAndNoDialog) {
    app->completedOpening = true;
    app->setAutoQuit(false);
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString bundle = makeApp(QStringLiteral("Locked/Locked Tool.app"), QStringLiteral("com.example.lockedtool"));
    saveSettings(QStringLiteral("com.example.lockedtool"),
                 QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));
    const QString folder = temp.filePath(QStringLiteral("apps/Locked"));
    const QByteArray bundlePath = QFile::encodeName(bundle);
    ASSERT_EQ(::chmod(bundlePath.constData(), 0555), 0);
    ASSERT_TRUE(setUnattendedTestLock(folder, true));
    auto unlock = qScopeGuard([&] {
        setUnattendedTestLock(folder, false);
        ::chmod(bundlePath.constData(), 0755);
    });
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(bundle, "/"));
    app->handleURLValues(TWDocBasedApplication::parseURL(
        QStringLiteral("crateloom://wrap=%1&token=%2&CFBundleVersion=7").arg(encoded, token)));
    // The banner shows for three seconds: on a loaded machine the run may end
    // after it has gone, so it is looked for at every turn of the wait.
    bool announced = false;
    auto lookForBanner = [&] {
        for (blackNotification* banner : blackNotification::openNotification()) {
            if (!announced && banner->title() == QLatin1String("Locked Tool: Failed to wrap") &&
                banner->subTitle() == QLatin1String("The folder or the disk is locked.")) {
                announced = true;
                banner->grab().save(testsupport::screenshotPath(QStringLiteral("shell_unattended_refused_banner")));
            }
        }
        return announced;
    };
    const bool ended = QTest::qWaitFor(
        [&] {
            lookForBanner();
            return TWDocumentController::count() == 0 && shownLauncher();
        },
        5000);
    if (ended)
        QTest::qWaitFor(lookForBanner, 2000);

    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.boxes().value(0).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The run was not started: The folder or the disk is locked.")));
    EXPECT_FALSE(log.contains(QStringLiteral("doesn't have permission")));
    EXPECT_TRUE(ended) << "documents open: " << TWDocumentController::count();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(announced);
}

// The one-time signing test of the settings' identity fails (no such
// identity here): an unattended run ends with the reason in the logs and a
// banner, and no box waits for somebody to press "Ignore Error".
TEST_F(UnattendedLinkTest, AFailedSigningTestEndsTheRunWithItsReasonAndNoDialog) {
    app->completedOpening = true;
    app->setAutoQuit(false);
    crateloomDocument::forgetTestedIdentities();
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString bundle = makeApp(QStringLiteral("Signed Tool.app"), QStringLiteral("com.example.signedtool"));
    saveSettings(QStringLiteral("com.example.signedtool"),
                 QStringLiteral("<key>wrapToken</key><string>%1</string><key>codesigning</key><dict>"
                                "<key>signingIdentity</key><string>Developer ID Application: Nobody Here</string></dict>")
                     .arg(token));
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(bundle, "/"));
    app->handleURLValues(
        TWDocBasedApplication::parseURL(QStringLiteral("crateloom://wrap=%1&token=%2").arg(encoded, token)));
    bool announced = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            for (blackNotification* banner : blackNotification::openNotification())
                announced = announced || banner->title() == QLatin1String("Signed Tool: Failed to wrap");
            return TWDocumentController::count() == 0 && shownLauncher();
        },
        30000);

    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.boxes().value(0).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The run was not started: Codesigning error occured while testing")))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(ended) << "documents open: " << TWDocumentController::count();
    EXPECT_TRUE(announced);
    EXPECT_EQ(quits, 0);
}

// The same link twice in a row, as a build script run twice sends it: the
// second run waits for the first and says so, rather than building the
// same copy at the same time.
TEST_F(UnattendedLinkTest, ALinkForAnApplicationWhoseRunIsWorkingWaitsForItAndSaysSo) {
    app->completedOpening = true;
    app->setAutoQuit(false);
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString bundle = makeApp(QStringLiteral("Twice Tool.app"), QStringLiteral("com.example.twicetool"));
    saveSettings(QStringLiteral("com.example.twicetool"),
                 QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));
    const QString link = QStringLiteral("crateloom://wrap=%1&token=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(bundle, "/")), token);
    auto runWindows = [] {
        QList<wrappingWindow::Window*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* run = qobject_cast<wrappingWindow::Window*>(w); run && run->isVisible())
                found << run;
        return found;
    };
    app->handleURLValues(TWDocBasedApplication::parseURL(link));
    ASSERT_EQ(runWindows().size(), 1);
    app->handleURLValues(TWDocBasedApplication::parseURL(link));
    EXPECT_EQ(runWindows().size(), 1) << "a second run works beside the first";
    EXPECT_TRUE(log.contains(QStringLiteral("A run of \"Twice Tool.app\" was asked for while one is working")));
    const bool announced = QTest::qWaitFor(
        [] {
            for (blackNotification* banner : blackNotification::openNotification()) {
                if (banner->title() == QLatin1String("Twice Tool.app: Wrap waiting") &&
                    banner->subTitle() == QLatin1String("It starts when this run ends.")) {
                    banner->grab().save(testsupport::screenshotPath(QStringLiteral("shell_unattended_waiting_banner")));
                    return true;
                }
            }
            return false;
        },
        5000);
    EXPECT_TRUE(announced);

    // The first ends (its issues keep its window), then the second runs.
    // Each announces its end; the first's banner may have gone before the
    // second ends, so they are looked for at every turn of the wait. Both
    // are awaited: one still on its way would show in the next test.
    QList<QPointer<blackNotification>> endBanners;
    auto lookForEndBanners = [&] {
        for (blackNotification* banner : blackNotification::openNotification())
            if (banner->title() == QLatin1String("Twice Tool") && !endBanners.contains(banner))
                endBanners << banner;
        return endBanners.size() == 2;
    };
    const bool bothRan = QTest::qWaitFor(
        [&] {
            lookForEndBanners();
            const auto windows = runWindows();
            return windows.size() == 2 && windows[0]->isFinished() && windows[1]->isFinished();
        },
        60000);
    EXPECT_TRUE(bothRan) << "run windows: " << runWindows().size();
    EXPECT_TRUE(QTest::qWaitFor(lookForEndBanners, 5000)) << "end banners: " << endBanners.size();
    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.boxes().value(0).toStdString();
}

} // namespace
