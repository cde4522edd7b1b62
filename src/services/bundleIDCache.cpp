#include "services/bundleIDCache.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <atomic>

#include "bridge/ApplicationObject.h"
#include "bridge/ApplicationResources.h"
#include "framework/SystemLog.h"

namespace {

void logFailure(const QString& where, const QSqlError& error) {
    fw::systemLog(QStringLiteral("bundleIDCache.") + where + QStringLiteral(" ") + error.text());
}

// The program's caches folder as the application object gives it, made
// when it is missing; a cache that earlier versions kept in the data folder
// (with its journal) is moved there first. The object derives the folder
// from its bundle identifier only once it has checked that the identifier
// names one folder. nullptr, logged, when there is no folder to put the
// cache in.
fw::FileRef cachesFolder() {
    const fw::FileRef folder = currentApplicationObject()->cachesFolder();
    if (!folder) {
        fw::systemLog(QStringLiteral("bundleIDCache.openDatafile the application has no caches folder"));
        return nullptr;
    }
    // A journal left by an interrupted write belongs to its own database
    // only: it goes along when the database does, first.
    const QString name = QString::fromLatin1(bundleIDCache::kFileName);
    if (!QFileInfo::exists(folder->child(name)->nativePath()))
        Halyard2015::moveFromDataFolder(folder, {name + QStringLiteral("-journal"), name});
    const QString path = folder->nativePath();
    if (!QFileInfo(path).isDir() && (!QDir().mkpath(path) || !QFileInfo(path).isDir())) {
        fw::systemLog(QStringLiteral("bundleIDCache.openDatafile unable to create ") + path);
        return nullptr;
    }
    return folder;
}

QString uniqueConnectionName() {
    // Qt's connections are per thread and named process-wide: every cache
    // object and call gets a name of its own.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("bundleIDCache-%1-%2")
        .arg(quintptr(QThread::currentThreadId()))
        .arg(++counter);
}

} // namespace

// One SQLite connection for the length of one call; removes its Qt
// registration when it goes.
class bundleIDCache::Connection {
public:
    Connection() : m_name(uniqueConnectionName()) {}
    ~Connection() {
        if (m_db.isValid())
            m_db.close();
        m_db = QSqlDatabase();
        if (m_added)
            QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open(const QString& path) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_added = true;
        m_db.setDatabaseName(path);
        // Two windows or threads may record at once; wait for the other's lock.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!m_db.open()) {
            logFailure(QStringLiteral("openDatafile"), m_db.lastError());
            return false;
        }
        return true;
    }
    QSqlDatabase& db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
    bool m_added = false;
};

bool bundleIDCache::openDatafile(Connection& connection) {
    datafile = nullptr;
    const fw::FileRef folder = cachesFolder();
    if (!folder)
        return false;
    datafile = folder->child(QString::fromLatin1(kFileName));
    if (datafile->exists() && datafile->isFolder()) {
        fw::systemLog(QStringLiteral("bundleIDCache.openDatafile ") + datafile->nativePath() +
                      QStringLiteral(" is a folder"));
        return false;
    }
    if (!connection.open(datafile->nativePath()))
        return false;
    // A file made by an earlier run that lost its table, or a new one, gets
    // the table; this is also the first statement that finds out whether
    // the file is a database at all.
    QSqlQuery create(connection.db());
    if (!create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS appNames ( name TEXT, bundleID Text )"))) {
        logFailure(QStringLiteral("openDatafile"), create.lastError());
        return false;
    }
    if (!create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS appSightings ( name TEXT, bundleID TEXT, path TEXT, "
                                    "PRIMARY KEY ( name, bundleID ) )"))) {
        logFailure(QStringLiteral("openDatafile"), create.lastError());
        return false;
    }
    return true;
}

void bundleIDCache::addBundleID(const QString& identifier, const QString& name) {
    Connection connection;
    if (!openDatafile(connection))
        return;
    QSqlDatabase& db = connection.db();
    if (!db.transaction()) {
        logFailure(QStringLiteral("addBundleID"), db.lastError());
        return;
    }
    bool ok = false;
    {
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE appNames SET bundleID = ? WHERE name = ?"));
        update.addBindValue(identifier);
        update.addBindValue(name);
        ok = update.exec();
        if (!ok) {
            logFailure(QStringLiteral("addBundleID"), update.lastError());
        } else if (update.numRowsAffected() > 0) {
            // Rows left behind by older editions, which could add a name
            // twice: keep the first.
            QSqlQuery prune(db);
            prune.prepare(QStringLiteral("DELETE FROM appNames WHERE name = ? AND rowid <> "
                                         "(SELECT MIN(rowid) FROM appNames WHERE name = ?)"));
            prune.addBindValue(name);
            prune.addBindValue(name);
            ok = prune.exec();
            if (!ok)
                logFailure(QStringLiteral("addBundleID"), prune.lastError());
        } else {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO appNames ( name, bundleID ) VALUES ( ?, ? )"));
            insert.addBindValue(name);
            insert.addBindValue(identifier);
            ok = insert.exec();
            if (!ok)
                logFailure(QStringLiteral("addBundleID"), insert.lastError());
        }
    }
    if (ok && !db.commit()) {
        logFailure(QStringLiteral("addBundleID"), db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
}

QString bundleIDCache::bundleID(const QString& name) {
    Connection connection;
    if (!openDatafile(connection))
        return {};
    QSqlQuery select(connection.db());
    select.prepare(QStringLiteral("SELECT bundleID FROM appNames WHERE name = ? ORDER BY rowid LIMIT 1"));
    select.addBindValue(name);
    if (!select.exec()) {
        logFailure(QStringLiteral("bundleID"), select.lastError());
        return {};
    }
    if (!select.next())
        return {};
    return select.value(0).toString();
}

void bundleIDCache::addSighting(const QString& identifier, const QString& name, const QString& path) {
    Connection connection;
    if (!openDatafile(connection))
        return;
    QSqlQuery upsert(connection.db());
    // A new row goes last (rowid order is the order of first sighting);
    // a known pair only has its path brought up to date.
    upsert.prepare(QStringLiteral("INSERT INTO appSightings ( name, bundleID, path ) VALUES ( ?, ?, ? ) "
                                  "ON CONFLICT ( name, bundleID ) DO UPDATE SET path = excluded.path"));
    upsert.addBindValue(name);
    upsert.addBindValue(identifier);
    upsert.addBindValue(path);
    if (!upsert.exec())
        logFailure(QStringLiteral("addSighting"), upsert.lastError());
}

QList<bundleIDCache::Sighting> bundleIDCache::sightings(const QString& name) {
    QList<Sighting> out;
    Connection connection;
    if (!openDatafile(connection))
        return out;
    QSqlQuery select(connection.db());
    select.prepare(QStringLiteral("SELECT bundleID, path FROM appSightings WHERE name = ? ORDER BY rowid"));
    select.addBindValue(name);
    if (!select.exec()) {
        logFailure(QStringLiteral("sightings"), select.lastError());
        return out;
    }
    while (select.next())
        out.append({select.value(0).toString(), select.value(1).toString()});
    return out;
}
