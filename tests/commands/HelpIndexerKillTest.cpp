// The help indexer killed at any moment leaves no temporary file beside its
// index, and the next run leaves the folder as a clean run does.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include "ToolRunner.h"
#include "macos/PlatformRoot.h"

TEST(HelpIndexerKill, KilledRunsLeaveNoTemporaryBesideTheIndex) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("en.lproj"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Enough pages that the index takes a while to write.
    QByteArray text;
    for (int w = 0; w < 4000; ++w)
        text += "word" + QByteArray::number(w) + ' ';
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(commandtests::writeFile(folder + QStringLiteral("/page%1.html").arg(i),
                                            "<html><head><title>P</title></head><body>" + text + "</body></html>"));
    const QString index = folder + QStringLiteral("/t.helpindex");
    const QStringList arguments{QStringLiteral("-Caf"), index, folder};
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(commandtests::runTool(QStringLiteral("/usr/bin/hiutil"), arguments).exitCode, 0);
    const qint64 whole = std::max<qint64>(clock.elapsed(), 20);
    // What lies beside the pages.
    const auto besidePages = [&folder] {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeIf([](const QString& name) { return name.startsWith(QLatin1String("page")); });
        return names.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(besidePages(), "t.helpindex");

    // Kills spread over the run, the index's writing included.
    for (int k = 0; k < 16; ++k) {
        QProcess tool;
        tool.start(macos::platformPath(QStringLiteral("/usr/bin/hiutil")), arguments);
        ASSERT_TRUE(tool.waitForStarted(30000));
        QThread::msleep(whole * (4 + k) / 20);
        ::kill(pid_t(tool.processId()), SIGKILL);
        tool.waitForFinished(30000);
    }
    ASSERT_EQ(commandtests::runTool(QStringLiteral("/usr/bin/hiutil"), arguments).exitCode, 0);
    EXPECT_EQ(besidePages(), "t.helpindex");
}
