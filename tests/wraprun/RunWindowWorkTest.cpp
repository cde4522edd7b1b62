// The run window over a wrap of a large application with the real steps:
// its bar moves with the package's bytes across the packaging's share, and
// a Cancel while the archive is written leaves no error row for the
// archiver it stopped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <unistd.h>
#include <vector>

#include "controls/groupListBox.h"
#include "support/GeneratedApp.h"
#include "support/Screenshots.h"
#include "support/WrapJob.h"
#include "wraprun/wrappingWindow.h"

#include "support/QtPrinters.h"

namespace runWindowWork {

// The process id of this process's child that writes an archive now; 0 when none does.
QString archiverProcess() {
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly) || !status.readAll().contains("\nPPid:\t" + self.toUtf8() + "\n"))
            continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QByteArray("-ck\0", 4)))
            return pid;
    }
    return {};
}

struct LargeWrap {
    QTemporaryDir dir;
    fixtures::GeneratedApp app;
    QPointer<wrappingWindow::Window> window = new wrappingWindow::Window();

    LargeWrap() {
        fixtures::GeneratedAppSpec spec;
        spec.executables = 4;
        spec.resourceBytes = 64 * 1024 * 1024;
        app = fixtures::generateApp(dir.filePath(QStringLiteral("Apps")), spec);
    }
    ~LargeWrap() { delete window.data(); }
    void start(const testsupport::PList& settings = fixtures::wrapSettings(QString(), fixtures::kPackageZip)) {
        auto engine = fixtures::wrapEngine(fixtures::wrapSnapshot(app.path, settings),
                                           dir.filePath(QStringLiteral("Apps/Wrapped Application")));
        engine->run().logSink = [](const QString&) {};
        window->show();
        window->start(std::move(engine), nullptr);
    }
    // Turns the event loop until the archiver runs; its process id, or
    // nothing when the run ended first.
    QString untilArchiving() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000 && window && !window->isFinished()) {
            const QString pid = runWindowWork::archiverProcess();
            if (!pid.isEmpty())
                return pid;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return {};
    }
};

} // namespace runWindowWork

using runWindowWork::LargeWrap;

// An installer package and an archive: the bar's values while the installer
// is made (the progress line names it) are its share of the run.
TEST(RunWindowWork, TheBarCrossesThePackagingsShareWhileThePackageIsMade) {
    LargeWrap w;
    ASSERT_FALSE(w.app.path.isEmpty());
    QProgressBar* bar = w.window->stepProgress();
    QLabel* line = w.window->progressSubTitle();
    std::vector<std::pair<QString, int>> seen; // the progress line, the bar's value
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { seen.emplace_back(line->text(), value); });
    bool grabbed = false;
    QObject::connect(bar, &QProgressBar::valueChanged, [&] {
        if (!grabbed && line->text() == QStringLiteral("Creating an Apple installer...") && bar->value() > bar->maximum() / 2) {
            w.window->grab().save(testsupport::screenshotPath("wrappingWindow-packaging"));
            grabbed = true;
        }
    });
    w.start({{"packaging", testsupport::PList{{"packageType", int(fixtures::kPackageInstallerAndZip)}}}});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && !w.window->isFinished())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(w.window->isFinished());
    EXPECT_EQ(bar->value(), bar->maximum());
    const QString installing = QStringLiteral("Creating an Apple installer...");
    const auto first = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == installing; });
    ASSERT_NE(first, seen.end());
    ASSERT_NE(first, seen.begin());
    const int before = std::prev(first)->second;
    int highest = before, moves = 0;
    for (auto it = first; it != seen.end() && it->first == installing; ++it, ++moves)
        highest = std::max(highest, it->second);
    // The package is about as big as the copy: its making is a good part
    // of the run, not half a step of some thirty.
    EXPECT_GT(double(highest - before) / bar->maximum(), 0.08)
        << "from " << before << " to " << highest << " of " << bar->maximum() << " in " << moves << " moves";
    EXPECT_GT(moves, 1);
}

TEST(RunWindowWork, CancelWhileArchivingLeavesNoErrorRow) {
    LargeWrap w;
    ASSERT_FALSE(w.app.path.isEmpty());
    w.start();
    ASSERT_FALSE(w.untilArchiving().isEmpty());
    bool closed = false, criticalGroup = true;
    wrappingWindow::Window* win = w.window;
    QObject::connect(win, &wrappingWindow::Window::closedAfterRun, [&] {
        closed = true;
        criticalGroup = win->notices()->group(wrappingWindow::kCritialIssuesThatNeedFixing()) != nullptr;
    });
    QTest::mouseClick(win->CancelButton(), Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && !closed)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(criticalGroup);
    EXPECT_FALSE(QFileInfo::exists(w.dir.filePath(QStringLiteral("Apps/Wrapped Application"))));
}
