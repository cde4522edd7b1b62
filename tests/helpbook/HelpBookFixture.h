/*
 * Builds help-book input on disk under one temporary directory per test and wraps it in a
 * helpManifest. Pages are written by languageFolder, entry turns such a folder into a manifest
 * row, and manifest gathers the rows under a fixed title, identifier and index page. HOME points
 * into the same directory from SetUp to TearDown. The page builder and the sqlite3 query can also
 * be reached through HelpBookFixtureData, without deriving from the fixture.
 */
#pragma once
// Help folders for the help-book tests: language folders of pages, a
// manifest over them, and a home folder of the test's own (the help caches).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/HelpServices.h"
#include "services/TWBookmark.h"
#include "support/TestFiles.h"

// The pages and queries, for tests on other fixtures.
struct HelpBookFixtureData {
    // Only declared here: the definition calls HelpBookFixture::pageText, so it has to follow the
    // fixture's class.
    static QByteArray page(const QString& title, const QString& word, const QString& appleTitle = {});
    static QString sqlite(const QString& database, const QString& query);
};

class HelpBookFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // HOME belongs to the whole process, so its value is kept before the change, for TearDown
        // to put back.
        savedHome = qgetenv("HOME");
        qputenv("HOME", temp.filePath(QStringLiteral("home")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("home/Library/Caches")));
        QDir().mkpath(temp.filePath(QStringLiteral("data")));
    }
    void TearDown() override { qputenv("HOME", savedHome); }

    QString path(const QString& relative) const { return temp.filePath(relative); }

    static QByteArray page(const QString& title, const QString& word, const QString& appleTitle = {}) {
        return HelpBookFixtureData::page(title, word, appleTitle);
    }
    static QString sqlite(const QString& database, const QString& query) { return HelpBookFixtureData::sqlite(database, query); }
    // A page with a title, an AppleTitle meta tag and a body holding word.
    static QByteArray pageText(const QString& title, const QString& word, const QString& appleTitle = {}) {
        // Without an AppleTitle the tag is left out altogether, not written with an empty content.
        QString meta = appleTitle.isEmpty() ? QString()
                                            : QStringLiteral("<meta name=\"AppleTitle\" content=\"%1\" />").arg(appleTitle);
        // The three texts go in with a single arg call, so a title that itself holds a percent
        // sign and a digit is not filled in again. The title lands in three places: title,
        // keywords and heading.
        return QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                              "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1</title>%3"
                              "<meta name=\"keywords\" content=\"help, %1\" /></head>\n"
                              "<body><h1 id=\"top\">%1</h1><p><a name=\"more\">About</a> the %2 feature.</p></body></html>\n")
            .arg(title, word, meta)
            .toUtf8();
    }

    // A language folder with an index page and a second page.
    QString languageFolder(const QString& relative, const QString& word) {
        const QString folder = path(relative);
        testfiles::writeFile(folder + QStringLiteral("/index.html"), page(QStringLiteral("Welcome"), QStringLiteral("welcome"),
                                                                          QStringLiteral("com.example.app.help")));
        // Only this page holds the caller's word, so a search for it should find the detail page
        // and not the index page, whose word is fixed.
        testfiles::writeFile(folder + QStringLiteral("/pages/detail.htm"), page(QStringLiteral("Detail"), word));
        testfiles::writeFile(folder + QStringLiteral("/pictures/p.png"), QByteArray(1000, 'p'));
        return folder;
    }

    static NSDictionaryRef entry(const QString& folder, const QString& language) {
        auto e = NSDictionary::make();
        e->value(QStringLiteral("folder"), fw::Variant(TWBookmark(fw::FileHandle::make(folder), 0).saveData(0)));
        e->value(QStringLiteral("languageIdentifier"), fw::Variant(language));
        return e;
    }

    // Rows keep the order of the pairs and nothing is checked or merged: the same language given
    // twice makes two rows.
    std::shared_ptr<helpManifest> manifest(const std::vector<std::pair<QString, QString>>& folders) {
        auto m = std::make_shared<helpManifest>();
        m->title(QStringLiteral("My App"));
        m->identifier(QStringLiteral("com.example.app.help"));
        m->indexPage(QStringLiteral("index.html"));
        auto list = NSArray::make();
        for (const auto& [folder, language] : folders)
            list->addObject(entry(folder, language));
        m->helpContents(list);
        return m;
    }

    // Removed with the fixture object, which is after TearDown has turned HOME away from it.
    QTemporaryDir temp;
    QByteArray savedHome;
};

inline QByteArray HelpBookFixtureData::page(const QString& title, const QString& word, const QString& appleTitle) {
    return HelpBookFixture::pageText(title, word, appleTitle);
}

// sqlite3's answer to a query of an index.
inline QString HelpBookFixtureData::sqlite(const QString& database, const QString& query) {
    // Opened read-only, so a query can't alter the index under test. A program that fails to start
    // or a failing query shows only as missing output, as neither the exit code nor the error text
    // is read.
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), database, query});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
