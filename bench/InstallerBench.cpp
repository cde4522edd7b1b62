// Examining an installer package in the tester (both pkgutil runs and the
// search for installed copies) against reading the same package with the
// common tools: bsdtar listing its payload and sha256sum over the file.
// The package is a productbuild package of a generated 300 MB application
// with 500 executables of random content; it is made once per run.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "StallWatch.h"

#include "support/GeneratedApp.h"
#include "macos/PlatformRoot.h"
#include "services/ShellProcess.h"
#include "tools/installerTester.h"

namespace {

struct Package {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/installer-bench-XXXXXX")};
    QString path;
    QString componentName;
    bool ok = false;

    Package() {
        const QString root = QString::fromLocal8Bit(qgetenv("CRATELOOM_PLATFORM_ROOT"));
        macos::setPlatformRoot(root.isEmpty() ? QStringLiteral(CRATELOOM_STAGE_ROOT) : root);
        fixtures::GeneratedAppSpec spec;
        spec.name = QStringLiteral("Bench App");
        spec.executables = 500;
        spec.bytesPerExecutable = 560 * 1024;
        spec.resourceBytes = 20 * 1024 * 1024;
        const fixtures::GeneratedApp app = fixtures::generateApp(dir.filePath(QStringLiteral("src")), spec);
        path = dir.filePath(QStringLiteral("Bench App.pkg"));
        ShellProcess build;
        build.execute(QStringLiteral("/usr/bin/productbuild"),
                      {QStringLiteral("--component"), app.path, QStringLiteral("/Applications"), path});
        ok = build.exitCode() == 0;
        if (!ok)
            fprintf(stderr, "productbuild failed: %s\n", build.result().toUtf8().constData());
        // The component's folder inside the product archive.
        QProcess list;
        list.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
        list.waitForFinished(-1);
        for (const QString& entry : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (entry.endsWith(QStringLiteral(".pkg/Payload")))
                componentName = entry;
    }
};

Package& package() {
    static Package p;
    return p;
}

void BM_TesterExamination(benchmark::State& state) {
    Package& p = package();
    if (!p.ok) {
        state.SkipWithError("no package");
        return;
    }
    // The tools run on a thread of their own: the time is until the results
    // show, "longest_stall_ms" the longest the window's thread went without
    // turning its event loop meanwhile.
    double stall = 0;
    for (auto _ : state) {
        installerTester tester;
        StallWatch watch;
        // An event loop that sleeps until the results show: a loop of
        // processEvents would spin and take a core from the tools.
        QEventLoop loop;
        QObject::connect(&tester, &installerTester::examined, &loop, &QEventLoop::quit);
        tester.setInstallerPackage(fw::FileHandle::make(p.path));
        if (tester.isExamining())
            loop.exec();
        stall = std::max(stall, watch.longestMs());
        benchmark::DoNotOptimize(tester.signatureChecked());
    }
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_TesterExamination)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_PeerBsdtarAndSha256(benchmark::State& state) {
    Package& p = package();
    if (!p.ok) {
        state.SkipWithError("no package");
        return;
    }
    const QString script = QStringLiteral("bsdtar -xOf \"$1\" \"$2\" | bsdtar -tf - >/dev/null && sha256sum \"$1\" >/dev/null");
    for (auto _ : state) {
        QProcess peer;
        peer.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script, QStringLiteral("peer"), p.path, p.componentName});
        peer.waitForFinished(-1);
        if (peer.exitCode() != 0)
            state.SkipWithError("peer failed");
    }
}
BENCHMARK(BM_PeerBsdtarAndSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace
