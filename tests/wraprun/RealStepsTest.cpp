// The run's own tool steps against the platform root's tools.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "RecordingRunContext.h"
#include "macos/PlatformRoot.h"
#include "support/RecordingTool.h"
#include "wraprun/WrapEngine.h"

using namespace testsupport;

namespace {
// Returns void because ASSERT_TRUE needs that; a failed open ends this helper but not the calling
// test. The file is closed when f goes out of scope, so the contents are on disk when the caller
// goes on.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

TEST(RealSteps, CopyKeepsAwkwardNamesAndAMissingSourceSaysSo) {
    QTemporaryDir dir;
    // The quotes, the space and $(x) would be split or expanded if the path passed through a shell
    // unquoted.
    const QString name = "It's $(x) \"App\".app";
    writeFile(dir.path() + "/src/" + name + "/Contents/MacOS/App", "#!/bin/sh\n");
    QDir().mkpath(dir.path() + "/out");
    WrapEngine engine(snapshotWith({}), nullptr);
    WrapSteps& steps = engine.steps();
    // The destination is the containing folder, so the copy keeps its name and ends up as out/
    // plus that name.
    const auto copied = steps.copyFolder(engine.run(), fw::FileHandle::make(dir.path() + "/src/" + name),
                                         fw::FileHandle::make(dir.path() + "/out"));
    ASSERT_TRUE(copied) << copied.message().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/out/" + name + "/Contents/MacOS/App"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/out/x"));
    const auto missing = steps.copyFolder(engine.run(), fw::FileHandle::make(dir.path() + "/gone.app"),
                                          fw::FileHandle::make(dir.path() + "/out"));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.message(), "Folder is missing");
}

TEST(RealSteps, ScriptRunsInTheDestinationAndAnEndlessOneIsStopped) {
    QTemporaryDir dir;
    WrapEngine engine(snapshotWith({}), nullptr);
    // This folder becomes the script's working directory, which the output of pwd confirms below.
    engine.run().targetFolder = fw::FileHandle::make(dir.path());
    writeFile(dir.path() + "/where.sh", "pwd; exit 3\n");
    QString output;
    EXPECT_EQ(engine.steps().runScript(engine.run(), fw::FileHandle::make(dir.path() + "/where.sh"), output), 3);
    // pwd may print the resolved path, so the expected side is made canonical in case the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(output.trimmed(), QDir(dir.path()).canonicalPath());

    writeFile(dir.path() + "/endless.sh", "while true; do sleep 1; done\n");
    QElapsedTimer clock;
    clock.start();
    int code = 0;
    // runScript blocks until its script ends, so it needs its own thread for stopTools to be
    // called meanwhile.
    std::thread worker([&] {
        QString out;
        code = engine.steps().runScript(engine.run(), fw::FileHandle::make(dir.path() + "/endless.sh"), out);
    });
    // Gives the script time to start, so that stopTools finds a running tool.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    engine.steps().stopTools();
    // The join comes before code is read, so the worker's write to it is finished and visible
    // here.
    worker.join();
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_NE(code, 0);
}

// A store build is always an installer package, even when the document has
// no packaging settings; another build without them makes nothing.
TEST(RealSteps, AStoreBuildMakesItsInstallerWithoutPackagingSettings) {
    QTemporaryDir root, dir;
    macos::setPlatformRoot(root.path());
    // Stands in for the installer tool under the temporary root and records its calls.
    testsupport::RecordingTool productbuild(root.path(), "/usr/bin/productbuild");
    QDir().mkpath(dir.filePath("My App.app/Contents"));
    for (const bool store : {false, true}) {
        SCOPED_TRACE(store);
        WrapEngine engine(snapshotWith({}), nullptr);
        engine.run().buildingForMAS = store;
        engine.run().wrappedApplication = fw::FileHandle::make(dir.filePath("My App.app"));
        engine.run().targetFolder = fw::FileHandle::make(dir.path());
        engine.steps().packageApplication(engine.run());
    }
    // The count covers both passes, so the build outside the store must not have called the tool.
    // ASSERT also keeps front() below from running on an empty list.
    ASSERT_EQ(productbuild.runs().size(), 1);
    EXPECT_TRUE(productbuild.runs().front().contains(dir.filePath("My App.pkg")));
    // The platform root is shared by the whole process, so it is put back for later tests.
    macos::setPlatformRoot(QString());
}
