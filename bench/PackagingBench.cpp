// Packages a generated 300 MB application the way a wrap does, side by side
// with the plain tools doing the same work in the same run:
// - an installer package (unsigned and signed) against bsdtar writing an odc
//   cpio of the tree piped through pigz (gzip on every core);
// - a disk image made by the disk-image tool against xorriso writing the
//   same hybrid volume piped through pigz.
// The tree mixes incompressible data (executables) with text-like resources,
// as applications do. Every case runs once per repetition (each is seconds).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "macos/PlatformRoot.h"
#include "packaging/ProductArchive.h"
#include "packaging/XarSignature.h"
#include "signing/IdentityStore.h"
#include "support/DiskImageTool.h"
#include "support/Identities.h"

namespace {

// 314,572,800 bytes over 600 files is exactly 524,288 bytes each. A count that leaves a remainder
// would make the tree smaller than the total the rates are worked out from.
constexpr qint64 kTotalBytes = 300ll << 20;
constexpr int kFiles = 600;

// The tree to package and the key to sign with, shared by the cases. The folder also takes their
// output; declared first, it is removed last, after the signer is gone.
struct Fixture {
    QTemporaryDir dir;
    QString app;
    std::unique_ptr<packaging::IdentitySigner> signer;

    Fixture() {
        app = dir.filePath("src/Bench Tool.app");
        // The fixed seed gives the same bytes in every run.
        std::mt19937_64 random(42);
        const qint64 each = kTotalBytes / kFiles;
        for (int i = 0; i < kFiles; ++i) {
            // The folder goes by i % 3 and the content by i % 2, so both folders hold both kinds:
            // file 3 is text in MacOS/group3, file 4 random data in Resources/group4.
            const QString folder = app + QStringLiteral("/Contents/%1/group%2").arg(i % 3 ? "Resources" : "MacOS").arg(i % 17);
            QDir().mkpath(folder);
            QByteArray data(each, '\0');
            if (i % 2 == 0) {
                for (qsizetype at = 0; at + 8 <= data.size(); at += 8) {
                    const quint64 v = random();
                    memcpy(data.data() + at, &v, 8);
                }
            } else {
                static const char words[] = "application bundle resource string table localised text value ";
                // Steps of 7 through the 62 letters (the closing null is left out) meet each one
                // once before repeating, as 7 and 62 share no factor. The at >> 9 term moves the
                // pattern on by one letter every 512 bytes, so the text is not one short repeat
                // from end to end.
                for (qsizetype at = 0; at < data.size(); ++at)
                    data[at] = words[(at * 7 + (at >> 9) + i) % (sizeof words - 1)];
            }
            QFile f(folder + QStringLiteral("/file%1.bin").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(data);
        }
        QFile info(app + "/Contents/Info.plist");
        info.open(QIODevice::WriteOnly);
        info.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                   "<string>com.example.bench</string></dict></plist>");
        info.close();

        fixtures::TestIdentities identities(dir.filePath("ids"), dir.filePath("trust"));
        fixtures::IdentitySpec spec;
        spec.kind = fixtures::IdentityKind::DeveloperIdInstaller;
        identities.add(spec);
        signing::IdentityStore store(dir.filePath("ids"), dir.filePath("trust"));
        const auto& identity = store.identities().front();
        signer = std::make_unique<packaging::IdentitySigner>(identity.key, store.evaluate(identity.certificate, identity.extraCertificates).chain);
    }
};

// Built by the first case that asks, ahead of its timed loop, so that writing the tree is in no
// case's figures.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Two programs with the first's output piped into the second's input,
// which writes to a file.
void pipeline(benchmark::State& state, const QString& first, const QStringList& firstArgs, const QString& second,
              const QStringList& secondArgs, const QString& output) {
    QProcess a, b;
    // Both ends have to be connected before either program starts.
    a.setStandardOutputProcess(&b);
    b.setStandardOutputFile(output);
    b.start(second, secondArgs);
    a.start(first, firstArgs);
    // -1 waits without limit, where the default gives up after 30 seconds. Both exit codes are
    // looked at, so that an error code from the first program is not hidden by a second that ends
    // well.
    a.waitForFinished(-1);
    b.waitForFinished(-1);
    if (a.exitCode() != 0 || b.exitCode() != 0)
        state.SkipWithError("the tools failed");
}

void BM_ProductUnsigned(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        packaging::ProductRequest request{f.app, "/Applications", f.dir.filePath("out.pkg"), nullptr};
        if (!packaging::buildProduct(request))
            state.SkipWithError("productbuild failed");
    }
    // Counts the bytes going in, not the package's size, so that the rates of the cases can be
    // compared.
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_ProductSigned(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Differs from the unsigned request in the output file and the signer, which stays the
        // fixture's own.
        packaging::ProductRequest request{f.app, "/Applications", f.dir.filePath("signed.pkg"), f.signer.get()};
        if (!packaging::buildProduct(request))
            state.SkipWithError("productbuild failed");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_BsdtarCpioPigz(benchmark::State& state) {
    Fixture& f = fixture();
    // -C with a relative name makes the archived paths start at "Bench Tool.app", not at the
    // temporary folder.
    for (auto _ : state)
        pipeline(state, "bsdtar", {"-c", "-f", "-", "--format", "odc", "-C", f.dir.filePath("src"), "Bench Tool.app"}, "pigz",
                 {"-c"}, f.dir.filePath("out.cpio.gz"));
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_DiskImageTool(benchmark::State& state) {
    Fixture& f = fixture();
    QFile layout(f.dir.filePath("layout.dmgcanvas"));
    layout.open(QIODevice::WriteOnly);
    layout.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>VolumeName</key><string>Bench Tool</string>"
                 "<key>Items</key><array><dict><key>Source</key><string>src/Bench Tool.app</string></dict></array></dict></plist>");
    // The tool is another process and finds the whole layout only once the buffered bytes are
    // written out.
    layout.close();
    const QString tool = macos::platformPath(testsupport::diskImageTool());
    for (auto _ : state) {
        QProcess p;
        p.start(tool, {layout.fileName(), f.dir.filePath("out.dmg")});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("dmgcanvas failed");
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_XorrisoPigz(benchmark::State& state) {
    Fixture& f = fixture();
    // The graft point keeps the bundle's folder in the volume's root; given the bare path, mkisofs
    // would put the folder's contents there.
    for (auto _ : state)
        pipeline(state, "xorriso", {"-as", "mkisofs", "-quiet", "-r", "-hfsplus", "-V", "Bench Tool", "-o", "-", "-graft-points",
                                    "Bench Tool.app=" + f.app},
                 "pigz", {"-c"}, f.dir.filePath("out.iso.gz"));
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

}  // namespace

// Real time, because the work is done in child processes, which this process's own processor time
// leaves out.
BENCHMARK(BM_BsdtarCpioPigz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ProductUnsigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ProductSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_XorrisoPigz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_DiskImageTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
