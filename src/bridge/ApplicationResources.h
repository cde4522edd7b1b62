#pragma once
// What the program knows about itself: its data folder, version text,
// architecture name, the Resources folder and path of its own bundle, its
// help book and the opening of that book's anchors, and the shared
// application object for Cocoa calls. The operations that take the
// application object are its extension methods; the overloads without it
// use App().
#include <QImage>
#include <QString>
#include <QStringList>

#include "bridge/ApplicationObject.h"
#include "framework/FileHandle.h"
#include "macos/Runtime.h"

namespace Halyard2015 {

// The child of the user's data location named by App()'s bundle identifier
// (the program's fixed identifier when that cannot name a folder); nullptr
// when the user has no data location. With create, a missing folder is made;
// a failure is logged and the handle is still returned.
fw::FileRef applicationSupport(bool create);

// The program's folders in the user's other places, named as its data
// folder is: its caches ($XDG_CACHE_HOME, by default ~/.cache) and what it
// keeps from one launch to the next, window state and recent documents
// ($XDG_STATE_HOME, by default ~/.local/state). nullptr when the place can't
// be had; with create, a missing folder is made (a failure is logged).
enum class UserPlace { Caches, State };
fw::FileRef programFolder(UserPlace place, bool create);

// Earlier versions kept caches and state in the data folder. Moves each named
// file from there into `folder` (made when missing) when `folder` has none of
// that name yet, so the move happens once; a file already at the new place
// is kept and the old one left alone, so nothing is lost. A failed move is
// logged and leaves the old file where it was.
void moveFromDataFolder(const fw::FileRef& folder, const QStringList& names);

QString versionString(const ApplicationObject& app);
inline QString versionString() { return versionString(App()); }
// The running machine's processor architecture ("x86_64", "arm64", ...).
QString architecture(const ApplicationObject& app);

macos::id sharedApplication();

} // namespace Halyard2015

namespace Halyard2014 {

// Kept for the process; made afresh when the folder it names is gone.
fw::FileRef resources(const ApplicationObject& app);
inline fw::FileRef resources() { return resources(App()); }
// Kept once it is not empty.
QString bundlePath(const ApplicationObject& app);
inline QString bundlePath() { return bundlePath(App()); }
// "CFBundleHelpBookName" of the program's Info.plist; empty when it has none.
QString helpBookName(const ApplicationObject& app);
inline QString helpBookName() { return helpBookName(App()); }
void displayAnchor(const QString& anchor, const QString& bookName);

macos::id NSApplicationRef();

} // namespace Halyard2014

// Small pictures the build draws into the program's resources, for the list
// controls. A null image when the file can't be opened; an opened picture is
// held for the process, a failed open is tried again on the next call. Main
// thread.
// "highlightedRow@2x.png": the background of a selected row.
QImage highlightedRow2x();
// "popupMenuIcon.png": the mark of list cells that open a pop-up menu.
QImage popupMenuIcon();

// Forgets the kept bundle path, Resources folder and pictures, so the next
// call reads them from the main bundle as it is now: for a process that puts
// another bundle in the main bundle's place (the tests do, one per test).
// Main thread.
void forgetApplicationResources();
