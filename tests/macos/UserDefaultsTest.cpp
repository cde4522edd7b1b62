// The user-defaults stand-in: one XML property list per domain in the
// folder the `defaults` tool uses, values visible at once, changes of other
// processes seen after synchronize.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"
#include "macos/PropertyList.h"
#include "macos/UserDefaults.h"
#include "support/BundleBuilder.h"
#include "support/XdgFolders.h"

using namespace macos;

namespace {

// gtest builds a new fixture object for each test, so each one starts with an empty temporary
// config folder and a main bundle whose identifier is com.example.tester. A test that relied on
// values left by another would find none.
class UserDefaultsTest : public ::testing::Test {
protected:
    // The order matters: the private folders and the main bundle's path are set before the reset,
    // so the next standardUserDefaults() call takes both its folder and its domain name from them.
    // A failed ASSERT here ends SetUp, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(m_config.isValid() && m_bundles.isValid());
        m_xdg.use(m_config.path());
        fixtures::BundleBuilder app(m_bundles.filePath(QStringLiteral("Tester.app")));
        app.application(QStringLiteral("com.example.tester"), QStringLiteral("Tester"));
        ASSERT_TRUE(app.write());
        NSBundle::setMainBundlePath(app.path());
        NSUserDefaults::resetStandardUserDefaults();
    }
    // The shared store is dropped while the temporary folders still exist, since the fixture's
    // members are destroyed only after TearDown returns.
    void TearDown() override {
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::setMainBundlePath(QString());
    }
    // Only builds the path: com.example.tester becomes
    // config/crateloom-defaults/com.example.tester.plist below the temporary folder. Neither the
    // file nor its folder has to exist, which lets tests use it to check that nothing was written.
    QString domainFile(const QString& domain) const {
        return m_config.filePath(QStringLiteral("config/crateloom-defaults/%1.plist").arg(domain));
    }
    // The file as another process would read it.
    NSDictionary* fileContents(const QString& domain) const {
        // Parses the file afresh on each call and goes round NSUserDefaults, so a value that is
        // held only in the store's memory cannot make a check pass.
        return dictionaryWithContentsOfURL(NSURL::fileURLWithPath(domainFile(domain)));
    }

    // Declared first and so destroyed last, after the temporary folders and the XDG redirection.
    AutoreleasePool m_pool;
    QTemporaryDir m_config;
    testsupport::PrivateXdgFolders m_xdg;
    QTemporaryDir m_bundles;
};

TEST_F(UserDefaultsTest, ValuesGoToTheDomainFileOfTheMainBundlesIdentifier) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->domainName(), QStringLiteral("com.example.tester"));
    d->setObject(NSString::stringWithString(QStringLiteral("Developer ID")), QStringLiteral("developerIdentity"));
    d->setBool(true, QStringLiteral("autoQuit"));
    d->setInteger(3, QStringLiteral("xojoScriptFormat"));
    d->setDouble(1234.5, QStringLiteral("lastUpdateCheck"));
    auto* nested = NSMutableDictionary::dictionary();
    nested->setObject(NSNumber::numberWithInt(7), QStringLiteral("width"));
    d->setObject(nested, QStringLiteral("icnsEditor"));
    // The store must hold the 7 from the earlier call. If it kept a reference to the dictionary,
    // this change to 9 would show up in the last check of the test.
    nested->setObject(NSNumber::numberWithInt(9), QStringLiteral("width")); // the defaults keep a copy

    // Written at once, without synchronize, as an XML property list.
    QFile file(domainFile(QStringLiteral("com.example.tester")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml"));
    NSDictionary* onDisk = fileContents(QStringLiteral("com.example.tester"));
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(toQString(onDisk->objectForKey(QStringLiteral("developerIdentity"))), QStringLiteral("Developer ID"));

    // A fresh process (a new store) reads every type back.
    NSUserDefaults::resetStandardUserDefaults();
    // The pointer has to be fetched again, because the one from before the reset belongs to the
    // store that was dropped.
    d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->stringForKey(QStringLiteral("developerIdentity"))->string(), QStringLiteral("Developer ID"));
    EXPECT_TRUE(d->boolForKey(QStringLiteral("autoQuit")));
    EXPECT_EQ(d->integerForKey(QStringLiteral("xojoScriptFormat")), 3);
    EXPECT_DOUBLE_EQ(d->doubleForKey(QStringLiteral("lastUpdateCheck")), 1234.5);
    NSDictionary* editor = d->dictionaryForKey(QStringLiteral("icnsEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(static_cast<NSNumber*>(editor->objectForKey(QStringLiteral("width")))->intValue(), 7);
}

TEST_F(UserDefaultsTest, AbsentKeysReadAsNothing) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->objectForKey(QStringLiteral("never")), nullptr);
    EXPECT_EQ(d->stringForKey(QStringLiteral("never")), nullptr);
    // The typed getters answer false, 0 and 0.0 for a missing key, the same as for a stored false
    // or zero. Only objectForKey or stringForKey tells the two apart, by returning null.
    EXPECT_FALSE(d->boolForKey(QStringLiteral("never")));
    EXPECT_EQ(d->integerForKey(QStringLiteral("never")), 0);
    EXPECT_EQ(d->doubleForKey(QStringLiteral("never")), 0.0);
    // Reading must not create the domain file; only a write may do that.
    EXPECT_FALSE(QFileInfo::exists(domainFile(QStringLiteral("com.example.tester"))));
}

// Each row gives a stored text and what boolForKey and integerForKey make of it. The two parse
// separately: "True" is true but 0 as a number, "42abc" is true and gives its leading digits 42,
// and " -7" gives -7 past the space yet reads as false.
TEST_F(UserDefaultsTest, TextsReadAsBooleansAndNumbers) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    const struct {
        const char* text;
        bool yes;
        int64_t integer;
    } cases[] = {{"True", true, 0}, {"False", false, 0}, {"yes", true, 0}, {"NO", false, 0},
                 {"1", true, 1},    {"0", false, 0},     {"42abc", true, 42}, {"", false, 0}, {" -7", false, -7}};
    for (const auto& c : cases) {
        // The same key is used for each row, so a value left from the row before would also show
        // as a mismatch.
        d->setObject(NSString::stringWithString(QString::fromUtf8(c.text)), QStringLiteral("k"));
        EXPECT_EQ(d->boolForKey(QStringLiteral("k")), c.yes) << c.text;
        EXPECT_EQ(d->integerForKey(QStringLiteral("k")), c.integer) << c.text;
    }
    // The other direction: a stored number is turned into text when it is read as a string.
    d->setInteger(5, QStringLiteral("n"));
    EXPECT_EQ(d->stringForKey(QStringLiteral("n"))->string(), QStringLiteral("5"));
}

TEST_F(UserDefaultsTest, ValuesNoPropertyListCanHoldAreRefused) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    d->setObject(NSString::stringWithString(QStringLiteral("kept")), QStringLiteral("k"));
    // A URL object is not one of the property list types, so it is refused even though its text
    // could be stored as a string.
    EXPECT_THROW(d->setObject(NSURL::URLWithString(QStringLiteral("https://example.com")), QStringLiteral("k")),
                 NSException);
    auto* holder = NSMutableArray::array();
    // The null sits inside an array, so the check has to go down into containers and not just look
    // at the outermost object.
    holder->addObject(NSNull::null());
    EXPECT_THROW(d->setObject(holder, QStringLiteral("k")), NSException);
    // Text that the XML domain file cannot carry is refused the same way.
    EXPECT_THROW(d->setObject(NSString::stringWithString(QStringLiteral("a\u0001")), QStringLiteral("k")), NSException);
    // The three refused calls used the same key, and the first value is still there. The check
    // therefore has to come before anything in the store is changed.
    EXPECT_EQ(d->stringForKey(QStringLiteral("k"))->string(), QStringLiteral("kept"));
    d->setObject(nullptr, QStringLiteral("k")); // nil removes
    EXPECT_EQ(d->objectForKey(QStringLiteral("k")), nullptr);
}

TEST_F(UserDefaultsTest, GlobalDomainAnswersWhatTheApplicationDoesNotHold) {
    auto* global = NSMutableDictionary::dictionary();
    global->setObject(NSBoolean::yes(), QStringLiteral("NSQuitAlwaysKeepsWindows"));
    global->setObject(NSString::stringWithString(QStringLiteral("global")), QStringLiteral("shared"));
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    // Replaces a whole domain in one call. The file check that follows runs without synchronize,
    // so this write goes to disk at once too.
    d->setPersistentDomain(global, NSUserDefaults::NSGlobalDomain);
    EXPECT_TRUE(QFileInfo::exists(domainFile(QStringLiteral("NSGlobalDomain"))));
    // "shared" is now in both domains with different values, which makes the search order visible:
    // the application's value must win over the global one.
    d->setObject(NSString::stringWithString(QStringLiteral("mine")), QStringLiteral("shared"));

    EXPECT_TRUE(d->boolForKey(QStringLiteral("NSQuitAlwaysKeepsWindows")));
    EXPECT_EQ(d->stringForKey(QStringLiteral("shared"))->string(), QStringLiteral("mine"));
    // The merged view follows the same order as the single lookups, with "mine" for the shared key
    // and the global key added.
    NSDictionary* all = d->dictionaryRepresentation();
    EXPECT_EQ(toQString(all->objectForKey(QStringLiteral("shared"))), QStringLiteral("mine"));
    EXPECT_NE(all->objectForKey(QStringLiteral("NSQuitAlwaysKeepsWindows")), nullptr);
    // The application's own domain holds only its own keys.
    NSDictionary* own = d->persistentDomainForName(d->domainName());
    ASSERT_NE(own, nullptr);
    // Two keys can be read through the store, but only "shared" was set in the application's
    // domain, so the count is 1. A 2 would mean that global values leak into it.
    EXPECT_EQ(own->count(), 1);
}

// Two ways to lose a domain: its file vanishes behind the store's back, which is noticed only at
// synchronize, or the store removes the domain itself, which takes effect at once in memory and on
// disk.
TEST_F(UserDefaultsTest, RemovedDomainsAndChangesOfOtherProcessesAreSeenAfterSynchronize) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    d->setInteger(1, QStringLiteral("a"));
    // Another process deletes the domain's file.
    ASSERT_TRUE(QFile::remove(domainFile(d->domainName())));
    EXPECT_EQ(d->integerForKey(QStringLiteral("a")), 1); // until synchronize
    EXPECT_TRUE(d->synchronize());
    EXPECT_EQ(d->objectForKey(QStringLiteral("a")), nullptr);

    d->setInteger(2, QStringLiteral("b"));
    d->removePersistentDomainForName(d->domainName());
    EXPECT_FALSE(QFileInfo::exists(domainFile(d->domainName())));
    EXPECT_EQ(d->objectForKey(QStringLiteral("b")), nullptr);
    // A domain that is gone answers null, not an empty dictionary.
    EXPECT_EQ(d->persistentDomainForName(d->domainName()), nullptr);
}

TEST_F(UserDefaultsTest, TheDefaultsToolReadsAndDeletesTheSameFiles) {
    const QString tool = platformPath(QStringLiteral("/usr/bin/defaults"));
    ASSERT_TRUE(QFileInfo(tool).isExecutable()) << "the defaults tool is not staged at " << tool.toStdString();
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    d->setObject(NSString::stringWithString(QStringLiteral("hello")), QStringLiteral("greeting"));

    QProcess read;
    // The tool runs as a child process with this process's environment, so it looks in the private
    // folder of the test and not in the user's own.
    read.start(tool, {QStringLiteral("read"), d->domainName(), QStringLiteral("greeting")});
    ASSERT_TRUE(read.waitForFinished());
    EXPECT_EQ(read.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(read.readAllStandardOutput()).trimmed(), QStringLiteral("hello"));

    QProcess write;
    write.start(tool, {QStringLiteral("write"), d->domainName(), QStringLiteral("count"), QStringLiteral("-int"),
                       QStringLiteral("12")});
    ASSERT_TRUE(write.waitForFinished());
    ASSERT_EQ(write.exitCode(), 0);
    // The store does not see the tool's write until it synchronizes. Afterwards both keys must be
    // there: 12 from the tool and "hello" from this process.
    d->synchronize();
    EXPECT_EQ(d->integerForKey(QStringLiteral("count")), 12);
    EXPECT_EQ(d->stringForKey(QStringLiteral("greeting"))->string(), QStringLiteral("hello"));

    QProcess del;
    // Without a key after the domain name, the tool deletes the whole domain.
    del.start(tool, {QStringLiteral("delete"), d->domainName()});
    ASSERT_TRUE(del.waitForFinished());
    EXPECT_EQ(del.exitCode(), 0);
    d->synchronize();
    EXPECT_EQ(d->objectForKey(QStringLiteral("greeting")), nullptr);
}

TEST_F(UserDefaultsTest, ADamagedDomainFileIsNeverOverwritten) {
    const QString file = domainFile(QStringLiteral("com.example.tester"));
    // The damaged file has to be in place before the store first reads the domain.
    ASSERT_TRUE(fixtures::BundleBuilder::writeFile(file, "not a property list"));
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->objectForKey(QStringLiteral("x")), nullptr);
    d->setInteger(4, QStringLiteral("x"));
    EXPECT_EQ(d->integerForKey(QStringLiteral("x")), 4); // kept for this process
    // The value 4 lives only in memory, and synchronize reports with false that it did not reach
    // the file. The bytes on disk must stay as they were, so that a damaged file can still be
    // recovered by hand.
    EXPECT_FALSE(d->synchronize());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a property list"));
}

TEST_F(UserDefaultsTest, DomainNamesThatAreNoFileNameAreRefused) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    auto* dict = NSDictionary::dictionary();
    // Names that are empty, consist of dots or contain a slash cannot be plain file names. Reading
    // such a domain answers null, while writing it throws.
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(NSUserDefaults::isValidDomainName(QString::fromUtf8(name))) << name;
        EXPECT_EQ(d->persistentDomainForName(QString::fromUtf8(name)), nullptr) << name;
        EXPECT_THROW(d->setPersistentDomain(dict, QString::fromUtf8(name)), NSException) << name;
    }
    // "../escape" put into the domain path would lead from config/crateloom-defaults up to
    // config/escape.plist, so this is where a write would land if the name were accepted.
    EXPECT_FALSE(QFileInfo::exists(m_config.filePath(QStringLiteral("config/escape.plist"))));
}

TEST_F(UserDefaultsTest, WritersOnTwoThreadsLoseNothing) {
    auto writer = [](const QString& prefix) {
        AutoreleasePool pool;
        NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
        // The keys are a0 to a49 and b0 to b49. They do not overlap, so the file must end up with
        // 2 × 50 = 100 entries, and a smaller count means that one thread wrote over the other's
        // change.
        for (int i = 0; i < 50; ++i)
            d->setInteger(i, prefix + QString::number(i));
    };
    std::unique_ptr<QThread> a(QThread::create(writer, QStringLiteral("a")));
    std::unique_ptr<QThread> b(QThread::create(writer, QStringLiteral("b")));
    a->start();
    b->start();
    // Both threads must have ended before the unique_ptrs go out of scope, because destroying a
    // QThread that still runs aborts the program.
    a->wait();
    b->wait();
    NSUserDefaults::resetStandardUserDefaults();
    NSDictionary* onDisk = fileContents(QStringLiteral("com.example.tester"));
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(onDisk->count(), 100);
}

// Processes that write one domain at once (the program, and the `defaults`
// tool, which takes the same lock beside the domain file) lose no write.
TEST_F(UserDefaultsTest, WritersInSeveralProcessesLoseNothing) {
    const QString domain = QStringLiteral("com.example.tester");
    // The store is loaded before the forks, so each child inherits a copy that knows only "first".
    // A child that wrote out its copy without reading the file again under the lock would wipe the
    // keys of the others.
    NSUserDefaults::standardUserDefaults()->setInteger(1, QStringLiteral("first"));
    auto writeInChild = [](const QString& prefix, int count) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            {
                // The inner block ends the pool before _exit, which runs no destructors. _exit
                // also keeps the child from going on into the fixture's clean-up and deleting the
                // folders that the parent still uses.
                AutoreleasePool pool;
                NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
                for (int i = 0; i < count; ++i)
                    d->setInteger(i, prefix + QString::number(i));
            }
            ::_exit(0);
        }
        return pid;
    };
    std::vector<pid_t> children;
    // All 16 children are started before the first is waited for, so their writes compete. The
    // keys run from p0-0 to p15-4.
    for (int c = 0; c < 16; ++c)
        children.push_back(writeInChild(QStringLiteral("p%1-").arg(c), 5));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    NSDictionary* onDisk = fileContents(domain);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(onDisk->count(), 16 * 5 + 1);

    // While another writer holds the lock, a write waits for it.
    pid_t child = 0;
    {
        // Takes the lock on the same domain file in this process, which stands for another writer
        // in the middle of its work.
        const fw::FileLock held(domainFile(domain));
        ASSERT_TRUE(held.locked());
        child = writeInChild(QStringLiteral("late"), 1);
        // Gives the child time to reach the lock. The check after it shows that late0 is not in
        // the file while the lock is held.
        QThread::msleep(300);
        EXPECT_EQ(fileContents(domain)->objectForKey(QStringLiteral("late0")), nullptr);
    }
    int status = 0;
    // The wait must come after the block that holds the lock. Inside it, the parent would wait for
    // a child that waits for the parent's lock.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NE(fileContents(domain)->objectForKey(QStringLiteral("late0")), nullptr);
    // The writes of this process go on from what the others wrote.
    NSUserDefaults::standardUserDefaults()->setInteger(2, QStringLiteral("last"));
    // 81 entries from before, plus late0 from the child and last from this process, make 83.
    EXPECT_EQ(fileContents(domain)->count(), 16 * 5 + 3);
}

// A domain file that is a pipe reads as damaged at once and is left alone.
TEST_F(UserDefaultsTest, ADomainFileThatIsAPipeDoesNotBlock) {
    const QString file = domainFile(QStringLiteral("com.example.tester"));
    // Nothing has been written yet, so the folder for the domain file has to be made first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a store that simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->objectForKey(QStringLiteral("any")), nullptr);
    d->setInteger(1, QStringLiteral("any"));
    struct stat st {};
    // lstat looks at the entry without opening it. It must still be a pipe after the write; a
    // store that replaced the file with a new one would leave a regular file here.
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
