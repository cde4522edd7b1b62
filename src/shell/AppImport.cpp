// The import of a zipped settings folder. The archive is outside input: it
// is unpacked by the ditto tool (which refuses entries that climb out or are
// absolute) into a work folder inside the program's data folder, the one
// settings folder at its top must carry a valid bundle identifier as its
// name and hold no links or special files, and the old settings are only
// set aside until the new ones are in place, so a failure loses nothing.
//
// The work folder lies beside the settings folders, so every move is a
// rename on one file system, and its name (a leading "." and a blank) is one
// no bundle identifier can have: no application's settings are ever taken
// for it. It is locked while the import runs; one left by a killed process
// is removed at the next start.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/TWDocumentController.h"
#include "document/crateloomDocument.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "shell/App.h"
#include "shell/ShellServices.h"

namespace {

const QString kMacOSXFolder = QStringLiteral("__MACOSX");
// The names of work folders begin so; the rest is mkdtemp's random part.
const QString kWorkFolderPrefix = QStringLiteral(".Crateloom Import ");

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// The settings folder at the top of the unpacked archive; empty with an
// error when there is none, several, or the tree holds anything but plain
// folders and files.
QString findSettingsFolder(const QString& root, QString& error) {
    QStringList folders;
    const QFileInfoList top = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : top) {
        if (info.fileName() == kMacOSXFolder)
            continue;
        if (info.isSymLink()) {
            error = QStringLiteral("The archive holds a symbolic link: ") + info.fileName();
            return {};
        }
        if (info.isDir())
            folders << info.fileName();
    }
    if (folders.size() != 1) {
        error = folders.isEmpty() ? QStringLiteral("The archive holds no settings folder.")
                                  : QStringLiteral("The archive holds more than one folder.");
        return {};
    }
    QDirIterator walk(QDir(root).filePath(folders.first()),
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        if (info.isSymLink()) {
            error = QStringLiteral("The archive holds a symbolic link: ") + info.fileName();
            return {};
        }
        if (!info.isDir() && !info.isFile()) {
            error = QStringLiteral("The archive holds an item that is neither a file nor a folder: ") + info.fileName();
            return {};
        }
    }
    return folders.first();
}

bool renameItem(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A work folder of one import, made by this import and removed with it.
// The lock on the folder tells the start-up cleaning that it is in use.
class WorkFolder {
public:
    explicit WorkFolder(const QString& dataFolder) {
        QByteArray pattern = QFile::encodeName(QDir(dataFolder).filePath(kWorkFolderPrefix + QStringLiteral("XXXXXX")));
        if (!::mkdtemp(pattern.data())) {
            m_error = systemError(errno);
            return;
        }
        m_path = QFile::decodeName(pattern);
        m_lock.reset(::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (m_lock.valid())
            ::flock(m_lock.get(), LOCK_EX | LOCK_NB);
    }
    ~WorkFolder() {
        if (!m_path.isEmpty())
            fw::removeTree(m_path);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool made() const { return !m_path.isEmpty(); }
    const QString& error() const { return m_error; }
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }

private:
    QString m_path;
    QString m_error;
    fw::UniqueFd m_lock;
};

QString freshToken() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

// The imported settings get a token of their own: an archive can't bring
// one that would let a link start a run unasked.
void replaceToken(const QString& folder) {
    const fw::FileRef file = fw::FileHandle::make(QDir(folder).filePath(QStringLiteral("mainDataFile.plist")));
    const NSDictionaryRef settings = NSDictionary::dictionaryWithContentsOfFolderItem(file);
    if (!settings)
        return;
    const NSDictionaryRef changed = settings->mutableCopy();
    if (!changed)
        return;
    changed->value(QStringLiteral("wrapToken"), fw::Variant(freshToken()));
    changed->writeToFolderitem(file);
}

} // namespace

void App::importCrateloom3DataFile(const fw::FileRef& file) {
    if (!file)
        return;
    bool cancelled = false;
    const QString error = importArchive(file, cancelled);
    if (cancelled)
        return;
    if (!error.isEmpty()) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("Unable to import \"%1\" into Crateloom\n\n%2").arg(file->name(), error), nullptr);
        return;
    }
    if (shell::services().postBanner)
        shell::services().postBanner(QStringLiteral("Imported Crateloom 3 data"), Halyard2015::nameWithoutExtension(file),
                                     file);
    else
        shell::logLine(QStringLiteral("Imported Crateloom 3 data: ") + Halyard2015::nameWithoutExtension(file));
}

QString App::importArchive(const fw::FileRef& file, bool& cancelled) {
    const fw::FileRef dataRoot = dataFolder();
    const WorkFolder work(dataRoot->nativePath());
    if (!work.made())
        return QStringLiteral("The working folder could not be made: ") + work.error();
    const QString unpackedRoot = work.filePath(QStringLiteral("archive"));
    if (!QDir().mkdir(unpackedRoot))
        return QStringLiteral("The working folder could not be made: ") + unpackedRoot;
    QString output;
    if (!Halyard2015::unzipTo(file, fw::FileHandle::make(unpackedRoot), output))
        return QStringLiteral("Decompressing the data file failed with the error: ") + output.trimmed();

    QString problem;
    const QString name = findSettingsFolder(unpackedRoot, problem);
    if (name.isEmpty())
        return problem;
    if (!crateloomDocument::isValidBundleIdentifier(name))
        return crateloomDocument::kInvalidBundleIdentifier().replace(QStringLiteral("<id>"), name);

    bool refused = false;
    const fw::FileRef reopen = closeWindowViaIdentifier(name, &refused);
    if (refused)
        return QStringLiteral("The settings document of \"%1\" was not closed, so its settings were left as they are.")
            .arg(name);
    const fw::FileRef found = crateloomDocument::findDataFolder(name);
    if (!found)
        return crateloomDocument::kInvalidBundleIdentifier().replace(QStringLiteral("<id>"), name);
    const QString destination = found->nativePath();
    const bool existed = QFileInfo(destination).exists() || QFileInfo(destination).isSymLink();
    if (existed) {
        docframework::MessageDialogRequest ask;
        ask.message = QStringLiteral("Importing settings for \"%1\" will replace existing, are you sure you want this?").arg(name);
        ask.explanation = QStringLiteral("Settings already exist for this application, so importing the file \"%1\" will "
                                         "overwrite the existing settings. This operation cannot be undone.")
                              .arg(file->name());
        ask.actionCaption = QStringLiteral("Replace");
        ask.cancelCaption = QStringLiteral("Cancel");
        ask.cancelShown = true;
        if (docframework::dialogs().showMessageDialog(ask) != docframework::DialogButton::Action) {
            cancelled = true;
            return {};
        }
    }

    const QString unpacked = QDir(unpackedRoot).filePath(name);
    replaceToken(unpacked);
    // The old settings step into the work folder (and go with it) and come
    // back when the new ones can't take their place.
    const QString aside = work.filePath(QStringLiteral("replaced"));
    if (existed && !renameItem(destination, aside))
        return QStringLiteral("Moving the data to the correct location failed: the existing settings could not be set "
                              "aside (%1).")
            .arg(systemError(errno));
    if (!renameItem(unpacked, destination)) {
        const QString reason = systemError(errno);
        if (existed)
            renameItem(aside, destination);
        return QStringLiteral("Moving the data to the correct location failed: ") + reason;
    }
    if (reopen)
        handleOpeningOfFiles({reopen});
    return {};
}

void App::removeAbandonedWorkFolders(const fw::FileRef& dataFolder) {
    if (!dataFolder)
        return;
    const QString root = dataFolder->nativePath();
    const QStringList names = QDir(root).entryList({kWorkFolderPrefix + QLatin1Char('*')},
                                                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = QDir(root).filePath(name);
        // A folder whose lock is held belongs to an import under way.
        fw::UniqueFd folder(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (const auto failed = fw::removeTree(path))
            fw::systemLog(QStringLiteral("App.removeAbandonedWorkFolders ") + failed->message);
        else
            fw::systemLog(QStringLiteral("App.removeAbandonedWorkFolders removed \"%1\", left by an import that did "
                                         "not end.")
                              .arg(name));
    }
}
