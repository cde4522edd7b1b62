#pragma once
// The localisable texts of the General pane, looked up under
// "scriptEditor.<name>" with their English text as the default. The editor
// window's captions, help tags, menus and messages all come from here.
#include <QString>

namespace scriptEditorTexts {

QString kCategory(const QString& language = {});
QString kcategoryHelptag(const QString& language = {});
QString kMinOSVersion(const QString& language = {});
QString kdontChange(const QString& language = {});
QString kminOSHelpTag(const QString& language = {});
QString kCopyRight(const QString& language = {});
QString kversionNumber(const QString& language = {});
QString kRetinaCaption(const QString& language = {});
QString kRetinaHelpTag(const QString& language = {});
QString kResetPermission(const QString& language = {});
QString kAddHelpCaption(const QString& language = {});
QString kenableCodesigning(const QString& language = {});
QString kAutoEnabledForAppStore(const QString& language = {});
QString kOnlyOnBuild(const QString& language = {});
QString kAppIconHelpTag(const QString& language = {});
QString kChooseAImageFile(const QString& language = {});
QString kDeleteIcon(const QString& language = {});
QString kUnableToCreateAnIconFromTheFileInfiledisplayname(const QString& language = {});
QString kThisImageIsntSutibleForTheMacAppStore(const QString& language = {});
QString kimageTooSmall(const QString& language = {});
QString kIgnore(const QString& language = {});
QString kUnableToCreateTheIcnsFile(const QString& language = {});
QString kWasUnableToCreateTheIconFileAt(const QString& language = {});
QString kRemove(const QString& language = {});

} // namespace scriptEditorTexts
