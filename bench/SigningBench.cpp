// Signing and verifying a 100 MB Mach-O file and a bundle of 500
// executables (300 MB), each beside OpenSSL's SHA-256 over the same bytes
// (read from the same files), in the same run. Signing is bounded by the
// hashing of the pages; the rest should stay small beside it.
#include "signing/BundleSigner.h"
#include "signing/CodeSigner.h"
#include "signing/IdentityStore.h"
#include "signing/Verifier.h"

#include "support/Identities.h"
#include "support/SignableMachO.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

namespace {

// Both the code size asked of the generator for the single file and the byte count behind its
// signing and verifying rates; the OpenSSL rate counts the bytes really read instead.
constexpr quint32 kFileBytes = 100u << 20;
constexpr int kExecutables = 500;
constexpr quint32 kExecutableBytes = 600u << 10; // 500 x 600 KiB = 300 MB

// The folder is declared first and so destroyed last: it is still there while the store opened on
// its subfolders goes away.
struct Setup {
    QTemporaryDir dir;
    QString file, bundle;
    std::unique_ptr<signing::IdentityStore> store;
    signing::SigningOptions options;
};

// Creates missing parent folders and replaces an old file. A failed open or a short write ends the
// process, since a truncated input would falsify every rate.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write the benchmark's files");
}

// Builds the inputs on the first call and returns the same object afterwards. Each benchmark calls
// this before its loop, so the building is not timed, and whichever runs first pays for it, also
// when a filter picks just one.
Setup& setup() {
    static Setup s;
    // The flag's value is of no interest; a static's initialiser runs once, which keeps later
    // calls from generating the files again.
    static const bool ready = [] {
        // The identities are added before the store below is opened on the same two folders.
        fixtures::TestIdentities ids(s.dir.filePath("Identities"), s.dir.filePath("Trust"));
        ids.addStandardSet();
        s.store = std::make_unique<signing::IdentityStore>(s.dir.filePath("Identities"), s.dir.filePath("Trust"));
        const auto found = s.store->match(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication));
        const signing::Identity& identity = found.value();
        s.options.identity = identity;
        s.options.chain = s.store->evaluate(identity.certificate, identity.extraCertificates).chain;
        s.options.deep = true;
        fixtures::SignableSpec big;
        big.codeSize = kFileBytes;
        s.file = s.dir.filePath("big");
        write(s.file, fixtures::signableMachO(big));
        fixtures::AppSpec app;
        app.withNestedCode = false;
        s.bundle = fixtures::writeSignableApp(s.dir.filePath("Out"), app);
        for (int i = 0; i < kExecutables; ++i) {
            fixtures::SignableSpec lib;
            lib.fileType = 6;
            // Leaves 8 KiB of the nominal 614,400 bytes for the rest of the file: 606,208 bytes of
            // code.
            lib.codeSize = kExecutableBytes - 8192;
            lib.seed = quint32(i + 10);
            write(s.bundle + QStringLiteral("/Contents/Frameworks/lib%1.dylib").arg(i), fixtures::signableMachO(lib));
        }
        return true;
    }();
    (void)ready;
    return s;
}

// Reads a file and hashes it whole with OpenSSL.
qint64 hashFile(const QString& path) {
    QFile f(path);
    // A file that does not open adds nothing to the byte count.
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = f.readAll();
    unsigned char digest[32];
    // The digest's length is not asked for: SHA-256 always fills the 32 bytes.
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, nullptr, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
    return bytes.size();
}

QStringList bundleFiles() {
    QStringList files;
    // Links are left out, so a file reached through one is not hashed twice.
    QDirIterator it(setup().bundle, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

void BM_OpenSslSha256File(benchmark::State& state) {
    Setup& s = setup();
    qint64 bytes = 0;
    for (auto _ : state)
        bytes += hashFile(s.file);
    state.SetBytesProcessed(bytes);
}

void BM_SignFile(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        const auto result = signing::signFile(s.file, s.options, QStringLiteral("big"));
        if (result.error)
            state.SkipWithError(result.error->message.toUtf8().constData());
    }
    // The cast comes first to make the product 64-bit: in 32 bits it would wrap at 41 iterations.
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

void BM_VerifyFile(benchmark::State& state) {
    Setup& s = setup();
    // Signed here, outside the loop, so that this benchmark also works when run alone.
    signing::signFile(s.file, s.options, QStringLiteral("big"));
    for (auto _ : state)
        if (signing::verifyCode(s.file, *s.store).verdict != signing::Verdict::Valid)
            state.SkipWithError("verification failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

void BM_OpenSslSha256Bundle(benchmark::State& state) {
    setup();
    // Listed once before the loop, which keeps the directory walk out of the time.
    const QStringList files = bundleFiles();
    qint64 bytes = 0;
    for (auto _ : state)
        for (const QString& f : files)
            bytes += hashFile(f);
    state.SetBytesProcessed(bytes);
}

void BM_SignBundle(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        const auto outcome = signing::signCode(s.bundle, s.options, *s.store, true);
        if (outcome.error)
            state.SkipWithError(outcome.error->message.toUtf8().constData());
    }
    // Counts 307,200,000 bytes an iteration, the libraries' nominal size, without the
    // application's own files.
    state.SetBytesProcessed(int64_t(state.iterations()) * kExecutables * kExecutableBytes);
}

void BM_VerifyBundle(benchmark::State& state) {
    Setup& s = setup();
    signing::signCode(s.bundle, s.options, *s.store, true);
    for (auto _ : state)
        if (signing::verifyCode(s.bundle, *s.store).verdict != signing::Verdict::Valid)
            state.SkipWithError("verification failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kExecutables * kExecutableBytes);
}

// Benchmarks run in the order registered by default, so OpenSSL hashes the file and the bundle
// before they are first signed.
BENCHMARK(BM_OpenSslSha256File)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SignFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_VerifyFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSslSha256Bundle)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SignBundle)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_VerifyBundle)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
