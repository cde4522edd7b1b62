// How long the icon-family editor holds its window in each of the user's
// steps that handle pixels, over a family scaled from a photo-like
// 1024-pixel picture: a file dropped on the viewer (an ICNS file of a
// thousand large elements, a 1024-pixel PNG on the largest and on the
// smallest element), Copy of the largest element, Paste of a 1024-pixel PNG
// on the smallest, the Dock preview and showing the largest element. Each step is timed by the longest gap
// between the ticks of a 1 ms timer while the step runs to its end
// (`longest_stall_ms`), and by the time until the editor shows its outcome
// (`complete_ms`).
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <functional>

#include "StallWatch.h"

#include "framework/SystemLog.h"
#include "icons/ICNSEditor.h"
#include "macos/CoreGraphics.h"
#include "support/DialogResponder.h"
#include "support/IconFixtures.h"
#include "support/XdgFolders.h"

namespace {

const QStringList kTypes = {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"};

struct Fixture {
    QTemporaryDir dir;
    testsupport::PrivateXdgFolders xdg{dir.path()};
    DialogResponder dialogs;
    docframework::ScopedDialogService service{dialogs};
    QImage photo = testsupport::photoLikePicture(1024, 1024);
    QString thousand = dir.filePath(QStringLiteral("thousand.icns"));
    QString png = dir.filePath(QStringLiteral("photo.png"));
    Fixture() {
        testsupport::writeFile(thousand, testsupport::icnsOfManyLargeElements(1000));
        testsupport::writeFile(png, testsupport::pngOf(photo));
    }
    std::shared_ptr<iconGen> family() const {
        auto icon = std::make_shared<iconGen>();
        for (const QString& t : kTypes)
            icon->setCGImage(t, macos::CGImage::make(photo), true);
        return icon;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Runs the step in an open editor each iteration and waits, its event loop
// turning, until done says the editor shows the step's outcome.
void timeStep(benchmark::State& state, int row, const std::function<void(ICNSEditor&)>& step,
              const std::function<bool(ICNSEditor&)>& done) {
    Fixture& f = fixture();
    // Each element past the file's budget is named in the log.
    fw::setSystemLogEcho(false);
    ICNSEditor editor;
    double stall = 0, complete = 0;
    QTimer::singleShot(0, &editor, [&] {
        editor.elementList()->setCurrentItem(editor.elementList()->topLevelItem(row));
        QApplication::processEvents();
        for (auto _ : state) {
            QElapsedTimer clock;
            StallWatch watch;
            clock.start();
            step(editor);
            while (!done(editor))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            complete = std::max(complete, double(clock.nsecsElapsed()) / 1e6);
            stall = std::max(stall, watch.longestMs());
        }
        editor.cancelButton()->click();
    });
    editor.edit(f.family(), nullptr);
    fw::setSystemLogEcho(true);
    state.counters["longest_stall_ms"] = stall;
    state.counters["complete_ms"] = complete;
}

// A drop as the editor's drop timer delivers it, on the viewer; done when
// the element is the one the file gave.
void dropOn(benchmark::State& state, int row, const QString& path) {
    macos::id before = nullptr;
    timeStep(
        state, row,
        [&](ICNSEditor& editor) {
            before = editor.currentRepresentation();
            editor.openDroppedFiles({fw::FileHandle::make(path)}, QVariant::fromValue<QObject*>(editor.viewer()));
        },
        [&](ICNSEditor& editor) { return editor.currentRepresentation() && editor.currentRepresentation() != before; });
}

void EditorDropsIcnsOfAThousandLargeElements(benchmark::State& state) { dropOn(state, 0, fixture().thousand); }
BENCHMARK(EditorDropsIcnsOfAThousandLargeElements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void EditorDropsPngOnTheLargestElement(benchmark::State& state) { dropOn(state, 0, fixture().png); }
BENCHMARK(EditorDropsPngOnTheLargestElement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void EditorDropsPngOnTheSmallestElement(benchmark::State& state) { dropOn(state, 9, fixture().png); }
BENCHMARK(EditorDropsPngOnTheSmallestElement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void EditorCopiesTheLargestElement(benchmark::State& state) {
    timeStep(
        state, 0,
        [](ICNSEditor& editor) {
            QGuiApplication::clipboard()->clear();
            editor.handleMenuItem(QStringLiteral("EditCopy"));
        },
        [](ICNSEditor&) {
            const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
            return clip && clip->hasFormat(QStringLiteral("image/png"));
        });
}
BENCHMARK(EditorCopiesTheLargestElement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The 1024-pixel photo on the clipboard as PNG, pasted on the smallest element.
void EditorPastesOnTheSmallestElement(benchmark::State& state) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), testsupport::pngOf(fixture().photo));
    QGuiApplication::clipboard()->setMimeData(data);
    macos::id before = nullptr;
    timeStep(
        state, 9,
        [&](ICNSEditor& editor) {
            before = editor.currentRepresentation();
            editor.handleMenuItem(QStringLiteral("EditPaste"));
        },
        [&](ICNSEditor& editor) { return editor.currentRepresentation() && editor.currentRepresentation() != before; });
}
BENCHMARK(EditorPastesOnTheSmallestElement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void EditorPreviewsOnTheDock(benchmark::State& state) {
    timeStep(
        state, 0, [](ICNSEditor& editor) { editor.handleMenuItem(QStringLiteral("viewPreviewIcononDock")); },
        [](ICNSEditor&) { return true; });
}
BENCHMARK(EditorPreviewsOnTheDock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void EditorShowsTheLargestElement(benchmark::State& state) {
    timeStep(
        state, 0,
        [](ICNSEditor& editor) {
            editor.elementList()->setCurrentItem(editor.elementList()->topLevelItem(1));
            editor.elementList()->setCurrentItem(editor.elementList()->topLevelItem(0));
            editor.viewer()->repaint();
        },
        [](ICNSEditor&) { return true; });
}
BENCHMARK(EditorShowsTheLargestElement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
