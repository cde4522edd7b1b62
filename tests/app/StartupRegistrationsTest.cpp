// The program's start-up registrations: every hook a lower layer declares
// is filled, and the roads that end in one reach what fills it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "app/Registrations.h"
#include "bridge/FilesAndWorkspace.h"
#include "controls/blackNotification.h"
#include "shell/ShellFixture.h"

namespace {

class StartupRegistrations : public ShellFixture {
protected:
    void SetUp() override {
        // As the program does, before the application object; the shell
        // fixture then puts its recorders in place of the outside world.
        app::registerParts();
        ShellFixture::SetUp();
        app->useNotificationCentre();
    }
    void TearDown() override {
        for (blackNotification* banner : blackNotification::openNotification())
            banner->close();
        ShellFixture::TearDown();
    }
};

TEST_F(StartupRegistrations, EveryHookOfTheLowerLayersIsFilled) {
    const QStringList empty = app::unfilledHooks();
    EXPECT_TRUE(empty.isEmpty()) << empty.join(QStringLiteral("; ")).toStdString();
}

// A zipped settings folder opened as the program opens files: the settings
// move in, and the banner says so.
TEST_F(StartupRegistrations, AnImportedSettingsFileIsConfirmedByABanner) {
    const QString folder = temp.filePath(QStringLiteral("staging/com.example.viewer"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile settings(folder + QStringLiteral("/mainDataFile.plist"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("<plist version=\"1.0\"><dict><key>marker</key><string>imported</string></dict></plist>");
    settings.close();
    const QString archive = temp.filePath(QStringLiteral("com.example.viewer.crateloomData"));
    QString output;
    ASSERT_TRUE(Halyard2015::zipTo(fw::FileHandle::make(folder), fw::FileHandle::make(archive), output))
        << output.toStdString();

    app->handleOpeningOfFiles({fw::FileHandle::make(archive)});
    EXPECT_TRUE(QFileInfo::exists(dataFolderOf(QStringLiteral("com.example.viewer")) + QStringLiteral("/mainDataFile.plist")));
    ASSERT_TRUE(QTest::qWaitFor([] { return !blackNotification::openNotification().isEmpty(); }, 5000))
        << "no banner";
    const blackNotification* banner = blackNotification::openNotification().first();
    EXPECT_EQ(banner->title(), QStringLiteral("Imported Crateloom 3 data"));
    EXPECT_EQ(banner->subTitle(), QStringLiteral("com.example.viewer"));
    EXPECT_FALSE(banner->iconImage().isNull()) << "the archive's icon as line art";
}

} // namespace
