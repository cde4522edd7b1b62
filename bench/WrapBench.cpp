// A whole wrap (copy, cleaning, permission reset, inside-out signing with
// its Gatekeeper check, zip archive) of a generated application of about
// 300 MB with 500 executables, against a peer doing comparable work with
// common tools: `cp -a`, `sha256sum` of every file, `bsdtar -a -cf` of the
// copy. The peak resident sizes of a wrap are measured in a fresh process
// (this program started again with --wrap-child): the program's own, and
// that of the largest tool it ran.
// `bench_wrap --generate-pages <folder> <files> [<MiB per executable>]`
// writes the web application of that many files the page benchmarks wrap.
// `bench_wrap --generate-app <folder> <executables> <resource files>` only
// writes such an application (executables of 1 MiB, resources of 128 KiB)
// and, beside it, "icon.icns" for its settings, and prints the
// application's path: for scripts that drive the program over it.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <memory>
#include <random>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include "QuietRun.h"
#include "RealText.h"
#include "SameRun.h"
#include "document/codeSigningSettings.h"
#include "framework/Processors.h"
#include "nativeui/tillerset.h"
#include "support/GeneratedApp.h"
#include "support/IconFixtures.h"
#include "support/WrapJob.h"
#include "wraprun/codeSignFile.h"
#include "wraprun/copyFolder.h"

namespace {

constexpr int kExecutables = 500;
constexpr quint32 kBytesPerExecutable = 560 * 1024;    // 500 x 560 KiB of code ...
constexpr qint64 kResourceBytes = 26ll * 1024 * 1024;  // ... and resources: about 300 MB

// Where one wrap spent its time, in seconds: up to the start of signing
// (checks, copy, cleaning, permission reset), signing with its Gatekeeper
// check, and packaging to the end.
struct Phases {
    double beforeSigning = 0, signing = 0, packaging = 0;
    // The run's own steps, from one progress message to the next: where the
    // time before and after signing goes.
    std::map<std::string, double> steps;
};

// The step a progress message starts, by its first words.
std::string stepName(const QString& text) {
    static const std::pair<const char*, const char*> names[] = {
        {"Making a copy", "copy_s"},          {"Saving the Property List", "plist_s"},
        {"Resetting the applications", "reset_s"}, {"Cleaning up the files", "clean_s"},
        {"Touching the application", "touch_s"},   {"Code signing the application", "sign_s"},
        {"Zipping the application", "zip_s"},
    };
    for (const auto& [start, name] : names)
        if (text.startsWith(QLatin1String(start)))
            return name;
    return "checks_s";
}

// Wraps app into out with the real steps (or those given); the number of
// critical messages.
int wrapOnce(const QString& app, const QString& out, const QString& identity, Phases* phases = nullptr,
             std::unique_ptr<WrapSteps> realSteps = nullptr) {
    auto engine = fixtures::wrapEngine(fixtures::wrapSnapshot(app, fixtures::wrapSettings(identity, fixtures::kPackageZip)), out,
                                       std::move(realSteps));
    int critical = 0;
    QElapsedTimer clock;
    qint64 signingStarted = 0, signingChecked = 0, walkEnded = 0, lastMoved = 0, stepStarted = 0;
    std::string step = "checks_s";
    std::map<std::string, double> steps;
    auto endStep = [&](qint64 now, std::string next) {
        steps[step] += double(now - stepStarted) / 1e9;
        step = std::move(next);
        stepStarted = now;
    };
    // Signing ends with its Gatekeeper check, which runs between the bar's
    // last two moves of the step (the walk's end and the check's) and ends
    // where the next step starts: the run holds its success rows until the
    // end, so the check's own row may come later.
    auto endSigning = [&](qint64 now) {
        signingChecked = now;
        const qint64 started = std::max(walkEnded, signingStarted);
        steps[step] += double(started - stepStarted) / 1e9;
        step = "gatekeeper_s";
        stepStarted = started;
    };
    QObject::connect(
        engine.get(), &WrapEngine::message, engine.get(),
        [&](int type, const fw::Variant& value) {
            const QString text = value.isText() ? value.get<QString>() : value.toText();
            const qint64 now = clock.nsecsElapsed();
            if (type == RunContext::kCriticalError) {
                ++critical;
                std::fprintf(stderr, "critical: %s\n", qPrintable(text));
            } else if (type == RunContext::kProgress) {
                if (step == "sign_s")
                    endSigning(now);
                if (text.startsWith(QStringLiteral("Code signing the application")))
                    signingStarted = now;
                endStep(now, stepName(text));
            } else if (type == RunContext::kSuccessRow && text.startsWith(QStringLiteral("Gate Keeper")) &&
                       step == "sign_s") {
                endSigning(now);
                endStep(now, "after_check_s");
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        engine.get(), &WrapEngine::progress, engine.get(),
        [&](int, int) {
            if (step == "sign_s") {
                walkEnded = lastMoved;
                lastMoved = clock.nsecsElapsed();
            }
        },
        Qt::DirectConnection);
    clock.start();
    engine->runHere();
    const qint64 end = clock.nsecsElapsed();
    endStep(end, {});
    if (phases) {
        phases->beforeSigning += double(signingStarted) / 1e9;
        phases->signing += double(signingChecked - signingStarted) / 1e9;
        phases->packaging += double(end - signingChecked) / 1e9;
        for (const auto& [name, seconds] : steps)
            phases->steps[name] += seconds;
    }
    return critical;
}

struct Tree {
    QTemporaryDir dir;
    fixtures::GeneratedApp app;
    std::unique_ptr<fixtures::WrapIdentities> identities;

    Tree() {
        // A wrap moves an earlier destination to the Trash: keep that Trash here.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        identities = std::make_unique<fixtures::WrapIdentities>(dir.filePath(QStringLiteral("identities")));
        fixtures::GeneratedAppSpec spec;
        spec.executables = kExecutables;
        spec.bytesPerExecutable = kBytesPerExecutable;
        spec.resourceBytes = kResourceBytes;
        app = fixtures::generateApp(dir.filePath(QStringLiteral("Source")), spec);
    }
    QString out(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

Tree& tree() {
    static Tree t;
    return t;
}

void removeTree(const QString& path) { QDir(path).removeRecursively(); }

// An application as a web-based one is: of its `files` files four in five
// are .html pages of 2-8 KiB of real-looking text in folders of 100 (each
// page gets a signature of its own), the rest resources of 4 KiB and a few
// executables.
fixtures::GeneratedApp writePagesApp(const QString& folder, int files, quint32 bytesPerExecutable = 0) {
    fixtures::GeneratedAppSpec spec;
    spec.executables = 8;
    if (bytesPerExecutable)
        spec.bytesPerExecutable = bytesPerExecutable;
    spec.bytesPerResource = 4096;
    const int pages = files * 4 / 5;
    spec.resourceBytes = spec.bytesPerResource * std::max(1, files - pages - spec.executables - 8);
    fixtures::GeneratedApp app = fixtures::generateApp(folder, spec);
    if (app.path.isEmpty())
        return app;
    benchtext::PageWriter writer(7);
    std::uniform_int_distribution<int> length(2048, 8192);
    for (int i = 0; i < pages; ++i) {
        const QString sub = app.path + QStringLiteral("/Contents/Resources/web/s%1").arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(sub);
        const QString path = sub + QStringLiteral("/page%1.html").arg(i);
        const QByteArray text = writer.page(length(writer.random()));
        if (!testsupport::writeFile(path, text))
            return {};
        app.files << path;
        app.totalBytes += text.size();
    }
    ::sync();
    return app;
}

struct PagesTree {
    QTemporaryDir dir;
    fixtures::GeneratedApp app;
    std::unique_ptr<fixtures::WrapIdentities> identities;
    explicit PagesTree(int files, quint32 bytesPerExecutable = 0) {
        identities = std::make_unique<fixtures::WrapIdentities>(dir.filePath(QStringLiteral("identities")));
        app = writePagesApp(dir.filePath(QStringLiteral("Source")), files, bytesPerExecutable);
    }
    QString out(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

bool runPeer(const QString& program, const QStringList& arguments, const QString& folder = {}) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_WholeWrap(benchmark::State& state) {
    Tree& t = tree();
    if (t.app.path.isEmpty()) {
        state.SkipWithError("the application could not be generated");
        return;
    }
    const QString out = t.out("Wrapped");
    Phases phases;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        state.ResumeTiming();
        if (wrapOnce(t.app.path, out, t.identities->signingIdentity(), &phases) != 0) {
            state.SkipWithError("the wrap reported critical errors");
            break;
        }
    }
    state.counters["MB"] = double(t.app.totalBytes) / 1e6;
    state.counters["executables"] = double(t.app.executables.size());
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["until_signing_s"] = phases.beforeSigning / runs;
    state.counters["signing_s"] = phases.signing / runs;
    state.counters["packaging_s"] = phases.packaging / runs;
    for (const auto& [name, seconds] : phases.steps)
        state.counters[name] = seconds / runs;
    removeTree(out);
}
BENCHMARK(BM_WholeWrap)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The peer: `cp -a` of app into out, `sha256sum` of every copied file (in
// calls of at most 2,000 files, inside the system's argument room), then
// `bsdtar -a -cf` of the copy.
bool copyHashZip(const QString& app, const QString& out) {
    const QString name = QFileInfo(app).fileName();
    bool ok = runPeer(QStringLiteral("cp"), {QStringLiteral("-a"), app, out});
    QStringList files;
    QDirIterator it(out, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
        if (files.size() == 2000 || !it.hasNext()) {
            ok = ok && runPeer(QStringLiteral("sha256sum"), files);
            files.clear();
        }
    }
    return ok && runPeer(QStringLiteral("bsdtar"), {QStringLiteral("-a"), QStringLiteral("-cf"), QStringLiteral("x.zip"), name}, out);
}

void BM_CopyHashZipPeer(benchmark::State& state) {
    Tree& t = tree();
    const QString out = t.out("Peer");
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        QDir().mkpath(out);
        state.ResumeTiming();
        if (!copyHashZip(t.app.path, out)) {
            state.SkipWithError("a peer tool failed");
            break;
        }
    }
    removeTree(out);
}
BENCHMARK(BM_CopyHashZipPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same peer with a fast hash: `openssl dgst -sha256` over every file in
// one process.
void BM_CopyOpensslZipPeer(benchmark::State& state) {
    Tree& t = tree();
    const QString out = t.out("PeerSsl");
    const QString name = QFileInfo(t.app.path).fileName();
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        QDir().mkpath(out);
        state.ResumeTiming();
        bool ok = runPeer(QStringLiteral("cp"), {QStringLiteral("-a"), t.app.path, out});
        QStringList arguments{QStringLiteral("dgst"), QStringLiteral("-sha256")};
        QDirIterator it(out, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            arguments << it.next();
        ok = ok && runPeer(QStringLiteral("openssl"), arguments);
        ok = ok && runPeer(QStringLiteral("bsdtar"), {QStringLiteral("-a"), QStringLiteral("-cf"), QStringLiteral("x.zip"), name}, out);
        if (!ok) {
            state.SkipWithError("a peer tool failed");
            break;
        }
    }
    removeTree(out);
}
BENCHMARK(BM_CopyOpensslZipPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole wrap of an application of 10,000 files, 8,000 of them web
// pages, against the copy, hash and zip of the same tree, taking turns in
// one run.
void wholeWrapPages(benchmark::State& state, PagesTree& t) {
    if (t.app.path.isEmpty()) {
        state.SkipWithError("the application could not be generated");
        return;
    }
    const QString out = t.out("Wrapped"), peerOut = t.out("Peer");
    std::vector<double> own, peer;
    Phases phases;
    for (auto _ : state) {
        removeTree(out);
        QElapsedTimer clock;
        clock.start();
        if (wrapOnce(t.app.path, out, t.identities->signingIdentity(), &phases) != 0) {
            state.SkipWithError("the wrap reported critical errors");
            break;
        }
        own.push_back(double(clock.nsecsElapsed()) / 1e6);
        removeTree(peerOut);
        QDir().mkpath(peerOut);
        clock.restart();
        if (!copyHashZip(t.app.path, peerOut)) {
            state.SkipWithError("a peer tool failed");
            break;
        }
        peer.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    samerun::showAgainstPeer(state, own, peer);
    state.counters["files"] = double(t.app.files.size());
    state.counters["MB"] = double(t.app.totalBytes) / 1e6;
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    for (const auto& [name, seconds] : phases.steps)
        state.counters[name] = seconds / runs;
    removeTree(out);
    removeTree(peerOut);
}
void BM_WholeWrapPages(benchmark::State& state) {
    static PagesTree t(10000);
    wholeWrapPages(state, t);
}
BENCHMARK(BM_WholeWrapPages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same pages in an application of about 1 GB: its eight executables
// of 120 MiB each.
void BM_WholeWrapPagesLarge(benchmark::State& state) {
    static PagesTree t(10000, 120u << 20);
    wholeWrapPages(state, t);
}
BENCHMARK(BM_WholeWrapPagesLarge)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The zip step alone: the staged ditto as a wrap runs it, against bsdtar and
// Info-ZIP's zip over the same tree (ZipTree below).
QString stagedTool(const char* macPath) {
    return qEnvironmentVariable("CRATELOOM_PLATFORM_ROOT", QStringLiteral(CRATELOOM_STAGE_ROOT)) + QLatin1String(macPath);
}

// The zip step's tree: an application of 10,000 files, 8,000 of them pages
// of real-looking text as a help book's are (2 to 8 KiB), the rest its
// executables and resources of random bytes, which are stored.
struct ZipTree {
    QTemporaryDir dir;
    fixtures::GeneratedApp app;

    ZipTree() {
        fixtures::GeneratedAppSpec spec;
        spec.executables = 20;
        spec.bytesPerExecutable = kBytesPerExecutable;
        spec.resourceBytes = 1970 * 8192;
        spec.bytesPerResource = 8192;
        app = fixtures::generateApp(dir.filePath(QStringLiteral("Source")), spec);
        benchtext::PageWriter writer(5);
        std::uniform_int_distribution<int> length(2048, 8192);
        for (int i = 0; i < 8000 && !app.path.isEmpty(); ++i) {
            const QString folder = app.path + QStringLiteral("/Contents/Resources/Help/p%1").arg(i / 100);
            if (i % 100 == 0)
                QDir().mkpath(folder);
            const QByteArray page = writer.page(length(writer.random()));
            QFile f(folder + QStringLiteral("/page%1.html").arg(i));
            if (!f.open(QIODevice::WriteOnly) || f.write(page) != page.size())
                app.path.clear();
            app.totalBytes += page.size();
        }
    }
    QString out(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

ZipTree& zipTree() {
    static ZipTree t;
    return t;
}

void zipCase(benchmark::State& state, const QString& program, const QStringList& arguments) {
    ZipTree& t = zipTree();
    if (t.app.path.isEmpty()) {
        state.SkipWithError("the application could not be generated");
        return;
    }
    const QString out = t.out("Zipped");
    const QString folder = QFileInfo(t.app.path).path();
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        QDir().mkpath(out);
        state.ResumeTiming();
        if (!runPeer(program, arguments, folder)) {
            state.SkipWithError("the zip tool failed");
            break;
        }
        state.PauseTiming();
        bytes = QFileInfo(out + QStringLiteral("/x.zip")).size();
        state.ResumeTiming();
    }
    state.counters["archive_MB"] = double(bytes) / 1e6;
    state.counters["source_MB"] = double(t.app.totalBytes) / 1e6;
    removeTree(out);
}

void BM_ZipDitto(benchmark::State& state) {
    ZipTree& t = zipTree();
    zipCase(state, stagedTool("/usr/bin/ditto"),
            {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"), QStringLiteral("--keepParent"),
             QFileInfo(t.app.path).fileName(), t.out("Zipped/x.zip")});
}
BENCHMARK(BM_ZipDitto)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ZipBsdtarPeer(benchmark::State& state) {
    ZipTree& t = zipTree();
    zipCase(state, QStringLiteral("bsdtar"),
            {QStringLiteral("-a"), QStringLiteral("-cf"), t.out("Zipped/x.zip"), QFileInfo(t.app.path).fileName()});
}
BENCHMARK(BM_ZipBsdtarPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ZipInfoZipPeer(benchmark::State& state) {
    ZipTree& t = zipTree();
    zipCase(state, QStringLiteral("zip"), {QStringLiteral("-qry"), t.out("Zipped/x.zip"), QFileInfo(t.app.path).fileName()});
}
BENCHMARK(BM_ZipInfoZipPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A signing call's start: the stand-in's usage answer against /bin/true.
void BM_CodesignStart(benchmark::State& state) {
    const QString codesign = stagedTool("/usr/bin/codesign");
    for (auto _ : state) {
        QProcess p;
        p.start(codesign, {QStringLiteral("--help")});
        p.waitForFinished(-1);
    }
}
BENCHMARK(BM_CodesignStart)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_TrueStartPeer(benchmark::State& state) {
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/bin/true"), {});
        p.waitForFinished(-1);
    }
}
BENCHMARK(BM_TrueStartPeer)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Signing calls one file each, as a wrap makes them, on a quiet disk and
// while another process writes a large file: a call must not wait for
// another process's writes.
void signingCalls(benchmark::State& state, bool underWrites) {
    Tree& t = tree();
    const QString out = t.out("Signed");
    const QString codesign = stagedTool("/usr/bin/codesign");
    const int calls = 40;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        runPeer(QStringLiteral("cp"), {QStringLiteral("-a"), t.app.path, out});
        QStringList files;
        QDirIterator it(out, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext() && files.size() < calls) {
            const QString f = it.next();
            if (f.contains(QStringLiteral("/MacOS/")) || f.contains(QStringLiteral("/Frameworks/")))
                files << f;
        }
        QProcess writer;
        if (underWrites) {
            // Dirty pages faster than the disk takes them, for the whole run.
            writer.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + t.out("writer.bin"),
                                                QStringLiteral("bs=1M"), QStringLiteral("count=4096")});
            writer.waitForStarted();
            QThread::msleep(300);
        }
        state.ResumeTiming();
        for (const QString& file : files)
            runPeer(codesign, {QStringLiteral("-f"), QStringLiteral("-s"), t.identities->signingIdentity(), file});
        state.PauseTiming();
        if (underWrites) {
            writer.kill();
            writer.waitForFinished(-1);
            QFile::remove(t.out("writer.bin"));
        }
        state.ResumeTiming();
    }
    state.counters["calls"] = calls;
    removeTree(out);
}

void BM_SigningCallsQuiet(benchmark::State& state) { signingCalls(state, false); }
BENCHMARK(BM_SigningCallsQuiet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_SigningCallsUnderWrites(benchmark::State& state) { signingCalls(state, true); }
BENCHMARK(BM_SigningCallsUnderWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The real steps, keeping what the walk of the wrap was given: the scanner's
// table of executables, for a standalone walk of the same tree.
class RecordingSteps : public WrapSteps {
public:
    explicit RecordingSteps(wraprun::ExecutableTable* table) : m_table(table) {}
    void codeSign(WrapRun& run) override {
        *m_table = run.executableFile;
        WrapSteps::codeSign(run);
    }

private:
    wraprun::ExecutableTable* m_table;
};

using benchsupport::QuietRun;

// Written back and dropped from the page cache: the tree as a walk finds it
// long after it was made.
void evict(const QString& root) {
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int fd = ::open(QFile::encodeName(it.next()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The walk inside a wrap (own: the step's time, from its progress message
// to the walk's last signed item) against the walk alone over the same tree
// with the same table and signing settings, on a copy made as the wrap makes
// it (ditto, the walk right after it: peer) and on one written back and
// dropped from the cache first (peer_cold).
void BM_WalkInWrapAndStandalone(benchmark::State& state) {
    Tree& t = tree();
    const QString out = t.out("Walked");
    const QString alone = t.out("Alone");
    std::vector<double> inWrap, standalone, cold;
    for (auto _ : state) {
        removeTree(out);
        wraprun::ExecutableTable table;
        Phases phases;
        if (wrapOnce(t.app.path, out, t.identities->signingIdentity(), &phases, std::make_unique<RecordingSteps>(&table)) != 0) {
            state.SkipWithError("the wrap reported critical errors");
            break;
        }
        inWrap.push_back(phases.steps["sign_s"] * 1e3);
        for (const bool evicted : {false, true}) {
            removeTree(alone);
            QDir().mkpath(alone);
            const QString copy = alone + QLatin1Char('/') + QFileInfo(t.app.path).fileName();
            if (!runPeer(stagedTool("/usr/bin/ditto"), wraprun::dittoArguments(archBits()) << t.app.path << copy)) {
                state.SkipWithError("the copy failed");
                break;
            }
            if (evicted)
                evict(copy);
            QuietRun run;
            run.wrappedApplication = fw::FileHandle::make(copy);
            run.executableFile = table;
            codeSigningSettings settings;
            settings.signingIdentity(t.identities->signingIdentity());
            settings.timeStamp(false);
            run.codesignFile = [&settings](const fw::FileRef& f, bool main, QString& command, bool forced) {
                return settings.codesignFile(f, main, command, forced);
            };
            run.prepareSigning = [&settings](const fw::FileRef& f, bool main, bool forced) {
                return settings.prepareSigning(f, main, forced);
            };
            run.signingThreads = fw::availableProcessors();
            QElapsedTimer clock;
            clock.start();
            wraprun::codeSignFile(run, run.wrappedApplication);
            (evicted ? cold : standalone).push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!run.failure.empty()) {
                state.SkipWithError(run.failure.c_str());
                break;
            }
        }
    }
    samerun::showAgainstPeer(state, inWrap, standalone);
    const double coldMs = samerun::median(cold);
    state.counters["peer_cold_ms"] = coldMs;
    state.counters["x_peer_cold"] = coldMs > 0 ? samerun::median(inWrap) / coldMs : 0;
    removeTree(out);
    removeTree(alone);
}
BENCHMARK(BM_WalkInWrapAndStandalone)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Peak resident sizes of one wrap of app in a fresh process, in MB.
void wrapPeakMemory(benchmark::State& state, const QString& app, const QString& out, const QString& identity) {
    double self = 0, tool = 0;
    for (auto _ : state) {
        removeTree(out);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--wrap-child"), app, out, identity});
        child.waitForFinished(-1);
        const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (child.exitCode() != 0 || figures.size() != 2) {
            state.SkipWithError("the measured wrap failed");
            break;
        }
        self = figures[0].toDouble() / 1024.0;
        tool = figures[1].toDouble() / 1024.0;
    }
    state.counters["self_MB"] = self;
    state.counters["largest_tool_MB"] = tool;
    removeTree(out);
}

void BM_WrapPeakMemory(benchmark::State& state) {
    Tree& t = tree();
    wrapPeakMemory(state, t.app.path, t.out("Measured"), t.identities->signingIdentity());
}
BENCHMARK(BM_WrapPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same at 10,000 and at 100,000 files of the web application's shape:
// what the program and its tools hold must not grow with the count.
void BM_WrapPeakMemoryPages(benchmark::State& state) {
    PagesTree t(int(state.range(0)));
    if (t.app.path.isEmpty()) {
        state.SkipWithError("the application could not be generated");
        return;
    }
    wrapPeakMemory(state, t.app.path, t.out("Measured"), t.identities->signingIdentity());
    state.counters["files"] = double(t.app.files.size());
}
BENCHMARK(BM_WrapPeakMemoryPages)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The fresh process: one wrap, then "<own peak KiB> <largest child's peak KiB>".
int wrapChild(int argc, char** argv) {
    QApplication app(argc, argv);
    tillerset::registerNativeServices();
    const int critical = wrapOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%ld %ld\n", self.ru_maxrss, children.ru_maxrss);
    return critical == 0 ? 0 : 1;
}

// The application alone, for scripts: its path on standard output.
int generateAppOnly(const char* folder, const char* executables, const char* resourceFiles) {
    fixtures::GeneratedAppSpec spec;
    spec.executables = std::max(3, std::atoi(executables));
    spec.bytesPerExecutable = 1024 * 1024;
    spec.bytesPerResource = 128 * 1024;
    spec.resourceBytes = spec.bytesPerResource * std::max(1, std::atoi(resourceFiles));
    const fixtures::GeneratedApp app = fixtures::generateApp(QString::fromLocal8Bit(folder), spec);
    const QString icon = QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("icon.icns"));
    if (app.path.isEmpty() || !testsupport::writeFile(icon, testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}}))) {
        std::fprintf(stderr, "the application could not be written into %s\n", folder);
        return 1;
    }
    std::printf("%s\n", qPrintable(app.path));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::strcmp(argv[1], "--wrap-child") == 0)
        return wrapChild(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--generate-app") == 0)
        return generateAppOnly(argv[2], argv[3], argv[4]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--generate-pages") == 0) {
        const quint32 executableBytes = argc == 5 ? quint32(std::clamp(std::atoi(argv[4]), 1, 1024)) << 20 : 0;
        const fixtures::GeneratedApp app =
            writePagesApp(QString::fromLocal8Bit(argv[2]), std::max(100, std::atoi(argv[3])), executableBytes);
        std::printf("%s\n", qPrintable(app.path));
        return app.path.isEmpty() ? 1 : 0;
    }
    QApplication app(argc, argv);
    tillerset::registerNativeServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
