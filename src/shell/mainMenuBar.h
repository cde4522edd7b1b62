#pragma once
// The program's one menu bar: File, Edit, View, Window and Help, every item
// named, captioned and given its shortcut (Command is the Control key
// here). Handlers find the items by name. Quit, Preferences and About take
// Qt's menu roles; with no application menu on this platform, the items of
// the Help builder stay in the Help menu in the order they were made. The
// Edit items act on the focused text field. Main thread only.
#include <QAction>
#include <QMenuBar>
#include <QString>

class QWidget;

namespace mainMenuBar {

// The bar, built on the first call; the same object ever after.
QMenuBar* bar();
// Deletes the bar with its menus; the next bar() builds a fresh one. A
// start-up changes the bar (Open Recent, Close All, About, the Window menu),
// so a second start-up in the same process (the tests) begins from this.
void reset();
// The item of that name (letter case ignored), searched through every
// menu; nullptr when the bar has none.
QAction* item(const QString& name);
// A window's own bar showing the same menus (the shared bar has no place of
// its own on this platform): put into the window's layout.
QMenuBar* attachTo(QWidget* window);
// Enables the Edit items that the focused text field can do now.
void updateEditItems();
// Enables the items that the front window decides (its menuItemStates()).
void updateFrontWindowItems();

} // namespace mainMenuBar
