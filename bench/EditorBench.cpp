// The editor window of a large document (500 UTI declarations, 200
// document types, 2,000 Info.plist values, 5,000 temporary-exception paths):
// making, filling and first showing it, against one plain tree per list
// filled with the same rows; and the start of an animated pane switch
// (snapshot and both moves started), against a bare grab of the scroll view.
#include <benchmark/benchmark.h>

#include <QAnimationDriver>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "bridge/ApplicationResources.h"
#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "editor/scriptEditorToolbar.h"
#include "editor/scriptEditorWindow.h"
#include "nativeui/ImageWell.h"
#include "macos/Runtime.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/TWScrollView.h"
#include "panes/CapabilitiesPane.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/GeneralPaneServices.h"
#include "panes/plistOptionsControl.h"
#include "support/AppBundleBuilder.h"
#include "support/EditorStandIns.h"
#include "support/IconFixtures.h"
#include "StallWatch.h"

namespace {

constexpr int kUTIs = 500, kDocTypes = 200, kPlistValues = 2000, kPaths = 5000;

NSDictionaryRef largeSettings() {
    auto settings = NSDictionary::make();
    auto utis = NSArray::make();
    for (int i = 0; i < kUTIs; ++i) {
        auto uti = NSDictionary::make();
        uti->value(QStringLiteral("UTTypeIdentifier"), QStringLiteral("com.example.type%1").arg(i));
        uti->value(QStringLiteral("UTTypeDescription"), QStringLiteral("Example document %1").arg(i));
        utis->addObject(uti);
    }
    settings->value(QStringLiteral("UTTypeDeclarations"), fw::Variant(utis));
    auto types = NSDictionary::make();
    for (int i = 0; i < kDocTypes; ++i) {
        auto type = NSDictionary::make();
        type->value(QStringLiteral("isPackage"), i % 2 == 0);
        types->value(QStringLiteral("Document Type %1").arg(i), fw::Variant(type));
    }
    settings->value(QStringLiteral("docTypes"), fw::Variant(types));
    auto values = NSDictionary::make();
    for (int i = 0; i < kPlistValues; ++i)
        values->value(QStringLiteral("ExampleKey%1").arg(i), QStringLiteral("Value %1").arg(i));
    settings->value(QStringLiteral("plistValues"), fw::Variant(values));
    return settings;
}

NSDictionaryRef largeEntitlements() {
    auto entitlements = NSDictionary::make();
    entitlements->value(QStringLiteral("com.apple.security.app-sandbox"), true);
    auto paths = NSArray::make();
    for (int i = 0; i < kPaths; ++i)
        paths->addString(QStringLiteral("/Library/Example/Folder %1/File %2").arg(i / 100).arg(i));
    entitlements->value(QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only"),
                        fw::Variant(paths));
    return entitlements;
}

struct Fixture {
    QTemporaryDir temp;
    std::shared_ptr<crateloomDocument> doc;
    Fixture() {
        qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
        macos::AutoreleasePool pool;
        const fw::FileRef folder = Halyard2015::applicationSupport(true)->child(QStringLiteral("com.example.large"));
        QDir().mkpath(folder->nativePath());
        largeSettings()->writeToFolderitem(folder->child(QStringLiteral("mainDataFile.plist")), true);
        largeEntitlements()->writeToFolderitem(folder->child(QStringLiteral("mainApplication.entitlements")), true);
        const QString app = temp.filePath(QStringLiteral("apps/Large.app"));
        fixtures::writeApplication(app, QStringLiteral("Large"), QStringLiteral("com.example.large"));
        document::registerDefaultServices();
        editor::registerEditorWindow();
        // The program's panes, as main() registers them, and stand-ins for
        // those of the subsystems above them.
        testsupport::registerEditorStandIns();
        panes::registerInfoPane();
        panes::registerGeneralPane();
        panes::registerCapabilitiesPane();
        doc = std::make_shared<crateloomDocument>();
        doc->initWithFile(fw::FileHandle::make(app), nullptr, false);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_EditorWindowMakeFillShow(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        scriptEditor* w = scriptEditor::make();
        w->setDocument(f.doc);
        w->setScriptFile(f.doc->xojoScriptFile());
        f.doc->displaySettings(w);
        w->show();
        QCoreApplication::processEvents();
        delete w;
    }
}
BENCHMARK(BM_EditorWindowMakeFillShow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The peer: one plain tree per list with the same rows.
void BM_PlainTreesMakeFillShow(benchmark::State& state) {
    Fixture& f = fixture();
    const NSDictionaryRef values = f.doc->plistValues();
    const NSArrayRef utis = f.doc->UTI();
    const NSDictionaryRef types = f.doc->settingsDictionary(QStringLiteral("docTypes"));
    const NSArrayRef paths = NSArray::make();
    for (int i = 0; i < kPaths; ++i)
        paths->addString(QStringLiteral("/Library/Example/Folder %1/File %2").arg(i / 100).arg(i));
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        auto* w = new QWidget;
        auto* layout = new QVBoxLayout(w);
        auto tree = [&](int columns) {
            auto* t = new QTreeWidget;
            t->setColumnCount(columns);
            layout->addWidget(t);
            return t;
        };
        QTreeWidget* keys = tree(2);
        for (const QString& key : values->allKeys()) {
            auto* row = new QTreeWidgetItem(keys);
            row->setText(0, key);
            row->setText(1, values->value(key).toText());
        }
        QTreeWidget* docTypes = tree(1);
        for (const QString& key : types->allKeys())
            (new QTreeWidgetItem(docTypes))->setText(0, key);
        QTreeWidget* utiList = tree(2);
        for (int64_t i = 0; i < utis->count(); ++i) {
            auto uti = NSDictionary::make(utis->objectAtIndex(i), true);
            auto* row = new QTreeWidgetItem(utiList);
            row->setText(0, uti->lookup(QStringLiteral("UTTypeIdentifier"), QString()).toText());
            row->setText(1, uti->lookup(QStringLiteral("UTTypeDescription"), QString()).toText());
        }
        QTreeWidget* exceptions = tree(1);
        for (int64_t i = 0; i < paths->count(); ++i)
            (new QTreeWidgetItem(exceptions))->setText(0, paths->stringAtIndex(i));
        w->resize(600, 600);
        w->show();
        QCoreApplication::processEvents();
        delete w;
    }
}
BENCHMARK(BM_PlainTreesMakeFillShow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

scriptEditorWindow* shownWindow() {
    static scriptEditorWindow* w = [] {
        auto* window = qobject_cast<scriptEditorWindow*>(fixture().doc->window());
        window->show();
        QCoreApplication::processEvents();
        return window;
    }();
    return w;
}

// Runs the animations on a clock the benchmark moves: a slide ends when the
// benchmark says so, not half a second later.
class SteppedAnimationDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return m_now; }
    void jump(qint64 ms) {
        m_now += ms;
        advance();
    }

protected:
    // The animations count from the start of the driver.
    void start() override {
        m_now = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_now = 0;
};

// An animated switch's start: the snapshot laid over the scroll view and
// both moves started (the slides then run on their own). Each switch starts
// from the window as the user sees it when clicking a toolbar item: the
// slide before has ended, everything is painted but the toolbar item, whose
// press is still to be painted.
void BM_AnimatedSwitchStart(benchmark::State& state) {
    scriptEditorWindow* w = shownWindow();
    SteppedAnimationDriver clock;
    clock.install();
    NSAnimationContext::setAnimationsEnabled(true);
    int pane = globalENums::Info;
    for (auto _ : state) {
        w->setInterface(pane, true);
        state.PauseTiming();
        pane = pane == globalENums::Info ? globalENums::General : globalENums::Info;
        // The slide's first frame, then its end (the animations reach the
        // clock a turn or two of the event loop after they start).
        QCoreApplication::processEvents();
        for (int turn = 0; turn < 5 && NSAnimationContext::activeCount() != 0; ++turn) {
            clock.jump(1000);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        if (NSAnimationContext::activeCount() != 0 || w->viewer()->pos() != QPoint(0, 0)) {
            state.SkipWithError("the slide did not end");
            break;
        }
        QAction* item = pane == globalENums::Info ? w->myToolbar()->plist : w->myToolbar()->basic;
        if (QWidget* button = w->myToolbar()->widgetForAction(item))
            button->update();
        state.ResumeTiming();
    }
    NSAnimationContext::setAnimationsEnabled(false);
    clock.uninstall();
}
BENCHMARK(BM_AnimatedSwitchStart)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GrabOfViewer(benchmark::State& state) {
    scriptEditorWindow* w = shownWindow();
    for (auto _ : state)
        benchmark::DoNotOptimize(w->viewer()->grab());
}
BENCHMARK(BM_GrabOfViewer)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(5)->ReportAggregatesOnly(true);

// A 1024-pixel picture taken by the General pane's icon well, as a drop or
// the Choose command hands it over, until the icon file is written: the
// window's longest stall and the time until the file is there. The review
// is answered at once; its own time is the user's.
void BM_IconWellTakesPicture(benchmark::State& state) {
    scriptEditorWindow* w = shownWindow();
    const std::shared_ptr<crateloomDocument>& doc = fixture().doc;
    const QString png = fixture().temp.filePath(QStringLiteral("icon.png"));
    if (!testsupport::writeFile(png, testsupport::pngOf(testsupport::photoLikePicture(1024, 1024)))) {
        state.SkipWithError("can't write the picture");
        return;
    }
    const panes::GeneralPaneServices saved = panes::generalPaneServices();
    panes::generalPaneServices().reviewIcon = [](const std::shared_ptr<iconGen>& family, QWidget*) { return family; };
    double stall = 0, complete = 0;
    for (auto _ : state) {
        if (const fw::FileRef icon = doc->customIconFile(false))
            QFile::remove(icon->nativePath());
        QElapsedTimer clock;
        StallWatch watch;
        clock.start();
        w->setApplicationImage(fw::FileHandle::make(png));
        for (;;) {
            const fw::FileRef icon = doc->customIconFile(false);
            // Done when the file is there and the well takes drops again.
            if (icon && icon->exists() && w->ImageWell1()->isEnabled())
                break;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        complete = std::max(complete, double(clock.nsecsElapsed()) / 1e6);
        stall = std::max(stall, watch.longestMs());
    }
    panes::generalPaneServices() = saved;
    state.counters["longest_stall_ms"] = stall;
    state.counters["complete_ms"] = complete;
}
BENCHMARK(BM_IconWellTakesPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
