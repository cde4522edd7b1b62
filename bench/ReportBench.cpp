// The Report's lists and renderings against plain peers, in the same run:
// the executables list assigned and first painted against a tree widget of
// the same rows, the Lib Usage grouping against a hash of the same lines,
// the log page and plain text against escaping the log, the log window's
// first paint against a plain text view, and the property-list viewer's
// opening of a 5 MB list, XML and binary, and of the XML list as a
// document, against python's reader; the
// gathering of the whole-wrap benchmark's 500-executable application
// against the scanner's scan of it alone, and of the same application
// signed against the scan and one Gatekeeper assessment, each peer run
// right after the gathering in the same iteration (own_ms, peer_ms,
// x_peer), with the longest main-thread stall meanwhile; and the log
// window during a run of 10,000
// lines (the longest wait of a line to show, the longest stall).
// Needs a widget application on the offscreen platform (the shared widgets
// entry).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <vector>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QFileInfo>
#include <QTextBrowser>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "SameRun.h"
#include "StallWatch.h"

#include "controls/NSDictionaryEditor.h"
#include "docframework/FileTypes.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "executables/AppScanner2014r2NTV.h"
#include "macos/Foundation.h"
#include "macos/PlatformRoot.h"
#include "macos/PropertyList.h"
#include "report/LogPageLayout.h"
#include "report/LogRendering.h"
#include "report/NSDictionaryViewer.h"
#include "report/plistDocument.h"
#include "report/appInformationControl.h"
#include "report/asrViewer.h"
#include "report/documentLogWindow.h"
#include "support/GeneratedApp.h"
#include "support/Identities.h"
#include "support/PlainEditorWindow.h"
#include "wraprun/StepTools.h"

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
// page of its largest size, made from the whole log, in the window's viewer
// as the window fills it (the page's text for pageSource, the page's
// document for the view), then painted.
void BM_LogWindow_FirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        const auto entries = report::logEntries(bigLog());
        QTextBrowser browser;
        browser.resize(600, 400);
        browser.setDocument(report::newLogDocument(&browser));
        // As the window's viewer shows a long log's page.
        browser.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        const qsizetype first = std::max<qsizetype>(0, qsizetype(entries.size()) - documentLogWindow::kPageEntries);
        benchmark::DoNotOptimize(report::logPage(entries, first, documentLogWindow::kPageEntries).size());
        report::fillLogDocument(*browser.document(), entries, first, documentLogWindow::kPageEntries);
        paint(browser);
    }
}
BENCHMARK(BM_LogWindow_FirstPaint)->Unit(benchmark::kMillisecond);

// The same page as the log page's HTML table in a text view, as the window
// showed it before its page had a layout of its own.
void BM_LogPageAsHtmlTable_FirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        const auto entries = report::logEntries(bigLog());
        QTextBrowser browser;
        browser.resize(600, 400);
        const qsizetype first = std::max<qsizetype>(0, qsizetype(entries.size()) - documentLogWindow::kPageEntries);
        QString page = report::logPage(entries, first, documentLogWindow::kPageEntries);
        page.replace(QLatin1String("<table cellspacing=\"0\">"),
                     QLatin1String("<table cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">"));
        page.replace(QLatin1String("<td class=\"dateCol\">"), QLatin1String("<td class=\"dateCol\" width=\"80\">"));
        browser.setHtml(page);
        paint(browser);
    }
}
BENCHMARK(BM_LogPageAsHtmlTable_FirstPaint)->Unit(benchmark::kMillisecond);

// The window itself opened on a document whose log holds the same 100,000
// lines, to its first paint: it shows the page of the entries its height
// holds (BM_LogWindow_FirstPaint renders the largest page, 500 entries).
void BM_LogWindow_OpenOnALongLog(benchmark::State& state) {
    auto doc = std::make_shared<crateloomDocument>();
    for (int i = 0; i < kLogLines; ++i)
        doc->addLogMessage(QStringLiteral("line %1 with <markup> & text").arg(i));
    for (auto _ : state) {
        auto* window = new documentLogWindow;
        window->resize(600, 400);
        window->setDocument(doc);
        paint(*window);
        benchmark::DoNotOptimize(window->pageSource().size());
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LogWindow_OpenOnALongLog)->Unit(benchmark::kMillisecond);

void BM_QPlainTextEdit_FirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 400);
        edit.setPlainText(report::plainLogText(bigLog()));
        paint(edit);
    }
}
BENCHMARK(BM_QPlainTextEdit_FirstPaint)->Unit(benchmark::kMillisecond);

// About 5 MB of XML property list, opened in the viewer: its window's
// first paint (shown_ms), every row in (the time), and the longest
// main-thread stall meanwhile.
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

// About 5 MB of binary property list of the same kind, made by the peer's
// own writer; empty when python3 can't make it.
const QByteArray& bigBinaryPlist() {
    static const QByteArray bytes = [] {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import plistlib,sys\n"
                                     "d={}\n"
                                     "i=0\n"
                                     "while True:\n"
                                     "    for _ in range(5000 if i else 90000):\n"
                                     "        d['key%d'%i]='value number %d of a large list'%(i+1); i+=1\n"
                                     "    b=plistlib.dumps(d,fmt=plistlib.FMT_BINARY)\n"
                                     "    if len(b)>=5*1024*1024: break\n"
                                     "sys.stdout.buffer.write(b)\n")});
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            return QByteArray();
        return python.readAllStandardOutput();
    }();
    return bytes;
}

// The list written to a file, for the peer.
QString plistFile(const QByteArray& bytes, const char* name) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!QFileInfo::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
    }
    return path;
}

void openInViewer(benchmark::State& state, const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        state.SkipWithError("the property list could not be made");
        return;
    }
    double shown = 0, stall = 0;
    int rows = 0;
    for (auto _ : state) {
        NSDictionaryViewer viewer;
        StallWatch watch;
        // An event loop that sleeps until every row is in: a loop of
        // processEvents would spin and take a core from the parser.
        QEventLoop loop;
        QObject::connect(&viewer, &NSDictionaryViewer::loaded, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        viewer.showWithStringData(bytes, QStringLiteral("big"), {});
        paint(viewer);
        shown = std::max(shown, double(clock.nsecsElapsed()) / 1e6);
        if (viewer.isLoading())
            loop.exec();
        paint(viewer);
        stall = std::max(stall, watch.longestMs());
        rows = viewer.Listbox1()->topLevelItemCount();
        viewer.hide();
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["shown_ms"] = shown;
    state.counters["longest_stall_ms"] = stall;
    state.counters["rows"] = rows;
}

// The peer: python's reader loading the same file.
void loadInPython(benchmark::State& state, const QByteArray& bytes, const char* name) {
    const QString path = bytes.isEmpty() ? QString() : plistFile(bytes, name);
    if (path.isEmpty()) {
        state.SkipWithError("the property list could not be made");
        return;
    }
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QStringLiteral("import plistlib,sys; plistlib.load(open(sys.argv[1],'rb'))"), path});
        if (!python.waitForFinished(60000) || python.exitCode() != 0) {
            state.SkipWithError("python3 could not load the list");
            return;
        }
    }
}

void BM_Viewer_5MB(benchmark::State& state) { openInViewer(state, bigPlist()); }
BENCHMARK(BM_Viewer_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Python_5MB(benchmark::State& state) { loadInPython(state, bigPlist(), "big.plist"); }
BENCHMARK(BM_Python_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Viewer_5MB_Binary(benchmark::State& state) { openInViewer(state, bigBinaryPlist()); }
BENCHMARK(BM_Viewer_5MB_Binary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Python_5MB_Binary(benchmark::State& state) { loadInPython(state, bigBinaryPlist(), "big-binary.plist"); }
BENCHMARK(BM_Python_5MB_Binary)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 5 MB list opened as a document, as the File menu or the
// launcher opens it: the time until its window is up (shown_ms), every row
// in (the time), and the longest main-thread stall from the open on.
void BM_Document_5MB(benchmark::State& state) {
    const QString path = plistFile(bigPlist(), "big.plist");
    if (path.isEmpty()) {
        state.SkipWithError("the property list could not be made");
        return;
    }
    double shown = 0, stall = 0;
    int rows = 0;
    for (auto _ : state) {
        auto doc = std::make_shared<plistDocument>();
        StallWatch watch;
        QElapsedTimer clock;
        clock.start();
        if (!doc->initWithFile(fw::FileHandle::make(path), Otherformats::PropertyListFiles(), false)) {
            state.SkipWithError("the document did not open");
            return;
        }
        doc->showWindow();
        auto* viewer = qobject_cast<NSDictionaryViewer*>(doc->window());
        if (!viewer) {
            state.SkipWithError("the document has no viewer");
            return;
        }
        paint(*viewer);
        shown = std::max(shown, double(clock.nsecsElapsed()) / 1e6);
        QEventLoop loop;
        QObject::connect(viewer, &NSDictionaryViewer::loaded, &loop, &QEventLoop::quit);
        if (viewer->isLoading())
            loop.exec();
        paint(*viewer);
        stall = std::max(stall, watch.longestMs());
        rows = viewer->Listbox1()->topLevelItemCount();
        TWDocumentController::removeDocument(doc.get());
        doc.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["shown_ms"] = shown;
    state.counters["longest_stall_ms"] = stall;
    state.counters["rows"] = rows;
}
BENCHMARK(BM_Document_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseOnly_5MB(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(NSDictionaryViewer::dictionaryForBytes(bigPlist())->count());
}
BENCHMARK(BM_ParseOnly_5MB)->Unit(benchmark::kMillisecond);

// The whole-wrap benchmark's application: 500 executables of about 560 KiB
// and 26 MB of resources, opened as a settings document; unsigned, or
// signed deep by the staged codesign with a Developer ID Application test
// identity and the sandbox entitlement.
struct Gathering {
    QTemporaryDir dir;
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    fixtures::GeneratedApp app;
    std::shared_ptr<crateloomDocument> doc;
    QString error;
    explicit Gathering(bool signedApp) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        macos::setPlatformRoot(QStringLiteral(CRATELOOM_STAGE_ROOT));
        fixtures::GeneratedAppSpec spec;
        spec.executables = 500;
        spec.bytesPerExecutable = 560 * 1024;
        spec.resourceBytes = 26ll * 1024 * 1024;
        app = fixtures::generateApp(dir.filePath(QStringLiteral("Source")), spec);
        if (app.path.isEmpty()) {
            error = QStringLiteral("the application could not be generated");
            return;
        }
        if (signedApp && !sign())
            return;
        document::registerDefaultServices();
        testsupport::usePlainEditorWindow();
        doc = std::make_shared<crateloomDocument>();
        if (!doc->initWithFile(fw::FileHandle::make(app.path), nullptr, false)) {
            doc = nullptr;
            error = QStringLiteral("the application could not be opened");
        }
    }
    bool sign() {
        identities = std::make_unique<fixtures::TestIdentities>(dir.filePath(QStringLiteral("ids")), dir.filePath(QStringLiteral("trust")));
        identities->writeTrustStore();
        identities->add({});
        environment = std::make_unique<fixtures::IdentityEnvironment>(identities->identitiesFolder(), identities->trustFolder());
        const QString entitlements = dir.filePath(QStringLiteral("app.entitlements"));
        QFile e(entitlements);
        if (!e.open(QIODevice::WriteOnly) ||
            e.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n") < 0) {
            error = QStringLiteral("the entitlements could not be written");
            return false;
        }
        e.close();
        const wraprun::ToolRun run = wraprun::runTool(
            QStringLiteral("/usr/bin/codesign"),
            {QStringLiteral("--force"), QStringLiteral("--deep"), QStringLiteral("--sign"),
             fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication), QStringLiteral("--entitlements"),
             entitlements, app.path});
        if (run.exitCode != 0) {
            error = QStringLiteral("codesign failed: ") + run.output;
            return false;
        }
        return true;
    }
};

Gathering& unsignedGathering() {
    static Gathering g(false);
    return g;
}

Gathering& signedGathering() {
    static Gathering g(true);
    return g;
}

void scanOnce(const Gathering& g) {
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(g.app.path));
    benchmark::DoNotOptimize(scanner.executableReport.has_value());
}

// The scan, then one Gatekeeper assessment of the signed application; false
// when the assessment did not accept it.
bool scanAndAssess(const Gathering& g, QString& said) {
    scanOnce(g);
    const wraprun::ToolRun run = wraprun::runTool(QStringLiteral("/usr/sbin/spctl"),
                                                  {QStringLiteral("--assess"), QStringLiteral("--verbose=4"), g.app.path});
    said = run.output;
    return run.exitCode == 0;
}

// From the refresh to the facts on show, the event loop running as in the
// editor window (own), against the peer run right after it in the same
// iteration, so that both see the same load.
void runGathering(benchmark::State& state, Gathering& g, const QString& expectedGateKeeper,
                  const std::function<bool(QString&)>& peer) {
    if (!g.doc) {
        state.SkipWithError(g.error.toStdString().c_str());
        return;
    }
    appInformationControl pane;
    pane.resize(600, 776);
    pane.show();
    int shown = 0;
    QObject::connect(&pane, &appInformationControl::gatheringShown, [&](int) { ++shown; });
    double stall = 0;
    bool first = true;
    std::vector<double> ownMs, peerMs;
    for (auto _ : state) {
        const int before = shown;
        StallWatch watch;
        QElapsedTimer clock;
        clock.start();
        if (first)
            pane.setDocument(g.doc);
        else
            pane.updateDetails();
        first = false;
        while (shown == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // sleeps until an event, as a window does
        ownMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        stall = std::max(stall, watch.longestMs());
        state.PauseTiming();
        QString said;
        clock.restart();
        if (!peer(said)) {
            state.SkipWithError(("the peer failed: " + said).toStdString().c_str());
            return;
        }
        peerMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    samerun::showAgainstPeer(state, ownMs, peerMs);
    if (pane.gateKeeper()->text() != expectedGateKeeper)
        state.SkipWithError(("Gatekeeper said " + pane.gateKeeper()->text()).toStdString().c_str());
}

// The unsigned application against the scanner's scan of it alone.
void BM_Gathering_500Executables(benchmark::State& state) {
    Gathering& g = unsignedGathering();
    runGathering(state, g, QStringLiteral("3 Rejected"), [&g](QString&) {
        scanOnce(g);
        return true;
    });
}
BENCHMARK(BM_Gathering_500Executables)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// The signed application against the scan and one Gatekeeper assessment.
void BM_Gathering_500Executables_Signed(benchmark::State& state) {
    Gathering& g = signedGathering();
    runGathering(state, g, QStringLiteral("Accepted"), [&g](QString& said) { return scanAndAssess(g, said); });
}
BENCHMARK(BM_Gathering_500Executables_Signed)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// A run logging 10,000 lines from its worker, 2,000 a second, with the log
// window open: for each line the time until the window's page holds it.
void BM_LogWindow_DuringRun(benchmark::State& state) {
    constexpr int kRunLines = 10000;
    for (auto _ : state) {
        auto doc = std::make_shared<crateloomDocument>();
        auto* window = new documentLogWindow;
        window->setDocument(doc);
        std::vector<std::atomic<qint64>> added(kRunLines);
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> done{false};
        QThread* run = QThread::create([&] {
            for (int i = 0; i < kRunLines; ++i) {
                added[i] = clock.nsecsElapsed();
                doc->addLogMessage(QStringLiteral("run line %1 of the wrap").arg(i));
                if (i % 20 == 19)
                    QThread::msleep(10);
            }
            done = true;
        });
        StallWatch watch;
        run->start();
        int shownUpTo = -1;
        qint64 longestWait = 0;
        while (shownUpTo < kRunLines - 1) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The page shows the log's end: its last line tells how far it is.
            const QString& page = window->pageSource();
            const qsizetype at = page.lastIndexOf(QLatin1String("run line "));
            if (at < 0)
                continue;
            const int last = QStringView(page).mid(at + 9).split(QLatin1Char(' ')).first().toInt();
            const qint64 now = clock.nsecsElapsed();
            for (int i = shownUpTo + 1; i <= last; ++i)
                longestWait = std::max(longestWait, now - added[i].load());
            shownUpTo = std::max(shownUpTo, last);
            if (done && clock.elapsed() > 60000)
                break;
        }
        run->wait();
        delete run;
        state.counters["longest_wait_ms"] = double(longestWait) / 1e6;
        state.counters["longest_stall_ms"] = watch.longestMs();
        state.counters["lines_shown"] = shownUpTo + 1;
        delete window;
    }
}
BENCHMARK(BM_LogWindow_DuringRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
