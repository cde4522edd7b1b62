// The help-book validator over a generated 2,000-page book (two language
// folders of 1,000 XHTML pages with relative links, a shared style sheet and
// pictures, no web links), against xmllint --html --noout over the same pages.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "helpbook/HTMLValidator.h"
#include "services/TWBookmark.h"

namespace {

// Pages per language folder, so the book has twice as many. It is also the modulus that keeps the
// links within the book.
constexpr int kPages = 1000;

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Links wrap at the end of the book: on page 995, paragraph 11 points to page (995 + 11 + 1) %
// 1000 = 7. Their anchor p1 is the second paragraph, which each page has. The ../ paths assume
// that pages, style and pictures are sibling folders, as Book lays them out.
QByteArray page(int i) {
    QByteArray body;
    for (int p = 0; p < 12; ++p)
        body += "<p class=\"note\" id=\"p" + QByteArray::number(p) + "\">Paragraph " + QByteArray::number(p) +
                " of page " + QByteArray::number(i) + ", which explains a <a href=\"page" +
                QByteArray::number((i + p + 1) % kPages) + ".html#p1\">related topic</a> at some length.</p>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
           "<title>Page " + QByteArray::number(i) + "</title>\n"
           "<meta name=\"description\" content=\"About topic " + QByteArray::number(i) + "\" />\n"
           "<meta name=\"keywords\" content=\"topic, " + QByteArray::number(i) + "\" />\n"
           "<link rel=\"stylesheet\" type=\"text/css\" href=\"../style/book.css\" />\n</head>\n<body>\n"
           "<h1>Page " + QByteArray::number(i) + "</h1>\n<img src=\"../pictures/picture" + QByteArray::number(i % 20) +
           ".png\" alt=\"picture\" />\n" + body + "</body>\n</html>\n";
}

struct Book {
    QTemporaryDir temp;
    QStringList folders;
    QStringList pages;
    Book() {
        for (const char* language : {"English.lproj", "German.lproj"}) {
            const QString folder = temp.filePath(QString::fromLatin1(language));
            folders << folder;
            write(folder + QStringLiteral("/style/book.css"), ".note { color: #333 } h1 { font-size: 2em }\n");
            // Must cover the i % 20 used in page(). The contents are one repeated byte, enough for
            // a link target that exists but not an actual image.
            for (int p = 0; p < 20; ++p)
                write(folder + QStringLiteral("/pictures/picture%1.png").arg(p), QByteArray(4096, char(p)));
            for (int i = 0; i < kPages; ++i) {
                const QString path = folder + QStringLiteral("/pages/page%1.html").arg(i);
                write(path, page(i));
                pages << path;
            }
        }
    }
};

Book& book() {
    static Book b;
    return b;
}

void BM_Validator(benchmark::State& state) {
    // Replaces the connection check with one that reports success, so the result does not depend
    // on the machine's network.
    HTMLValidator::connectionProbe() = [] { return true; };
    QList<std::shared_ptr<TWBookmark>> bookmarks;
    for (const QString& folder : book().folders)
        bookmarks << std::make_shared<TWBookmark>(fw::FileHandle::make(folder), 0);
    for (auto _ : state) {
        HTMLValidator validator;
        std::atomic<int> findings{0};
        // A direct connection runs the lambda on the thread that emits, hence the atomic counter.
        // A queued one would need an event loop here, and none runs.
        QObject::connect(&validator, &HTMLValidator::displayError, &validator, [&] { ++findings; }, Qt::DirectConnection);
        validator.bookmark = bookmarks;
        validator.checkHTML();
        // Must come before the count is read and goes out of scope, as the lambda refers to it.
        validator.wait();
        benchmark::DoNotOptimize(findings.load());
        // Assigned, not added up, so the line shows the findings of the last iteration.
        state.counters["findings"] = findings.load();
    }
    state.counters["pages"] = double(book().pages.size());
}
// Timed by the wall clock, as this thread spends time waiting for the validator.
BENCHMARK(BM_Validator)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmllintHtml(benchmark::State& state) {
    // Fetched before the loop, so that building the book is not timed if this benchmark runs
    // alone.
    const QStringList pages = book().pages;
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--html"), QStringLiteral("--noout")} + pages);
        // Ten minutes at most. The result is also false when xmllint could not be started.
        if (!p.waitForFinished(600000)) {
            state.SkipWithError("xmllint did not finish");
            return;
        }
    }
    state.counters["pages"] = double(pages.size());
}
BENCHMARK(BM_XmllintHtml)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
