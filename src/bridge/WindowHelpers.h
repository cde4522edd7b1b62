#pragma once
// Reaching through a window or control to its Cocoa object: window flags,
// where a control lies on the screen and where the mouse is inside it;
// rows with tags in pop-up menus; and shortcuts to the standard user
// defaults (independent of Preferences, and never synchronising).
// Windows and controls are main-thread only; the defaults shortcuts are not.
#include <QRect>
#include <QString>
#include <cstdint>

#include "bridge/Geometry.h"
#include "bridge/WindowAnimationBehavior.h"
#include "framework/Variant.h"
#include "macos/Runtime.h"
#include "macos/Window.h"

class QComboBox;
class QWidget;

namespace Halyard2015 {
void addRowAndTag(QComboBox* popup, const QString& text, const fw::Variant& tag);
} // namespace Halyard2015

namespace Halyard2014 {

// Never fails: a window without the behaviour is logged and left as it is.
void setAnimationBehaviour(QWidget* window, tillerset::NSWindowAnimationBehavior behaviour);
// A nil window raises fw::NilObjectException.
void setRestorable(QWidget* window, bool flag);
void setPreventsApplicationTerminationWhenModal(QWidget* window, bool flag);

// The control's rectangle on the screen: with flip, top-left coordinates
// (the top counted down from the top of the window's screen); without, the
// platform's bottom-left coordinates. Fractions are dropped.
QRect frameOnScreen(QWidget* control, bool flip);
// The same from rectangles already known: the control's in global screen
// coordinates and the frame of the screen that holds its window.
QRect frameworkRect(const macos::NSRect& onScreen, const macos::NSRect& screenFrame, bool flip);
// The mouse inside the control: origin at its bottom left, or with flip at its top left.
Halyard2015::NSPoint mousePosition(QWidget* control, bool flip);

// Adds a row at the end and gives it the tag.
void addRow(QComboBox* popup, const QString& text, const fw::Variant& tag);
// The tag of a row; nil when the row has none or does not exist.
fw::Variant rowTag(const QComboBox* popup, int row);

macos::id standardUserDefaults();
QString prefsStringForKey(const QString& key);
void prefsSetStringforKey(const QString& key, const QString& value);
int32_t prefsIntegerForKey(const QString& key);
void prefsSetIntegerforKey(const QString& key, int32_t value);

} // namespace Halyard2014

namespace CoreImageHelpers {
// Selects the first row whose tag equals the value (the variant's equality);
// no row matching leaves the selection as it was. fw::NilObjectException for nil.
void selectViaRowTag(QComboBox* popup, const fw::Variant& value);
} // namespace CoreImageHelpers
