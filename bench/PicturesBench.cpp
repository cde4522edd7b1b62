// Painting list rows of a 16-point file icon at pixel ratio 2: the picture
// kit's cached drawing mode against drawing a pixmap already scaled to
// 32 x 32, with the direct drawing mode beside them. And how long an image
// well holds its window when an ICNS file of a thousand large elements is
// dropped on it, until its picture is painted.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

#include "StallWatch.h"

#include "framework/FileHandle.h"
#include "framework/SystemLog.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "support/DragDrop.h"
#include "support/IconFixtures.h"

namespace {

constexpr int kRows = 10000;

const DWPicture& fileIcon() {
    static const DWPicture icon = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Info.plist"));
        QFile(path).open(QIODevice::WriteOnly);
        std::optional<DWPicture> p = Dotwell::iconForFile(fw::FileHandle::make(path));
        Dotwell::setSize(*p, 16, 16);
        return *p;
    }();
    return icon;
}

// A list row's surface on a 2x display.
QImage rowSurface() {
    QImage row(600, 40, QImage::Format_ARGB32_Premultiplied);
    row.setDevicePixelRatio(2);
    row.fill(Qt::white);
    return row;
}

void paintRows(benchmark::State& state, int mode) {
    DWPicture icon = fileIcon();
    Dotwell::setDrawingMode(icon, mode);
    QImage row = rowSurface();
    for (auto _ : state) {
        QPainter painter(&row);
        for (int i = 0; i < kRows; ++i)
            Dotwell::drawPicture(painter, icon, 4, 2, 16, 16, 0, 0, -1, -1);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DrawPictureMode1(benchmark::State& state) { paintRows(state, 1); }
void BM_DrawPictureMode0(benchmark::State& state) { paintRows(state, 0); }

void BM_DrawPixmapPrescaled(benchmark::State& state) {
    const QImage best = *Dotwell::pictureValue(fileIcon(), 32, 32);
    QPixmap pixmap = QPixmap::fromImage(best);
    pixmap.setDevicePixelRatio(2);
    QImage row = rowSurface();
    for (auto _ : state) {
        QPainter painter(&row);
        for (int i = 0; i < kRows; ++i)
            painter.drawPixmap(QRect(4, 2, 16, 16), pixmap);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_DrawPixmapPrescaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPictureMode1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPictureMode0)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

void ImageWellTakesIcnsOfAThousandLargeElements(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thousand.icns"));
    testsupport::writeFile(path, testsupport::icnsOfManyLargeElements(1000));
    ImageWell well;
    well.resize(64, 64);
    well.setEditable(true);
    well.show();
    if (!QTest::qWaitForWindowExposed(&well)) {
        state.SkipWithError("the well is not shown");
        return;
    }
    // Each element past the file's budget is named in the log.
    fw::setSystemLogEcho(false);
    double stall = 0;
    for (auto _ : state) {
        well.setImage(std::nullopt);
        QApplication::processEvents();
        StallWatch watch;
        if (!testsupport::dragFilesOnto(&well, {path}).dropped)
            state.SkipWithError("the drop was refused");
        well.repaint();
        stall = std::max(stall, watch.longestMs());
    }
    fw::setSystemLogEcho(true);
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(ImageWellTakesIcnsOfAThousandLargeElements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
