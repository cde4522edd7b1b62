// The grouped list and the property-list editor against a plain tree widget
// filled with the same rows, in the same run. Needs a widget application:
// it has its own entry, on the offscreen platform.
#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "controls/NSDictionaryEditor.h"
#include "controls/groupListBox.h"
#include "macos/Foundation.h"

namespace {

// Three pairs of cases set a control beside a QTreeWidget with comparable data. The group pair
// builds and destroys a whole list in each pass, the dictionary pair refills one list, and the
// array pair times the opening of a single row, pausing the clock while the row is put back.
// bigDictionary and bigArray each serve both sides of their pair and are built before the loop
// starts.
constexpr int kItems = 20000;
constexpr int kGroups = 8;

// A large run's cleaning report: rows for eight groups, half of them open,
// loose rows between from time to time.
void BM_groupListBox(benchmark::State& state) {
    for (auto _ : state) {
        groupListBox list;
        list.resize(500, 400);
        // Connected before the list gets its groups and rows, so no summary request made while
        // filling is missed.
        QObject::connect(&list, &groupListBox::updateGroupSummary,
                         [](listboxGroup* g) { g->summary = QString::number(g->item.size()) + QStringLiteral(" Items"); });
        for (int g = 0; g < kGroups; ++g) {
            auto group = std::make_shared<listboxGroup>(QStringLiteral("Group %1").arg(g));
            // Set before addGroup, so the list receives the group with its open state already
            // decided.
            group->exposed = g % 2 == 0;
            list.addGroup(group);
        }
        for (int i = 0; i < kItems; ++i) {
            // Rows find their group by name, so this text must match the title given above. Item
            // 13 goes to Group 5.
            list.additemToGroup(QStringLiteral("Group %1").arg(i % kGroups), QStringLiteral("/Contents/Resources/file%1.png").arg(i));
            // Twenty loose rows in all, at items 0, 1000 and so on up to 19000.
            if (i % 1000 == 0)
                list.addNonGroupItem(QStringLiteral("Step %1 done").arg(i));
        }
        benchmark::DoNotOptimize(list.topLevelItemCount());
    }
}
BENCHMARK(BM_groupListBox)->Unit(benchmark::kMillisecond);

void BM_plainTreeGroups(benchmark::State& state) {
    for (auto _ : state) {
        QTreeWidget list;
        list.resize(500, 400);
        std::vector<QTreeWidgetItem*> groups;
        for (int g = 0; g < kGroups; ++g) {
            auto* row = new QTreeWidgetItem(&list, QStringList{QStringLiteral("Group %1").arg(g)});
            row->setExpanded(g % 2 == 0);
            groups.push_back(row);
        }
        for (int i = 0; i < kItems; ++i) {
            QTreeWidgetItem* group = groups[size_t(i % kGroups)];
            // The text is set before the new row is added, hence the plus one: the first row gives
            // 1 Items.
            group->setText(1, QString::number(group->childCount() + 1) + QStringLiteral(" Items"));
            // A collapsed group keeps its rows here; the list above keeps them in the group.
            new QTreeWidgetItem(group, QStringList{QStringLiteral("/Contents/Resources/file%1.png").arg(i)});
            if (i % 1000 == 0)
                new QTreeWidgetItem(&list, QStringList{QStringLiteral("Step %1 done").arg(i)});
        }
        benchmark::DoNotOptimize(list.topLevelItemCount());
    }
}
BENCHMARK(BM_plainTreeGroups)->Unit(benchmark::kMillisecond);

constexpr int kKeys = 10000;

NSDictionaryRef bigDictionary() {
    auto d = NSDictionary::make();
    for (int i = 0; i < kKeys; ++i) {
        // Value types rotate: key0 is text, key1 an integer, key2 a boolean. The booleans
        // alternate as well, true for key2 and false for key5.
        switch (i % 3) {
        case 0: d->value(QStringLiteral("key%1").arg(i), fw::Variant(QStringLiteral("value %1").arg(i))); break;
        case 1: d->value(QStringLiteral("key%1").arg(i), fw::Variant(int64_t(i))); break;
        default: d->value(QStringLiteral("key%1").arg(i), fw::Variant(i % 2 == 0)); break;
        }
    }
    return d;
}

// The array sits under a single key, so the viewer has one top-level row to expand.
NSDictionaryRef bigArray() {
    auto array = NSArray::make();
    for (int i = 0; i < kKeys; ++i)
        array->addString(QStringLiteral("element %1").arg(i));
    auto d = NSDictionary::make();
    d->value(QStringLiteral("list"), fw::Variant(array));
    return d;
}

void BM_NSDictionaryEditorUpdate(benchmark::State& state) {
    const NSDictionaryRef d = bigDictionary();
    NSDictionaryEditor editor;
    editor.hierarchical = false;
    editor.resize(500, 400);
    // The value is assigned once; each pass then times update alone.
    editor.NSDictionaryValue = d;
    for (auto _ : state) {
        editor.update();
        benchmark::DoNotOptimize(editor.topLevelItemCount());
    }
}
BENCHMARK(BM_NSDictionaryEditorUpdate)->Unit(benchmark::kMillisecond);

void BM_plainTreeDictionary(benchmark::State& state) {
    const NSDictionaryRef d = bigDictionary();
    QTreeWidget list;
    list.setColumnCount(3);
    list.resize(500, 400);
    for (auto _ : state) {
        list.clear();
        // The rows are made without a parent and handed over in one call, so the tree inserts them
        // as one batch instead of 10,000 separate insertions. From then on the tree owns them, and
        // the next clear deletes them.
        QList<QTreeWidgetItem*> rows;
        for (const QString& key : d->allKeys()) {
            const fw::Variant v = d->value(key);
            rows << new QTreeWidgetItem(QStringList{key, QStringLiteral("String"), v.toText()});
        }
        list.addTopLevelItems(rows);
        benchmark::DoNotOptimize(list.topLevelItemCount());
    }
}
BENCHMARK(BM_plainTreeDictionary)->Unit(benchmark::kMillisecond);

void BM_NSDictionaryEditorExpandArray(benchmark::State& state) {
    const NSDictionaryRef d = bigArray();
    NSDictionaryEditor viewer;
    viewer.readOnly = true;
    viewer.resize(500, 400);
    viewer.NSDictionaryValue = d;
    viewer.update();
    // The row exists only after update has run. It is kept for all passes, so collapsing must not
    // replace it.
    QTreeWidgetItem* row = viewer.topLevelItem(0);
    for (auto _ : state) {
        row->setExpanded(true);
        benchmark::DoNotOptimize(row->childCount());
        state.PauseTiming();
        // Expanding a row that is already open would do nothing, so it is closed again off the
        // clock.
        row->setExpanded(false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NSDictionaryEditorExpandArray)->Unit(benchmark::kMillisecond);

void BM_plainTreeArray(benchmark::State& state) {
    const NSDictionaryRef d = bigArray();
    const NSArrayRef array = d->value(QStringLiteral("list")).object<NSArray>();
    QTreeWidget list;
    list.setColumnCount(3);
    list.resize(500, 400);
    auto* row = new QTreeWidgetItem(&list, QStringList{QStringLiteral("list"), QStringLiteral("Array")});
    for (auto _ : state) {
        QList<QTreeWidgetItem*> children;
        for (int64_t i = 0; i < array->count(); ++i)
            children << new QTreeWidgetItem(QStringList{array->stringAtIndex(i), QStringLiteral("String")});
        row->addChildren(children);
        row->setExpanded(true);
        benchmark::DoNotOptimize(row->childCount());
        state.PauseTiming();
        row->setExpanded(false);
        // takeChildren passes ownership to the caller, so the items must be deleted here. If they
        // stayed, the row would grow by 10,000 children in each pass.
        qDeleteAll(row->takeChildren());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_plainTreeArray)->Unit(benchmark::kMillisecond);

} // namespace
