#pragma once
// A window's frame remembered under a name: restored now (its top kept
// inside the visible area of a screen) and stored whenever the window moves,
// resizes or hides. The frame is the window's own rectangle, without the
// window manager's decorations; a sheet (a window modal to its parent) keeps
// only its size and opens over its parent. The frames live in the user
// defaults as "NSWindow Frame <name>": "x y width height".
#include <QString>

class QWidget;

namespace tillerset {

// False for a nil window or an empty name.
bool setFrameAutoSave(QWidget* window, const QString& name);

} // namespace tillerset
