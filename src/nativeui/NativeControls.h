#pragma once
// Native control behaviour the windows ask for: borderless buttons,
// translucent controls and windows, pop-up buttons that pull down, and the
// program's own name as the user sees it.
#include <QString>

class QToolButton;
class QWidget;

namespace tillerset {

// Whether a button draws its border (a push button's frame, a tool button's
// raised look); other controls are left alone.
void bordered(QWidget* control, bool drawsBorder);
// The opacity of a window, or of a control inside one, from 0 (invisible)
// to 1 (opaque); values outside are brought to the nearer end, and a value
// that is not a number changes nothing.
void alpha(QWidget* control, float opacity);
// The current opacity as alpha set it; 1 for a control it never touched.
float alpha(const QWidget* control);

// A pop-up button is a tool button whose menu opens when it is pressed.
// Pulling down, the menu's first row is the button's title: the button
// shows that row's image and text, the open menu leaves it out, and
// choosing a row leaves the title as it is. Popping up, every row is in the
// menu and the button shows the row chosen last (the first at the start).
// A button without a menu gets one; a pull-down menu without rows gets an
// empty title row.
void setPullsDown(QToolButton* popup, bool pullsDown);
bool pullsDown(const QToolButton* popup);

// The running program's localised name (the main bundle's
// "CFBundleDisplayName", else its "CFBundleName"), with ".debug" taken out.
QString localizedAppName();

} // namespace tillerset
