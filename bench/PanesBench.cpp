// Binding the Other pane to a large application until its language list is
// filled, against find(1) listing the same ".lproj" folders, in one run. The
// longest time the event loop went without turning during the binding is
// recorded as "longest_stall_ms".
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "panes/otherOptionsInterface.h"
#include "support/AppBundleBuilder.h"
#include "support/PlainEditorWindow.h"

namespace {

// 100,000 items: 2,000 ".lproj" folders spread over nested frameworks and
// plug-ins, each with a few strings files, and plain resources for the rest.
struct BigBundle {
    QTemporaryDir temp;
    QString app;
    BigBundle() {
        // Set before a document is opened, so that code looking up these folders finds the
        // temporary ones and not the user's. They stay set for the rest of the process.
        qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
        app = temp.filePath(QStringLiteral("Big.app"));
        fixtures::writeApplication(app, QStringLiteral("Big"), QStringLiteral("com.example.big"));
        const char* languages[] = {"en", "fr", "de", "es", "it", "ja", "ko", "nl", "pt", "ru",
                                   "sv", "da", "fi", "nb", "pl", "tr", "zh_CN", "zh_TW", "ar", "he"};
        qint64 items = 0;
        int lproj = 0;
        // 50 frameworks and 50 plug-ins with 20 languages each make the 2,000 folders; five files
        // in each make 10,000 items, as folders are not counted.
        for (int fw = 0; fw < 50 && lproj < 2000; ++fw) {
            const QString base = app + QStringLiteral("/Contents/Frameworks/F%1.framework/Versions/A/Resources").arg(fw);
            for (int plug = 0; plug < 2; ++plug) {
                const QString root = plug == 0 ? base : app + QStringLiteral("/Contents/PlugIns/P%1.plugin/Contents/Resources").arg(fw);
                for (const char* l : languages) {
                    const QString folder = root + QLatin1Char('/') + QLatin1String(l) + QStringLiteral(".lproj");
                    QDir().mkpath(folder);
                    ++lproj;
                    for (int f = 0; f < 5; ++f) {
                        // Nothing is written, so the files are empty: the load is in the number of
                        // names.
                        QFile file(folder + QStringLiteral("/S%1.strings").arg(f));
                        file.open(QIODevice::WriteOnly);
                        ++items;
                    }
                }
            }
        }
        // Goes on from 10,000 items, so i runs from 0 to 89,999. The first of each hundred makes
        // the folder, A0 to A899, that the rest go into.
        for (int i = 0; items < 100000; ++i) {
            const QString folder = app + QStringLiteral("/Contents/Resources/Assets/A%1").arg(i / 100);
            if (i % 100 == 0)
                QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/r%1.png").arg(i));
            file.open(QIODevice::WriteOnly);
            ++items;
        }
    }
};

BigBundle& bundle() {
    static BigBundle b;
    return b;
}

void BM_BindOtherPane(benchmark::State& state) {
    BigBundle& b = bundle();
    testsupport::usePlainEditorWindow();
    auto doc = std::make_shared<crateloomDocument>();
    // Opened once, ahead of the loop: the times hold the pane's making, binding and end, not the
    // document's reading.
    if (!doc->initWithFile(fw::FileHandle::make(b.app), nullptr, false)) {
        state.SkipWithError("the application did not open");
        return;
    }
    qint64 longest = 0;
    int rows = 0;
    for (auto _ : state) {
        otherOptionsInterface pane;
        QElapsedTimer lastTurn;
        lastTurn.start();
        // Can only fire when the event loop turns, so the time between two ticks shows how long
        // the loop was held: after 30 ms of work in one piece, the next tick finds about 30 in
        // lastTurn. An idle loop still shows the interval of about 1 ms.
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, lastTurn.elapsed());
            lastTurn.restart();
        });
        tick.start();
        lastTurn.restart();
        pane.setDocument(doc);
        // Takes in the call itself. lastTurn is not restarted here, so a first tick after it
        // counts the call together with what follows up to that tick.
        longest = std::max(longest, lastTurn.elapsed());
        // Has no time limit: it ends only when the pane reports its languages loaded.
        while (!pane.languagesLoaded())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        rows = pane.allLanguages()->topLevelItemCount();
    }
    // The worst of all the iterations, not a mean.
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["language_rows"] = rows;
}
BENCHMARK(BM_BindOtherPane)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FindLproj(benchmark::State& state) {
    BigBundle& b = bundle();
    int found = 0;
    for (auto _ : state) {
        QProcess find;
        find.start(QStringLiteral("find"), {b.app, QStringLiteral("-iname"), QStringLiteral("*.lproj")});
        find.waitForFinished(-1);
        // find prints one match to a line, so the line ends are the matches.
        found = find.readAllStandardOutput().count('\n');
    }
    state.counters["lproj_found"] = found;
}
BENCHMARK(BM_FindLproj)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
