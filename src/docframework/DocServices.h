#pragma once
// What the document framework takes from its neighbours: the file a window
// represents, the Open Recent menu, the storing of windows at quit, the two
// system defaults about keeping windows and confirming changes, and the main
// menu bar's items. Each neighbour registers its function at start-up; until
// then a plain default answers, so the framework works on its own and tests
// can put their own in.
#include <QString>
#include <functional>

#include "framework/FileHandle.h"

class QAction;
class QMenuBar;
class QWidget;

namespace docframework {

struct DocServices {
    // Ties a window to the file it represents (the window restoration asks
    // for it later). Default: TW_Sandbox_Kit.folderitem.
    std::function<void(QWidget* window, const fw::FileRef& file)> setRepresentedFile;
    // nullptr when the window represents no file.
    std::function<fw::FileRef(QWidget* window)> representedFile;
    // Adds a file to the Open Recent menu. Default: TWRecentItems.
    std::function<void(const fw::FileRef& file)> addToRecentMenu;
    // Stores the open restorable windows for the next launch. Default: TWWindowRestoration.
    std::function<void()> storeOpenWindows;
    // The system's settings: windows survive quitting; closing always asks.
    std::function<bool()> quitAlwaysKeepsWindows;
    std::function<bool()> closeAlwaysConfirmsChanges;
    // A main-menu item by name ("FileSave", "FileClose", ...); nullptr when
    // missing. Default: the application's main menu bar, searched by object name.
    std::function<QAction*(const QString& name)> menuItem;
    // The main menu bar itself, whose items go back to their automatic state
    // when another window comes to the front. Default: the application's.
    std::function<QMenuBar*()> menuBar;
    // Ends the program once a quit has gone through. Default: QCoreApplication::quit.
    std::function<void()> endApplication;

    static DocServices& shared();
};

// The calls, each falling back to its default when nothing is registered.
void setRepresentedFile(QWidget* window, const fw::FileRef& file);
fw::FileRef representedFile(QWidget* window);
void addToRecentMenu(const fw::FileRef& file);
void storeOpenWindows();
bool quitAlwaysKeepsWindows();
bool closeAlwaysConfirmsChanges();
QAction* menuItem(const QString& name);
// The items of the main menu bar go back to their automatic state for the
// front window: an item that is not enabled automatically (its
// "autoEnabled" property false) becomes disabled, so that only the front
// window's enabling step turns it on; an automatic one is enabled exactly
// when the front window or the application binds a handler to its name,
// unless another road answers it (its "answeredWithoutHandler" property:
// the focused text field's Select All). Items that keep their own state
// (the native layer's managed items) are left alone.
void resetMenuItems();
// The whole menu update for the window now in front: the reset above, the
// front document window's enabling step, then the application's. Runs
// whenever another window comes to the front (whatever its class) and when
// a document window is activated.
void refreshMenuItems();
// Makes refreshMenuItems follow the front window from now on; the
// application object calls it once.
void watchFrontWindow();
// A quit that had stored the windows was stopped by a document.
void quitCancelled();
void endApplication();
// The code the program ends with, 0 until something it was asked to do
// from outside, with nobody watching, did not happen (a link refused, an
// unattended run that did not wrap): a build script tells them apart. The
// program still ends when and as it would otherwise.
void setExitCode(int code);
int exitCode();

} // namespace docframework
