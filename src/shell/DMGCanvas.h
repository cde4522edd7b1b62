#pragma once
// The outside disk-image design tool, found by its bundle identifier in the
// registry of applications. When its place changes (installed, moved,
// removed) the new path is kept and "dmgcanvas.installationStatus.changed"
// is posted. Main thread.
#include <QString>

namespace DMGCanvas {

// Its bundle identifier is wraprun::DMGCanvas::bundleIdentifier().
void checkforDMGCanvas();
QString path(); // empty while it is not installed

} // namespace DMGCanvas
