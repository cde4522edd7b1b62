#pragma once
// Captions of the standard menu items, dialog buttons and contextual-menu
// items shared by many windows, so each text exists and is translated once.
#include <QString>

namespace standardConstants {

QString cancel(const QString& language = {});
QString FileClose(const QString& language = {});
QString fileCloseAll(const QString& language = {});
QString fileSave(const QString& language = {});
QString fileDuplicate(const QString& language = {});
QString editUndo(const QString& language = {});
QString editRedo(const QString& language = {});
QString editSelectAll(const QString& language = {});
QString editCut(const QString& language = {});
QString editCopy(const QString& language = {});
QString editPaste(const QString& language = {});
QString viewEnterFullScreen(const QString& language = {});
QString viewExitFullScreen(const QString& language = {});
QString showInFinder(const QString& language = {});
// The item of the View menu and of the icon well's menu.
QString previewIconOnDock(const QString& language = {});
QString Remove(const QString& language = {});
QString add(const QString& language = {});
QString done(const QString& language = {});
QString selectFile(const QString& language = {});

} // namespace standardConstants
