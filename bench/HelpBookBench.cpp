// Help books: publishing a 2,000-page book (two languages of 1,000 pages,
// about 40 MB with pictures) against copying both folders with cp -a and
// parsing every copied page with xmllint; and the help-folder scanner over
// 10,000 files (2,000 pages) against grep -rli over the same folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/HelpServices.h"
#include "helpbook/HelpFolderScan.h"
#include "helpbook/publishBook.h"
#include "services/TWBookmark.h"

namespace {

// Creates the parent folders as needed. A short write counts as a failure, and a failure ends the
// bench, so no benchmark runs on a partly written set.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The link leads to the next page and wraps, so page 999 points to page 0. With title set, the
// page also carries the AppleTitle entry that the grep benchmark searches for.
QByteArray page(int i, bool title) {
    QByteArray body;
    for (int p = 0; p < 12; ++p)
        body += "<p>Paragraph " + QByteArray::number(p) + " of page " + QByteArray::number(i) +
                " explains a feature of the application with <a href=\"page" + QByteArray::number((i + 1) % 1000) +
                ".html\">a link</a> and some words to index.</p>\n";
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Page " +
           QByteArray::number(i) + "</title>" +
           (title ? QByteArray("<meta name=\"AppleTitle\" content=\"com.example.help\" />") : QByteArray()) +
           "<meta name=\"keywords\" content=\"k" + QByteArray::number(i) +
           "\" /><link rel=\"stylesheet\" href=\"style.css\" /></head><body><h1 id=\"top\">Page " + QByteArray::number(i) +
           "</h1>\n" + body + "<img src=\"pictures/p" + QByteArray::number(i % 100) + ".png\" alt=\"p\" /></body></html>\n";
}

// The generator fills whole 32-bit words, so the length should be a multiple of four; a remainder
// would stay zero. For 512 bytes it fills 128 words. The same seed gives the same bytes on each
// run.
QByteArray noise(int bytes, quint32 seed) {
    QByteArray data(bytes, '\0');
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return data;
}

// Two language folders of 1,000 pages and 100 pictures of 200 KB each.
struct Book {
    QTemporaryDir temp;
    QStringList folders;
    QStringList pages;
    Book() {
        for (const char* language : {"English", "French"}) {
            const QString folder = temp.filePath(QLatin1String(language));
            for (int i = 0; i < 1000; ++i) {
                const QString name = folder + QStringLiteral("/page%1.html").arg(i);
                // Page 0 alone gets the title entry, in each language; it is also the page
                // BM_PublishBook names as the index page.
                write(name, page(i, i == 0));
            }
            // Seeded by picture number alone, so both languages hold identical pictures. Page i
            // shows picture i % 100, so ten pages of a language share each one.
            for (int i = 0; i < 100; ++i)
                write(folder + QStringLiteral("/pictures/p%1.png").arg(i), noise(200 * 1024, quint32(i)));
            write(folder + QStringLiteral("/style.css"), "body { font: 12px sans-serif; }\n");
            folders << folder;
        }
    }
};

// Made on the first call, outside the timed loops, and shared by the publisher and its peer so
// that both work on the same input.
Book& book() {
    static Book b;
    return b;
}

void BM_PublishBook(benchmark::State& state) {
    Book& b = book();
    auto manifest = std::make_shared<helpManifest>();
    manifest->title(QStringLiteral("Bench App"));
    manifest->identifier(QStringLiteral("com.example.bench.help"));
    manifest->indexPage(QStringLiteral("page0.html"));
    auto list = NSArray::make();
    int n = 0;
    for (const QString& folder : b.folders) {
        auto e = NSDictionary::make();
        e->value(QStringLiteral("folder"), fw::Variant(TWBookmark(fw::FileHandle::make(folder), 0).saveData(0)));
        // The codes follow the order in which Book adds its folders: English first, then French.
        e->value(QStringLiteral("languageIdentifier"), fw::Variant(n++ == 0 ? QStringLiteral("en") : QStringLiteral("fr")));
        list->addObject(e);
    }
    manifest->helpContents(list);
    QTemporaryDir out;
    // Set before publishing, so that whatever is looked up through HOME lands in the temporary
    // folder and not in the user's own.
    qputenv("HOME", out.filePath(QStringLiteral("home")).toUtf8());
    for (auto _ : state) {
        QString error;
        // The target is the same in each iteration, so from the second one on the book is
        // published where an earlier one already stands.
        if (!helpbook::publishBookTo(*manifest, fw::FileHandle::make(out.filePath(QStringLiteral("BenchApp.help"))), error))
            state.SkipWithError(qPrintable(error));
    }
}

void BM_PublishPeer_CpAndXmllint(benchmark::State& state) {
    Book& b = book();
    QTemporaryDir out;
    for (auto _ : state) {
        // Clearing the last copy is inside the loop and counts towards the time. The folder is
        // then made again because cp needs an existing directory when given several sources; it
        // places English and French inside it, where the paths below expect them.
        QDir(out.filePath(QStringLiteral("copy"))).removeRecursively();
        QDir().mkpath(out.filePath(QStringLiteral("copy")));
        QStringList cp{QStringLiteral("-a")};
        cp << b.folders << out.filePath(QStringLiteral("copy"));
        QProcess::execute(QStringLiteral("cp"), cp);
        QStringList xmllint{QStringLiteral("--html"), QStringLiteral("--noout")};
        for (const char* language : {"English", "French"})
            for (int i = 0; i < 1000; ++i)
                xmllint << out.filePath(QStringLiteral("copy/%1/page%2.html").arg(QLatin1String(language)).arg(i));
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("xmllint"), xmllint);
        // No time limit, as the default of 30 seconds could end the wait before xmllint is done.
        p.waitForFinished(-1);
    }
}

// 10,000 files: 2,000 pages and 8,000 other small files, in 100 folders.
struct ScanFolder {
    QTemporaryDir temp;
    QString root;
    ScanFolder() {
        root = temp.filePath(QStringLiteral("Help"));
        // Multiples of five become pages, and i % 100 keeps them together: they fill the 20
        // folders f0, f5 up to f95 with 100 pages each, while the other 80 folders hold text files
        // alone. Page 9995, the last one written, is the single page with the title entry.
        for (int i = 0; i < 10000; ++i) {
            const QString folder = root + QStringLiteral("/f%1").arg(i % 100);
            if (i % 5 == 0)
                write(folder + QStringLiteral("/page%1.html").arg(i), page(i, i == 9995));
            else
                write(folder + QStringLiteral("/file%1.txt").arg(i), noise(512, quint32(i)));
        }
    }
};

ScanFolder& scanFolder() {
    static ScanFolder f;
    return f;
}

void BM_HelpScanner(benchmark::State& state) {
    ScanFolder& f = scanFolder();
    for (auto _ : state) {
        // A fresh state for each run, so the stage checked below cannot come from an earlier one.
        helpbook::ScanState s;
        helpbook::runHelpScan(f.root, s);
        // The stage is read without waiting, so the scan has to be over when runHelpScan()
        // returns.
        if (s.stage.load() != helpbook::scanningStages::finished)
            state.SkipWithError("no identifier found");
    }
}

void BM_HelpScannerPeer_Grep(benchmark::State& state) {
    ScanFolder& f = scanFolder();
    for (auto _ : state) {
        QProcess p;
        // No shell is involved, so grep itself applies the *.htm* pattern and passes over the text
        // files by name. With -l it can stop reading a file at its first match, but just one page
        // has a match, so the others are read to the end.
        p.start(QStringLiteral("grep"), {QStringLiteral("-rli"), QStringLiteral("--include=*.htm*"),
                                         QStringLiteral("AppleTitle"), f.root});
        p.waitForFinished(-1);
        benchmark::DoNotOptimize(p.readAllStandardOutput());
    }
}

} // namespace

// Fixed iteration counts replace the library's own choice. The peers do their work in child
// processes, whose processor time is not in the CPU column, so compare the elapsed times.
BENCHMARK(BM_PublishBook)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PublishPeer_CpAndXmllint)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HelpScanner)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HelpScannerPeer_Grep)->Unit(benchmark::kMillisecond)->Iterations(5);
