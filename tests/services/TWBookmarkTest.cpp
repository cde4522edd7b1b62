// File bookmarks: stored texts, resolution after moves, alias files and
// security-scoped access tokens.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestFiles.h"
#include "framework/Exceptions.h"
#include "macos/Bookmark.h"
#include "macos/NSURL.h"
#include "services/SSBToken.h"
#include "services/TWBookmark.h"

namespace {

using testfiles::writeFile;

fw::FileRef file(const QString& path) { return fw::FileHandle::make(path); }

// Restores the shared switch whatever a test sets it to.
class ScopeSwitch {
public:
    // The old value is read in the initializer list, before the body overwrites it. Read later, it
    // would already be the new one and nothing would be restored.
    explicit ScopeSwitch(bool on) : m_old(TWBookmark::useSecurityScopedBookmarks) {
        TWBookmark::useSecurityScopedBookmarks = on;
    }
    ~ScopeSwitch() { TWBookmark::useSecurityScopedBookmarks = m_old; }

private:
    bool m_old;
};

class TWBookmarkTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: objects that are autoreleased during a test stay valid
    // until the test and the other members are done.
    macos::AutoreleasePool pool;
    QTemporaryDir tmp;
    QString at(const QString& rel) const { return tmp.path() + QLatin1Char('/') + rel; }
};

} // namespace

TEST_F(TWBookmarkTest, StoredTextRoundTrips) {
    writeFile(at("help/index.html"), "<html/>");
    TWBookmark made(file(at("help")), 0);
    ASSERT_NE(made.bookmarkData, nullptr) << made.error.toStdString();
    EXPECT_TRUE(made.error.isEmpty());

    const QString stored = made.saveData(0);
    // The text is the prefix followed by whole pairs of hexadecimal digits, with at least one
    // pair, so an empty bookmark does not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^twbookmark:([0-9a-fA-F]{2})+$")).match(stored).hasMatch());
    // The prefix "twbookmark:" has 11 characters, so mid(11) is the digits alone. The second text
    // is wholly in capitals, since neither prefix nor digits depend on case.
    for (const QString& text : {stored, QStringLiteral("TWBOOKMARK:") + stored.mid(11).toUpper()}) {
        TWBookmark read(text);
        ASSERT_NE(read.bookmarkData, nullptr);
        EXPECT_EQ(read.bookmarkData->bytes(), made.bookmarkData->bytes());
        EXPECT_EQ(read.handle, nullptr); // nothing resolved yet
        // Asking for the path is what resolves the bookmark; until then only the bytes are held.
        EXPECT_EQ(read.path(), at("help"));
        EXPECT_EQ(read.name(), QStringLiteral("help"));
    }

    // The raw form (a text of bytes) reads back as the same bytes.
    TWBookmark raw(made.saveData(1));
    ASSERT_NE(raw.bookmarkData, nullptr);
    EXPECT_EQ(raw.bookmarkData->bytes(), made.bookmarkData->bytes());
    // A format other than 0 and 1 gives an empty text, not an error.
    EXPECT_EQ(made.saveData(2), QString());
}

TEST_F(TWBookmarkTest, OlderSettingsForm) {
    writeFile(at("a.txt"), "a");
    TWBookmark made(file(at("a.txt")), 0);
    ASSERT_NE(made.bookmarkData, nullptr);
    // This path differs from the file the bookmark was made for, so the results below show which
    // of the two was used.
    const QString path = QStringLiteral("/Users/anna/a.txt");
    const QString base64 = QString::fromLatin1(made.bookmarkData->bytes().toBase64());

    TWBookmark kind1(path + QStringLiteral("_bookmark:01") + base64);
    ASSERT_NE(kind1.bookmarkData, nullptr);
    EXPECT_EQ(kind1.bookmarkData->bytes(), made.bookmarkData->bytes());
    EXPECT_EQ(kind1.handle, nullptr);
    // Valid data wins over the path in front of it: the answer is the bookmarked file, not the
    // path in the text.
    EXPECT_EQ(kind1.path(), at("a.txt"));

    // With no kind, kind 02 or a kind that is no number, the data is dropped and the URL is made
    // from the path in front of the marker.
    for (const QString& text : {path + QStringLiteral("_bookmark:"), path + QStringLiteral("_bookmark:02") + base64,
                                path + QStringLiteral("_bookmark:zz") + base64}) {
        TWBookmark older(text);
        EXPECT_EQ(older.bookmarkData, nullptr) << text.toStdString();
        ASSERT_NE(older.handle, nullptr);
        EXPECT_EQ(dynamic_cast<macos::NSURL*>(older.handle)->path(), path);
    }

    // The path of the older form is found while it exists.
    TWBookmark existing(at("a.txt") + QStringLiteral("_bookmark:"));
    // There is no bookmark data here, so the answer can come only from the path before the marker.
    EXPECT_EQ(existing.path(), at("a.txt"));
    // Without a path there is nothing to find.
    TWBookmark nothing(QStringLiteral("_bookmark:"));
    EXPECT_EQ(nothing.handle, nullptr);
    EXPECT_EQ(nothing.path(), QString());
    EXPECT_EQ(nothing.error, QStringLiteral("No bookmark data"));
}

TEST_F(TWBookmarkTest, PlainPathIsRawBytesAndDoesNotResolve) {
    writeFile(at("a.txt"), "a");
    TWBookmark plain(at("a.txt"));
    ASSERT_NE(plain.bookmarkData, nullptr);
    // Text without a known marker is taken as bookmark bytes without a check. The mistake shows
    // only when something asks for the path, which then comes back empty with the error set.
    EXPECT_EQ(plain.bookmarkData->bytes(), at("a.txt").toUtf8());
    EXPECT_EQ(plain.path(), QString());
    EXPECT_TRUE(plain.error.startsWith(QStringLiteral("Error Domain="))) << plain.error.toStdString();
    EXPECT_EQ(plain.folderitemValue(0), nullptr);

    // Damaged hexadecimal fails the same way, at resolution.
    TWBookmark damaged(QStringLiteral("twbookmark:zz4c42") + QString(40, QLatin1Char('0')));
    EXPECT_EQ(damaged.path(), QString());
    EXPECT_TRUE(damaged.error.startsWith(QStringLiteral("Error Domain="))) << damaged.error.toStdString();
}

TEST_F(TWBookmarkTest, MovedItemsAreFoundAndDeletedOnesReportTheError) {
    writeFile(at("in/icon.png"), "png");
    TWBookmark mark(file(at("in/icon.png")), 0);
    const QString stored = mark.saveData(0);
    EXPECT_EQ(mark.path(), at("in/icon.png"));
    EXPECT_FALSE(mark.isStale);

    QDir().mkpath(at("out"));
    // Folder and name both change, so the old path leads nowhere and the item has to be recognised
    // by something other than its path.
    ASSERT_TRUE(QFile::rename(at("in/icon.png"), at("out/logo.png")));
    EXPECT_EQ(mark.path(), at("out/logo.png"));
    // Finding the item at a new place marks the bookmark as stale, though the path returned is
    // right.
    EXPECT_TRUE(mark.isStale);
    // Reachable now: nothing is resolved again and the flag stays.
    EXPECT_EQ(mark.name(), QStringLiteral("logo.png"));
    EXPECT_TRUE(mark.isStale);
    ASSERT_NE(mark.folderitemValue(512), nullptr);
    EXPECT_EQ(mark.folderitemValue(512)->nativePath(), at("out/logo.png"));
    EXPECT_EQ(mark.saveData(0), stored); // stale data is not renewed

    ASSERT_TRUE(QFile::remove(at("out/logo.png")));
    EXPECT_EQ(mark.path(), QString());
    EXPECT_TRUE(mark.error.startsWith(QStringLiteral("Error Domain="))) << mark.error.toStdString();
    // With the file gone there is nothing to give access to, so the caller gets no token and has
    // to test for null.
    EXPECT_EQ(mark.startAccessing(QStringLiteral("test"), 0), nullptr);
}

TEST_F(TWBookmarkTest, NoDataAndNoFile) {
    TWBookmark none(fw::FileRef(), 0);
    EXPECT_EQ(none.handle, nullptr);
    EXPECT_EQ(none.bookmarkData, nullptr);
    // Making a bookmark from no file is not yet an error. The message appears only after path()
    // has looked for data and found none.
    EXPECT_TRUE(none.error.isEmpty());
    for (int format : {0, 1, 2})
        EXPECT_EQ(none.saveData(format), QString());
    EXPECT_EQ(none.path(), QString());
    EXPECT_EQ(none.error, QStringLiteral("No bookmark data"));
    // Writing without data throws, whereas a failed write of existing data returns false and sets
    // the error, as the alias test shows.
    EXPECT_THROW(none.writeBookmarkData(file(at("x"))), fw::NilObjectException);

    TWBookmark missing(file(at("not-there")), 0);
    EXPECT_EQ(missing.bookmarkData, nullptr);
    // The URL is kept even though the bookmark could not be made, so handle and bookmarkData have
    // to be tested separately.
    EXPECT_NE(missing.handle, nullptr);
    EXPECT_TRUE(missing.error.contains(QStringLiteral("not-there"))) << missing.error.toStdString();
}

TEST_F(TWBookmarkTest, SecurityScopeSwitchSetsTheCreationBit) {
    writeFile(at("a.txt"), "a");
    const auto creationOptions = [&](bool scoped, int64_t options) {
        // The switch has to be on while the bookmark is made, since the bit goes into the data
        // then. It returns to its old value when the lambda ends.
        const ScopeSwitch scope(scoped);
        TWBookmark mark(file(at("a.txt")), options);
        EXPECT_NE(mark.bookmarkData, nullptr);
        const auto record = macos::bookmark::decode(mark.bookmarkData ? mark.bookmarkData->bytes() : QByteArray());
        // A record that cannot be decoded gives -1, which equals none of the expected values and
        // so fails the comparison.
        return record ? int64_t(record->creationOptions) : -1;
    };
    EXPECT_EQ(creationOptions(false, 0), 0);
    EXPECT_EQ(creationOptions(true, 0), 2048);
    // The scope bit is added to the options asked for and does not replace them: 1024 + 2048 =
    // 3072.
    EXPECT_EQ(creationOptions(true, 1024), 3072);
}

TEST_F(TWBookmarkTest, TokensHoldTheURLForTheirLifetime) {
    writeFile(at("folder/f.txt"), "f");
    TWBookmark mark(file(at("folder")), 0);
    SSBTokenRef token = mark.startAccessing(QStringLiteral("TWBookmarkWell.bookmark.Set"), 0);
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(token->accessGained);
    EXPECT_EQ(token->methodName, QStringLiteral("TWBookmarkWell.bookmark.Set"));
    // The token refers to the bookmark's own URL object and not to a copy, which is why the count
    // read from mark.handle below tells of the token's reference.
    ASSERT_EQ(token->URLRef, mark.handle);
    const uint64_t held = mark.handle->retainCount();
    token.reset();
    EXPECT_EQ(mark.handle->retainCount(), held - 1);

    // A token without a URL is allowed: making it, and destroying it at the end of the test, must
    // not touch a null pointer.
    const SSBToken empty(nullptr, QStringLiteral("x"), true);
    EXPECT_EQ(empty.URLRef, nullptr);
}

TEST_F(TWBookmarkTest, AliasFiles) {
    writeFile(at("icon.icns"), "icns");
    TWBookmark mark(file(at("icon.icns")), 1024);
    ASSERT_TRUE(mark.writeBookmarkData(file(at("Icon alias")))) << mark.error.toStdString();
    // The alias is read back through NSURL directly, so the check does not rest on the class that
    // wrote it.
    macos::NSData* read = macos::NSURL::bookmarkDataWithContentsOfURL(
        macos::NSURL::fileURLWithPath(at("Icon alias")), nullptr);
    ASSERT_NE(read, nullptr);
    macos::NSURL* target = macos::NSURL::URLByResolvingBookmarkData(read, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->path(), at("icon.icns"));

    // The folders on the way are missing, so the write returns false and leaves the reason in
    // error.
    EXPECT_FALSE(mark.writeBookmarkData(file(at("no/such/folder/alias"))));
    EXPECT_TRUE(mark.error.startsWith(QStringLiteral("Error Domain="))) << mark.error.toStdString();
}
