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
#include <map>
#include <memory>
#include <cctype>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString stagedTool(const char* macPath) {
    return qEnvironmentVariable("CRATELOOM_PLATFORM_ROOT", QStringLiteral(CRATELOOM_STAGE_ROOT)) + QLatin1String(macPath);
}

// Words made of syllables, as many as a book's vocabulary, and drawn with
// the frequencies of a language (the n-th most common about 1/n as often):
// a small vocabulary compresses far better than real text does and would
// flatter the zip.
std::vector<QByteArray> vocabulary(std::mt19937& random) {
    static const char* const kSyllables[] = {"ba", "con", "de", "fi", "gra", "hu", "in", "ka", "lo", "men", "no", "pre",
                                             "qua", "re", "sto", "ti", "un", "ver", "wa", "xe", "yo", "ze", "ing", "tion",
                                             "st", "ar", "el", "ous", "ph", "ly", "ch", "ent"};
    std::uniform_int_distribution<int> syllable(0, int(std::size(kSyllables)) - 1);
    std::uniform_int_distribution<int> count(1, 4);
    std::vector<QByteArray> words;
    for (int i = 0; i < 20000; ++i) {
        QByteArray w;
        for (int n = count(random); n > 0; --n)
            w += kSyllables[syllable(random)];
        words.push_back(w);
    }
    return words;
}

// A tree of `files` pages in folders of 100, each sentences of such words
// with capitals, numbers and punctuation in a little markup, as a help
// book's pages are.
struct TextTree {
    QTemporaryDir dir;
    QString root;
    qint64 bytes = 0;

    explicit TextTree(int files) {
        std::mt19937 random(11);
        const std::vector<QByteArray> words = vocabulary(random);
        std::vector<double> weights(words.size());
        for (size_t i = 0; i < weights.size(); ++i)
            weights[i] = 1.0 / double(i + 1);
        std::discrete_distribution<int> word(weights.begin(), weights.end());
        std::uniform_int_distribution<int> length(200, 8192);
        std::uniform_int_distribution<int> sentence(4, 22);
        std::uniform_int_distribution<int> percent(0, 99);
        root = dir.filePath(QStringLiteral("Texts.app"));
        for (int i = 0; i < files; ++i) {
            const QString folder = root + QStringLiteral("/Contents/Resources/f%1").arg(i / 100);
            if (i % 100 == 0)
                QDir().mkpath(folder);
            QByteArray text = "<html><head><title>" + words[size_t(word(random))] + "</title></head><body>\n<p>";
            const int size = length(random);
            while (text.size() < size) {
                QByteArray line;
                for (int n = sentence(random); n > 0; --n) {
                    QByteArray w = words[size_t(word(random))];
                    if (line.isEmpty())
                        w[0] = char(std::toupper(uchar(w[0])));
                    const int p = percent(random);
                    if (p < 4)
                        w = QByteArray::number(uint(random()) % 10000);
                    else if (p < 6)
                        w = "<b>" + w + "</b>";
                    line += (line.isEmpty() ? "" : p < 12 ? ", " : " ") + w;
                }
                text += line + (percent(random) < 15 ? "?</p>\n<p>" : ". ");
            }
            text += "</p></body></html>\n";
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
