// URL and data bindings, and the file-manager helpers of the bridge.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestFiles.h"
#include "bridge/NSData.h"
#include "bridge/NSFileManager.h"
#include "bridge/NSURL.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"

namespace {

using testfiles::writeFile;

// Builds a handle from the path alone. The item need not exist, and several tests depend on that.
fw::FileRef file(const QString& path) { return fw::FileHandle::make(path); }

// Points the home folder elsewhere for one test.
class HomeFolder {
public:
    // The environment belongs to the whole process, so the old value is kept and put back when the
    // object goes out of scope.
    explicit HomeFolder(const QByteArray& home) : m_old(qgetenv("HOME")) { qputenv("HOME", home); }
    ~HomeFolder() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

class URLDataFileManager : public ::testing::Test {
protected:
    // Declared before tmp and therefore destroyed after it: autoreleased objects stay alive
    // through the whole test body and until the folder is deleted.
    macos::AutoreleasePool pool;
    QTemporaryDir tmp;
    QString at(const QString& rel) const { return tmp.path() + QLatin1Char('/') + rel; }
};

} // namespace

TEST_F(URLDataFileManager, URLsFromTextAndFileHandles) {
    // The constructor takes both URL text and a plain path. Only the plain path needs escaping, so
    // its space shows as %20 in absoluteString() but stays a space in path().
    const NSURL fromURL(QStringLiteral("file:///tmp/a.txt"));
    EXPECT_EQ(fromURL.absoluteString(), QStringLiteral("file:///tmp/a.txt"));
    const NSURL fromPath(QStringLiteral("/tmp/a b.txt"));
    EXPECT_EQ(fromPath.path(), QStringLiteral("/tmp/a b.txt"));
    EXPECT_EQ(fromPath.lastPathComponent(), QStringLiteral("a b.txt"));
    EXPECT_EQ(fromPath.pathExtension(), QStringLiteral("txt"));
    EXPECT_EQ(fromPath.absoluteString(), QStringLiteral("file:///tmp/a%20b.txt"));

    writeFile(at("dir/x y.txt"), "x");
    const NSURL fromFile(file(at("dir/x y.txt")));
    ASSERT_NE(fromFile.Handle, nullptr);
    EXPECT_EQ(fromFile.path(), at("dir/x y.txt"));
    ASSERT_NE(fromFile.folderitem(), nullptr);
    EXPECT_EQ(fromFile.folderitem()->nativePath(), at("dir/x y.txt"));
    EXPECT_TRUE(fromFile.checkResourceIsReachable());

    // A null file handle is a caller's error and throws. A binding without an object is allowed
    // and answers with empty values.
    EXPECT_THROW((void)NSURL(fw::FileRef()), fw::NilObjectException);
    const NSURL empty(nullptr, true);
    EXPECT_EQ(empty.path(), QString());
    EXPECT_FALSE(empty.checkResourceIsReachable());
    EXPECT_EQ(empty.folderitem(), nullptr);
}

TEST_F(URLDataFileManager, ResourceValuesThroughTheBinding) {
    writeFile(at("a.txt"), "abc");
    NSURL url(file(at("a.txt")));
    auto* dir = dynamic_cast<macos::NSNumber*>(url.getResourceValue(QStringLiteral("NSURLIsDirectoryKey")));
    ASSERT_NE(dir, nullptr);
    EXPECT_FALSE(dir->boolValue());
    // A missing item gives null, so callers have to check before reading the value.
    EXPECT_EQ(NSURL(file(at("none"))).getResourceValue(QStringLiteral("NSURLIsDirectoryKey")), nullptr);

    // An empty string means success; on failure the error's description is returned and nothing is
    // thrown.
    EXPECT_EQ(url.setResourceValue(QStringLiteral("NSURLContentModificationDateKey"),
                                   macos::NSDate::dateWithTimeIntervalSince1970(86400)),
              QString());
    // 86400 seconds is exactly one day after the epoch, a time the freshly written file can't have
    // by chance.
    EXPECT_EQ(QFileInfo(at("a.txt")).lastModified().toSecsSinceEpoch(), 86400);
    const QString refused = url.setResourceValue(QStringLiteral("NSURLIsExecutableKey"), macos::NSBoolean::yes());
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Error Domain="))) << refused.toStdString();
}

TEST_F(URLDataFileManager, BookmarkRefusesMinimalSecurityScopeWithOneLine) {
    writeFile(at("a.txt"), "a");
    NSURL url(file(at("a.txt")));
    fw::SystemLogCapture log;
    // These options ask for a bookmark that is both minimal and security-scoped. The binding turns
    // that down with its own message, and the exact count shows that no Cocoa error is logged on
    // top.
    EXPECT_EQ(url.bookmarkData(2560, nullptr), nullptr);
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.lines().first(), QStringLiteral("NSURL.bookmarkData It is not possible to create a minimal "
                                                  "Security-Scoped Bookmark - please modify your code to NOT do this!"));
}

TEST_F(URLDataFileManager, BookmarkOfAMissingItemLogsCocoasError) {
    NSURL url(QStringLiteral("/no/such/item.txt"));
    fw::SystemLogCapture log;
    EXPECT_EQ(url.bookmarkData(0, nullptr), nullptr);
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("NSURL.bookmarkData Error Domain=")));
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("item.txt")));

    // An empty binding has nothing to bookmark.
    log.clear();
    // With no object there is no Cocoa error to report, so the entitlement hint is logged instead.
    EXPECT_EQ(NSURL(nullptr, false).bookmarkData(2048, nullptr), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("NSURL.bookmarkData Believe the Sandbox entitlement file is missing")));
}

// A bookmark follows the item and not its path. The same data is resolved before and after a
// rename, then once more relative to a base folder that has itself moved.
TEST_F(URLDataFileManager, BookmarkResolvesAMovedItem) {
    writeFile(at("in/doc.txt"), "d");
    NSURL url(file(at("in/doc.txt")));
    const NSDataRef data = url.bookmarkData(0, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->length(), 0);

    bool stale = false;
    // Filled in beforehand to show that a successful call leaves the error text untouched.
    QString error = QStringLiteral("kept");
    NSURLRef same = NSURL::URLFromBookmarkData(data, 0, stale, error, nullptr);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->path(), at("in/doc.txt"));
    EXPECT_FALSE(stale);
    EXPECT_EQ(error, QStringLiteral("kept"));

    QDir().mkpath(at("out"));
    ASSERT_TRUE(QFile::rename(at("in/doc.txt"), at("out/renamed.txt")));
    NSURLRef moved = NSURL::URLFromBookmarkData(data, 0, stale, error, nullptr);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->path(), at("out/renamed.txt"));
    // The item was found, but its path differs from the recorded one, so the data should be made
    // anew. Stale is therefore not a failure.
    EXPECT_TRUE(stale);

    // Relative to a base folder that moves with the item.
    const NSDataRef relative = NSURL(file(at("out/renamed.txt"))).bookmarkData(0, file(at("out")));
    ASSERT_NE(relative, nullptr);
    ASSERT_TRUE(QDir().rename(at("out"), at("elsewhere")));
    // The base must be given as the folder is named now, here "elsewhere", and not as it was when
    // the bookmark was made.
    NSURLRef viaBase = NSURL::URLFromBookmarkData(relative, 0, stale, error, file(at("elsewhere")));
    ASSERT_NE(viaBase, nullptr);
    EXPECT_EQ(viaBase->path(), at("elsewhere/renamed.txt"));
}

TEST_F(URLDataFileManager, GarbageBookmarkBytesGiveAnErrorAndALogLine) {
    // The length is given because the first byte is zero; without it the text would end there and
    // the block would be empty. Two bytes plus the seven letters of "garbage" make 9.
    auto block = std::make_shared<fw::MemoryBlock>(QByteArray("\x00\x01garbage", 9));
    const NSDataRef data = NSData::dataWithMemoryBlock(block);
    fw::SystemLogCapture log;
    bool stale = false;
    QString error;
    EXPECT_EQ(NSURL::URLFromBookmarkData(data, 1024, stale, error, nullptr), nullptr);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error Domain="))) << error.toStdString();
    ASSERT_EQ(log.count(), 1);
    // The caller and the log get the same text, the log line only adding the method's name.
    EXPECT_EQ(log.lines().first(), QStringLiteral("NSURL.URLFromBookmarkData ") + error);

    // Null data is a caller's error and throws, unlike unreadable data, which is reported through
    // the error argument.
    EXPECT_THROW(NSURL::URLFromBookmarkData(nullptr, 0, stale, error, nullptr), fw::NilObjectException);
}

TEST_F(URLDataFileManager, MemoryBlocksRoundTrip) {
    // An empty block, one with a zero byte in the middle and a high byte at the end, and a large
    // one: lengths must come from the block and not from a terminator.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("a\0b\xff", 4), QByteArray(70000, 'z')}) {
        auto block = std::make_shared<fw::MemoryBlock>(bytes);
        const NSDataRef data = NSData::dataWithMemoryBlock(block);
        ASSERT_NE(data, nullptr);
        block.reset(); // the copy doesn't need the block any more
        EXPECT_EQ(data->length(), bytes.size());
        EXPECT_EQ(data->memoryBlock()->bytes(), bytes);
    }
    auto block = std::make_shared<fw::MemoryBlock>(QByteArray("abc"));
    // This variant shares the block's memory, so a later write to the block is seen through the
    // data: "abc" reads as "Xbc".
    const NSDataRef view = NSData::dataWithMemoryBlockNoCopy(block);
    block->data()[0] = 'X';
    EXPECT_EQ(view->memoryBlock()->bytes(), QByteArray("Xbc"));

    EXPECT_THROW(NSData::dataWithMemoryBlock(nullptr), fw::NilObjectException);
    EXPECT_THROW(NSData::dataWithMemoryBlockNoCopy(nullptr), fw::NilObjectException);
    EXPECT_EQ(NSData(nullptr, true).length(), 0);
    // Even without an object a block comes back, of size 0, so it can be used without a null
    // check.
    EXPECT_EQ(NSData(nullptr, true).memoryBlock()->size(), 0);
}

// The home folder has to match whole path components from the start, ignoring case.
// "/home/annabel" begins with the same letters but goes on without a slash, so it stays whole, and
// a match further inside a path doesn't count.
TEST_F(URLDataFileManager, RelativePathShortensOnlyTheWholeHomeFolder) {
    // A fixed home keeps the expected values independent of the account running the tests.
    const HomeFolder home("/home/anna");
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/anna", "~"},
        {"/home/anna/Desktop/My.app", "~/Desktop/My.app"},
        {"/HOME/ANNA/x", "~/x"},
        {"/home/annabel/x", "/home/annabel/x"},
        {"/home/annabel", "/home/annabel"},
        {"/tmp/home/anna/x", "/tmp/home/anna/x"},
        {"/Users/anna/x", "/Users/anna/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSFileManager::relativePath(file(QString::fromUtf8(c.path))), QString::fromUtf8(c.expected)) << c.path;
    EXPECT_THROW(NSFileManager::relativePath(nullptr), fw::NilObjectException);
}

TEST_F(URLDataFileManager, UTIIdentifierOfTheLastExtension) {
    // Only the part after the last dot counts, so "archive.tar.gz" is typed as gz and not as a tar
    // archive.
    EXPECT_EQ(NSFileManager::UTIIdentifier(file(QStringLiteral("/x/archive.tar.gz"))),
              NSFileManager::UTIIdentifier(file(QStringLiteral("/x/other.gz"))));
    EXPECT_EQ(NSFileManager::UTIIdentifier(file(QStringLiteral("/x/archive.tar.gz"))), QStringLiteral("org.gnu.gnu-zip-archive"));
    EXPECT_EQ(NSFileManager::UTIIdentifier(file(QStringLiteral("/x/notes.txt"))), QStringLiteral("public.plain-text"));
    EXPECT_EQ(NSFileManager::UTIIdentifier(file(QStringLiteral("/x/My.app"))), QStringLiteral("com.apple.application-bundle"));
    // Extensions are looked up without regard to case.
    EXPECT_EQ(NSFileManager::UTIIdentifier(file(QStringLiteral("/x/Info.PLIST"))), QStringLiteral("com.apple.property-list"));
    // A name without "." is taken whole, and an unknown one is dynamic.
    const QString makefile = NSFileManager::UTIIdentifier(file(QStringLiteral("/x/Makefile")));
    EXPECT_TRUE(makefile.startsWith(QStringLiteral("dyn.a"))) << makefile.toStdString();
    EXPECT_NE(makefile, NSFileManager::UTIIdentifier(file(QStringLiteral("/x/Rakefile"))));
    // "Makefile" as a whole name and as an extension give the same identifier, which shows that a
    // name without a dot is treated as if it were the extension.
    EXPECT_EQ(makefile, NSFileManager::UTIIdentifier(file(QStringLiteral("/y/z.Makefile"))));
    EXPECT_THROW(NSFileManager::UTIIdentifier(nullptr), fw::NilObjectException);
}

TEST_F(URLDataFileManager, CopyAndRemoveItems) {
    writeFile(at("src/a/b.txt"), "b");
    EXPECT_TRUE(NSFileManager::copyItem(file(at("src")), file(at("dst"))));
    QFile copied(at("dst/a/b.txt"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "b");
    // The destination exists by now. Copying neither merges into it nor replaces it, whether the
    // source is a folder or a single file.
    EXPECT_FALSE(NSFileManager::copyItem(file(at("src")), file(at("dst"))));
    writeFile(at("single.txt"), "s");
    EXPECT_FALSE(NSFileManager::copyItem(file(at("single.txt")), file(at("dst"))));

    EXPECT_TRUE(NSFileManager::removeItem(file(at("dst"))));
    EXPECT_FALSE(QFileInfo::exists(at("dst")));
    // Removing something already gone returns false; only a null handle throws.
    EXPECT_FALSE(NSFileManager::removeItem(file(at("dst"))));
    EXPECT_THROW(NSFileManager::removeItem(nullptr), fw::NilObjectException);
    EXPECT_THROW(NSFileManager::copyItem(file(at("src")), nullptr), fw::NilObjectException);
}
