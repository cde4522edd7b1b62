// Zipping trees of many small text files, as a help book or a bundle of
// localised resources is: the staged ditto (-c -k --sequesterRsrc
// --keepParent, as a wrap runs it) against bsdtar -a -cf and against 7z
// (a -tzip -mmt=on, zip on every core) over the same tree in the same run,
// at 10,000 and at 100,000 pages of 200 bytes to 8 KiB of real-looking text.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "RealText.h"
#include "SameRun.h"

#include <map>
#include <memory>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString stagedTool(const char* macPath) {
    return qEnvironmentVariable("CRATELOOM_PLATFORM_ROOT", QStringLiteral(CRATELOOM_STAGE_ROOT)) + QLatin1String(macPath);
}

// A tree of `files` pages of real-looking text in folders of 100, as a
// help book's pages are.
struct TextTree {
    QTemporaryDir dir;
    QString root;
    qint64 bytes = 0;

    explicit TextTree(int files) {
        benchtext::PageWriter writer(11);
        std::uniform_int_distribution<int> length(200, 8192);
        root = dir.filePath(QStringLiteral("Texts.app"));
        for (int i = 0; i < files; ++i) {
            const QString folder = root + QStringLiteral("/Contents/Resources/f%1").arg(i / 100);
            if (i % 100 == 0)
                QDir().mkpath(folder);
            const QByteArray text = writer.page(length(writer.random()));
            QFile f(folder + QStringLiteral("/page%1.html").arg(i));
            if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
                qFatal("cannot write the tree");
            bytes += text.size();
        }
        // The tree's own write-back would otherwise run under the first
        // archive's flush and be counted as its time.
        const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
};

TextTree& tree(int files) {
    static std::map<int, std::unique_ptr<TextTree>> trees;
    auto& t = trees[files];
    if (!t)
        t = std::make_unique<TextTree>(files);
    return *t;
}

enum class Zipper { Ditto, Bsdtar, SevenZip };

// One archive of the tree by one tool, in milliseconds (negative when the
// tool failed); the archive's size in size.
double zipOnce(TextTree& t, Zipper zipper, qint64& size) {
    const QString archive = t.dir.filePath(QStringLiteral("x.zip"));
    QFile::remove(archive);
    QProcess p;
    p.setWorkingDirectory(QFileInfo(t.root).path());
    const QString name = QFileInfo(t.root).fileName();
    QElapsedTimer clock;
    clock.start();
    if (zipper == Zipper::Ditto)
        p.start(stagedTool("/usr/bin/ditto"), {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                                               QStringLiteral("--keepParent"), name, archive});
    else if (zipper == Zipper::Bsdtar)
        p.start(QStringLiteral("bsdtar"), {QStringLiteral("-a"), QStringLiteral("-cf"), archive, name});
    else
        p.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mmt=on"),
                                       QStringLiteral("-bd"), QStringLiteral("-bso0"), archive, name});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    size = QFileInfo(archive).size();
    QFile::remove(archive);
    return ms;
}

// Each round zips the tree with ditto and with both peers, the three taking
// turns at going first, so that the load of the machine falls on all of
// them alike; the line shows the medians of the rounds: own_ms, and for each
// peer peer<tool>_ms and x_peer<tool> (own / peer).
void BM_ZipTextTree(benchmark::State& state) {
    TextTree& t = tree(int(state.range(0)));
    std::vector<double> own, bsdtar, sevenZip;
    qint64 ownSize = 0, bsdtarSize = 0, sevenZipSize = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            for (int k = 0; k < 3; ++k) {
                const Zipper zipper = Zipper((round + k) % 3);
                std::vector<double>& times = zipper == Zipper::Ditto ? own : zipper == Zipper::Bsdtar ? bsdtar : sevenZip;
                qint64& size = zipper == Zipper::Ditto ? ownSize : zipper == Zipper::Bsdtar ? bsdtarSize : sevenZipSize;
                const double ms = zipOnce(t, zipper, size);
                if (ms < 0) {
                    state.SkipWithError("a zip tool failed");
                    return;
                }
                times.push_back(ms);
            }
        }
    }
    const double ownMs = samerun::median(own), bsdtarMs = samerun::median(bsdtar), sevenZipMs = samerun::median(sevenZip);
    state.counters["own_ms"] = ownMs;
    state.counters["peer_bsdtar_ms"] = bsdtarMs;
    state.counters["x_peer_bsdtar"] = ownMs / bsdtarMs;
    state.counters["peer_7z_ms"] = sevenZipMs;
    state.counters["x_peer_7z"] = ownMs / sevenZipMs;
    state.counters["source_MB"] = double(t.bytes) / 1e6;
    state.counters["archive_MB"] = double(ownSize) / 1e6;
    state.counters["archive_bsdtar_MB"] = double(bsdtarSize) / 1e6;
    state.counters["archive_7z_MB"] = double(sevenZipSize) / 1e6;
}
BENCHMARK(BM_ZipTextTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
