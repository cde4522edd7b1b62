/*
 * Finds a help book's title and icon in a folder. runHelpScan first walks the tree, which gathers
 * page paths and, under a ".help" root, reads property lists; only when that gave no AppleTitle
 * does it examine the gathered pages in order. The results meet in ScanState, whose rValue must
 * exist before the walk or an examination, since both store into it. The mutex is held for short
 * steps, not while files are read or pages parsed.
 */
#include "helpbook/HelpFolderScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "bridge/NSDictionary.h"
#include "framework/SafeFiles.h"
#include "helpbook/TagReader.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"

namespace helpbook {

qsizetype ScanState::pageCount() const {
    QMutexLocker lock(&mutex);
    return htmlFile.size();
}

// An index outside the list gives an empty string, as QList::value does.
QString ScanState::page(qsizetype index) const {
    QMutexLocker lock(&mutex);
    return htmlFile.value(index);
}

namespace {

QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}


// Relaxed order is enough: the flag only asks the scan to stop, and no other data is read on the
// strength of it.
bool cancelled(const ScanState& state) { return state.cancel.load(std::memory_order_relaxed); }

struct Walk {
    QString rootReal; // the scanned folder's real path
    bool isHelpBundle = false;
    ScanState& state;
    // Device and inode of the folders entered so far, the root included. A link to a parent folder
    // therefore can't loop, and a folder reachable by two paths is walked under the first one
    // only.
    QSet<QPair<quint64, quint64>> entered;

    // The slash after the root keeps siblings out: with the root /a/book, /a/book/x.html is inside
    // but /a/bookmarks is not. The root "/" already ends in a slash, and a second one would match
    // no real path.
    bool inside(const QString& real) const {
        return real == rootReal || real.startsWith(rootReal == QStringLiteral("/") ? rootReal : rootReal + QLatin1Char('/'));
    }

    // true: the Info.plist ended this folder's walk.
    bool readInfoPlist(const QString& path) {
        const fw::CheckedRead read = fw::readRegularFile(path, kScanMaxInfoPlistBytes);
        if (read.error)
            return false;
        macos::AutoreleasePool pool;
        macos::id root = macos::NSPropertyListSerialization::propertyListWithBytes(read.data, 0);
        if (!root || !root->isKindOfClass(macos::NSDictionary::classObject()))
            return false;
        NSDictionary plist(root, true);
        // Taken only after reading and parsing, so a reader of the state waits for no more than
        // the few stores below.
        QMutexLocker lock(&state.mutex);
        const std::pair<const char*, const char*> keys[] = {
            {"CFBundleIdentifier", "AppleTitle"}, {"HPDBookAccessPath", "indexPage"}, {"HPDBookIconPath", "AppleIcon"}};
        for (const auto& [from, to] : keys) {
            const fw::Variant v = plist.lookup(QLatin1String(from), fw::Variant(QString()));
            const QString text = v.isText() ? v.toText() : QString();
            // A missing, non-text or empty entry stores nothing. Without a CFBundleIdentifier
            // there is thus no AppleTitle, and runHelpScan goes on to the pages the walk gathered.
            if (!text.isEmpty())
                state.rValue->setValue(fw::Variant(QLatin1String(to)), fw::Variant(text));
        }
        state.rValue->setValue(fw::Variant(QStringLiteral("helpBookType")), fw::Variant(int64_t(1)));
        return true;
    }

    void folder(const QString& path, int depth) {
        if (cancelled(state))
            return;
        // The names are gathered and the directory closed before any subfolder is entered, so a
        // deep tree doesn't hold one open directory per level.
        std::vector<QString> names;
        if (DIR* dir = ::opendir(QFile::encodeName(path).constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (cancelled(state))
                    break;
                const QString name = QFile::decodeName(entry->d_name);
                if (name != QStringLiteral(".") && name != QStringLiteral(".."))
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        // A sorted order makes the result the same on every file system.
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            if (cancelled(state))
                return;
            QString item = path + QLatin1Char('/') + name;
            struct stat st;
            const QByteArray native = QFile::encodeName(item);
            if (::lstat(native.constData(), &st) != 0)
                continue;
            // lstat described the link itself; the stat call in this condition refills st from the
            // target, so the tests below and the identity put in entered are the target's.
            if (S_ISLNK(st.st_mode)) {
                const QString real = QFileInfo(item).canonicalFilePath();
                if (real.isEmpty() || !inside(real) || ::stat(native.constData(), &st) != 0)
                    continue; // a link leading out, or nowhere
            }
            if (S_ISDIR(st.st_mode)) {
                // The root has depth 0, so a folder at depth 63 is still read but its subfolders
                // are skipped.
                if (depth + 1 >= kScanMaxDepth)
                    continue;
                const QPair<quint64, quint64> id(quint64(st.st_dev), quint64(st.st_ino));
                if (entered.contains(id))
                    continue;
                entered.insert(id);
                folder(item, depth + 1);
                continue;
            }
            if (!S_ISREG(st.st_mode))
                continue;
            if (isHelpPageName(name)) {
                QMutexLocker lock(&state.mutex);
                state.htmlFile.append(item);
            } else if (isHelpBundle && name.compare(u"info.plist", Qt::CaseInsensitive) == 0) {
                // Ends this folder only; the folders above it carry on. As names are sorted,
                // Info.plist in Contents comes before Resources, whose pages are then not
                // gathered.
                if (readInfoPlist(item))
                    return;
            }
        }
    }
};

} // namespace

void scanFolderForHTMLFiles(const QString& rootFolder, ScanState& state) {
    Walk walk{QFileInfo(rootFolder).canonicalFilePath(), false, state, {}};
    // canonicalFilePath is empty for a folder that doesn't exist; no page is gathered, and
    // runHelpScan ends with noPagesMessage.
    if (walk.rootReal.isEmpty())
        return;
    walk.isHelpBundle = extensionOf(QFileInfo(rootFolder).fileName()).compare(u"help", Qt::CaseInsensitive) == 0;
    struct stat st;
    if (::stat(QFile::encodeName(rootFolder).constData(), &st) == 0)
        walk.entered.insert({quint64(st.st_dev), quint64(st.st_ino)});
    walk.folder(rootFolder, 0);
}

bool examineHTMLFile(const QString& rootFolder, const QString& page, ScanState& state) {
    const fw::CheckedRead read = fw::readRegularFile(page, kScanMaxPageBytes);
    if (read.error)
        return false;
    PageFacts facts;
    if (!examinePage(decodePage(read.data), facts, &state.cancel))
        return false;
    QMutexLocker lock(&state.mutex);
    if (!facts.appleTitle.isEmpty()) {
        QString relative = page;
        if (relative.startsWith(rootFolder + QLatin1Char('/')))
            relative = relative.mid(rootFolder.size() + 1);
        state.rValue->setValue(fw::Variant(QStringLiteral("AppleTitle")), fw::Variant(facts.appleTitle));
        state.rValue->setValue(fw::Variant(QStringLiteral("indexPage")), fw::Variant(relative));
        state.rValue->setValue(fw::Variant(QStringLiteral("helpBookType")), fw::Variant(int64_t(0)));
    }
    // Stored apart from the title, so the icon may come from a different page.
    if (!facts.appleIcon.isEmpty())
        state.rValue->setValue(fw::Variant(QStringLiteral("AppleIcon")), fw::Variant(facts.appleIcon));
    return true;
}

void runHelpScan(const QString& rootFolder, ScanState& state) {
    {
        QMutexLocker lock(&state.mutex);
        state.rValue = fw::Dictionary::make();
    }
    state.stage = scanningStages::searching;
    scanFolderForHTMLFiles(rootFolder, state);
    if (cancelled(state))
        return;
    // Locks the mutex itself, as fail does, and a QMutex is not recursive: call either one only
    // while the mutex is free.
    const auto hasTitle = [&] {
        QMutexLocker lock(&state.mutex);
        return state.rValue->hasKey(fw::Variant(QStringLiteral("AppleTitle")));
    };
    const auto fail = [&](const QString& message) {
        {
            QMutexLocker lock(&state.mutex);
            state.errorMessage = message;
        }
        state.stage = scanningStages::failed;
    };
    if (hasTitle()) {
        state.stage = scanningStages::finished;
        return;
    }
    const qsizetype pages = state.pageCount();
    if (pages == 0) {
        fail(state.noPagesMessage);
        return;
    }
    state.stage = scanningStages::examining;
    for (qsizetype i = 0; i < pages; ++i) {
        if (cancelled(state))
            return;
        state.currentHTMLFile = qint32(i);
        // The result is ignored because an unreadable page must not end the scan, and a cancelled
        // one is caught by the check at the next turn or after the loop. A title doesn't end the
        // loop, so a later page with a title stores the same keys again.
        examineHTMLFile(rootFolder, state.page(i), state);
    }
    if (cancelled(state))
        return;
    if (hasTitle())
        state.stage = scanningStages::finished;
    else
        fail(state.noTitleMessage);
}

} // namespace helpbook
