#include "panes/GeneralPaneTexts.h"

#include "docframework/Localized.h"

namespace scriptEditorTexts {

QString kChooseAImageFile(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kChooseAImageFile", QStringLiteral("Choose a image file..."), language);
}
QString kDeleteIcon(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kDeleteIcon", QStringLiteral("Delete Icon"), language);
}
QString kUnableToCreateAnIconFromTheFileInfiledisplayname(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kUnableToCreateAnIconFromTheFileInfiledisplayname", QStringLiteral("Unable to create an icon from the file \"<fileName>\"."), language);
}
QString kThisImageIsntSutibleForTheMacAppStore(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kThisImageIsntSutibleForTheMacAppStore", QStringLiteral("The image \"<fileName>\" isn't suitable for the Mac App Store."), language);
}
QString kimageTooSmall(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kimageTooSmall", QStringLiteral("This image is too small (<imageSize>) to be used on the Mac App Store. For the Mac App Store images need to be 1024 x 1024 or larger. If this app isn't intended for the Mac App Store, simply ignore this message."), language);
}
QString kIgnore(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kIgnore", QStringLiteral("Ignore"), language);
}
QString kUnableToCreateTheIcnsFile(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kUnableToCreateTheIcnsFile", QStringLiteral("Unable to create the ICNS file."), language);
}
QString kWasUnableToCreateTheIconFileAt(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kWasUnableToCreateTheIconFileAt", QStringLiteral(" was unable to create the icon file at "), language);
}
QString kRemove(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kRemove", QStringLiteral("Remove"), language);
}

} // namespace scriptEditorTexts
