/*
 * Keeps one submenu in step with RecentDocumentList: adding, removing and clearing change the list
 * and the menu's actions in the same call. InstallRecentMenu has to run first; until then
 * additions do nothing, while removing and clearing still reach the list. The parts of the menu
 * are found again without being stored: file entries by their tag, the separator by its place and
 * the clearing entry by its caption. After each change the enabled states are set again.
 */
#include "services/TWRecentItems.h"
#include "framework/Localized.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPointer>

#include "bridge/ObjCGuard.h"
#include "framework/SystemLog.h"
#include "macos/ImageNamed.h"
#include "macos/NSDocument.h"
#include "services/OpenDocumentRequest.h"
#include "services/RecentDocumentList.h"
#include "services/ServiceDialogs.h"
#include "services/TW_Sandbox_Kit.h"

namespace {

// The guarded pointer turns null when the menu is destroyed along with its parent;
// InstallRecentMenu can then build a new one.
QPointer<QMenu>& submenu() {
    static QPointer<QMenu> menu;
    return menu;
}

QString caption(const char* key, const char* english) {
    return fw::localizedText("TWRecentItems", key, QString::fromUtf8(english));
}

// The entries in menu order. The separator is a plain QAction and fails the cast, and the clearing
// entry has no tag. The result is a separate list, so callers may take actions out of the menu
// while walking it.
QList<TWRecentItems*> recentEntries() {
    QList<TWRecentItems*> entries;
    if (QMenu* menu = submenu()) {
        for (QAction* a : menu->actions()) {
            auto* entry = qobject_cast<TWRecentItems*>(a);
            if (entry && entry->hasTag())
                entries.append(entry);
        }
    }
    return entries;
}

// The separator: second from the end.
QAction* separator() {
    // Counted from the end because the separator and the clearing entry stay last: with three
    // files there are five actions, and index 3 is the separator.
    QMenu* menu = submenu();
    const QList<QAction*> actions = menu ? menu->actions() : QList<QAction*>{};
    return actions.size() >= 2 ? actions[actions.size() - 2] : nullptr;
}

bool listedInMenu(const QString& path) {
    for (TWRecentItems* entry : recentEntries()) {
        if (RecentDocumentList::samePath(entry->path(), path))
            return true;
    }
    return false;
}

// An existing file gives its own icon. For a missing one the extension is looked up as a MIME
// type, so "notes.tar.gz" is asked for as "x.gz"; the theme's icon is tried first, then the one
// macOS gives for an empty path.
QIcon iconOf(const QString& path, const QString& name) {
    macos::AutoreleasePool pool;
    if (QFileInfo::exists(path)) {
        const QImage picture = objcGuard([&] { return macos::iconForFile(path)->image(); });
        return QIcon(QPixmap::fromImage(picture));
    }
    // The generic icon of the file's kind, named by its extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString kind = dot >= 0 ? name.mid(dot + 1) : name;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + kind, QMimeDatabase::MatchExtension);
    QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (!themed.isNull())
        return themed;
    const QImage generic = objcGuard([&] { return macos::iconForFile(QString())->image(); });
    return QIcon(QPixmap::fromImage(generic));
}

} // namespace

TWRecentItems::TWRecentItems(const QString& caption, QObject* parent) : QAction(caption, parent) {
    connect(this, &QAction::triggered, this, [this] { Event_Action(); });
}

QString TWRecentItems::kOpenRecentTitle(const QString& language) {
    Q_UNUSED(language); // the installed translators are those of the user's language
    return caption("kOpenRecentTitle", "Open Recent");
}

QString TWRecentItems::kClearCaption(const QString& language) {
    Q_UNUSED(language);
    return caption("kClearCaption", "Clear Menu");
}

QString TWRecentItems::path() const { return data().isValid() ? data().toString() : QString(); }

void TWRecentItems::setPath(const QString& path) { setData(path); }

bool TWRecentItems::hasTag() const { return data().isValid(); }

QString TWRecentItems::fileName() const {
    const QString separator = TW_Sandbox_Kit::pathSeperator();
    // With "/" as the separator, "/Docs/Plan.rtfd/" splits into "", "Docs", "Plan.rtfd" and "", so
    // the empty last piece is dropped to reach the name.
    QStringList pieces = path().split(separator);
    if (pieces.size() > 1 && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces.isEmpty() ? QString() : pieces.last();
}

// Built from the path, not from the current caption, so it can be called again with the other
// choice. The extension is cut before "&" is doubled: "R&D.txt" becomes "R&D", then "R&&D".
void TWRecentItems::updateDisplayName(bool showExtension) {
    QString name = fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only "." is its first character (".profile") stays whole.
    if (!showExtension && dot > 0)
        name.truncate(dot);
    // The real name, as the file system has it: no percent escapes decoded.
    name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    setText(name);
}

void TWRecentItems::updateIcon() {
    const QString file = path();
    setToolTip(file);
    const QIcon icon = iconOf(file, fileName());
    if (!icon.isNull())
        setIcon(icon);
}

void TWRecentItems::Event_EnableMenu() {
    if (!hasTag() && text().compare(kClearCaption(), Qt::CaseInsensitive) == 0) {
        QMenu* menu = submenu();
        // The separator and the clearing entry count as two actions even when the separator is
        // hidden, so more than two means that a file is listed.
        setEnabled(menu && menu->actions().size() > 2);
        return;
    }
    setEnabled(true);
}

bool TWRecentItems::Event_Action() {
    if (hasTag()) {
        const QString file = path();
        const fw::FileRef handle = file.isEmpty() ? nullptr : fw::FileHandle::make(file);
        if (handle && handle->exists()) {
            OpenDocumentRequest::open(handle);
            return false;
        }
        QString shown = text();
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        ServiceDialogs::showMessage(QStringLiteral("Cannot open the recent item \"") + shown +
                                    QStringLiteral("\", the file doesn't exist.\n\nThe original file may have moved "
                                                   "or been deleted, either way this recent item cannot be opened "
                                                   "right now.\n") +
                                    file);
        return false;
    }
    if (text().compare(kClearCaption(), Qt::CaseInsensitive) == 0)
        clearMenu();
    return false;
}

QMenu* TWRecentItems::myMenu() { return submenu(); }

void TWRecentItems::enableEntries() {
    if (QMenu* menu = submenu()) {
        for (QAction* a : menu->actions()) {
            if (auto* entry = qobject_cast<TWRecentItems*>(a))
                entry->Event_EnableMenu();
        }
    }
}

void TWRecentItems::InstallRecentMenu(QMenu* parent, int index) {
    if (submenu()) {
        fw::systemLog(QStringLiteral("TWRecentItems.InstallRecentMenu the submenu is already installed"));
        return;
    }
    auto* menu = new QMenu(kOpenRecentTitle(), parent);
    submenu() = menu;
    if (parent) {
        const QList<QAction*> actions = parent->actions();
        if (index >= 0 && index < actions.size())
            parent->insertMenu(actions[index], menu);
        else
            parent->addMenu(menu);
    }
    for (const QString& path : RecentDocumentList::paths()) {
        auto* entry = new TWRecentItems(QString(), menu);
        entry->setPath(path);
        menu->addAction(entry);
        entry->updateDisplayName(false);
        entry->updateIcon();
    }
    // Added even when there are no files, and then just hidden, because separator() finds it by
    // its position.
    QAction* line = menu->addSeparator();
    menu->addAction(new TWRecentItems(kClearCaption(), menu));
    if (menu->actions().first() == line)
        line->setVisible(false);
    displayExtensions();
    enableEntries();
    QObject::connect(menu, &QMenu::aboutToShow, menu, [] { enableEntries(); });
}

// Both callers make sure that the submenu exists. A path already in the menu keeps its place, and
// the list is not told again.
void TWRecentItems::addPath(const QString& path) {
    QMenu* menu = submenu();
    if (listedInMenu(path))
        return;
    RecentDocumentList::note(path);
    auto* entry = new TWRecentItems(QString(), menu);
    menu->insertAction(menu->actions().value(0), entry);
    // The tag must be set before recentEntries is called below, or the new entry would be missing
    // from the count.
    entry->setPath(path);
    entry->updateDisplayName(false);
    // The list is bounded: the oldest entries go.
    QList<TWRecentItems*> entries = recentEntries();
    while (entries.size() > RecentDocumentList::kMaximumCount) {
        TWRecentItems* oldest = entries.takeLast();
        menu->removeAction(oldest);
        oldest->deleteLater();
    }
    displayExtensions();
    entry->updateIcon();
    if (QAction* line = separator(); line && !line->isVisible())
        line->setVisible(true);
    enableEntries();
}

void TWRecentItems::addToRecentMenu(const fw::FileRef& file) {
    if (!submenu() || !file)
        return;
    addPath(file->nativePath());
}

void TWRecentItems::removeFromRecentMenu(const fw::FileRef& file) {
    if (!file)
        return;
    const QString path = file->nativePath();
    RecentDocumentList::forget(path);
    QMenu* menu = submenu();
    if (!menu)
        return;
    for (TWRecentItems* entry : recentEntries()) {
        if (!RecentDocumentList::samePath(entry->path(), path))
            continue;
        menu->removeAction(entry);
        // Deletion waits for the event loop, so an entry whose own triggered signal is still being
        // handled is not destroyed under it.
        entry->deleteLater();
    }
    if (QAction* line = separator(); line && recentEntries().isEmpty())
        line->setVisible(false);
    displayExtensions();
    enableEntries();
}

void TWRecentItems::addNSDocument(macos::id document) {
    if (!submenu())
        return;
    if (!document) {
        fw::systemLog(QStringLiteral("TWRecentItems.addNSDocument nil document"));
        return;
    }
    // A document that has not been saved yet has no file URL; it comes out as an empty path and is
    // not added.
    const QString path = objcGuard([&]() -> QString {
        macos::NSDocument* doc = macos::messageTarget<macos::NSDocument>(document, "fileURL");
        macos::NSURL* url = doc->fileURL();
        return url ? url->path() : QString();
    });
    if (path.isEmpty()) {
        fw::systemLog(QStringLiteral("TWRecentItems.addNSDocument nil document.fileURL"));
        return;
    }
    addPath(path);
}

void TWRecentItems::clearMenu() {
    RecentDocumentList::clear();
    QMenu* menu = submenu();
    if (!menu)
        return;
    for (TWRecentItems* entry : recentEntries()) {
        menu->removeAction(entry);
        entry->deleteLater();
    }
    // With the files gone the separator is at index 0, still second from the end. enableEntries
    // then counts two actions and turns the clearing entry off.
    if (QAction* line = separator())
        line->setVisible(false);
    enableEntries();
}

// "report.txt" and "Report.pdf" start without extensions and share the key "report", so both get
// theirs back. Files of the same name in different folders still read alike and differ by their
// tool tips.
void TWRecentItems::displayExtensions() {
    QHash<QString, TWRecentItems*> byCaption; // captions compared ignoring letter case
    for (TWRecentItems* entry : recentEntries()) {
        const QString key = entry->text().toCaseFolded();
        if (TWRecentItems* earlier = byCaption.value(key)) {
            earlier->updateDisplayName(true);
            entry->updateDisplayName(true);
        }
        // The caption is read again because it may just have changed. The second file is then kept
        // under "report.pdf", while "report" still leads to the first, so a third "report" is
        // noticed too.
        byCaption.insert(entry->text().toCaseFolded(), entry);
    }
}
