// The stand-in's URL resource values, bookmark data and file manager.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestFiles.h"
#include "macos/Bookmark.h"
#include "macos/FileManager.h"
#include "macos/NSURL.h"

using namespace macos;

namespace {

using testfiles::writeFile;

// A file that can't be opened reads as empty, so compare the result with text that isn't empty, or
// a missing file would pass.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

NSURL* fileURL(const QString& path) { return NSURL::fileURLWithPath(path); }

// A missing value or one that isn't a number reads as false. The expectation inside covers only
// the call's own success, so a false result doesn't prove that a boolean was returned.
bool boolValue(NSURL* url, const QString& key) {
    id v = nullptr;
    EXPECT_TRUE(url->getResourceValue(&v, key, nullptr)) << key.toStdString();
    auto* n = dynamic_cast<NSNumber*>(v);
    return n && n->boolValue();
}

QString stringValue(NSURL* url, const QString& key) {
    id v = nullptr;
    EXPECT_TRUE(url->getResourceValue(&v, key, nullptr));
    return toQString(v);
}

// The check doesn't stop the caller: on failure the error's text is printed and null is returned.
// Giving a base makes the bookmark relative to that folder.
NSData* bookmarkOf(const QString& path, uint64_t options = 0, const NSURL* base = nullptr) {
    NSError* error = nullptr;
    NSData* data = fileURL(path)->bookmarkDataWithOptions(options, nullptr, base, &error);
    EXPECT_NE(data, nullptr) << (error ? error->description().toStdString() : std::string());
    return data;
}

// Members are destroyed in reverse order, so the temporary folder is deleted first and the pool
// drains last. Objects autoreleased in a test body stay valid until the test is over.
class URLTest : public ::testing::Test {
protected:
    AutoreleasePool pool;
    QTemporaryDir tmp;
    QString at(const QString& rel) const { return tmp.path() + QLatin1Char('/') + rel; }
};

} // namespace

TEST_F(URLTest, ResourceValuesDescribeTheItemItself) {
    writeFile(at("tool"), "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(at("notes.txt"), "hello");
    QDir().mkpath(at("My.app/Contents"));
    QDir().mkpath(at("plain"));
    // The target is relative, so it is looked up from the folder that holds the link, not from the
    // working directory.
    ASSERT_EQ(::symlink("plain", at("link").toUtf8().constData()), 0);

    struct Case {
        const char* name;
        bool directory, symlink, executable;
        const char* type;
    } cases[] = {
        {"tool", false, false, true, "public.unix-executable"},
        {"notes.txt", false, false, false, "public.plain-text"},
        {"My.app", true, false, true, "com.apple.application-bundle"},
        {"plain", true, false, true, "public.folder"},
        {"link", false, true, true, "public.symlink"}, // a link to a folder is a link, not a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSURL* u = fileURL(at(QString::fromLatin1(c.name)));
        EXPECT_EQ(boolValue(u, NSURLIsDirectoryKey), c.directory);
        EXPECT_EQ(boolValue(u, NSURLIsSymbolicLinkKey), c.symlink);
        // A symbolic link counts as an alias file too, so both keys are checked against the same
        // column. Bookmark files are the other kind of alias, tested further down.
        EXPECT_EQ(boolValue(u, NSURLIsAliasFileKey), c.symlink);
        EXPECT_EQ(boolValue(u, NSURLIsExecutableKey), c.executable);
        EXPECT_EQ(stringValue(u, NSURLTypeIdentifierKey), QString::fromLatin1(c.type));
        EXPECT_EQ(stringValue(u, NSURLNameKey), QString::fromLatin1(c.name));
    }

    id size = nullptr;
    ASSERT_TRUE(fileURL(at("notes.txt"))->getResourceValue(&size, NSURLFileSizeKey, nullptr));
    EXPECT_EQ(dynamic_cast<NSNumber*>(size)->longLongValue(), 5);
    // The variable still holds the number 5 from the call before, so the null below shows that the
    // call cleared it. Having no value is a success here, not an error.
    ASSERT_TRUE(fileURL(at("plain"))->getResourceValue(&size, NSURLFileSizeKey, nullptr));
    EXPECT_EQ(size, nullptr); // folders have no size of their own

    // Starts as a real object for the same reason: an unknown key must succeed and write null, not
    // leave the variable alone.
    id unknown = NSNull::null();
    EXPECT_TRUE(fileURL(at("notes.txt"))->getResourceValue(&unknown, QStringLiteral("NSURLNoSuchKey"), nullptr));
    EXPECT_EQ(unknown, nullptr);
}

TEST_F(URLTest, MissingItemsFailWithAnError) {
    NSURL* u = fileURL(at("gone.txt"));
    // On failure the value must be overwritten as well, so that a caller who ignores the result
    // isn't left with an old object.
    id v = NSNull::null();
    NSError* error = nullptr;
    EXPECT_FALSE(u->getResourceValue(&v, NSURLIsDirectoryKey, &error));
    EXPECT_EQ(v, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->description().contains(QStringLiteral("gone.txt")));
    // Cleared before each call, or the error from the last one would satisfy the next check.
    error = nullptr;
    EXPECT_FALSE(u->checkResourceIsReachableAndReturnError(&error));
    EXPECT_NE(error, nullptr);
    error = nullptr;
    EXPECT_EQ(u->bookmarkDataWithOptions(0, nullptr, nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->description().contains(QStringLiteral("gone.txt")));
    // A web address isn't a file and is reported as unreachable. The null shows that callers may
    // decline the error.
    EXPECT_FALSE(NSURL::URLWithString(QStringLiteral("https://example.com/x"))->checkResourceIsReachableAndReturnError(nullptr));
}

TEST_F(URLTest, SettingResourceValues) {
    writeFile(at("a.txt"), "x");
    NSURL* u = fileURL(at("a.txt"));
    // The half second checks that fractions survive the trip to the file system and back. A double
    // holds .5 exactly, so rounding in the literal plays no part.
    ASSERT_TRUE(u->setResourceValue(NSDate::dateWithTimeIntervalSince1970(1000000000.5), NSURLContentModificationDateKey, nullptr));
    id date = nullptr;
    ASSERT_TRUE(u->getResourceValue(&date, NSURLContentModificationDateKey, nullptr));
    EXPECT_DOUBLE_EQ(dynamic_cast<NSDate*>(date)->timeIntervalSince1970(), 1000000000.5);

    writeFile(at("taken.txt"), "keep");
    NSError* error = nullptr;
    // Setting the name renames the file on disk. A name already in use must be refused, since a
    // plain rename would replace taken.txt and lose its contents.
    EXPECT_FALSE(u->setResourceValue(NSString::stringWithString(QStringLiteral("taken.txt")), NSURLNameKey, &error));
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(readFile(at("taken.txt")), "keep");
    // A name is a single path component. If this were accepted, the rename would move the file out
    // of its folder.
    EXPECT_FALSE(u->setResourceValue(NSString::stringWithString(QStringLiteral("../up.txt")), NSURLNameKey, nullptr));
    // The two refusals must have left a.txt in place for this rename to work. From here the file
    // is reached by its new path and not through u, whose own path after a rename isn't checked.
    EXPECT_TRUE(u->setResourceValue(NSString::stringWithString(QStringLiteral("b.txt")), NSURLNameKey, nullptr));
    EXPECT_EQ(readFile(at("b.txt")), "x");

    error = nullptr;
    // This key can be read but not set.
    EXPECT_FALSE(fileURL(at("b.txt"))->setResourceValue(NSBoolean::yes(), NSURLIsExecutableKey, &error));
    EXPECT_NE(error, nullptr);
}

TEST_F(URLTest, BookmarkFindsTheItemInPlaceAndAfterAMove) {
    writeFile(at("docs/deep/report.txt"), "r");
    NSData* data = bookmarkOf(at("docs/deep/report.txt"));
    // Starts as true so that the false expected below must have been written by the call.
    bool stale = true;
    NSURL* found = NSURL::URLByResolvingBookmarkData(data, 0, nullptr, &stale, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path(), at("docs/deep/report.txt"));
    EXPECT_FALSE(stale);

    // Renamed, and its folder moved elsewhere in the tree: the old folders are gone.
    QDir().mkpath(at("archive/2024"));
    // After these three steps neither the old path nor the old file name leads anywhere. Renaming
    // within one file system keeps the inode, so the item can still be recognised by its identity.
    ASSERT_TRUE(QDir().rename(at("docs/deep"), at("archive/2024/moved")));
    ASSERT_TRUE(QFile::rename(at("archive/2024/moved/report.txt"), at("archive/2024/moved/final.txt")));
    ASSERT_TRUE(QDir(at("docs")).removeRecursively());
    found = NSURL::URLByResolvingBookmarkData(data, 0, nullptr, &stale, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path(), at("archive/2024/moved/final.txt"));
    // Stale together with a found URL means that the bookmark still worked but should be made
    // anew, as the recorded path is out of date.
    EXPECT_TRUE(stale);

    // A new file saved over the old place is taken as the item, but stale.
    NSData* again = bookmarkOf(at("archive/2024/moved/final.txt"));
    // Removing first matters: writing into the existing file would keep its identity, and the
    // bookmark would not be stale.
    ASSERT_TRUE(QFile::remove(at("archive/2024/moved/final.txt")));
    writeFile(at("archive/2024/moved/final.txt"), "new");
    found = NSURL::URLByResolvingBookmarkData(again, 0, nullptr, &stale, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path(), at("archive/2024/moved/final.txt"));
    EXPECT_TRUE(stale);
}

TEST_F(URLTest, BookmarkOfADeletedItemFails) {
    writeFile(at("a/b.txt"), "b");
    NSData* data = bookmarkOf(at("a/b.txt"));
    ASSERT_TRUE(QFile::remove(at("a/b.txt")));
    NSError* error = nullptr;
    // Nothing is left at the old place and no other item matches, so resolving gives null and an
    // error that names the file.
    EXPECT_EQ(NSURL::URLByResolvingBookmarkData(data, 0, nullptr, nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->description().contains(QStringLiteral("b.txt")));

    // The search near the old place is bounded: an item moved far down isn't found.
    writeFile(at("a/c.txt"), "c");
    NSData* far = bookmarkOf(at("a/c.txt"));
    // The file ends up six folders below the temporary folder. The move test above finds its item
    // three folders below, so changing the limit of the search can break either test.
    QDir().mkpath(at("1/2/3/4/5/6"));
    ASSERT_TRUE(QFile::rename(at("a/c.txt"), at("1/2/3/4/5/6/c.txt")));
    EXPECT_EQ(NSURL::URLByResolvingBookmarkData(far, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(URLTest, RelativeBookmarkFollowsItsBase) {
    writeFile(at("project/res/icon.png"), "png");
    // With project as the base, the part that matters is res/icon.png, which can be applied to
    // another base later.
    NSData* data = bookmarkOf(at("project/res/icon.png"), 0, fileURL(at("project")));
    // Moved together with its base onto another name; a copy fills the old place.
    ASSERT_TRUE(QDir().rename(at("project"), at("renamed")));
    // Puts a different file at the old absolute path. Resolving by that path first would return
    // this one, so the test fails unless the base takes precedence.
    writeFile(at("project/res/icon.png"), "other");
    bool stale = true;
    NSURL* found = NSURL::URLByResolvingBookmarkData(data, 0, fileURL(at("renamed")), &stale, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path(), at("renamed/res/icon.png"));
    // The same item sits at the same place relative to the base, so the bookmark isn't stale
    // although the absolute path has changed.
    EXPECT_FALSE(stale);
}

TEST_F(URLTest, DamagedBookmarkDataIsRefused) {
    writeFile(at("x.txt"), "x");
    const QByteArray good = bookmarkOf(at("x.txt"))->byteArray();
    QByteArray flipped = good;
    // Flips a single bit in the middle. The length stays right, so only a check of the contents
    // can notice it.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    // In order: nothing at all, plain text, a cut end, one changed bit, one byte too many, and a
    // long run of equal bytes. Both the short and the overlong data must be refused, so the length
    // has to match exactly.
    const QByteArray inputs[] = {QByteArray(), QByteArray("not bookmark data at all"), good.left(good.size() - 3),
                                 flipped, good + "x", QByteArray(4096, '\xff')};
    for (const QByteArray& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        NSError* error = nullptr;
        // Starts as true because refused data must also reset the flag: with no item found,
        // nothing can be stale.
        bool stale = true;
        NSData* data = NSData::dataWithBytes(bytes.constData(), bytes.size());
        EXPECT_EQ(NSURL::URLByResolvingBookmarkData(data, 0, nullptr, &stale, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->localizedDescription().contains(QStringLiteral("damaged")));
        EXPECT_FALSE(stale);
    }
    NSError* error = nullptr;
    // Null data takes the same way out as damaged data: a null result and an error, not a crash.
    EXPECT_EQ(NSURL::URLByResolvingBookmarkData(nullptr, 0, nullptr, nullptr, &error), nullptr);
    EXPECT_NE(error, nullptr);
    // The untouched bytes still decode, so the refusals above come from the damage and not from a
    // bookmark that was bad to begin with.
    EXPECT_TRUE(bookmark::decode(good).has_value());
}

TEST_F(URLTest, BookmarkFilesRoundTrip) {
    writeFile(at("target.txt"), "t");
    NSData* data = bookmarkOf(at("target.txt"), NSURLBookmarkCreationSuitableForBookmarkFile);
    ASSERT_TRUE(NSURL::writeBookmarkData(data, fileURL(at("alias")), 1024, nullptr));
    // The written file is an ordinary file on disk, yet it reports itself as an alias, while its
    // target does not.
    EXPECT_TRUE(boolValue(fileURL(at("alias")), NSURLIsAliasFileKey));
    EXPECT_FALSE(boolValue(fileURL(at("target.txt")), NSURLIsAliasFileKey));
    NSData* read = NSURL::bookmarkDataWithContentsOfURL(fileURL(at("alias")), nullptr);
    ASSERT_NE(read, nullptr);
    NSURL* found = NSURL::URLByResolvingBookmarkData(read, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path(), at("target.txt"));

    NSError* error = nullptr;
    // The parent folder doesn't exist and isn't created on the way: the write fails with an error
    // naming the path.
    EXPECT_FALSE(NSURL::writeBookmarkData(data, fileURL(at("missing/alias")), 1024, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->description().contains(QStringLiteral("missing")));
    // A plain text file isn't a bookmark file, so reading one gives null rather than its raw bytes
    // as bookmark data.
    EXPECT_EQ(NSURL::bookmarkDataWithContentsOfURL(fileURL(at("target.txt")), nullptr), nullptr);
}

TEST_F(URLTest, RemoveNeverFollowsLinksOutOfTheFolder) {
    writeFile(at("outside/keep.txt"), "keep");
    writeFile(at("doomed/sub/file.txt"), "x");
    // The link to a folder is the dangerous case: a removal that walks into it would delete
    // keep.txt outside the doomed tree. The next one, to a file, checks that the link goes and not
    // its target.
    ASSERT_EQ(::symlink(at("outside").toUtf8().constData(), at("doomed/sub/link").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(at("outside/keep.txt").toUtf8().constData(), at("doomed/filelink").toUtf8().constData()), 0);
    NSFileManager* fm = NSFileManager::defaultManager();
    EXPECT_TRUE(fm->removeItemAtPath(at("doomed"), nullptr));
    EXPECT_FALSE(QFileInfo::exists(at("doomed")));
    EXPECT_EQ(readFile(at("outside/keep.txt")), "keep");

    // A link given itself goes as a link.
    ASSERT_EQ(::symlink(at("outside").toUtf8().constData(), at("toplink").toUtf8().constData()), 0);
    // Here the link is the argument itself, so the top level needs the same care as the items
    // found while walking.
    EXPECT_TRUE(fm->removeItemAtPath(at("toplink"), nullptr));
    EXPECT_EQ(readFile(at("outside/keep.txt")), "keep");

    NSError* error = nullptr;
    // Removing what isn't there is a failure with an error, not a silent success.
    EXPECT_FALSE(fm->removeItemAtPath(at("never-there"), &error));
    EXPECT_NE(error, nullptr);
}

TEST_F(URLTest, CopyKeepsLinksAndPermissionsAndRefusesExistingItems) {
    writeFile(at("src/Contents/MacOS/run"), "bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Read permission for the owner alone makes mode 0400. The copy has to write the contents
    // before it takes write permission away, or set the mode in some other way that still lets it
    // write.
    writeFile(at("src/Contents/Info.plist"), "<plist/>", QFile::ReadOwner);
    // The target is relative, so in the copy it must lead to the copy's own run file. Had the copy
    // rewritten it as an absolute path, it would point back into src.
    ASSERT_EQ(::symlink("MacOS/run", at("src/Contents/current").toUtf8().constData()), 0);
    NSFileManager* fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm->copyItemAtURL(fileURL(at("src")), fileURL(at("dst")), nullptr));
    EXPECT_EQ(readFile(at("dst/Contents/MacOS/run")), "bin");
    EXPECT_TRUE(QFileInfo(at("dst/Contents/MacOS/run")).isExecutable());
    struct stat st {};
    ASSERT_EQ(::stat(at("dst/Contents/Info.plist").toUtf8().constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type, so a regular file with mode
    // 0100400 compares as 0400.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(QFileInfo(at("dst/Contents/current")).symLinkTarget(), at("dst/Contents/MacOS/run"));
    EXPECT_TRUE(QFileInfo(at("dst/Contents/current")).isSymLink());

    writeFile(at("other.txt"), "other");
    NSError* error = nullptr;
    // An existing target is refused, neither replaced nor merged, and the check after it shows
    // that its contents are intact.
    EXPECT_FALSE(fm->copyItemAtPath(at("other.txt"), at("dst"), &error));
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(readFile(at("dst/Contents/MacOS/run")), "bin");
    // A folder can't be copied into itself: the walk would meet its own output and go on. The
    // refusal has to come before the target is created, hence the check that nothing is there.
    EXPECT_FALSE(fm->copyItemAtPath(at("src"), at("src/Contents/inside"), nullptr));
    EXPECT_FALSE(QFileInfo::exists(at("src/Contents/inside")));
    EXPECT_FALSE(fm->copyItemAtPath(at("nothing"), at("copy"), nullptr));
}

TEST_F(URLTest, ExistenceFollowsLinks) {
    QDir().mkpath(at("folder"));
    writeFile(at("file"), "f");
    ASSERT_EQ(::symlink("folder", at("link").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("nowhere", at("dangling").toUtf8().constData()), 0);
    NSFileManager* fm = NSFileManager::defaultManager();
    // Each of the first three calls must change this flag, from false to true, to false and to
    // true again, so a call that forgets to write it is caught.
    bool dir = false;
    EXPECT_TRUE(fm->fileExistsAtPath(at("folder"), &dir));
    EXPECT_TRUE(dir);
    EXPECT_TRUE(fm->fileExistsAtPath(at("file"), &dir));
    EXPECT_FALSE(dir);
    EXPECT_TRUE(fm->fileExistsAtPath(at("link"), &dir));
    EXPECT_TRUE(dir);
    // The link itself is there, but existence is judged by its target, which is missing.
    EXPECT_FALSE(fm->fileExistsAtPath(at("dangling"), &dir));
}

TEST_F(URLTest, StandardDirectoriesOfTheUser) {
    NSFileManager* fm = NSFileManager::defaultManager();
    // Asks Qt for the data folder instead of spelling out a path, so the test holds wherever the
    // user's environment puts it.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Gives an empty string when the list has no entries, so a missing folder shows up as a failed
    // comparison and not as an access beyond the end.
    const auto first = [&](uint64_t directory) {
        NSArray* a = fm->URLsForDirectory(directory, NSUserDomainMask);
        return a->count() ? dynamic_cast<NSURL*>(a->objectAtIndex(0))->path() : QString();
    };
    EXPECT_EQ(first(NSApplicationSupportDirectory), data);
    EXPECT_EQ(first(NSAutosavedInformationDirectory), data + QStringLiteral("/Autosave Information"));
    EXPECT_EQ(first(NSTrashDirectory), data + QStringLiteral("/Trash"));
    // An unknown directory or domain gives an empty array, not null, so callers can take its count
    // straight away.
    EXPECT_EQ(fm->URLsForDirectory(9999, NSUserDomainMask)->count(), 0);
    EXPECT_EQ(fm->URLsForDirectory(NSApplicationSupportDirectory, 8)->count(), 0);
    EXPECT_FALSE(NSUserName().isEmpty());
}

// Inodes are reused on Linux: an item born after the bookmark is another item.
TEST(Bookmarks, AReusedInodeIsAnotherItem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("item.txt"));
    QFile f(path);
    // Opening for writing creates the file, which must exist before it can be identified.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    macos::bookmark::Record r;
    ASSERT_TRUE(macos::bookmark::identify(path, r));
    EXPECT_TRUE(macos::bookmark::isSameItem(path, r));
    // Zero stands for an unknown birth time. Without one, a reused inode can't be told from the
    // first item, so the rest can't be tested.
    if (r.birthTime == 0)
        GTEST_SKIP() << "the file system keeps no birth times";
    // Imitates a reused inode without having to provoke one: the rest of the record still fits the
    // file, and a birth time off by one must be enough to make it another item.
    r.birthTime += 1;
    EXPECT_FALSE(macos::bookmark::isSameItem(path, r));
}
