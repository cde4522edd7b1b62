// Painting list rows of a 16-point file icon at pixel ratio 2: the picture
// kit's cached drawing mode against drawing a pixmap already scaled to
// 32 x 32, with the direct drawing mode beside them.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

#include "framework/FileHandle.h"
#include "nativeui/Dotwell.h"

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
