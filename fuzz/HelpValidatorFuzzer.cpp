// Feeds arbitrary bytes to the help validator as one page of a language
// folder (with a style sheet, a picture and a link to a folder outside
// beside it): every page check, the attribute reader and the line table.
// Nothing may crash, hang or grow without bound, and every finding's line
// lies inside the page.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "helpbook/HTMLValidator.h"

namespace {

struct Book {
    QTemporaryDir temp;
    QString folder;
    fw::FileRef page;
    Book() {
        folder = temp.filePath(QStringLiteral("English.lproj"));
        QDir().mkpath(folder + QStringLiteral("/pictures"));
        QFile css(folder + QStringLiteral("/style.css"));
        if (css.open(QIODevice::WriteOnly))
            css.write("@import url(x.css); .note { color: red } p.tip, h1 { } /* end");
        QFile picture(folder + QStringLiteral("/pictures/p.png"));
        if (picture.open(QIODevice::WriteOnly))
            picture.write("png");
        // A linked folder leading out: a page's "ext/..." links must count
        // as broken, never reach the system's files.
        QFile::link(QStringLiteral("/etc"), folder + QStringLiteral("/ext"));
        page = fw::FileHandle::make(folder + QStringLiteral("/index.html"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_help_validator";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Book book;
    static HTMLValidator validator;
    const QString page = helpbook::decodePage(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // A fresh folder's registers for each page; no web link is asked.
    validator.connected = false;
    validator.allTitles.clear();
    validator.allDescriptions.clear();
    validator.allKeywords.clear();
    validator.linkedFiles.clear();
    validator.CSSCache.clear();
    validator.rootPathCount = int(book.temp.path().size()) + 1;
    validator.bookFolder = QFileInfo(book.folder).canonicalFilePath();
    validator.currentFilePath = book.page->nativePath().mid(validator.rootPathCount);
    int findings = 0;
    bool lineOutside = false;
    const qsizetype lines = page.count(QLatin1Char('\n')) + page.count(QLatin1Char('\r')) + 1;
    QObject::connect(&validator, &HTMLValidator::displayError, &validator,
                     [&](const QString&, const QString&, const fw::FileRef&, int type, const QString& line) {
                         ++findings;
                         if (type < 1 || type > 7 || (!line.isEmpty() && (line.toLongLong() < 1 || line.toLongLong() > lines)))
                             lineOutside = true;
                     });
    validator.checkPage(page, book.page);
    QObject::disconnect(&validator, &HTMLValidator::displayError, nullptr, nullptr);
    if (lineOutside || findings > HTMLValidator::kMaximumFindingsPerPage + 20)
        __builtin_trap();
    return 0;
}
