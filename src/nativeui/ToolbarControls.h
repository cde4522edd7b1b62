#pragma once
// How a toolbar shows its items, and ordinary controls shown as toolbar items.
#include <cstdint>

class QToolBar;
class QWidget;

namespace tillerset {

// 0 the style's default, 1 icon and label, 2 icon only, 3 label only.
using NSToolbarDisplayMode = int32_t;

// Never fails: a nil toolbar or an unknown mode changes nothing.
void setDisplayMode(QToolBar* toolbar, NSToolbarDisplayMode mode);
// The item at the index shows the control at its present, fixed size (it
// no longer stretches with the window). fw::NilObjectException for a nil
// toolbar or control; fw::ObjCException, nothing changed, for an index
// outside the items.
void setItemControl(QToolBar* toolbar, int index, QWidget* control);
// The item at the index shows the view as it is sized.
void setItemView(QToolBar* toolbar, int index, QWidget* view);

} // namespace tillerset
