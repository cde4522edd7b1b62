/*
 * Checks the bundle identifier cache against real SQLite files in a temporary home folder, both
 * through bundleIDCache and by direct SQL. The fixture redirects the XDG folders before each test,
 * and tests that need another location register a ShellApp, which TearDown removes again. Many
 * tests use a new bundleIDCache for each call, so a value has to outlive the object that stored
 * it. Damaged files, unusable folders and calls from two threads are covered as well.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <gtest/gtest.h>
#include <optional>

#include "bridge/ApplicationObject.h"
#include "framework/SystemLog.h"
#include "services/bundleIDCache.h"
#include "support/XdgFolders.h"

namespace {

// An application object of the shell's kind: its own identifier and,
// when given one, its own caches folder.
class ShellApp : public ApplicationObject {
public:
    explicit ShellApp(QString identifier, std::optional<QString> folder = std::nullopt)
        : m_identifier(std::move(identifier)), m_folder(std::move(folder)) {}
    QString bundleIdentifier() const override { return m_identifier; }
    // Three cases: no folder given falls back to the base class, empty text means there is no
    // folder and gives null, and other text is used as the path.
    fw::FileRef cachesFolder() const override {
        if (!m_folder)
            return ApplicationObject::cachesFolder();
        return m_folder->isEmpty() ? nullptr : fw::FileHandle::make(*m_folder);
    }
    ApplicationVersion version() const override { return {}; }
    QWidget* firstDocWindow(bool) const override { return nullptr; }

private:
    QString m_identifier;
    std::optional<QString> m_folder; // empty text: no folder at all
};

// Every test gets its own user data and cache locations.
class BundleIDCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_xdg.use(m_home.path());
    }
    void TearDown() override {
        // The registration is global, so a ShellApp left in place would decide the cache location
        // for the next test.
        registerApplicationObject(nullptr);
        m_xdg.restore();
    }
    QString dataHome() const { return m_home.filePath(QStringLiteral("data")); }
    QString dataFolder() const { return dataHome() + QStringLiteral("/com.crateloom.Crateloom"); }
    QString cachesFolder() const { return m_home.path() + QStringLiteral("/cache/com.crateloom.Crateloom"); }
    QString cacheFile() const { return cachesFolder() + QStringLiteral("/bundleIDCache.SQLLite"); }

    // Runs one statement on the cache file directly and gives every row's
    // first column.
    QStringList query(const QString& file, const QString& sql) const {
        QStringList rows;
        {
            // The inner block ends the life of both the query and the database handle before
            // removeDatabase(), which Qt requires; otherwise the connection would still be in use.
            // The connection's own name keeps it apart from the default one. Opening also creates
            // a missing file, though not its folder, which is why callers run mkpath() first.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
            db.setDatabaseName(file);
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
            // Statements such as CREATE or INSERT return no rows, so for them the result is an
            // empty list.
            while (q.next())
                rows.append(q.value(0).toString());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
        return rows;
    }

    QTemporaryDir m_home;
    testsupport::PrivateXdgFolders m_xdg;
};

} // namespace

TEST_F(BundleIDCacheTest, FirstUseCreatesTheFileAndStoresThePair) {
    bundleIDCache cache;
    cache.addBundleID(QStringLiteral("com.example.editor"), QStringLiteral("Editor.app"));
    // The file reference is there after the first use; the test stops here if it is null, because
    // the next line dereferences it.
    ASSERT_TRUE(cache.datafile);
    EXPECT_EQ(cache.datafile->nativePath(), cacheFile());
    EXPECT_TRUE(QFile::exists(cacheFile()));
    // SQLite keeps the text of the statement that made the table, so this comparison also covers
    // its spacing and the differing case of "TEXT" and "Text".
    EXPECT_EQ(query(cacheFile(), "SELECT sql FROM sqlite_master WHERE name = 'appNames'"),
              QStringList{"CREATE TABLE appNames ( name TEXT, bundleID Text )"});
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Editor.app")), QStringLiteral("com.example.editor"));
}

TEST_F(BundleIDCacheTest, SameNameTwiceKeepsOneRowWithTheSecondIdentifier) {
    bundleIDCache().addBundleID(QStringLiteral("com.example.one"), QStringLiteral("Tool.app"));
    bundleIDCache().addBundleID(QStringLiteral("com.example.two"), QStringLiteral("Tool.app"));
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Tool.app")), QStringLiteral("com.example.two"));
    // Counts the rows as well: a second insert in place of an update would give a list of two
    // identifiers.
    EXPECT_EQ(query(cacheFile(), "SELECT bundleID FROM appNames"), QStringList{"com.example.two"});
}

TEST_F(BundleIDCacheTest, NamesAreStoredVerbatimAndCompareExactly) {
    // Each name would upset a different shortcut: a quote or a whole statement in SQL put together
    // from text, characters outside ASCII in a wrong conversion, and the LIKE wildcards % and _ in
    // a pattern match.
    const QStringList names{
        QStringLiteral("O'Brien's App.app"),
        QStringLiteral("x'); DROP TABLE appNames; --.app"),
        QStringLiteral("Ünïcode \"quoted\".app"),
        QStringLiteral("%_wild.app"),
    };
    for (int i = 0; i < names.size(); ++i)
        bundleIDCache().addBundleID(QStringLiteral("com.example.n%1").arg(i), names[i]);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(bundleIDCache().bundleID(names[i]), QStringLiteral("com.example.n%1").arg(i));
    // Only the letter case differs from a stored name, so a comparison that ignores case would
    // wrongly find it.
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("o'brien's app.app")), QString());
    // Taken as a LIKE pattern, the stored "%_wild.app" would match this name, with % standing for
    // nothing and _ for the x.
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("xwild.app")), QString());
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Unknown.app")), QString());
}

TEST_F(BundleIDCacheTest, MissingTableIsCreatedInAnExistingFile) {
    ASSERT_TRUE(QDir().mkpath(cachesFolder()));
    // Leaves a valid database that lacks the cache's own tables, so the file's existence alone
    // must not be taken as proof that they are there.
    query(cacheFile(), "CREATE TABLE other ( x TEXT )");
    bundleIDCache().addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("App.app")), QStringLiteral("com.example.app"));
    // Sorting makes the result independent of the order of creation. Both cache tables appear
    // although only addBundleID() stored anything, and the foreign table stays.
    EXPECT_EQ(query(cacheFile(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (QStringList{"appNames", "appSightings", "other"}));
}

TEST_F(BundleIDCacheTest, SightingsKeepEachIdentifierOfANameWithItsLastPath) {
    bundleIDCache cache;
    cache.addSighting(QStringLiteral("com.example.one"), QStringLiteral("Tool.app"), QStringLiteral("/a/Tool.app"));
    cache.addSighting(QStringLiteral("com.example.two"), QStringLiteral("Tool.app"), QStringLiteral("/b/Tool.app"));
    // The same identifier and name as the first call, so that row takes the new path instead of a
    // third row being added, and it keeps its place ahead of com.example.two.
    cache.addSighting(QStringLiteral("com.example.one"), QStringLiteral("Tool.app"), QStringLiteral("/c/Tool.app"));
    const auto seen = cache.sightings(QStringLiteral("Tool.app"));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].identifier, QStringLiteral("com.example.one"));
    EXPECT_EQ(seen[0].path, QStringLiteral("/c/Tool.app"));
    EXPECT_EQ(seen[1].identifier, QStringLiteral("com.example.two"));
    EXPECT_TRUE(cache.sightings(QStringLiteral("tool.app")).isEmpty());
    // The first table is left as it was.
    EXPECT_EQ(cache.bundleID(QStringLiteral("Tool.app")), QString());
}

TEST_F(BundleIDCacheTest, DuplicateRowsOfOlderFilesAreFoldedIntoOne) {
    ASSERT_TRUE(QDir().mkpath(cachesFolder()));
    query(cacheFile(), "CREATE TABLE appNames ( name TEXT, bundleID Text )");
    query(cacheFile(), "INSERT INTO appNames VALUES ('Dup.app', 'com.old.first'), ('Dup.app', 'com.old.second')");
    // With two rows for one name the first stored is the answer; the write below must then replace
    // both, not just the one that was read.
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Dup.app")), QStringLiteral("com.old.first"));
    bundleIDCache().addBundleID(QStringLiteral("com.new"), QStringLiteral("Dup.app"));
    EXPECT_EQ(query(cacheFile(), "SELECT bundleID FROM appNames WHERE name = 'Dup.app'"), QStringList{"com.new"});
}

TEST_F(BundleIDCacheTest, UnreadableFileGivesEmptyTextAndIsLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(cachesFolder()));
    // A file of nothing but the letter z lacks the SQLite header, so it cannot be read as a
    // database.
    const QByteArray garbage(4096, 'z');
    {
        // The block closes the file, which flushes the bytes before the cache opens it.
        QFile f(cacheFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    bundleIDCache cache;
    cache.addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
    EXPECT_EQ(cache.bundleID(QStringLiteral("App.app")), QString());
    QFile f(cacheFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes must be the same as before: neither the failed write nor the failed lookup may
    // recreate or truncate the file.
    EXPECT_EQ(f.readAll(), garbage);
}

TEST_F(BundleIDCacheTest, CacheFileNameTakenByAFolderGivesEmptyText) {
    // The whole file path is made as a folder, so the name is taken by something SQLite cannot
    // open.
    ASSERT_TRUE(QDir().mkpath(cacheFile()));
    bundleIDCache().addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("App.app")), QString());
}

TEST_F(BundleIDCacheTest, UsesTheRegisteredApplicationsCachesFolder) {
    QTemporaryDir elsewhere;
    registerApplicationObject(std::make_shared<ShellApp>(QStringLiteral("com.example.shell"), elsewhere.path()));
    bundleIDCache().addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("bundleIDCache.SQLLite"))));
    // The default place must stay empty, or the cache would have written to both folders.
    EXPECT_FALSE(QFile::exists(cacheFile()));
}

TEST_F(BundleIDCacheTest, DefaultDataFolderUsesTheFixedIdentifier) {
    EXPECT_EQ(App().bundleIdentifier(), QStringLiteral("com.crateloom.Crateloom"));
    const fw::FileRef folder = App().dataFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->nativePath(), dataFolder());
    EXPECT_TRUE(folder->isFolder());
    // An identifier that cannot name one folder never places the cache
    // anywhere but the program's own folder.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b")}) {
        EXPECT_FALSE(ApplicationObject::isSingleName(bad)) << bad.toStdString();
        // No folder is passed, so ShellApp uses the base class's cachesFolder(), which has to turn
        // down the bad identifier and fall back to the fixed one.
        registerApplicationObject(std::make_shared<ShellApp>(bad));
        bundleIDCache cache;
        cache.addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
        ASSERT_TRUE(cache.datafile) << bad.toStdString();
        EXPECT_EQ(cache.datafile->nativePath(), cacheFile()) << bad.toStdString();
    }
    // Traces that a bad identifier would leave if it were joined to a path: "a/b" would make a
    // folder named a, and "." would put the file directly into the data folder's parent.
    EXPECT_FALSE(QFileInfo::exists(dataHome() + QStringLiteral("/a")));
    EXPECT_FALSE(QFileInfo::exists(dataHome() + QStringLiteral("/bundleIDCache.SQLLite")));
}

// Earlier versions kept the cache in the data folder: its rows move along
// once, and a cache already in the caches folder is never replaced.
TEST_F(BundleIDCacheTest, TheDataFoldersCacheMovesOnceIntoTheCachesFolder) {
    const QString earlier = dataFolder() + QStringLiteral("/bundleIDCache.SQLLite");
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    query(earlier, "CREATE TABLE appNames ( name TEXT, bundleID Text )");
    query(earlier, "INSERT INTO appNames VALUES ('Old.app', 'com.example.old')");
    // This lookup is the first use of the cache, so it triggers the move; the row is found and the
    // file has left its earlier place.
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Old.app")), QStringLiteral("com.example.old"));
    EXPECT_FALSE(QFile::exists(earlier));
    EXPECT_TRUE(QFile::exists(cacheFile()));

    // Puts a new file in the earlier place while the caches folder already has one. It must be
    // neither merged nor moved, so Other.app stays unknown and its row remains where it was
    // written.
    query(earlier, "CREATE TABLE appNames ( name TEXT, bundleID Text )");
    query(earlier, "INSERT INTO appNames VALUES ('Other.app', 'com.example.other')");
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Other.app")), QString());
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Old.app")), QStringLiteral("com.example.old"));
    EXPECT_EQ(query(earlier, "SELECT bundleID FROM appNames"), QStringList{"com.example.other"});
}

TEST_F(BundleIDCacheTest, MissingCachesFolderIsMadeAndAFileInItsPlaceIsRefused) {
    // Three folder levels are missing, so the cache has to make the whole path and not just the
    // last folder.
    const QString nested = m_home.filePath(QStringLiteral("not/yet/there"));
    registerApplicationObject(std::make_shared<ShellApp>(QStringLiteral("com.example.shell"), nested));
    bundleIDCache().addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("App.app")), QStringLiteral("com.example.app"));
    EXPECT_TRUE(QFile::exists(nested + QStringLiteral("/bundleIDCache.SQLLite")));

    const QString file = m_home.filePath(QStringLiteral("plain file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Two ways to have no usable folder: a path where a plain file lies, and empty text, for which
    // ShellApp returns null. Both must end alike, with no data file, empty answers and a log
    // entry.
    for (const QString& folder : {file, QString()}) {
        registerApplicationObject(std::make_shared<ShellApp>(QStringLiteral("com.example.shell"), folder));
        // Made anew in each pass and before the cache is used, so an entry logged for the first
        // folder cannot satisfy the check for the second.
        fw::SystemLogCapture log;
        bundleIDCache cache;
        cache.addBundleID(QStringLiteral("com.example.app"), QStringLiteral("App.app"));
        EXPECT_EQ(cache.bundleID(QStringLiteral("App.app")), QString());
        EXPECT_FALSE(cache.datafile);
        EXPECT_TRUE(log.contains(QStringLiteral("bundleIDCache.openDatafile"))) << folder.toStdString();
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
}

TEST_F(BundleIDCacheTest, CallsFromSeveralThreadsAtOnce) {
    // Each call uses its own bundleIDCache, so the two threads share the file but no cache object.
    // Their prefixes differ, so no name is written twice.
    const auto record = [](const QString& prefix) {
        for (int i = 0; i < 25; ++i)
            bundleIDCache().addBundleID(prefix + QString::number(i), prefix + QString::number(i) + ".app");
    };
    std::unique_ptr<QThread> worker(QThread::create(record, QStringLiteral("worker")));
    worker->start();
    record(QStringLiteral("main"));
    // The worker must have finished before the rows are counted, and a QThread may not be
    // destroyed while it is still running.
    worker->wait();
    // Two threads with 25 names each make 50 rows; a write lost to a locked file would lower the
    // count, and a table made twice would show up as missing rows.
    EXPECT_EQ(query(cacheFile(), "SELECT COUNT(*) FROM appNames"), QStringList{"50"});
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("worker24.app")), QStringLiteral("worker24"));
}
