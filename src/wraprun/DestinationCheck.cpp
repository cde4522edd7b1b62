/*
 * Decides whether a folder can take the wrapped application, and for a run keeps asking until one
 * can or the user gives up. Both forms of evaluateDestination rest on testVolumeAndFolder, which
 * gives the first reason for a refusal or an empty text. The silent form stops there. The run's
 * form adds the Dropbox test, logs what it finds and, when refused, goes round again with a new
 * subfolder of the location chosen.
 */
#include "wraprun/DestinationCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "bridge/FilesAndWorkspace.h"
#include "framework/SafeFiles.h"
#include "macos/VolumeInfo.h"

namespace destination {

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }
QString yesNo(bool flag) { return flag ? QStringLiteral("YES") : QStringLiteral("NO"); }

// The info file is small; anything larger is not the client's.
constexpr qint64 kInfoFileLimit = 1 << 20;

// Findings about one folder. An empty reason means it passed; acls and links stay false when the
// volume can't be found, so such a folder is refused.
struct Attempt {
    QString reason;
    bool acls = false;
    bool links = false;
    bool volumeFound = false;
    QString volumeName;
    QString volumeError;
    QString testedName; // the folder the locked and writable tests were asked of
};

Attempt testVolumeAndFolder(const fw::FileRef& folder, QString volumeName) {
    Attempt a;
    a.volumeName = volumeName;
    const QString path = folder->nativePath();
    // A folder not made yet has no volume to ask about, so its parent is asked. This goes up one
    // level only: for /Volumes/Data/Out that is /Volumes/Data.
    const QString probe = QFileInfo::exists(path) ? path : QFileInfo(path).absolutePath();
    const macos::VolumeValues volume = macos::volumeValues(probe);
    if (volume.found) {
        a.volumeFound = true;
        // The root volume "/" has no last path component, so its whole path serves as the name.
        QString name = QFileInfo(volume.volumePath).fileName();
        a.volumeName = name.isEmpty() ? volume.volumePath : name;
        a.acls = volume.supportsExtendedSecurity;
        a.links = volume.supportsSymbolicLinks;
    } else {
        a.volumeError = volume.error;
    }
    const bool exists = QFileInfo::exists(path);
    // A folder not made yet is judged by the folder that is to hold it, and
    // a refusal names that folder: the one the user can see and mend.
    const QString held = exists ? path : QFileInfo(path).absolutePath();
    a.testedName = QFileInfo(held).fileName().isEmpty() ? held : QFileInfo(held).fileName();
    // The first test that fails gives the reason, so a locked folder is reported as locked even
    // when its disk lacks ACLs too.
    if (macos::isLocked(held))
        a.reason = QStringLiteral("The folder or the disk is locked.");
    else if (!a.acls)
        a.reason = QStringLiteral("The disk ") + quoted(a.volumeName) + QStringLiteral(" doesn't appear to support ACLs.");
    else if (!a.links)
        a.reason = QStringLiteral("The disk ") + quoted(a.volumeName) + QStringLiteral(" doesn't appear to support relative links.");
    // A folder not made yet is writable when the folder that will hold it is.
    else if (exists ? !(QFileInfo(path).isDir() && QFileInfo(path).isWritable())
                    : !QFileInfo(QFileInfo(path).absolutePath()).isWritable())
        a.reason = QStringLiteral("Unable to write to the folder.");
    return a;
}

} // namespace

// Returns a reference, so assigning to the result changes the folder that later calls read from.
QString& homeFolderForDropbox() {
    static QString home = QDir::homePath();
    return home;
}

// Takes the "path" of each top-level object and skips other members. For {"personal": {"path":
// "/Users/me/Dropbox"}} the list holds just /Users/me/Dropbox.
QStringList dropboxFolders(const QString& homeFolder) {
    const fw::CheckedRead read = fw::readRegularFile(homeFolder + QStringLiteral("/.dropbox/info.json"), kInfoFileLimit);
    if (read.error)
        return {};
    const QJsonDocument json = QJsonDocument::fromJson(read.data);
    if (!json.isObject())
        return {};
    QStringList folders;
    const QJsonObject root = json.object();
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it->isObject() && it->toObject().contains(QStringLiteral("path")))
            folders << it->toObject().value(QStringLiteral("path")).toVariant().toString();
    return folders;
}

// Neither looks for Dropbox nor creates a folder, so a folder that passes here can still be
// refused by the run's test.
fw::Expected<void> evaluateDestination(const fw::FileRef& folder) {
    if (!folder)
        return fw::failure(QStringLiteral("Unable to write to the folder."));
    const QString reason = testVolumeAndFolder(folder, {}).reason;
    if (!reason.isEmpty())
        return fw::failure(reason);
    return {};
}

Result evaluateDestination(const fw::FileRef& start, const Reporter& reporter) {
    auto log = [&](const QString& line) { if (reporter.log) reporter.log(line); };
    auto syslog = [&](const QString& line) { if (reporter.systemLog) reporter.systemLog(line); };
    const QString slashes(49, QLatin1Char('/'));
    log(QString());
    log(slashes);
    log(QStringLiteral("//  Double check the destination"));
    log(slashes);
    log(QString());
    Result result;
    // Without a start folder the result has neither folder nor reason, so callers have to test
    // folder and not reason to learn whether the check succeeded.
    if (!start)
        return result;
    log(QStringLiteral("Destination: ") + start->nativePath());
    fw::FileRef destination = start;
    QString volumeName;
    for (;;) {
        Attempt a = testVolumeAndFolder(destination, volumeName);
        volumeName = a.volumeName;
        result.diskSupportsACLs = a.acls;
        if (!a.volumeFound)
            syslog(QStringLiteral("wrappingWindow.evaluateDestination unable to get volume information for ") +
                   quoted(destination->name()) + QStringLiteral(" error: ") + a.volumeError);
        log(QStringLiteral("The disk ") + quoted(volumeName) + QStringLiteral(" supportsACLS:") + yesNo(a.acls) +
            QStringLiteral(" supportsRelativeLinks:") + yesNo(a.links));

        // A copy, so that a.reason keeps the volume's verdict; comparing the two below tells which
        // test refused and so which folder the prompt names.
        QString reason = a.reason;
        // Either client process is enough. The loop ends after the first one found running, since
        // both would lead to the same info file.
        for (const QString& id : {QStringLiteral("com.getdropbox.dropbox"), QStringLiteral("com.dropbox.tungsten.helper")}) {
            if (macos::runningApplicationsWithBundleIdentifier(id) <= 0)
                continue;
            log(QStringLiteral("wrappingWindow.evaluateDestinationDropBox is running, so we need to check for a folder."));
            const QStringList folders = dropboxFolders(homeFolderForDropbox());
            QString walk = QDir::cleanPath(destination->nativePath());
            // Climbs from the destination towards the root and compares each level with the listed
            // folders. With /Users/me/Dropbox listed, /Users/me/Dropbox/Out/Wrapped Application
            // matches after two steps up.
            while (!folders.isEmpty()) {
                for (const QString& box : folders) {
                    if (walk.compare(QDir::cleanPath(box), Qt::CaseInsensitive) == 0) {
                        reason = quoted(Halyard2015::prettyPath(walk)) + QStringLiteral(" is a DropBox folder.");
                        syslog(reason);
                        break;
                    }
                }
                const QString parent = QFileInfo(walk).absolutePath();
                // The break above leaves only the inner loop; the filled reason ends the climb
                // here. A reason from the volume test does so too, after the first level. At the
                // root the parent equals walk, which stops a climb without a match.
                if (!reason.isEmpty() || parent == walk || walk == QStringLiteral("/"))
                    break;
                walk = parent;
            }
            break;
        }

        result.reason = reason;
        if (reason.isEmpty()) {
            result.folder = destination;
            return result;
        }
        if (reporter.unattended || !reporter.chooseFolder)
            return result;
        // A Dropbox refusal is about the destination itself.
        const QString named = reason == a.reason ? a.testedName : destination->name();
        const fw::FileRef chosen = reporter.chooseFolder(QStringLiteral("Unable to wrap in folder ") +
                                                         quoted(named) + QStringLiteral(". ") + reason +
                                                         QStringLiteral(" Choose a different location."));
        if (!chosen)
            return result;
        destination = chosen->child(QStringLiteral("Wrapped Application"));
        // The result isn't used: the folder may exist already, and if it couldn't be made the next
        // pass judges its parent instead.
        QDir().mkdir(destination->nativePath());
        log(QStringLiteral("New destination: ") + destination->nativePath());
    }
}

} // namespace destination
