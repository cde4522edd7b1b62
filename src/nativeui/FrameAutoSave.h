#pragma once
// A window's frame remembered under a name: restored now (kept inside the
// visible area of a screen) and stored whenever the window moves, resizes
// or hides. The frames live in the user defaults as "NSWindow Frame <name>".
#include <QString>

class QWidget;

namespace tillerset {

// False for a nil window or an empty name.
bool setFrameAutoSave(QWidget* window, const QString& name);

} // namespace tillerset
