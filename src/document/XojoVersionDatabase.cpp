/*
 * Turns the version list in the program's resources into a hash from UUID to version name and
 * flag, and answers lookups in it. Text goes from tryRead() through parse() into the hash, whose
 * keys are upper case, so lookup() has to convert its argument the same way. shared() keeps one
 * table for the process behind a mutex and reads again when the resources folder changes.
 */
#include "document/XojoVersionDatabase.h"

#include <QMutex>
#include <QRegularExpression>

#include "bridge/ApplicationResources.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"

XojoVersionDatabase XojoVersionDatabase::parse(const QString& text) {
    static const QRegularExpression uuidForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}")));
    XojoVersionDatabase db;
    // "A { x } B { y }" gives the pieces "A { x ", " B { y " and an empty one, which has no "{"
    // and is skipped.
    const QStringList blocks = text.split(QLatin1Char('}'));
    for (const QString& block : blocks) {
        const qsizetype open = block.indexOf(QLatin1Char('{'));
        if (open < 0)
            continue;
        const QString version = block.left(open).trimmed();
        const qsizetype second = block.indexOf(QLatin1Char('{'), open + 1);
        // If a closing brace is missing, as in "A { x; B { y }", the list ends before the second
        // "{". It then holds x and "B"; the latter is no UUID and drops out, and y is not credited
        // to version A.
        const QString list = block.mid(open + 1, second < 0 ? -1 : second - open - 1);
        for (const QString& rawEntry : list.split(QLatin1Char(';'))) {
            const QString entry = rawEntry.trimmed();
            if (entry.isEmpty())
                continue;
            const qsizetype colon = entry.indexOf(QLatin1Char(':'));
            const QString uuid = (colon < 0 ? entry : entry.left(colon)).trimmed();
            if (!uuidForm.match(uuid).hasMatch())
                continue;
            // The UUID is cut at the first colon, but the flag is sought in the whole entry, in
            // any letter case. An entry with no colon has the flag false.
            const bool flag = entry.contains(QLatin1String(":True"), Qt::CaseInsensitive);
            db.m_entries.insert(uuid.toUpper(), {version, flag});
        }
    }
    return db;
}

// A null file gives nullopt silently, while a failed read is also logged. An empty file that can
// be read gives a table without entries.
std::optional<XojoVersionDatabase> XojoVersionDatabase::tryRead(const fw::FileRef& file) {
    if (!file)
        return std::nullopt;
    const fw::CheckedRead r = fw::readRegularFile(file->nativePath(), 8 * 1024 * 1024);
    if (r.error) {
        fw::systemLog(QStringLiteral("XojoVersionDatabase.read ") + r.error->message);
        return std::nullopt;
    }
    return parse(QString::fromUtf8(r.data));
}

XojoVersionDatabase XojoVersionDatabase::read(const fw::FileRef& file) {
    return tryRead(file).value_or(XojoVersionDatabase());
}

std::shared_ptr<const XojoVersionDatabase> XojoVersionDatabase::shared() {
    // Held while building, so that no caller sees a part of the map and a
    // second caller waits for the first build rather than making its own.
    // Kept with the folder it came from: a process that puts another bundle
    // in the main bundle's place (the tests do) reads that bundle's list.
    static QMutex lock;
    static std::shared_ptr<const XojoVersionDatabase> db;
    static QString readFrom;
    QMutexLocker locker(&lock);
    const fw::FileRef resources = Halyard2014::resources();
    const QString folder = resources ? resources->nativePath() : QString();
    if (!db || folder != readFrom) {
        // The old table is dropped before the read, so a failure in the new folder answers nil and
        // not the former folder's list. Since db then stays null, the next call tries again even
        // though readFrom already matches. Callers still holding the old pointer keep their table
        // alive.
        db.reset();
        readFrom = folder;
        if (auto read = tryRead(resources ? resources->child(QString::fromLatin1(kResourceName)) : nullptr))
            db = std::make_shared<const XojoVersionDatabase>(std::move(*read));
    }
    return db;
}

std::optional<std::pair<QString, bool>> XojoVersionDatabase::lookup(const QString& uuid) const {
    const auto it = m_entries.constFind(uuid.trimmed().toUpper());
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}
