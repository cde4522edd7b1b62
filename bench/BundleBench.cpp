// The bundle reader opening 1,000 application bundles, each with its
// Info.plist and executable.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "macos/Runtime.h"
#include "services/TWBundle.h"
#include "support/BundleBuilder.h"

namespace {

// The bundles are written once into a temporary folder, and the timed loop then constructs a
// TWBundle on each of them, so the cost of writing stays out of the measurement. The file handles
// are built from the same App0.app to App999.app names that bundleFolder writes, so both loops
// have to keep one naming pattern.
constexpr int kBundles = 1000;

const QTemporaryDir& bundleFolder() {
    static QTemporaryDir dir;
    // The lambda runs once, when the static is first initialised, so later calls reuse the folder.
    // A failed write leaves false here and ends the process below.
    static const bool written = [] {
        for (int i = 0; i < kBundles; ++i) {
            fixtures::BundleBuilder app(dir.filePath(QStringLiteral("App%1.app").arg(i)));
            app.application(QStringLiteral("com.example.bench%1").arg(i), QStringLiteral("App%1").arg(i))
                .string(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.%1").arg(i))
                .string(QStringLiteral("CFBundleVersion"), QString::number(i))
                .string(QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.9"))
                .string(QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Copyright example"));
            if (!app.write())
                return false;
        }
        return true;
    }();
    if (!written)
        qFatal("could not write the benchmark's bundles");
    return dir;
}

void BM_OpenThousandBundles(benchmark::State& state) {
    const QTemporaryDir& dir = bundleFolder();
    std::vector<fw::FileRef> files;
    for (int i = 0; i < kBundles; ++i)
        files.push_back(fw::FileHandle::make(dir.filePath(QStringLiteral("App%1.app").arg(i))));
    for (auto _ : state) {
        // One pool per pass, destroyed inside the timed region, so its teardown counts in the
        // result.
        macos::AutoreleasePool pool;
        int sound = 0;
        for (const fw::FileRef& f : files) {
            TWBundle b(f);
            sound += b.error.isEmpty() ? 1 : 0;
            benchmark::DoNotOptimize(b.bundleIdentifier());
        }
        if (sound != kBundles)
            state.SkipWithError("a bundle was read with a fault");
    }
    state.SetItemsProcessed(state.iterations() * kBundles);
}
BENCHMARK(BM_OpenThousandBundles)->Unit(benchmark::kMillisecond);

} // namespace
