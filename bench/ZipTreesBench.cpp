// Zipping trees of many small text files, as a help book or a bundle of
// localised resources is: the staged ditto (-c -k --sequesterRsrc
// --keepParent, as a wrap runs it) against bsdtar -a -cf and against 7z
// (a -tzip -mmt=on, zip on every core) over the same tree, at 10,000 and at
// 100,000 pages of 200 bytes to 8 KiB of text with a language's vocabulary.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "RealText.h"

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

void zip(benchmark::State& state, Zipper zipper) {
    TextTree& t = tree(int(state.range(0)));
    const QString archive = t.dir.filePath(QStringLiteral("x.zip"));
    const QString folder = QFileInfo(t.root).path();
    const QString name = QFileInfo(t.root).fileName();
    qint64 size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(archive);
        state.ResumeTiming();
        QProcess p;
        p.setWorkingDirectory(folder);
        if (zipper == Zipper::Ditto)
            p.start(stagedTool("/usr/bin/ditto"), {QStringLiteral("-c"), QStringLiteral("-k"),
                                                   QStringLiteral("--sequesterRsrc"), QStringLiteral("--keepParent"),
                                                   name, archive});
        else if (zipper == Zipper::Bsdtar)
            p.start(QStringLiteral("bsdtar"), {QStringLiteral("-a"), QStringLiteral("-cf"), archive, name});
        else
            p.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mmt=on"),
                                           QStringLiteral("-bd"), QStringLiteral("-bso0"), archive, name});
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("the zip tool failed");
            break;
        }
        state.PauseTiming();
        size = QFileInfo(archive).size();
        state.ResumeTiming();
    }
    state.counters["source_MB"] = double(t.bytes) / 1e6;
    state.counters["archive_MB"] = double(size) / 1e6;
    QFile::remove(archive);
}

void BM_ZipTextTreeDitto(benchmark::State& state) { zip(state, Zipper::Ditto); }
void BM_ZipTextTreeBsdtarPeer(benchmark::State& state) { zip(state, Zipper::Bsdtar); }
void BM_ZipTextTree7zPeer(benchmark::State& state) { zip(state, Zipper::SevenZip); }
// One archive a repetition, the median of five: a flush that waits for
// another process's writes moves one run, not the figure.
BENCHMARK(BM_ZipTextTreeDitto)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZipTextTreeBsdtarPeer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZipTextTree7zPeer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
