// The Report's lists and renderings against plain peers, in the same run:
// the executables list assigned and first painted against a tree widget of
// the same rows, the Lib Usage grouping against a hash of the same lines,
// the log page and plain text against escaping the log, the log window's
// first paint against a plain text view, and the property-list viewer's
// opening of a 5 MB list. Needs a widget application on the offscreen
// platform (the shared widgets entry).
#include <QApplication>
#include <QHash>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "report/LogRendering.h"
#include "report/NSDictionaryViewer.h"
#include "report/asrViewer.h"
#include "report/documentLogWindow.h"

namespace {

constexpr int kExecutables = 5000;
constexpr int kLines = 20;
constexpr int kLogLines = 100000;

std::shared_ptr<const asrExecutable> bigReport() {
    static const std::shared_ptr<const asrExecutable> report = [] {
        asrExecutable root(nullptr, QString(), false);
        for (int i = 0; i < kExecutables; ++i) {
            asrExecutable n(nullptr, QString(), false);
            n.relativePath = QStringLiteral("/Contents/Frameworks/F%1.framework/Versions/A/F%1").arg(i);
            n.displayPath = n.relativePath.mid(9);
            for (int l = 0; l < kLines; ++l)
                n.information << QStringLiteral("/usr/lib/lib%1.dylib").arg((i + l) % 200);
            root.item.push_back(std::move(n));
        }
        return std::make_shared<const asrExecutable>(std::move(root));
    }();
    return report;
}

void paint(QWidget& w) {
    QPixmap canvas(w.size());
    w.render(&canvas);
    benchmark::DoNotOptimize(canvas.cacheKey());
}

void BM_asrViewer_AssignAndPaint(benchmark::State& state) {
    const auto report = bigReport();
    for (auto _ : state) {
        asrViewer list;
        list.resize(600, 500);
        list.setExecutableReport(report);
        paint(list);
    }
}
BENCHMARK(BM_asrViewer_AssignAndPaint)->Unit(benchmark::kMillisecond);

void BM_QTreeWidget_SameRows(benchmark::State& state) {
    const auto report = bigReport();
    for (auto _ : state) {
        QTreeWidget tree;
        tree.resize(600, 500);
        tree.setHeaderHidden(true);
        QList<QTreeWidgetItem*> items;
        items.reserve(kExecutables);
        for (const asrExecutable& n : report->item)
            items << new QTreeWidgetItem(QStringList{n.displayPath});
        tree.addTopLevelItems(items);
        paint(tree);
    }
}
BENCHMARK(BM_QTreeWidget_SameRows)->Unit(benchmark::kMillisecond);

void BM_LibUsage(benchmark::State& state) {
    const auto report = bigReport();
    for (auto _ : state)
        benchmark::DoNotOptimize(report::libraryUsage(*report).size());
}
BENCHMARK(BM_LibUsage)->Unit(benchmark::kMillisecond);

void BM_QHash_Grouping(benchmark::State& state) {
    const auto report = bigReport();
    for (auto _ : state) {
        QHash<QString, QStringList> groups;
        for (const asrExecutable& n : report->item)
            for (const QString& line : n.information)
                groups[line.toLower()] << n.relativePath;
        benchmark::DoNotOptimize(groups.size());
    }
}
BENCHMARK(BM_QHash_Grouping)->Unit(benchmark::kMillisecond);

const QString& bigLog() {
    static const QString log = [] {
        QString text;
        text.reserve(kLogLines * 48);
        for (int i = 0; i < kLogLines; ++i)
            text += QStringLiteral("12:00:%1 UTC\tline %2 with <markup> & text\n").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
        return text;
    }();
    return log;
}

void BM_LogPage(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(report::logPage(bigLog()).size());
}
BENCHMARK(BM_LogPage)->Unit(benchmark::kMillisecond);

void BM_LogPlainText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(report::plainLogText(bigLog()).size());
}
BENCHMARK(BM_LogPlainText)->Unit(benchmark::kMillisecond);

void BM_ToHtmlEscaped(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bigLog().toHtmlEscaped().size());
}
BENCHMARK(BM_ToHtmlEscaped)->Unit(benchmark::kMillisecond);

// The window's render of the log as its document would hand it over: the
// page of the entries in view, made from the whole log.
void BM_LogWindow_FirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        const auto entries = report::logEntries(bigLog());
        QTextBrowser browser;
        browser.resize(600, 400);
        const qsizetype first = std::max<qsizetype>(0, qsizetype(entries.size()) - documentLogWindow::kPageEntries);
        browser.setHtml(report::logPage(entries, first, documentLogWindow::kPageEntries));
        paint(browser);
    }
}
BENCHMARK(BM_LogWindow_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_QPlainTextEdit_FirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 400);
        edit.setPlainText(report::plainLogText(bigLog()));
        paint(edit);
    }
}
BENCHMARK(BM_QPlainTextEdit_FirstPaint)->Unit(benchmark::kMillisecond);

// About 5 MB of XML property list, opened to the viewer's first paint.
const QByteArray& bigPlist() {
    static const QByteArray bytes = [] {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        int i = 0;
        while (xml.size() < 5 * 1024 * 1024)
            xml += "<key>key" + QByteArray::number(i++) + "</key><string>value number " + QByteArray::number(i) +
                   " of a large list</string>";
        return xml + "</dict></plist>";
    }();
    return bytes;
}

void BM_Viewer_5MB(benchmark::State& state) {
    for (auto _ : state) {
        NSDictionaryViewer viewer;
        viewer.showWithStringData(bigPlist(), QStringLiteral("big"), {});
        paint(viewer);
        viewer.hide();
    }
}
BENCHMARK(BM_Viewer_5MB)->Unit(benchmark::kMillisecond);

void BM_ParseOnly_5MB(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(NSDictionaryViewer::dictionaryForBytes(bigPlist())->count());
}
BENCHMARK(BM_ParseOnly_5MB)->Unit(benchmark::kMillisecond);

} // namespace
