/*
 * Each change reads the whole list through paths(), edits it in memory and writes it back through
 * write(). Reading also cleans the list, dropping empty entries, repeats and whatever exceeds the
 * maximum, so note and forget start from a tidy list. Both rely on samePath to recognise an entry.
 */
#include "services/RecentDocumentList.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <sys/stat.h>

#include "framework/SystemLog.h"
#include "services/TW_Sandbox_Kit.h"

namespace RecentDocumentList {

namespace {

// Only write() asks for the folder to be created, so reading leaves the disk as it is. If creation
// fails, the path is still returned and the outcome is left to the write.
fw::FileRef listFile(bool createFolder) {
    const fw::FileRef folder = TW_Sandbox_Kit::appSupport();
    if (!folder)
        return nullptr;
    if (createFolder && !folder->exists() && !QDir().mkpath(folder->nativePath()))
        fw::systemLog(QStringLiteral("RecentDocumentList unable to create ") + folder->nativePath());
    return folder->child(QString::fromLatin1(kFileName));
}

bool write(const QStringList& list) {
    const fw::FileRef file = listFile(true);
    if (!file) {
        fw::systemLog(QStringLiteral("RecentDocumentList the state folder cannot be accessed"));
        return false;
    }
    if (!TW_Sandbox_Kit::writeToFile(QJsonDocument(QJsonArray::fromStringList(list)), file, true)) {
        fw::systemLog(QStringLiteral("RecentDocumentList unable to write ") + file->nativePath());
        return false;
    }
    return true;
}

// Device and inode together identify a file. If either path can't be examined the answer is false,
// so spellings of a deleted file stay separate.
bool sameItem(const QString& a, const QString& b) {
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool samePath(const QString& a, const QString& b) {
    if (a == b)
        return true;
    // The text comparison comes first, which spares the file system for unrelated paths. It also
    // means that two differently named links to one file remain two entries.
    return a.compare(b, Qt::CaseInsensitive) == 0 && sameItem(a, b);
}

QStringList paths() {
    const fw::FileRef file = listFile(false);
    if (!file || !file->exists())
        return {};
    const std::optional<QJsonDocument> item = TW_Sandbox_Kit::JSONItemFromFile(file);
    if (!item || !item->isArray()) {
        fw::systemLog(QStringLiteral("RecentDocumentList the list in %1 cannot be read; it starts empty")
                          .arg(file->nativePath()));
        return {};
    }
    QStringList list;
    for (const QJsonValue& v : item->array()) {
        // toString() gives an empty text for a JSON value that isn't a string, so such values are
        // skipped too.
        const QString path = v.toString();
        if (path.isEmpty())
            continue;
        bool listed = false;
        // The earlier entry wins, which keeps the most recent position of a repeated path.
        for (const QString& p : list)
            listed = listed || samePath(p, path);
        if (!listed)
            list.append(path);
        if (list.size() == kMaximumCount)
            break;
    }
    return list;
}

bool note(const QString& path) {
    QStringList list = paths();
    // Removing before prepending moves a known path: noting c in a, b, c gives c, a, b. A new path
    // on a full list makes 11 entries, and the last one goes.
    list.removeIf([&](const QString& p) { return samePath(p, path); });
    list.prepend(path);
    while (list.size() > kMaximumCount)
        list.removeLast();
    return write(list);
}

bool forget(const QString& path) {
    QStringList list = paths();
    // Nothing matched, so the file isn't rewritten.
    if (list.removeIf([&](const QString& p) { return samePath(p, path); }) == 0)
        return true;
    return write(list);
}

bool clear() { return write({}); }

} // namespace RecentDocumentList
