#pragma once
// The standard menu items the framework lacks: the Window menu (Minimize,
// Zoom, Bring All to Front and the open windows), the About item, the
// full-screen item whose text follows the front window, and Close All. One
// shared action handler acts by the item's name; one shared update enables
// the managed items from the frontmost document window. Main thread only.
#include <QList>
#include <QPointer>
#include <QString>

class QAction;
class QMenuBar;
class QObject;
class QWidget;

namespace tillerset {

// Captions; language empty: the user's.
QString kWindowMenuCaption(const QString& language = {});
QString kMinimizeMenuCaption(const QString& language = {});
QString kZoomMenuItemCaption(const QString& language = {});
QString kBringAllToFrontMenuCaption(const QString& language = {});
QString kAboutAppName(const QString& language = {});
QString kmenuitemFileCloseAllCaption(const QString& language = {});
QString kfullScreenEnter(const QString& language = {});
QString kfullScreenExit(const QString& language = {});

// Fills the (empty) menu of the menu bar's Window item: Minimize, Zoom, a
// separator, Bring All to Front, two separators, then one row per open
// window, rebuilt each time the menu opens. fw::NilObjectException for nil.
void setAsWindowMenu(QAction* windowMenu);
// "About <name>", opening the standard About panel.
void setAsAboutMenuItem(QAction* item);
// "Enter Full Screen" or "Exit Full Screen" for the front document window.
void setAsFullScreenMenuItem(QAction* item);
// A new Close All item (owned by the parent) for the caller to put into a menu.
QAction* menuItemFileCloseAll(QObject* parent);
// Linux menus have no alternates: the item stays a plain item; recorded.
void setAlternate(QAction* item, bool on);
bool alternate(const QAction* item);

// The shared action: what the item's name stands for. False only when a
// command that needs a document window finds none.
bool handleAppKitMenuItem(QAction* item);
// The shared update: Minimize, Zoom and the full-screen item follow the
// front document window's buttons and state; without one they are disabled.
void updateManagedMenuItems(QAction* item = nullptr);
// The items updateManagedMenuItems looks after, in the order they were made.
QList<QAction*> managedMenuItems();

// Keyboard access to the bar: each of its menus carries a mnemonic from
// now on, whatever text it is given later, and each item of those menus
// gets one as its menu opens (after the menu's own updates have set the
// texts). A letter already marked keeps its place; the others take the
// first free initial of a word, else the first free letter. Submenus keep
// their items as they are: those list names (recent files), not commands.
void keepMnemonics(QMenuBar* bar);
// Whether a caption marks a mnemonic ("&&" is a plain "&").
bool hasMnemonic(const QString& caption);

// The frontmost document window (sheets, dialogs and palettes passed over); nullptr when none.
QWidget* firstDocWindow();
// Raises every window, keeping their order.
void arrangeInFront();

} // namespace tillerset
