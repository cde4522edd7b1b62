// The cleaning walk's decisions: the run's lookup tables made from the
// settings (makeEasy) and one decision per file, against the same decisions
// on a case-folded QHash built from the bare list of paths.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QStringList>
#include <array>

#include "document/otherOptions.h"
#include "macos/Runtime.h"

namespace {

// Both cases decide for every file whether it is skipped, looking up its path first and its
// extension second. They share one Fixture, built on first use and outside the timing, whose
// ignored list gives the peer the paths that the options hold as manual entries. In each pass
// makeEasy has to run before the two search tables are read, and releaseEasy closes the pass, so
// table building is measured along with the lookups.
constexpr int kFiles = 100000;
const QStringList kExtensions{QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("psd"),
                              QStringLiteral("bak"), QStringLiteral("orig")};
// TXT and Bak differ in case from the listed txt and bak, so a match has to ignore case. Two files
// in every six match by extension.
const QStringList kFileExtensions{QStringLiteral("png"), QStringLiteral("TXT"), QStringLiteral("plist"),
                                  QStringLiteral("nib"), QStringLiteral("Bak"), QStringLiteral("dylib")};

struct Fixture {
    QStringList paths;      // every file of the walk, as the run forms them
    QStringList extensions; // each file's extension
    QStringList ignored;    // the paths whose action is "ignore"
    std::shared_ptr<otherOptions> options;

    Fixture() {
        options = std::make_shared<otherOptions>();
        auto extensionList = NSArray::make(nullptr, true);
        for (const QString& e : kExtensions)
            extensionList->addString(e);
        options->cleanByFileExtensions(extensionList);
        paths.reserve(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            const QString ext = kFileExtensions[i % kFileExtensions.size()];
            // File 250 becomes /Contents/Resources/Folder 2/File 250.Bak. The dot belongs to the
            // path pattern, so the extensions list holds the bare extension at the same index.
            const QString path = QStringLiteral("/Contents/Resources/Folder %1/File %2.").arg(i / 100).arg(i) + ext;
            paths << path;
            extensions << ext;
            // Every file has an entry; a quarter of them are ignored.
            const int64_t action = std::array<int64_t, 4>{1, 4, 7, 0}[size_t(i % 4)];
            auto entry = NSDictionary::make();
            entry->value(QStringLiteral("action"), fw::Variant(action));
            options->setManualControl(path, entry);
            if (action == otherOptions::actionIgnore)
                ignored << path;
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_MakeEasyAndDecide(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        f.options->makeEasy(QStringLiteral("Developer ID Application: Example (X)"));
        int64_t skip = 0;
        for (int i = 0; i < kFiles; ++i) {
            // A path that is found spares the extension lookup; the peer tests in the same order.
            if (f.options->searchIgnoreFiles->hasKey(fw::Variant(f.paths[i])) ||
                f.options->searchExtensions->hasKey(fw::Variant(f.extensions[i])))
                ++skip;
        }
        benchmark::DoNotOptimize(skip);
        // Inside the loop, so giving up the tables is timed too.
        f.options->releaseEasy();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_CaseFoldedQHash(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        QHash<QString, bool> ignore;
        ignore.reserve(f.ignored.size());
        // Keys are folded here and again at each lookup. Both are needed: QHash compares exactly,
        // so TXT would otherwise miss txt.
        for (const QString& p : f.ignored)
            ignore.insert(p.toCaseFolded(), true);
        QHash<QString, bool> extensions;
        for (const QString& e : kExtensions)
            extensions.insert(e.toCaseFolded(), true);
        int64_t skip = 0;
        for (int i = 0; i < kFiles; ++i) {
            if (ignore.contains(f.paths[i].toCaseFolded()) || extensions.contains(f.extensions[i].toCaseFolded()))
                ++skip;
        }
        benchmark::DoNotOptimize(skip);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

} // namespace

BENCHMARK(BM_MakeEasyAndDecide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseFoldedQHash)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
