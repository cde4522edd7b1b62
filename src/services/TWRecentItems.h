#pragma once
// The "Open Recent" submenu of the File menu and its entries. It mirrors the
// application's recent-documents list (RecentDocumentList): filled from it at
// start-up, and given a new top entry whenever a document is opened from a
// file or saved to a new one. Choosing an entry opens its file through the
// application's open-document request; "Clear Menu" empties the list and
// the submenu. Captions show the file's real name; at most
// RecentDocumentList::kMaximumCount files are listed. Main thread only.
//
// The submenu holds the recent-file entries (most recent first; each has
// its file's path as its tag), a separator (hidden while there is no
// entry) and the "Clear Menu" entry (no tag).
#include <QAction>
#include <QString>

#include "framework/FileHandle.h"
#include "macos/Runtime.h"

class QMenu;

class TWRecentItems : public QAction {
    Q_OBJECT
public:
    explicit TWRecentItems(const QString& caption, QObject* parent = nullptr);

    // The entry's file as a native path, kept as the entry's tag; empty for
    // an entry without a tag.
    QString path() const;
    void setPath(const QString& path);
    bool hasTag() const;

    // The file's name: the last piece of the path, also of one ending in "/".
    QString fileName() const;
    // The caption: the file's name, without its extension unless asked for,
    // with "&" doubled so that it shows as itself.
    void updateDisplayName(bool showExtension);
    // The file's icon (its kind's when the file is missing) and the full
    // path as the tool tip.
    void updateIcon();

    void Event_EnableMenu();
    // Opens the entry's file, or tells the user it is gone; "Clear Menu"
    // clears. Always false (the event is left unhandled).
    bool Event_Action();

    // The submenu; nullptr until InstallRecentMenu has run.
    static QMenu* myMenu();
    static void InstallRecentMenu(QMenu* parent, int index);
    static void addToRecentMenu(const fw::FileRef& file);
    // A file that turned out not to open after all (its reading failed once
    // its window was up) leaves the submenu and the list.
    static void removeFromRecentMenu(const fw::FileRef& file);
    // A Cocoa document (an NSDocument): its file URL is added.
    static void addNSDocument(macos::id document);
    static void clearMenu();
    // Entries whose captions would be equal show their extensions.
    static void displayExtensions();

    static QString kOpenRecentTitle(const QString& language = {});
    static QString kClearCaption(const QString& language = {});

private:
    static void addPath(const QString& path);
    static void enableEntries();
};
