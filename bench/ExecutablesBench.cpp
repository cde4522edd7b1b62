// Reads a generated set of 2,000 executables, thin and fat, each padded with
// sparse space to 1 to 20 MB. The reader touches only headers and load
// commands, so its cost follows the number of executables, not their size.
// Where the bundle scanner is built, it also scans an application bundle
// holding 2,000 such executables.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>

#include "executables/MachO.h"
#include "executables/asrExecutable.h"
#include "support/MachOBuilder.h"
#include "executables/AppScanner2014r2NTV.h"
#include "support/AppBundleBuilder.h"

using namespace fixtures;

namespace {

// In Corpus this is an upper bound, as a file that cannot be written is left out; in Application
// it is exact, as a failed write ends the run.
constexpr int kExecutables = 2000;

// Most significant byte first, the order a fat header uses on any host: 0xCAFEBABE is appended as
// CA FE BA BE.
void putBE(QByteArray& out, quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// Writes executable number i at path: thin (Intel 32 or 64-bit) or fat with
// two slices, padded with sparse space to `size`. False when it cannot be written.
bool writeExecutable(const QString& path, int i, qint64 size) {
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    // The remainder by 3 picks the first slice's word size and the remainder by 2, further down,
    // picks thin or fat, so the mix repeats every six files: 0 is thin 32-bit, 1 is fat with a
    // 64-bit first slice, 2 is thin 64-bit.
    MachOBuilder thin = i % 3 == 0 ? MachOBuilder::intel32() : MachOBuilder::intel64();
    thin.segment("__TEXT", 0, {std::nullopt, std::nullopt}).uuid(uuid)
        .dylib("/usr/lib/libSystem.B.dylib").dylib("/System/Library/Frameworks/Cocoa.framework/Cocoa")
        .dylib("@rpath/Lib" + QByteArray::number(i) + ".dylib").codeSignature(4096, 1024);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (i % 2 == 0) {
        file.write(thin.build());
    } else {
        // Two slices, the second one half-way into the padding.
        MachOBuilder other = MachOBuilder::intel32();
        other.uuid(uuid).dylib("/usr/lib/libSystem.B.dylib");
        const QByteArray a = thin.build();
        const QByteArray b = other.build();
        // Sizes are whole megabytes from 1 to 20, so half of one fits 32 bits and is a multiple of
        // 4096: 1 MB gives 524288, which is 128 * 4096.
        const quint32 second = quint32(size / 2);
        QByteArray head;
        putBE(head, 0xCAFEBABE);
        putBE(head, 2);
        // Each pass writes one 20-byte architecture record, with its fields in the order the fat
        // format sets: type, subtype, offset, size, and alignment as a power of two (2^12 = 4096).
        // With the 8 bytes before them, the two records end at byte 48, well short of the first
        // slice.
        for (auto [cpu, offset, length] : {std::tuple{thin.cpuType(), 4096u, quint32(a.size())},
                                           std::tuple{kCPUIntel32, second, quint32(b.size())}}) {
            putBE(head, cpu);
            putBE(head, 3);
            putBE(head, offset);
            putBE(head, length);
            putBE(head, 12);
        }
        file.write(head);
        // The seeks must match the offsets written in the records, or a reader following the
        // header would land in the hole between the slices.
        file.seek(4096);
        file.write(a);
        file.seek(second);
        file.write(b);
    }
    return file.resize(size); // sparse: no blocks are written for the padding
}

// The folder is declared before the file handles, so it is destroyed, and its contents removed,
// after them.
struct Corpus {
    QTemporaryDir dir;
    std::vector<fw::FileRef> files;
    // Sum of the padded sizes, not of the blocks on disk.
    qint64 bytes = 0;

    Corpus() {
        // The fixed seed gives the same sizes on each run with the same standard library, which
        // keeps runs comparable.
        std::mt19937 random(5);
        std::uniform_int_distribution<qint64> megabytes(1, 20);
        for (int i = 0; i < kExecutables; ++i) {
            const qint64 size = megabytes(random) * 1024 * 1024;
            const QString path = dir.filePath(QStringLiteral("exe%1").arg(i));
            // A skipped file enters neither the byte total nor the list, so the rates in report()
            // cover just what is read.
            if (!writeExecutable(path, i, size))
                continue;
            bytes += size;
            files.push_back(fw::FileHandle::make(path));
        }
    }
};

// Built on the first call and then shared. Both benchmarks call it before their timed loop, so
// writing the files is not measured.
Corpus& corpus() {
    static Corpus c;
    return c;
}

// Call it after the timed loop, when the iteration count is final. The counter is scaled by the
// iterations and divided by the time: 2,000 files at half a second per iteration show as 4,000 per
// second.
void report(benchmark::State& state, const Corpus& c) {
    state.SetItemsProcessed(state.iterations() * qint64(c.files.size()));
    state.SetBytesProcessed(state.iterations() * c.bytes);
    state.counters["executables/s"] =
        benchmark::Counter(double(c.files.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadExecutables(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        for (const fw::FileRef& file : c.files) {
            MachO reader = MachO::readfile(file);
            benchmark::DoNotOptimize(reader.Libraries);
        }
    }
    report(state, c);
}
BENCHMARK(BM_ReadExecutables)->Unit(benchmark::kMillisecond);

void BM_ExecutableFindings(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        for (const fw::FileRef& file : c.files) {
            // The node is built and destroyed within the loop, so both are part of the measured
            // time.
            asrExecutable node(file, {}, true);
            benchmark::DoNotOptimize(node.information);
        }
    }
    report(state, c);
}
BENCHMARK(BM_ExecutableFindings)->Unit(benchmark::kMillisecond);

// An application whose main executable is joined by 1,999 more: helper
// tools beside it in Contents/MacOS, and libraries in Contents/Frameworks.
struct Application {
    QTemporaryDir dir;
    fw::FileRef bundle;
    qint64 executables = 0;
    qint64 bytes = 0;

    Application() {
        std::mt19937 random(7);
        std::uniform_int_distribution<qint64> megabytes(1, 20);
        const QString path = dir.filePath(QStringLiteral("Scanned.app"));
        const QString main = writeApplication(path, QStringLiteral("Scanned"), QStringLiteral("com.example.scanned"));
        const QString contents = path + QStringLiteral("/Contents");
        // Opening a file for writing does not create missing folders, so this one must exist
        // before the loop.
        QDir().mkpath(contents + QStringLiteral("/Frameworks"));
        for (int i = 0; i < kExecutables; ++i) {
            const qint64 size = megabytes(random) * 1024 * 1024;
            QString file = main;
            // File 0 overwrites the main executable that writeApplication() made. Odd numbers
            // become libraries (1,000 of them) and the other even ones helpers (999).
            if (i > 0)
                file = i % 2 ? contents + QStringLiteral("/Frameworks/libPart%1.dylib").arg(i)
                             : contents + QStringLiteral("/MacOS/helper%1").arg(i);
            if (!writeExecutable(file, i, size))
                qFatal("cannot write %s", qPrintable(file));
            // A newly created file has no execute permission, so it is added to the ones already
            // there.
            QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
            ++executables;
            bytes += size;
        }
        bundle = fw::FileHandle::make(path);
    }
};

Application& application() {
    static Application a;
    return a;
}

void BM_ScanApplication(benchmark::State& state) {
    Application& a = application();
    AppScanner2014r2NTV scanner;
    for (auto _ : state) {
        scanner.scan(a.bundle);
        benchmark::DoNotOptimize(scanner.executableReport);
    }
    // The scanner is reused, so this holds only if each scan counts afresh: a count adding up over
    // two iterations would be 4,000 against 2,000.
    if (scanner.MachOScannedCount != a.executables)
        state.SkipWithError("the scan did not find every executable");
    state.SetItemsProcessed(state.iterations() * a.executables);
    state.SetBytesProcessed(state.iterations() * a.bytes);
    state.counters["executables/s"] =
        benchmark::Counter(double(a.executables), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] =
        benchmark::Counter(double(a.bytes) / (1024.0 * 1024.0), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanApplication)->Unit(benchmark::kMillisecond);

} // namespace
