/*
 * Defines the caption functions declared in the header, one DOCFRAMEWORK_CONSTANT line for each,
 * inside the namespace that the header uses. The code holds no state of its own and runs no logic:
 * a caller names a caption, may pass a language, and gets the text back. The texts written here
 * are the English ones.
 */
#include "docframework/standardConstants.h"

#include "docframework/Localized.h"

namespace standardConstants {

// The quoted group name is the same on every line, and the name after it has to match a
// declaration in the header exactly, letter case included (FileClose, but fileCloseAll).
DOCFRAMEWORK_CONSTANT(, "standardConstants", cancel, QStringLiteral("Cancel"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", FileClose, QStringLiteral("Close"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", fileCloseAll, QStringLiteral("Close All"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", fileSave, QStringLiteral("Save..."))
DOCFRAMEWORK_CONSTANT(, "standardConstants", fileDuplicate, QStringLiteral("Duplicate"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", editUndo, QStringLiteral("Undo"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", editRedo, QStringLiteral("Redo"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", editSelectAll, QStringLiteral("Select All"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", editCut, QStringLiteral("Cut"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", editCopy, QStringLiteral("Copy"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", editPaste, QStringLiteral("Paste"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", viewEnterFullScreen, QStringLiteral("Enter Full Screen"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", viewExitFullScreen, QStringLiteral("Exit Full Screen"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", showInFinder, QStringLiteral("Show In Finder"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", previewIconOnDock, QStringLiteral("Preview Icon on Dock"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", Remove, QStringLiteral("Remove"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", add, QStringLiteral("Add"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", done, QStringLiteral("Done"))
DOCFRAMEWORK_CONSTANT(, "standardConstants", selectFile, QStringLiteral("Select File..."))

} // namespace standardConstants
