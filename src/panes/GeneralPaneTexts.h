#pragma once
// The localisable texts of the General pane, looked up under
// "scriptEditor.<name>" with their English text as the default. The editor
// window's own captions and help tags are the window's; these are the icon
// well's menu items and messages and the help-book menu's Remove.
#include <QString>

namespace scriptEditorTexts {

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
