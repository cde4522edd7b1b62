/*
 * Reads and writes JSON files, ties a window to the file it represents, and shows queued windows
 * from a timer call. The tie is a native path kept in a property of the window itself, so it goes
 * when the window does. Windows passed to showOnNextCycle wait in one shared list until
 * showWindowsNow prepares and shows them. The JSON functions use none of that state and report
 * failure through their return value.
 */
#include "services/TW_Sandbox_Kit.h"
#include "framework/Localized.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QList>
#include <QPointer>
#include <QSaveFile>
#include <QWidget>

#include "bridge/ApplicationResources.h"
#include "bridge/ObjCGuard.h"
#include "bridge/WindowHelpers.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/UserDefaults.h"
#include "services/RecentDocumentList.h"
#include "services/TWRestorableWindow.h"
#include "services/TWWindowRestoration.h"
#include "services/WindowList.h"
#include "services/timerhacks.h"

namespace TW_Sandbox_Kit {

bool forceWindowRestoration = false;

namespace {

// The window property that holds the represented file's native path.
constexpr const char* kRepresentedFile = "TW_Sandbox_Kit.folderitem";

QList<QPointer<QWidget>>& windowsToShow() {
    static QList<QPointer<QWidget>> list;
    return list;
}

bool fail(const QString& what, const QString& path) {
    fw::systemLog(QStringLiteral("TW_Sandbox_Kit.writeToFile %1: %2").arg(what, path));
    return false;
}

} // namespace

bool writeToFile(const QJsonDocument& item, const fw::FileRef& destination, bool compact) {
    if (!destination)
        return false;
    const QString path = destination->nativePath();
    if (QFileInfo(path).isDir())
        return fail(QStringLiteral("the destination is a folder"), path);
    const QByteArray text = item.toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
    // The temporary file lives beside the destination, so the final rename
    // stays on one file system and never leaves the destination half written.
    QSaveFile out(path);
    // With the fallback on, a folder that takes no temporary file would have the destination
    // itself overwritten in place, losing the old content if the write broke off.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("unable to create (%1)").arg(out.errorString()), path);
    if (out.write(text) != text.size()) {
        // The error text is copied first, because cancelWriting sets an error of its own.
        const QString error = out.errorString();
        out.cancelWriting();
        return fail(QStringLiteral("unable to write (%1)").arg(error), path);
    }
    if (!out.commit())
        return fail(QStringLiteral("unable to replace the file (%1)").arg(out.errorString()), path);
    return true;
}

std::optional<QJsonDocument> JSONItemFromFile(const fw::FileRef& file) {
    if (!file || !file->exists() || file->isFolder())
        return std::nullopt;
    QFile in(file->nativePath());
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument item = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || item.isNull())
        return std::nullopt;
    return item;
}

fw::FileRef folderitem(const QWidget* window) {
    if (!window)
        throw fw::NilObjectException(QStringLiteral("TW_Sandbox_Kit.folderitem no window"));
    // An unset property reads as empty text, which is how a window without a file is told apart.
    const QString path = window->property(kRepresentedFile).toString();
    if (path.isEmpty())
        return nullptr;
    return fw::FileHandle::make(path);
}

void setFolderitem(QWidget* window, const fw::FileRef& file) {
    if (!window)
        throw fw::NilObjectException(QStringLiteral("TW_Sandbox_Kit.folderitem no window"));
    if (!file)
        throw fw::NilObjectException(QStringLiteral("TW_Sandbox_Kit.folderitem no file"));
    WindowList::track();
    const QString path = file->nativePath();
    window->setProperty(kRepresentedFile, path);
    // The desktop learns the window's file; the system's restoration may keep it.
    window->setWindowFilePath(path);
    Halyard2014::setRestorable(window, true);
    window->setWindowTitle(file->name());
}

fw::FileRef appSupport() {
    fw::FileRef folder = Halyard2015::programFolder(Halyard2015::UserPlace::State, false);
    Halyard2015::moveFromDataFolder(folder, {QString::fromLatin1(TWWindowRestoration::kFileName),
                                             QString::fromLatin1(RecentDocumentList::kFileName)});
    return folder;
}

void showOnNextCycle(QWidget* window) {
    if (!window)
        return;
    auto& list = windowsToShow();
    list.append(window);
    // Only the append that fills an empty list starts a timer: of three windows queued in one
    // turn, the first schedules the call and the other two are shown by it.
    if (list.size() == 1)
        timerhacks::safeCallLater(1, &showWindowsNow);
}

void showWindowsNow() {
    auto& list = windowsToShow();
    // The length is read afresh each step: a prepareToShow may queue more.
    for (qsizetype i = 0; i < list.size(); ++i) {
        // A copy of the entry, since a prepareToShow that queues a window may reallocate the list.
        QPointer<QWidget> w = list[i];
        if (!w)
            continue;
        if (auto* restorable = dynamic_cast<TWRestorableWindow*>(w.data()))
            restorable->prepareToShow();
        // prepareToShow may have destroyed its window, which leaves w null.
        if (w)
            w->show();
    }
    // Emptied only at the end: with the entries still in place, a window queued by a prepareToShow
    // makes the list at least two long, so it starts no second timer and the loop reaches it.
    list.clear();
}

bool NSQuitAlwaysKeepsWindows() {
    if (forceWindowRestoration)
        return true;
    return objcGuard([] {
        macos::NSUserDefaults* defaults = macos::NSUserDefaults::standardUserDefaults();
        // boolForKey gives false for a missing key as well as for a stored false, so presence is
        // tested first. Without a stored value the answer depends on the system: true only where
        // the class NSSharingService does not exist.
        if (defaults->objectForKey(QStringLiteral("NSQuitAlwaysKeepsWindows")))
            return defaults->boolForKey(QStringLiteral("NSQuitAlwaysKeepsWindows"));
        return macos::NSClassFromString(QStringLiteral("NSSharingService")) == nullptr;
    });
}

bool NSCloseAlwaysConfirmsChanges() {
    return objcGuard([] {
        // A missing key counts as false, so no presence test is needed.
        return macos::NSUserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("NSCloseAlwaysConfirmsChanges"));
    });
}

QString pathSeperator(const QString& language) {
    Q_UNUSED(language); // the installed translators are those of the user's language
    return fw::localizedText("TW_Sandbox_Kit", "pathSeperator", QStringLiteral("/"));
}

} // namespace TW_Sandbox_Kit
