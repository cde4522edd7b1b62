// A publish replaces the old book in one step, and clears the staging
// folders that killed publishes left.
#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

#include "HelpBookFixture.h"
#include "helpbook/publishBook.h"

namespace {

class PublishReplace : public HelpBookFixture {
protected:
    QString bookPath() const { return path(QStringLiteral("data/MyApp.help")); }
    bool publish(helpManifest& m) {
        QString error;
        return helpbook::publishBookTo(m, fw::FileHandle::make(bookPath()), error);
    }
};

} // namespace

TEST_F(PublishReplace, TheBookIsNeverMissingWhileANewOneReplacesIt) {
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en")}});
    ASSERT_TRUE(publish(*m));
    // Another thread looks for the book all the time the publishes run:
    // a reader (or a kill) between two renames would find none.
    const QByteArray book = QFile::encodeName(bookPath());
    std::atomic<bool> done{false};
    std::atomic<int> looks{0}, missing{0};
    std::thread watcher([&] {
        struct stat st;
        while (!done) {
            ++looks;
            if (::lstat(book.constData(), &st) != 0)
                ++missing;
        }
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(publish(*m));
    done = true;
    watcher.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(m->build(), QStringLiteral("22"));
}

TEST_F(PublishReplace, StagingFoldersOfKilledPublishesAreRemoved) {
    // As a publish killed while it copied leaves them; a folder of another
    // book's name stays.
    for (const char* left : {"data/.MyApp.help.new-a1B2c3/Contents/Resources/en.lproj/index.html",
                             "data/.MyApp.help.new-zz9999/Contents/Info.plist",
                             "data/.Other.help.new-a1B2c3/Contents/Info.plist"})
        testfiles::writeFile(path(QString::fromLatin1(left)), "left");
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en")}});
    ASSERT_TRUE(publish(*m));
    EXPECT_EQ(QDir(path(QStringLiteral("data")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .join(QLatin1Char(' '))
                  .toStdString(),
              ".Other.help.new-a1B2c3 MyApp.help");
}
