#include "shell/DMGCanvas.h"

#include "wraprun/DMGCanvas.h"

namespace DMGCanvas {

// One record of the tool's place: the packaging step reads the same one.
void checkforDMGCanvas() { wraprun::DMGCanvas::checkforDMGCanvas(); }

QString path() { return wraprun::DMGCanvas::path(); }

} // namespace DMGCanvas
