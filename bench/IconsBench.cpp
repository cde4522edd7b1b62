// Building an icon family from a photo-like 1024-pixel picture as the General
// pane does (every element through setCGImage) and writing it as ICNS,
// against ImageMagick making the six smaller sizes of the same PNG with the
// Lanczos filter and writing all seven as PNG, in one process.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "icons/iconGen.h"
#include "macos/AppKit.h"
#include "macos/CoreGraphics.h"
#include "support/IconFixtures.h"

namespace {

const QImage& photo() {
    static const QImage image = testsupport::photoLikePicture(1024, 1024);
    return image;
}

void IconFamilyAndICNS(benchmark::State& state) {
    QTemporaryDir dir;
    const fw::FileRef file = fw::FileHandle::make(dir.filePath("Icon.icns"));
    macos::CGImageRef source = macos::CGImage::make(photo());
    for (auto _ : state) {
        iconGen family;
        for (const QString& type : {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"})
            family.setCGImage(type, source, false);
        if (!family.writeAsICNS(file))
            state.SkipWithError("writeAsICNS failed");
    }
    macos::CGImageRelease(source);
}
BENCHMARK(IconFamilyAndICNS)->Unit(benchmark::kMillisecond)->UseRealTime();

void ImageMagickSevenSizes(benchmark::State& state) {
    QTemporaryDir dir;
    const QString input = dir.filePath("photo.png");
    if (!photo().save(input)) {
        state.SkipWithError("can't write the picture");
        return;
    }
    // Debian's convert by its full path (scripts/setup installs imagemagick).
    QStringList arguments{input, QStringLiteral("-filter"), QStringLiteral("Lanczos")};
    for (int side : {512, 256, 128, 64, 32, 16})
        arguments << QStringLiteral("(") << QStringLiteral("+clone") << QStringLiteral("-resize")
                  << QStringLiteral("%1x%1").arg(side) << QStringLiteral("-write")
                  << dir.filePath(QStringLiteral("p%1.png").arg(side)) << QStringLiteral("+delete")
                  << QStringLiteral(")");
    arguments << dir.filePath(QStringLiteral("p1024.png"));
    for (auto _ : state) {
        QProcess convert;
        convert.start(QStringLiteral("/usr/bin/convert"), arguments);
        if (!convert.waitForFinished(120000) || convert.exitCode() != 0) {
            state.SkipWithError("convert failed");
            break;
        }
    }
}
BENCHMARK(ImageMagickSevenSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

