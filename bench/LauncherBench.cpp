// The launcher's Running list, rebuilt at every keystroke, over 1,000
// processes started from 1,000 generated bundles (a copied sleep each):
//   - listing the running applications from /proc, against ps plus reading
//     the 1,000 Info.plists with the bridge;
//   - one keystroke's refill of the list (search, filter, sort, icons from
//     the cache; the workspace's list taken afresh every half second as
//     typing goes on), against filling a list widget with the same names
//     and icons.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "bridge/NSDictionary.h"
#include "controls/folderItemListBox.h"
#include "framework/FileHandle.h"
#include "launcher/openWindow.h"
#include "macos/Workspace.h"
#include "nativeui/Dotwell.h"
#include "nativeui/SegmentedControl.h"

extern char** environ;

namespace {

constexpr int kBundles = 1000;

// 1,000 bundles, each with a running copy of sleep; ended with the program.
struct RunningBundles {
    QTemporaryDir folder;
    std::vector<pid_t> pids;
    QStringList bundles;
    RunningBundles() {
        const QByteArray sleep = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("sleep")));
        for (int i = 0; i < kBundles; ++i) {
            const QString bundle = folder.filePath(QStringLiteral("Bench%1.app").arg(i, 4, 10, QLatin1Char('0')));
            QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
            QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
            info.open(QIODevice::WriteOnly);
            info.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                      "<key>CFBundleIdentifier</key><string>org.example.bench%1</string>"
                                      "<key>CFBundleName</key><string>Bench %1</string></dict></plist>")
                           .arg(i)
                           .toUtf8());
            info.close();
            const QString program = bundle + QStringLiteral("/Contents/MacOS/Bench");
            QFile::copy(QFile::decodeName(sleep), program);
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            const QByteArray path = QFile::encodeName(program);
            char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("600"), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            if (posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ) == 0)
                pids.push_back(pid);
            posix_spawn_file_actions_destroy(&actions);
            bundles << bundle;
        }
    }
    ~RunningBundles() {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            ::waitpid(pid, nullptr, 0);
    }
};

RunningBundles& running() {
    static RunningBundles r;
    return r;
}

void BM_RunningApplicationsFromProc(benchmark::State& state) {
    running();
    for (auto _ : state) {
        // Each time from /proc, not from the list the workspace keeps.
        macos::forgetRunningApplications();
        const QList<macos::RunningApplication> apps = macos::NSWorkspace::sharedWorkspace()->runningApplications();
        benchmark::DoNotOptimize(apps.size());
    }
}
BENCHMARK(BM_RunningApplicationsFromProc)->Unit(benchmark::kMillisecond);

// The peer: the process list from ps, and each bundle's Info.plist read.
void BM_PsAndInfoPlists(benchmark::State& state) {
    RunningBundles& r = running();
    for (auto _ : state) {
        QProcess ps;
        ps.start(QStringLiteral("ps"), {QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("pid=,args=")});
        ps.waitForFinished(30000);
        const QList<QByteArray> lines = ps.readAllStandardOutput().split('\n');
        int found = 0;
        for (const QString& bundle : r.bundles) {
            const NSDictionaryRef info = NSDictionary::dictionaryWithContentsOfFolderItem(
                fw::FileHandle::make(bundle + QStringLiteral("/Contents/Info.plist")));
            found += info != nullptr;
        }
        benchmark::DoNotOptimize(lines.size() + found);
    }
}
BENCHMARK(BM_PsAndInfoPlists)->Unit(benchmark::kMillisecond);

openWindow* runningLauncher() {
    static openWindow* w = [] {
        running();
        auto* window = new openWindow();
        window->SegmentedControl1->setSelected(1, true);
        window->updateApplicationsList(QString()); // the icon cache is filled
        return window;
    }();
    return w;
}

void BM_KeystrokeRefill(benchmark::State& state) {
    openWindow* w = runningLauncher();
    for (auto _ : state) {
        w->updateApplicationsList(QStringLiteral("Bench"));
        benchmark::DoNotOptimize(w->Listbox1->topLevelItemCount());
    }
}
BENCHMARK(BM_KeystrokeRefill)->Unit(benchmark::kMillisecond);

// The peer: a list widget filled with the same 1,000 names and icons.
void BM_ListWidgetFill(benchmark::State& state) {
    RunningBundles& r = running();
    QList<QIcon> icons;
    QStringList names;
    for (int i = 0; i < r.bundles.size(); ++i) {
        names << QStringLiteral("Bench %1").arg(i);
        icons << Dotwell::icon(*Dotwell::iconForFile(fw::FileHandle::make(r.bundles[i])), QPalette());
    }
    QListWidget list;
    list.setIconSize(QSize(32, 32));
    for (auto _ : state) {
        list.clear();
        for (int i = 0; i < names.size(); ++i)
            new QListWidgetItem(icons[i], names[i], &list);
        list.sortItems();
        benchmark::DoNotOptimize(list.count());
    }
}
BENCHMARK(BM_ListWidgetFill)->Unit(benchmark::kMillisecond);

} // namespace
