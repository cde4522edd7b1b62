// The import of a zipped settings folder. The archive is outside input: it
// is unpacked into a private temporary folder by the ditto tool (which
// refuses entries that climb out or are absolute), the one settings folder
// at its top must carry a valid bundle identifier as its name and hold no
// links or special files, and the old settings are only set aside until the
// new ones are in place, so a failure loses nothing.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/TWDocumentController.h"
#include "document/crateloomDocument.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"
#include "shell/App.h"
#include "shell/ShellServices.h"

namespace {

const QString kMacOSXFolder = QStringLiteral("__MACOSX");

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

// rename(2), or, across file systems, a copy beside the destination first.
std::optional<QString> moveFolder(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return std::nullopt;
    if (errno != EXDEV)
        return systemError(errno);
    const QString beside = to + QStringLiteral(".importing");
    fw::removeTree(beside);
    QDirIterator walk(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    if (!QDir().mkpath(beside))
        return QStringLiteral("The folder %1 could not be made.").arg(beside);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        const QString target = beside + info.absoluteFilePath().mid(from.size());
        const bool ok = info.isDir() ? QDir().mkpath(target) : QFile::copy(info.absoluteFilePath(), target);
        if (!ok) {
            fw::removeTree(beside);
            return QStringLiteral("Copying %1 failed.").arg(info.fileName());
        }
    }
    if (std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(to).constData()) != 0) {
        const int code = errno;
        fw::removeTree(beside);
        return systemError(code);
    }
    return std::nullopt;
}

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
    QTemporaryDir working(QDir::temp().filePath(QStringLiteral("Crateloom Import XXXXXX")));
    if (!working.isValid())
        return QStringLiteral("The working folder could not be made: ") + working.errorString();
    QString output;
    if (!Halyard2015::unzipTo(file, fw::FileHandle::make(working.path()), output))
        return QStringLiteral("Decompressing the data file failed with the error: ") + output.trimmed();

    QString problem;
    const QString name = findSettingsFolder(working.path(), problem);
    if (name.isEmpty())
        return problem;
    if (!crateloomDocument::isValidBundleIdentifier(name))
        return crateloomDocument::kInvalidBundleIdentifier().replace(QStringLiteral("<id>"), name);

    const fw::FileRef reopen = closeWindowViaIdentifier(name);
    const fw::FileRef dataRoot = dataFolder();
    const QString destination = QDir(dataRoot->nativePath()).filePath(name);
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

    const QString unpacked = QDir(working.path()).filePath(name);
    replaceToken(unpacked);
    // The old settings step aside first and come back when the move fails.
    QString aside;
    if (existed) {
        aside = destination + QStringLiteral(".replaced-") + freshToken().left(8);
        if (std::rename(QFile::encodeName(destination).constData(), QFile::encodeName(aside).constData()) != 0)
            return QStringLiteral("Moving the data to the correct location failed: the existing settings could not be set "
                                  "aside (%1).")
                .arg(systemError(errno));
    }
    if (const auto failed = moveFolder(unpacked, destination)) {
        if (!aside.isEmpty())
            std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(destination).constData());
        return QStringLiteral("Moving the data to the correct location failed: ") + *failed;
    }
    if (!aside.isEmpty())
        fw::removeTree(aside);
    if (reopen)
        handleOpeningOfFiles({reopen});
    return {};
}
