#include "panes/GeneralPaneTexts.h"

#include "docframework/Localized.h"

namespace scriptEditorTexts {

QString kCategory(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kCategory", QStringLiteral("Category"), language);
}
QString kcategoryHelptag(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kcategoryHelptag", QStringLiteral("The category that this application is listed under in the Mac App Store. Is also used for sorting applications on Mac OS X 10.7 or newer."), language);
}
QString kMinOSVersion(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kMinOSVersion", QStringLiteral("Min. OS X"), language);
}
QString kdontChange(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kdontChange", QStringLiteral("Don't Change"), language);
}
QString kminOSHelpTag(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kminOSHelpTag", QStringLiteral("Alter the Minimum Required OS version by using this list, if set \"Don't Change\" it will use the Xojo minimum. Version 10.6.6 is recommended for the Mac App Store."), language);
}
QString kCopyRight(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kCopyRight", QStringLiteral("Copyright"), language);
}
QString kversionNumber(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kversionNumber", QStringLiteral("Version"), language);
}
QString kRetinaCaption(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kRetinaCaption", QStringLiteral("High resolution mode (Retina)"), language);
}
QString kRetinaHelpTag(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kRetinaHelpTag", QStringLiteral("Enables \"Retina\" compatibility on Cocoa applications.\nWhile this enables Retina support for the Cocoa application, and will generate Retina compatible icons for your application. You still may need to update your application to be fully \"Retina\" compatible."), language);
}
QString kResetPermission(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kResetPermission", QStringLiteral("Reset permissions"), language);
}
QString kAddHelpCaption(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kAddHelpCaption", QStringLiteral("Help Book"), language);
}
QString kenableCodesigning(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kenableCodesigning", QStringLiteral("Code signature"), language);
}
QString kAutoEnabledForAppStore(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kAutoEnabledForAppStore", QStringLiteral("Automatically enabled for the Mac App Store"), language);
}
QString kOnlyOnBuild(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kOnlyOnBuild", QStringLiteral("Only on Build"), language);
}
QString kAppIconHelpTag(const QString& language) {
    return docframework::localizedConstant("scriptEditor.kAppIconHelpTag", QStringLiteral("When checked and a ICNS file or Image has been added, will insert a high resolution icon into the Application"), language);
}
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
