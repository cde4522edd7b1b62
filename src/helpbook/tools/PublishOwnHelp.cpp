// Build step: publishes the program's own help pages as the help book of
// its bundle, with the same publishing and indexer a document's book gets.
//
//   crateloom_publish_help <pages folder> <language> <destination .help bundle>
#include <QCoreApplication>
#include <QTextStream>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/HelpServices.h"
#include "helpbook/publishBook.h"
#include "services/TWBookmark.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 4) {
        err << "usage: crateloom_publish_help <pages folder> <language> <destination .help bundle>\n";
        return 2;
    }
    TWBookmark::useSecurityScopedBookmarks = false;
    helpManifest manifest;
    manifest.title(QStringLiteral("Crateloom"));
    manifest.identifier(QStringLiteral("com.crateloom.Crateloom.help"));
    manifest.indexPage(QStringLiteral("index.html"));
    manifest.developmentRegion(QStringLiteral("en"));
    manifest.versionString(QStringLiteral(CRATELOOM_VERSION));
    auto entry = NSDictionary::make();
    entry->value(QStringLiteral("folder"), fw::Variant(TWBookmark(fw::FileHandle::make(args[1]), 0).saveData(0)));
    entry->value(QStringLiteral("languageIdentifier"), fw::Variant(args[2]));
    auto contents = NSArray::make();
    contents->addObject(entry);
    manifest.helpContents(contents);
    QString error;
    const bool ok = helpbook::publishBookTo(manifest, fw::FileHandle::make(args[3]), error);
    // The book has no icon of its own: that line is expected.
    const QStringList lines = error.split(helpbook::kEndOfLine, Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line != QStringLiteral("There is no icon associated with the help book."))
            err << line << "\n";
    return ok ? 0 : 1;
}
