// Inside-out signing of a generated bundle (500 executables, about 300 MB,
// pseudo-random content) with the real codesign stand-in, against sha256sum
// and `openssl dgst -sha256` (one process) over the same files; its deep,
// strict verification against the same peers; and cleaning plus permission
// reset of that tree against `find <tree> -exec stat {} +`. The walk is
// also timed while another process writes 2 GB to the same disk, a
// codesign call's start against `/bin/true` (beside a do-nothing Qt Core
// program, the floor of a tool on Qt), and the atomic replacement
// of every executable alone, the floor the walk's saves stand on. Deep
// signing of a bundle of 100,000 small files and of one holding a 6 GiB
// sparse resource is timed against `find | xargs openssl dgst -sha256`,
// with the tool's peak resident size. One call signing 200 web pages with
// an identity is timed against the same peer and one RSA signature a page.
//
// Each benchmark of ours shows its peer's time in the same run beside its
// own ("peer_ms") and the ratio ("x_peer"); the workers are sized by the
// processors this process may use, as the engine sizes them, so that a
// `taskset -c 0,1` run measures what a two-core machine gets.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "QuietRun.h"
#include "document/codeSigningSettings.h"
#include "framework/Parallel.h"
#include "framework/Processors.h"
#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"
#include "signing/CodeSigner.h"
#include "signing/IdentityStore.h"
#include "support/Identities.h"
#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"
#include "wraprun/codeSignFile.h"
#include "wraprun/performCleaning.h"
#include "wraprun/resetPermissions.h"

namespace {

using benchsupport::QuietRun;

constexpr int kExecutables = 500;
constexpr quint32 kCodeSize = 600 * 1024; // 500 x 600 KiB: about 300 MB

struct Tree {
    QTemporaryDir dir;
    QString app;
    QStringList files;
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QuietRun run;
    codeSigningSettings settings;

    Tree() {
        app = dir.filePath("Big.app");
        for (int i = 0; i < kExecutables; ++i) {
            fixtures::SignableSpec spec;
            spec.codeSize = kCodeSize;
            spec.seed = quint32(i + 1);
            spec.fileType = i == 0 ? 2 : 6;
            const QString r = i == 0 ? QStringLiteral("/Contents/MacOS/Big")
                                     : QStringLiteral("/Contents/Frameworks/lib%1.dylib").arg(i);
            const QString path = app + r;
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(fixtures::signableMachO(spec));
            // On the disk before anything is timed: the first walk must not
            // pay for writing back what the setup wrote.
            f.flush();
            ::fdatasync(f.handle());
            f.close();
            f.setPermissions(QFileDevice::Permissions(0x7755));
            files << path;
            if (i > 0)
                run.executableFile.insert(r);
        }
        // The bundle names its main executable, which its own signature covers.
        QFile plist(app + QStringLiteral("/Contents/Info.plist"));
        plist.open(QIODevice::WriteOnly);
        plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Big</string>"
                    "<key>CFBundleIdentifier</key><string>com.example.big</string></dict></plist>\n");
        plist.close();
        run.wrappedApplication = fw::FileHandle::make(app);
        run.executableFile.insert("", {"/Contents/MacOS/Big"});
        identities = std::make_unique<fixtures::TestIdentities>(dir.filePath("ids"), dir.filePath("trust"));
        identities->writeTrustStore();
        identities->add({});
        environment = std::make_unique<fixtures::IdentityEnvironment>(dir.filePath("ids"), dir.filePath("trust"));
        settings.signingIdentity(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication));
        settings.timeStamp(false);
        run.codesignFile = [this](const fw::FileRef& f, bool main, QString& command, bool forced) {
            return settings.codesignFile(f, main, command, forced);
        };
        // As a run signs: files side by side, bundles after what they hold.
        run.prepareSigning = [this](const fw::FileRef& f, bool main, bool forced) {
            return settings.prepareSigning(f, main, forced);
        };
        run.signingThreads = fw::availableProcessors();
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void runPeer(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    p.waitForFinished(-1);
}

double millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Times the peer once after the benchmark's own iterations (ownMs, their
// mean) and shows both, and the ratio, on the benchmark's line.
void showPeer(benchmark::State& state, double ownMs, const std::function<void()>& peer) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double ms = millisecondsOf(peer);
        best = i == 0 ? ms : std::min(best, ms);
    }
    state.counters["own_ms"] = ownMs;
    state.counters["peer_ms"] = best;
    state.counters["x_peer"] = best > 0 ? ownMs / best : 0;
}

void opensslOfFiles(const QStringList& files) { runPeer("openssl", QStringList{"dgst", "-sha256"} + files); }
void opensslOfTree(const QString& root) {
    runPeer("sh", {"-c", "find \"$1\" -type f -print0 | xargs -0 openssl dgst -sha256", "sh", root});
}

// Runs a program and tells its exit code and peak resident size in MiB, as
// GNU time measures it from a small process of its own: this large
// process's pages, shared with a child until its exec, are not counted.
std::pair<int, long> runWithPeak(const QString& program, const QStringList& arguments) {
    QTemporaryDir scratch;
    const QString report = scratch.filePath("peak");
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("/usr/bin/time", QStringList{"-f", "%M", "-o", report, program} + arguments);
    p.waitForFinished(-1);
    QFile f(report);
    f.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return {p.exitCode(), lines.isEmpty() ? 0 : lines.last().trimmed().toLong() / 1024};
}

void BM_InsideOutSigning(benchmark::State& state) {
    Tree& t = tree();
    double own = 0;
    for (auto _ : state) {
        t.run.signedFiles = {};
        t.run.signingAttempts = {};
        own += millisecondsOf([&] { wraprun::codeSignFile(t.run, t.run.wrappedApplication); });
        if (!t.run.failure.empty()) {
            state.SkipWithError(t.run.failure.c_str());
            break;
        }
    }
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())), [&] { opensslOfFiles(t.files); });
}
BENCHMARK(BM_InsideOutSigning)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The walk above while another process writes 2 GB to the same disk and
// syncs it: a signing call syncs only what it wrote, so the writer's data
// must not hold it up. The writer is under way (a quarter
// of a gigabyte written) before the clock starts and stopped after it.
void BM_InsideOutSigningWhileAnotherWrites(benchmark::State& state) {
    Tree& t = tree();
    const QString big = t.dir.filePath("big");
    double own = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QProcess writer;
        writer.setStandardOutputFile(QProcess::nullDevice());
        writer.start("dd", {"if=/dev/zero", "of=" + big, "bs=1M", "count=2000", "conv=fsync", "status=none"});
        QElapsedTimer waited;
        waited.start();
        while (writer.waitForStarted() && writer.state() == QProcess::Running && QFileInfo(big).size() < (256 << 20) &&
               waited.elapsed() < 10000)
            QThread::msleep(5);
        const bool writing = writer.state() == QProcess::Running;
        state.ResumeTiming();
        t.run.signedFiles = {};
        t.run.signingAttempts = {};
        own += millisecondsOf([&] { wraprun::codeSignFile(t.run, t.run.wrappedApplication); });
        state.PauseTiming();
        const bool stillWriting = writer.state() == QProcess::Running;
        writer.kill();
        writer.waitForFinished(-1);
        QFile::remove(big);
        state.ResumeTiming();
        if (!t.run.failure.empty()) {
            state.SkipWithError(t.run.failure.c_str());
            break;
        }
        if (!writing || !stillWriting) {
            state.SkipWithError("the writer was not writing all along the signing");
            break;
        }
    }
    // The peer on a quiet disk: what the writer costs the walk shows as well.
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())), [&] { opensslOfFiles(t.files); });
}
BENCHMARK(BM_InsideOutSigningWhileAnotherWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same signatures made by one codesign call for all the executables and
// one for the bundle: what separates it from the walk above is the walk's
// own work and its calls of a share of the files each.
void BM_BatchedSigningCalls(benchmark::State& state) {
    Tree& t = tree();
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    const QStringList sign{"-f", "--timestamp=none", "-s",
                           fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication)};
    double own = 0;
    for (auto _ : state) {
        own += millisecondsOf([&] {
            for (const QStringList& paths : {t.files, QStringList{t.app}}) {
                QProcess p;
                p.start(codesign, sign + paths);
                if (!p.waitForFinished(-1) || p.exitCode() != 0)
                    state.SkipWithError(p.readAllStandardError().left(300).constData());
            }
        });
    }
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())), [&] { opensslOfFiles(t.files); });
}
BENCHMARK(BM_BatchedSigningCalls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 200 web pages of 2-8 KiB of varied text in an application's resources,
// signed with an identity by one codesign call as a wrap calls it (the
// paths side by side): each page gets a CMS signature of its own. The peer
// is `openssl dgst -sha256` of the same pages; the floor ("rsa_ms") is one
// RSA-2048 signature per page with the same key, in this process, on as
// many workers as the call gets. "cpu_ms" is the call's processor time
// (user and system).
constexpr int kPages = 200;

struct PagesTree {
    QTemporaryDir dir;
    QStringList pages;
    PagesTree() {
        static const char* const kWords[] = {
            "signing",  "bundle",   "window",  "the",     "of",       "and",     "document", "settings",
            "with",     "which",    "every",   "folder",  "package",  "archive", "request",  "identity",
            "before",   "after",    "install", "user",    "menu",     "option",  "changes",  "release",
            "a",        "to",       "is",      "in",      "that",     "for",     "it",       "as",
            "checks",   "resource", "server",  "network", "disk",     "image",   "notes",    "version",
            "between",  "quickly",  "because", "without", "language", "help",    "page",     "section"};
        quint32 seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        const QString resources = dir.filePath(QStringLiteral("Pages.app/Contents/Resources"));
        QDir().mkpath(resources);
        for (int i = 0; i < kPages; ++i) {
            const int size = 2048 + int(next() % 6144);
            QByteArray text = "<html><head><title>Page</title></head><body><p>";
            while (text.size() < size) {
                text += kWords[(next() >> 8) % (sizeof kWords / sizeof *kWords)];
                text += (next() >> 12) % 13 == 0 ? ".</p>\n<p>" : " ";
            }
            text += "</p></body></html>\n";
            const QString path = resources + QStringLiteral("/page%1.html").arg(i, 3, 10, QLatin1Char('0'));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(text);
            f.flush();
            ::fdatasync(f.handle());
            pages << path;
        }
    }
};

double processorMsOfChildren() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_SignPagesOneCall(benchmark::State& state) {
    tree(); // whose identities sign here too
    static PagesTree pages;
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    const QString label = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    const QStringList sign{"-vvvv", "-f", "--timestamp=none", "-s", label};
    double own = 0, cpu = 0;
    for (auto _ : state) {
        const double before = processorMsOfChildren();
        own += millisecondsOf([&] {
            QProcess p;
            p.start(codesign, sign + pages.pages);
            if (!p.waitForFinished(-1) || p.exitCode() != 0)
                state.SkipWithError(p.readAllStandardError().left(300).constData());
        });
        cpu += processorMsOfChildren() - before;
    }
    const double iterations = double(std::max<int64_t>(1, state.iterations()));
    state.counters["cpu_ms"] = cpu / iterations;
    // The floor: the key opened once, one signature of each page's digest.
    const signing::IdentityStore store = signing::IdentityStore::open();
    const auto identity = store.match(label);
    if (!identity || !identity->key.get()) {
        state.SkipWithError("the identity's key does not open");
        return;
    }
    EVP_PKEY* key = identity->key.get();
    std::vector<QByteArray> contents;
    for (const QString& path : pages.pages) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        contents.push_back(f.readAll());
    }
    double rsa = 0;
    for (int round = 0; round < 3; ++round) {
        const double ms = millisecondsOf([&] {
            fw::forEachParallel(contents.size(), [&](size_t i) {
                EVP_MD_CTX* ctx = EVP_MD_CTX_new();
                unsigned char out[512];
                size_t length = sizeof out;
                if (!ctx || EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) != 1 ||
                    EVP_DigestSign(ctx, out, &length, reinterpret_cast<const unsigned char*>(contents[i].constData()),
                                   size_t(contents[i].size())) != 1)
                    std::abort();
                EVP_MD_CTX_free(ctx);
            });
        });
        rsa = round == 0 ? ms : std::min(rsa, ms);
    }
    state.counters["rsa_ms"] = rsa;
    showPeer(state, own / iterations, [&] { opensslOfFiles(pages.pages); });
}
BENCHMARK(BM_SignPagesOneCall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What the walk cannot go below on this disk: every executable read and
// replaced as the signer replaces it (atomically, unsynced, written from the
// buffer it was read into, a bounded piece at a time), unchanged, without
// hashing or signing, on as many threads as the signer's file work.
void BM_ReplaceFilesOnly(benchmark::State& state) {
    Tree& t = tree();
    const size_t threads = 2 * size_t(fw::availableProcessors());
    for (auto _ : state) {
        fw::SaveBatch batch;
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            std::vector<char> buffer(size_t(16) << 20);
            for (size_t i = next++; i < size_t(t.files.size()); i = next++) {
                const fw::CheckedOpen in = fw::openRegularFile(t.files[qsizetype(i)], fw::FinalLink::Refuse);
                fw::AtomicFile out(t.files[qsizetype(i)]);
                out.joinBatch(&batch);
                out.skipSync();
                bool ok = !in.error && out.open();
                for (qint64 at = 0; ok && at < in.size;) {
                    const ssize_t n = ::pread(in.fd.get(), buffer.data(), buffer.size(), off_t(at));
                    ok = n > 0 && out.write(buffer.data(), size_t(n));
                    at += n;
                }
                if (!ok || !out.commit())
                    failed = true;
            }
        };
        std::vector<std::thread> workers;
        for (size_t k = 1; k < threads; ++k)
            workers.emplace_back(work);
        work();
        for (std::thread& w : workers)
            w.join();
        if (failed) {
            state.SkipWithError("a file could not be replaced");
            break;
        }
    }
}
BENCHMARK(BM_ReplaceFilesOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sumPeer(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state)
        runPeer("sha256sum", t.files);
}
BENCHMARK(BM_Sha256sumPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpensslDgstPeer(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state)
        runPeer("openssl", QStringList{"dgst", "-sha256"} + t.files);
}
BENCHMARK(BM_OpensslDgstPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Times `codesign --verify --deep --strict` of a signed bundle against
// `openssl dgst -sha256` of its files.
void timeStrictVerify(benchmark::State& state, const QString& app, const QStringList& files) {
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    double own = 0;
    for (auto _ : state) {
        QProcess p;
        own += millisecondsOf([&] {
            p.start(codesign, {"--verify", "--deep", "--strict", app});
            p.waitForFinished(-1);
        });
        if (p.exitCode() != 0) {
            state.SkipWithError(p.readAllStandardError().left(300).constData());
            break;
        }
    }
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())), [&] { opensslOfFiles(files); });
}

// `codesign --verify --deep --strict` of the bundle signed above (the walk
// signs it first when run on its own).
void BM_VerifyDeepStrict(benchmark::State& state) {
    Tree& t = tree();
    if (t.run.signedFiles.isEmpty())
        wraprun::codeSignFile(t.run, t.run.wrappedApplication);
    timeStrictVerify(state, t.app, t.files);
}
BENCHMARK(BM_VerifyDeepStrict)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A bundle shaped like a shipped application rather than 500 files of one
// size: executables from 16 KiB to tens of MiB (most of them small, one
// engine framework far larger than the rest), universal files of two
// slices, frameworks with their version links and resources, helper
// applications in Frameworks (one with a framework of its own), plug-in
// bundles, and resources beside the code. Signed deep with the identity
// once; the peer hashes every regular file of it.
struct RealLookingTree {
    QTemporaryDir dir;
    QString app;
    QStringList files;
    quint32 state = 20240601;

    quint32 next() { return state = state * 1664525u + 1013904223u; }
    // Sizes spread evenly on a logarithmic scale between low and high.
    quint32 sizeBetween(double low, double high) {
        const double u = double(next() >> 8) / double(1u << 24);
        return quint32(low * std::pow(high / low, u));
    }
    QByteArray thin(quint32 cpu, quint32 fileType, quint32 codeSize) {
        fixtures::SignableSpec spec;
        spec.cpuType = cpu;
        spec.fileType = fileType;
        spec.codeSize = codeSize;
        spec.linkeditSize = 4096 + codeSize / 64; // symbols and fixups grow with the code
        spec.seed = next();
        return fixtures::signableMachO(spec);
    }
    QByteArray universal(quint32 fileType, quint32 codeSize) {
        // The arm64 slice of the same code is a little smaller, as compilers make it.
        return fixtures::buildFat({{fixtures::kCPUIntel64, 3, thin(fixtures::kCPUIntel64, fileType, codeSize)},
                                   {fixtures::kCPUArm64, 0, thin(fixtures::kCPUArm64, fileType, codeSize / 8 * 7)}});
    }
    void put(const QString& path, const QByteArray& bytes, bool code) {
        const auto plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        fixtures::writeFile(path, bytes,
                            code ? plain | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther : plain);
        if (!QFileInfo(path).isSymLink())
            files << path;
    }
    static QByteArray infoPlist(const QString& executable, const QString& identifier, const char* type) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>%1</string>"
                              "<key>CFBundleIdentifier</key><string>%2</string>"
                              "<key>CFBundlePackageType</key><string>%3</string></dict></plist>\n")
            .arg(executable, identifier, QLatin1String(type))
            .toUtf8();
    }
    void resources(const QString& folder, int count) {
        for (int i = 0; i < count; ++i) {
            QByteArray bytes(int(sizeBetween(200, 200000)), '\0');
            for (char& c : bytes)
                c = char(next() >> 24);
            put(folder + QStringLiteral("/res%1.dat").arg(i), bytes, false);
        }
    }
    void framework(const QString& path, const QString& name, const QByteArray& code) {
        const QString version = path + QStringLiteral("/Versions/A");
        put(version + QLatin1Char('/') + name, code, true);
        put(version + QStringLiteral("/Resources/Info.plist"),
            infoPlist(name, QStringLiteral("com.example.real.") + name, "FMWK"), false);
        resources(version + QStringLiteral("/Resources"), 3);
        QFile::link(QStringLiteral("A"), path + QStringLiteral("/Versions/Current"));
        QFile::link(QStringLiteral("Versions/Current/") + name, path + QLatin1Char('/') + name);
        QFile::link(QStringLiteral("Versions/Current/Resources"), path + QStringLiteral("/Resources"));
    }
    void application(const QString& path, const QString& name, const QByteArray& code) {
        put(path + QStringLiteral("/Contents/Info.plist"),
            infoPlist(name, QStringLiteral("com.example.") + QString(name).remove(QLatin1Char(' ')), "APPL"), false);
        put(path + QStringLiteral("/Contents/MacOS/") + name, code, true);
    }

    RealLookingTree() {
        constexpr quint32 kMiB = 1 << 20;
        app = dir.filePath("Real.app");
        const QString contents = app + QStringLiteral("/Contents");
        application(app, QStringLiteral("Real"), universal(2, 12 * kMiB));
        resources(contents + QStringLiteral("/Resources"), 40);
        const QString frameworks = contents + QStringLiteral("/Frameworks");
        int executables = 1;
        framework(frameworks + QStringLiteral("/Engine.framework"), QStringLiteral("Engine"), universal(6, 28 * kMiB));
        ++executables;
        for (int i = 0; i < 24; ++i, ++executables) {
            const QString name = QStringLiteral("Kit%1").arg(i);
            framework(frameworks + QLatin1Char('/') + name + QStringLiteral(".framework"), name,
                      universal(6, sizeBetween(128 * 1024, 6 * kMiB)));
        }
        for (const char* helper : {"Real Helper", "Real Helper (GPU)", "Real Helper (Renderer)", "Real Helper (Plugin)"}) {
            const QString name = QLatin1String(helper);
            const QString path = frameworks + QLatin1Char('/') + name + QStringLiteral(".app");
            application(path, name, thin(fixtures::kCPUArm64, 2, sizeBetween(200 * 1024, kMiB)));
            ++executables;
        }
        framework(frameworks + QStringLiteral("/Real Helper.app/Contents/Frameworks/HelperKit.framework"),
                  QStringLiteral("HelperKit"), universal(6, 2 * kMiB));
        ++executables;
        for (int i = 0; i < 10; ++i, ++executables)
            application(contents + QStringLiteral("/PlugIns/Ext%1.bundle").arg(i), QStringLiteral("Ext%1").arg(i),
                        thin(i % 2 ? fixtures::kCPUArm64 : fixtures::kCPUIntel64, 8, sizeBetween(64 * 1024, 3 * kMiB)));
        for (int i = 0; executables < kExecutables; ++i, ++executables) {
            const quint32 size = sizeBetween(16 * 1024, 2 * kMiB);
            put(frameworks + QStringLiteral("/lib%1.dylib").arg(i, 3, 10, QLatin1Char('0')),
                i % 5 == 0 ? universal(6, size) : thin(i % 2 ? fixtures::kCPUArm64 : fixtures::kCPUIntel64, 6, size), true);
        }
    }
};

RealLookingTree& realLookingTree() {
    static RealLookingTree t;
    return t;
}

// `codesign --verify --deep --strict` of that bundle, beside the peer's
// work spread over every processor.
void BM_VerifyRealLookingTree(benchmark::State& state) {
    tree(); // whose identities sign here too
    RealLookingTree& t = realLookingTree();
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    static const bool signedOnce = [&] {
        QProcess p;
        p.start(codesign, {"--deep", "--force", "--timestamp=none", "--sign",
                           fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication), t.app});
        p.waitForFinished(-1);
        return p.exitCode() == 0;
    }();
    if (!signedOnce) {
        state.SkipWithError("the bundle could not be signed");
        return;
    }
    // Flush the signing's writes, so the first verification reads what the others read.
    ::sync();
    timeStrictVerify(state, t.app, t.files);
    // The floor ("floor_ms", and its ratio to the peer): the peer's work
    // dealt among as many of its processes as this process may use
    // processors, the files balanced by size, all at once: every byte read
    // and hashed once on every processor, and nothing else.
    const size_t parts = size_t(fw::availableProcessors());
    std::vector<QStringList> shares(parts);
    std::vector<qint64> bytes(parts, 0);
    QStringList largestFirst = t.files;
    std::stable_sort(largestFirst.begin(), largestFirst.end(),
                     [](const QString& a, const QString& b) { return QFileInfo(a).size() > QFileInfo(b).size(); });
    for (const QString& file : largestFirst) {
        const size_t least = size_t(std::min_element(bytes.begin(), bytes.end()) - bytes.begin());
        shares[least] << file;
        bytes[least] += QFileInfo(file).size();
    }
    double floor = 0;
    for (int i = 0; i < 3; ++i) {
        const double ms = millisecondsOf([&] {
            std::vector<std::unique_ptr<QProcess>> peers;
            for (const QStringList& share : shares) {
                if (share.isEmpty())
                    continue;
                peers.push_back(std::make_unique<QProcess>());
                peers.back()->setStandardOutputFile(QProcess::nullDevice());
                peers.back()->start("openssl", QStringList{"dgst", "-sha256"} + share);
            }
            for (const auto& peer : peers)
                peer->waitForFinished(-1);
        });
        floor = i == 0 ? ms : std::min(floor, ms);
    }
    const double peer = state.counters["peer_ms"];
    state.counters["floor_ms"] = floor;
    state.counters["floor_x_peer"] = peer > 0 ? floor / peer : 0;
}
BENCHMARK(BM_VerifyRealLookingTree)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What a codesign call costs before it does anything: the start of the
// process, its libraries and its argument parsing (no arguments: it prints
// its usage), against a program that does nothing at all, and beside a
// program that links Qt Core, makes its application object and ends: the
// floor of any tool built on Qt ("floor_ms", and its ratio to the peer).
void BM_CodesignStart(benchmark::State& state) {
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    auto start = [](const QString& program) {
        QProcess p;
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, QStringList());
        p.waitForFinished(-1);
    };
    double own = 0;
    for (auto _ : state)
        own += millisecondsOf([&] { start(codesign); });
    // Each peer's best of three runs of 20 starts, per start.
    auto perStart = [&](const QString& program) {
        double best = 0;
        for (int i = 0; i < 3; ++i) {
            const double ms = millisecondsOf([&] {
                for (int k = 0; k < 20; ++k)
                    start(program);
            }) / 20;
            best = i == 0 ? ms : std::min(best, ms);
        }
        return best;
    };
    const double peer = perStart(QStringLiteral("/bin/true"));
    const double floor = perStart(QStringLiteral(CRATELOOM_MINIMAL_CORE));
    state.counters["own_ms"] = own / double(std::max<int64_t>(1, state.iterations()));
    state.counters["peer_ms"] = peer;
    state.counters["x_peer"] = peer > 0 ? state.counters["own_ms"] / peer : 0;
    state.counters["floor_ms"] = floor;
    state.counters["floor_x_peer"] = peer > 0 ? floor / peer : 0;
}
BENCHMARK(BM_CodesignStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small file (88 KB) signed once with the identity and once ad hoc, for
// the calls a wrap makes of each executable after signing it: show its
// signature (-dv) and verify it; and an application that is not signed,
// whose report starts by showing it (-d -vvvv). Timed against /bin/true,
// as the start.
struct SmallSigned {
    QTemporaryDir dir;
    QString withIdentity, adhoc, unsignedApp;
    fixtures::TestIdentities identities{dir.filePath("ids"), dir.filePath("trust")};
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString failure;

    SmallSigned() {
        identities.writeTrustStore();
        identities.add({});
        environment = std::make_unique<fixtures::IdentityEnvironment>(dir.filePath("ids"), dir.filePath("trust"));
        fixtures::SignableSpec spec;
        spec.codeSize = 84 * 1024;
        const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
        withIdentity = dir.filePath("signed");
        adhoc = dir.filePath("adhoc");
        for (const auto& [path, identity] :
             {std::pair{withIdentity, fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication)},
              std::pair{adhoc, QStringLiteral("-")}}) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(fixtures::signableMachO(spec));
            f.close();
            QProcess p;
            p.start(codesign, {"-s", identity, "--timestamp=none", path});
            p.waitForFinished(-1);
            if (p.exitCode() != 0)
                failure += QString::fromUtf8(p.readAllStandardError().left(300));
        }
        unsignedApp = fixtures::writeSignableApp(dir.filePath("Unsigned"), {.withNestedCode = false});
    }
};

SmallSigned& smallSigned() {
    static SmallSigned s;
    return s;
}

// The starts of a tool's call that answers `expected`, against /bin/true's.
void startsAgainstTrue(benchmark::State& state, const QString& program, const QStringList& arguments, int expected) {
    auto start = [](const QString& path, const QStringList& args) {
        QProcess p;
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(path, args);
        p.waitForFinished(-1);
        return p.exitCode();
    };
    double own = 0;
    for (auto _ : state) {
        int code = 0;
        own += millisecondsOf([&] { code = start(program, arguments); });
        if (code != expected) {
            state.SkipWithError("the tool failed");
            return;
        }
    }
    // The peer's best of three runs of 20 starts, per start.
    double peer = 0;
    for (int i = 0; i < 3; ++i) {
        const double ms = millisecondsOf([&] {
            for (int k = 0; k < 20; ++k)
                start(QStringLiteral("/bin/true"), {});
        }) / 20;
        peer = i == 0 ? ms : std::min(peer, ms);
    }
    state.counters["own_ms"] = own / double(std::max<int64_t>(1, state.iterations()));
    state.counters["peer_ms"] = peer;
    state.counters["x_peer"] = peer > 0 ? state.counters["own_ms"] / peer : 0;
}

// Arguments: 0 shows (-dv), 1 verifies; the second, 0 the identity's
// signature, 1 the ad hoc one, 2 the unsigned application (shown with
// -d -vvvv, which answers that it is not signed).
void BM_CodesignSmallFile(benchmark::State& state) {
    const SmallSigned& s = smallSigned();
    if (!s.failure.isEmpty()) {
        state.SkipWithError(s.failure.toUtf8().constData());
        return;
    }
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    const bool unsignedApp = state.range(1) == 2;
    const QString file = unsignedApp ? s.unsignedApp : state.range(1) == 0 ? s.withIdentity : s.adhoc;
    const QStringList arguments = unsignedApp          ? QStringList{"-d", "-vvvv", file}
                                  : state.range(0) == 0 ? QStringList{"-dv", file}
                                                        : QStringList{"--verify", file};
    startsAgainstTrue(state, codesign, arguments, unsignedApp ? 1 : 0);
}
BENCHMARK(BM_CodesignSmallFile)
    ->ArgNames({"verify", "adhoc"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The report's second question of an unsigned application: Gatekeeper's
// verdict, which rejects it (exit 3).
void BM_SpctlUnsignedApp(benchmark::State& state) {
    startsAgainstTrue(state, macos::platformPath(QStringLiteral("/usr/sbin/spctl")),
                      {"--assess", "--verbose=4", smallSigned().unsignedApp}, 3);
}
BENCHMARK(BM_SpctlUnsignedApp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrueStartPeer(benchmark::State& state) {
    for (auto _ : state)
        runPeer("/bin/true", {});
}
BENCHMARK(BM_TrueStartPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CleanAndResetPermissions(benchmark::State& state) {
    Tree& t = tree();
    t.run.searchExtensions.insert("none");
    double own = 0;
    for (auto _ : state) {
        own += millisecondsOf([&] {
            wraprun::resetPermissions(t.run, t.run.wrappedApplication, false);
            wraprun::performCleaning(t.run, t.run.wrappedApplication);
        });
    }
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())),
             [&] { runPeer("find", {t.app, "-exec", "stat", "{}", "+"}); });
}
BENCHMARK(BM_CleanAndResetPermissions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindStatPeer(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state)
        runPeer("find", {t.app, "-exec", "stat", "{}", "+"});
}
BENCHMARK(BM_FindStatPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bundles for deep signing at scale: one of 100,000 small files in 100
// folders, and one holding a 6 GiB resource that is mostly a hole (its
// blocks are few, its bytes are all read and hashed).
struct ScaleTree {
    QTemporaryDir dir;
    QString many, sparse;
    ScaleTree() {
        many = fixtures::writeSignableApp(dir.filePath("Many"));
        for (int folder = 0; folder < 100; ++folder) {
            const QString base = many + QStringLiteral("/Contents/Resources/set%1").arg(folder);
            QDir().mkpath(base);
            for (int i = 0; i < 1000; ++i) {
                QFile f(base + QStringLiteral("/item%1.txt").arg(i));
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray(1024, char('a' + (folder + i) % 26)));
            }
        }
        sparse = fixtures::writeSignableApp(dir.filePath("Sparse"));
        QFile big(sparse + QStringLiteral("/Contents/Resources/big.bin"));
        big.open(QIODevice::WriteOnly);
        big.write(QByteArray(70000, 'a'));
        big.resize((qint64(6) << 30) - 4096);
        big.seek((qint64(6) << 30) - 4096);
        big.write(QByteArray(4096, 'z'));
    }
};

ScaleTree& scaleTree() {
    static ScaleTree t;
    return t;
}

void deepSign(benchmark::State& state, const QString& app) {
    tree(); // whose identities sign here too
    const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
    const QStringList arguments{"--deep", "--force", "--timestamp=none", "--sign",
                                fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication), app};
    // A file just made reads slower the first time (a hole's pages among
    // them): both sides time a tree that has been read once.
    opensslOfTree(app);
    double own = 0;
    long peak = 0;
    for (auto _ : state) {
        std::pair<int, long> result;
        own += millisecondsOf([&] { result = runWithPeak(codesign, arguments); });
        peak = std::max(peak, result.second);
        if (result.first != 0) {
            state.SkipWithError("codesign failed");
            break;
        }
    }
    state.counters["peak_MiB"] = double(peak);
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())), [&] { opensslOfTree(app); });
}

void BM_DeepSignManySmallFiles(benchmark::State& state) { deepSign(state, scaleTree().many); }
BENCHMARK(BM_DeepSignManySmallFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DeepSignSparseResource(benchmark::State& state) { deepSign(state, scaleTree().sparse); }
BENCHMARK(BM_DeepSignSparseResource)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// `codesign --verify --deep --strict` and `spctl --assess` of the bundle of
// 100,000 small files (signed once first), each with its peak resident
// size, against the peer of the deep signing above.
void verifyScale(benchmark::State& state, const QString& program, const QStringList& options) {
    tree(); // whose identities sign here too
    const QString app = scaleTree().many;
    static const bool signedOnce = [&] {
        const QString codesign = macos::platformPath(QStringLiteral("/usr/bin/codesign"));
        return runWithPeak(codesign, {"--deep", "--force", "--timestamp=none", "--sign",
                                      fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication), app})
                   .first == 0;
    }();
    if (!signedOnce) {
        state.SkipWithError("the bundle could not be signed");
        return;
    }
    opensslOfTree(app);
    double own = 0;
    long peak = 0;
    for (auto _ : state) {
        std::pair<int, long> result;
        own += millisecondsOf([&] { result = runWithPeak(program, options + QStringList{app}); });
        peak = std::max(peak, result.second);
        if (result.first != 0) {
            state.SkipWithError("the bundle did not verify");
            break;
        }
    }
    state.counters["peak_MiB"] = double(peak);
    showPeer(state, own / double(std::max<int64_t>(1, state.iterations())), [&] { opensslOfTree(app); });
}

void BM_VerifyManySmallFiles(benchmark::State& state) {
    verifyScale(state, macos::platformPath(QStringLiteral("/usr/bin/codesign")), {"--verify", "--deep", "--strict"});
}
BENCHMARK(BM_VerifyManySmallFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_AssessManySmallFiles(benchmark::State& state) {
    verifyScale(state, macos::platformPath(QStringLiteral("/usr/sbin/spctl")), {"--assess", "--type", "execute"});
}
BENCHMARK(BM_AssessManySmallFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
