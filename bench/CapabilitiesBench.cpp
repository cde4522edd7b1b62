// The Capabilities pane's fill and write-back against plain tree widgets and
// plain arrays holding the same rows, in the same run. Widgets: offscreen.
#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "panes/CapabilitiesData.h"
#include "panes/sandboxSettings.h"

namespace {

// Times two directions of the same data: loading a large entitlements dictionary into the pane,
// and toggling one path's check box so that the editor's cell action runs. bigEntitlements feeds
// both of these cases, while each peer builds its strings with the same patterns and counts. Input
// data is prepared before every timed loop, so the loops measure filling and writing back alone.
constexpr int kPaths = 5000;
constexpr int kPrefs = 1000;
constexpr int kTargets = 1000;
constexpr int kServices = 1000;

QString pathAt(int i) { return QStringLiteral("/Users/someone/Library/Data/file%1").arg(i); }

// The range is half open: to itself is left out, so adjoining ranges share no element and an empty
// range gives an empty array.
NSArrayRef textArray(int from, int to, const std::function<QString(int)>& text) {
    auto a = NSArray::make();
    for (int i = from; i < to; ++i)
        a->addString(text(i));
    return a;
}

// Needs at least four path keys and one shared preference key, as it indexes both lists without a
// check.
NSDictionaryRef bigEntitlements() {
    auto d = NSDictionary::make();
    const QStringList& keys = capabilities::pathKeys();
    // Each key gets a quarter of the paths: k = 1 takes 1250 up to 2499. Multiplying before
    // dividing makes one quarter's end equal the next one's start even for a count that four
    // doesn't divide.
    for (int k = 0; k < 4; ++k)
        d->value(keys[k], fw::Variant(textArray(k * kPaths / 4, (k + 1) * kPaths / 4, pathAt)));
    d->value(capabilities::sharedPreferenceKeys()[0],
             fw::Variant(textArray(0, kPrefs, [](int i) { return QStringLiteral("com.example.prefs%1").arg(i); })));
    auto targets = NSDictionary::make();
    for (int i = 0; i < kTargets; ++i) {
        auto groups = NSArray::make();
        groups->addString(QStringLiteral("com.example.app%1.read").arg(i));
        groups->addString(QStringLiteral("com.example.app%1.write").arg(i));
        targets->value(QStringLiteral("com.example.app%1").arg(i), fw::Variant(groups));
    }
    d->value(capabilities::scriptingTargetsKey(), fw::Variant(targets));
    d->value(QStringLiteral("com.apple.security.temporary-exception.mach-lookup.global-name"),
             fw::Variant(textArray(0, kServices, [](int i) { return QStringLiteral("com.example.service%1").arg(i); })));
    return d;
}

void BM_paneEntitlements(benchmark::State& state) {
    const NSDictionaryRef d = bigEntitlements();
    // One pane serves all passes and is handed the same dictionary again, so its construction
    // isn't timed.
    sandboxSettings pane;
    for (auto _ : state) {
        pane.setEntitlements(d);
        benchmark::DoNotOptimize(pane.specificPath->topLevelItemCount());
    }
}
BENCHMARK(BM_paneEntitlements)->Unit(benchmark::kMillisecond);

// The peer: plain tree widgets given the same rows, check boxes included.
void BM_plainTreeWidgets(benchmark::State& state) {
    QStringList paths, prefs, targets, services;
    for (int i = 0; i < kPaths; ++i)
        paths << pathAt(i);
    for (int i = 0; i < kPrefs; ++i)
        prefs << QStringLiteral("com.example.prefs%1").arg(i);
    for (int i = 0; i < kTargets; ++i)
        targets << QStringLiteral("com.example.app%1").arg(i);
    for (int i = 0; i < kServices; ++i)
        services << QStringLiteral("com.example.service%1").arg(i);
    QTreeWidget a, b, c, e;
    a.setColumnCount(3);
    b.setColumnCount(2);
    c.setColumnCount(2);
    for (auto _ : state) {
        // The trees outlive the pass, so deleting the rows of the pass before is part of the time.
        a.clear();
        b.clear();
        c.clear();
        e.clear();
        for (int i = 0; i < paths.size(); ++i) {
            auto* item = new QTreeWidgetItem(&a, QStringList{paths[i]});
            // Column 1 alternates and column 2 is on for the second half, so each of the four
            // combinations occurs 1,250 times. Unchecked is set explicitly because an item without
            // a check state shows no box.
            item->setCheckState(1, i % 2 ? Qt::Checked : Qt::Unchecked);
            item->setCheckState(2, i >= kPaths / 2 ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(0, paths[i]);
        }
        for (const QString& p : prefs) {
            auto* item = new QTreeWidgetItem(&b, QStringList{p});
            item->setCheckState(1, Qt::Unchecked);
        }
        for (const QString& t : targets)
            new QTreeWidgetItem(&c, QStringList{t, QStringLiteral("10.8 +")});
        for (const QString& s : services)
            new QTreeWidgetItem(&e, QStringList{s});
        benchmark::DoNotOptimize(a.topLevelItemCount());
    }
}
BENCHMARK(BM_plainTreeWidgets)->Unit(benchmark::kMillisecond);

void BM_pathWriteBack(benchmark::State& state) {
    const NSDictionaryRef d = bigEntitlements();
    TEPathEditor list;
    list.setEntitlements(d);
    // The pointer is taken once and used in every pass, which holds only while the cell action
    // leaves this row in place.
    QTreeWidgetItem* row = list.topLevelItem(10);
    bool on = false;
    for (auto _ : state) {
        // The first pass checks the box and the next clears it, so no pass sets the value that is
        // already there.
        on = !on;
        list.setCellCheck(row, 1, on);
        list.cellActionFromEditor(row, 1);
    }
}
BENCHMARK(BM_pathWriteBack)->Unit(benchmark::kMillisecond);

// The peer: the four arrays of the same paths built directly.
void BM_fourArraysDirectly(benchmark::State& state) {
    const NSDictionaryRef d = NSDictionary::make();
    QStringList paths;
    for (int i = 0; i < kPaths; ++i)
        paths << pathAt(i);
    // The path strings exist already, so only filling the arrays and storing them is timed. After
    // the first pass each store replaces the array under an existing key.
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            auto a = NSArray::make();
            for (int i = k * kPaths / 4; i < (k + 1) * kPaths / 4; ++i)
                a->addString(paths[i]);
            d->value(capabilities::pathKeys()[k], fw::Variant(a));
        }
    }
}
BENCHMARK(BM_fourArraysDirectly)->Unit(benchmark::kMillisecond);

} // namespace
