// Building an icon family from a photo-like 1024-pixel picture as the General
// pane does (every element through setCGImage) and writing it as ICNS,
// against ImageMagick making the six smaller sizes of the same PNG with the
// Lanczos filter and writing all seven as PNG, in one process. And reading
// ICNS files: a family of the usual ten elements beside a file of a
// thousand large elements that only the file's budget of decoded pixels
// bounds, each with its peak resident memory: opened, drawn, and with every
// element used.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "framework/SystemLog.h"
#include "icons/iconGen.h"
#include "macos/AppKit.h"
#include "macos/CoreGraphics.h"
#include "macos/Foundation.h"
#include "macos/ImageData.h"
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

// The process's resident high-water mark in MiB; writing 5 to clear_refs
// starts it afresh at the current resident size.
double peakResidentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return -1;
}
void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// What a reader does with the file: opens it (the headers only), draws it
// (the largest picture is decoded), or uses every element (each decoded).
enum IcnsUse { kOpen = 0, kDraw = 1, kEveryElement = 2 };

void readIcns(benchmark::State& state, const QByteArray& bytes) {
    macos::NSData data(bytes);
    resetPeakResident();
    const double before = peakResidentMiB();
    size_t pictures = 0, decoded = 0;
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        auto* image = (new macos::NSImage())->initWithData(&data);
        if (!image) {
            state.SkipWithError("initWithData failed");
            break;
        }
        pictures = image->representationList().size();
        decoded = 0;
        if (state.range(0) == kDraw) {
            decoded = image->image().isNull() ? 0 : 1;
        } else if (state.range(0) == kEveryElement) {
            for (const macos::Strong& r : image->representationList())
                decoded += static_cast<macos::NSImageRep*>(r.get())->CGImage() ? 1 : 0;
        }
        image->release();
    }
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.counters["pictures"] = double(pictures);
    state.counters["decoded"] = double(decoded);
    state.counters["peak_MiB_over_start"] = peakResidentMiB() - before;
}

void ReadIcnsFamily(benchmark::State& state) {
    readIcns(state, testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}, {"ic14", 512}, {"ic08", 256}, {"ic13", 256},
                                         {"ic07", 128}, {"ic12", 64}, {"ic11", 32}, {"icp5", 32}, {"icp4", 16}}));
}
BENCHMARK(ReadIcnsFamily)->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("use")->Arg(kOpen)->Arg(kDraw)->Arg(kEveryElement);

void ReadIcnsOfAThousandLargeElements(benchmark::State& state) {
    // Each element past the budget is named in the log: hundreds of lines.
    fw::setSystemLogEcho(false);
    readIcns(state, testsupport::icnsOfManyLargeElements(1000));
    fw::setSystemLogEcho(true);
}
BENCHMARK(ReadIcnsOfAThousandLargeElements)->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("use")->Arg(kOpen)->Arg(kDraw)->Arg(kEveryElement);

} // namespace

