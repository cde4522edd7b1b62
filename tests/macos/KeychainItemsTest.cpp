/*
 * Exercises the password store kept in a property list file, through its find, add, change and
 * delete calls. An environment variable points the store at a path in a temporary folder of each
 * test, so it has to be set before the first call. Failures arrive as exceptions, which a helper
 * turns into plain status numbers to compare. One test follows two items through their whole life;
 * the other puts things that are no keychain at the store's path and checks that they are refused
 * and left as they were.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "framework/Exceptions.h"
#include "macos/KeychainItems.h"

namespace {

class KeychainItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Keychains folder is not made here, so the first add has to create it along with the
        // file.
        path = dir.filePath(QStringLiteral("Keychains/Items.plist"));
        qputenv("CRATELOOM_KEYCHAIN_ITEMS", path.toUtf8());
    }
    void TearDown() override { qunsetenv("CRATELOOM_KEYCHAIN_ITEMS"); }

    // Gives 0 when the operation returns normally. Only KeychainException is caught; another
    // exception passes through and fails the test.
    static int32_t statusOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const fw::KeychainException& e) {
            return e.status();
        }
        return 0;
    }
    // Makes the folder itself, since no add has run before it. Opening for writing empties the
    // file, so each call replaces what the last one left, and the bytes are out once f closes on
    // return.
    void writeRaw(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir;
    QString path;
    macos::KeychainItem item{QStringLiteral("com.example.service"), QStringLiteral("dXNlcg=="),
                             QStringLiteral("Label"), QStringLiteral("Signing Identity")};
};

TEST_F(KeychainItemsTest, FindAddChangeDeleteWithTheKeychainsStatuses) {
    EXPECT_EQ(macos::keychainItemsPath(), path);
    // With no file yet, all three calls report a missing item rather than a read error.
    EXPECT_EQ(statusOf([&] { macos::keychainFindPassword(item); }), macos::errSecItemNotFound);
    EXPECT_EQ(statusOf([&] { macos::keychainChangePassword(item, QStringLiteral("x")); }), macos::errSecItemNotFound);
    EXPECT_EQ(statusOf([&] { macos::keychainDeleteItem(item); }), macos::errSecItemNotFound);

    macos::keychainAddPassword(item, QStringLiteral("first"));
    EXPECT_EQ(macos::keychainFindPassword(item), QStringLiteral("first"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The file holds passwords, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Adding never overwrites: a second add of the same item is an error, and
    // keychainChangePassword is the way to replace a password.
    EXPECT_EQ(statusOf([&] { macos::keychainAddPassword(item, QStringLiteral("again")); }), macos::errSecDuplicateItem);

    // Another account of the same service is another item.
    macos::KeychainItem other = item;
    other.accountName = QStringLiteral("b3RoZXI=");
    macos::keychainAddPassword(other, QStringLiteral("other"));
    macos::keychainChangePassword(item, QStringLiteral("second"));
    EXPECT_EQ(macos::keychainFindPassword(item), QStringLiteral("second"));
    EXPECT_EQ(macos::keychainFindPassword(other), QStringLiteral("other"));
    macos::keychainDeleteItem(item);
    EXPECT_EQ(statusOf([&] { macos::keychainFindPassword(item); }), macos::errSecItemNotFound);
    EXPECT_EQ(macos::keychainFindPassword(other), QStringLiteral("other"));
    // Nothing is left beside the file but its lock.
    const QStringList left = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("Items.plist"), QStringLiteral("Items.plist.lock")}));
}

TEST_F(KeychainItemsTest, AFileThatIsNotTheKeychainsIsRefusedAndKept) {
    // Well-formed apart from its 5 MiB of spaces, so size alone is the reason to refuse it, and
    // the status is errSecIO instead of errSecDecode.
    const QByteArray huge = "<plist><dict><key>Items</key><array>" + QByteArray(5 * 1024 * 1024, ' ') + "</array></dict></plist>";
    const struct {
        const char* name;
        QByteArray bytes;
        int32_t status;
    } cases[] = {
        {"damaged", "<?xml version=\"1.0\"?><plist><dict><key>Items", macos::errSecDecode},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", macos::errSecDecode},
        {"huge", huge, macos::errSecIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.bytes);
        EXPECT_EQ(statusOf([&] { macos::keychainFindPassword(item); }), c.status);
        // The add matters most here: a store that took an unreadable file for an empty one would
        // write a new file over it.
        EXPECT_EQ(statusOf([&] { macos::keychainAddPassword(item, QStringLiteral("p")); }), c.status);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.bytes);
    }

    // A link is not followed, neither to read nor to write.
    QFile::remove(path);
    const QString target = dir.filePath(QStringLiteral("elsewhere.plist"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    // The target is a readable, empty property list, so a refusal below can only come from the
    // link.
    t.write("<plist><dict/></plist>");
    t.close();
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(statusOf([&] { macos::keychainFindPassword(item); }), macos::errSecIO);
    EXPECT_EQ(statusOf([&] { macos::keychainAddPassword(item, QStringLiteral("p")); }), macos::errSecIO);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("<plist><dict/></plist>"));

    // A pipe gives an error at once instead of blocking.
    QFile::remove(path);
    // The link had to be removed first, since mkfifo fails on a name that exists.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(statusOf([&] { macos::keychainFindPassword(item); }), macos::errSecIO);
    EXPECT_EQ(statusOf([&] { macos::keychainAddPassword(item, QStringLiteral("p")); }), macos::errSecIO);
}

} // namespace
