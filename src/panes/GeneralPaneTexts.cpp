/*
 * Defines the icon and help-book texts as functions, one macro entry for each, giving the section,
 * the function's name and the English default. The name is part of the lookup key, so renaming an
 * entry also cuts it off from its stored translations.
 */
#include "panes/GeneralPaneTexts.h"

#include "docframework/Localized.h"

namespace scriptEditorTexts {

// Marks such as <fileName> and <imageSize> are plain characters of the default, and nothing in
// these entries fills them in.
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kChooseAImageFile, QStringLiteral("Choose a image file..."))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kDeleteIcon, QStringLiteral("Delete Icon"))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kUnableToCreateAnIconFromTheFileInfiledisplayname,
                      QStringLiteral("Unable to create an icon from the file \"<fileName>\"."))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kThisImageIsntSutibleForTheMacAppStore,
                      QStringLiteral("The image \"<fileName>\" isn't suitable for the Mac App Store."))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kimageTooSmall,
                      QStringLiteral("This image is too small (<imageSize>) to be used on the Mac App Store. For the Mac App Store images need to be 1024 x 1024 or larger. If this app isn't intended for the Mac App Store, simply ignore this message."))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kIgnore, QStringLiteral("Ignore"))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kUnableToCreateTheIcnsFile, QStringLiteral("Unable to create the ICNS file."))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kWasUnableToCreateTheIconFileAt,
                      QStringLiteral(" was unable to create the icon file at "))
DOCFRAMEWORK_CONSTANT(, "scriptEditor", kRemove, QStringLiteral("Remove"))

} // namespace scriptEditorTexts
