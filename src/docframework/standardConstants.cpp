#include "docframework/standardConstants.h"

#include "docframework/Localized.h"

namespace standardConstants {

QString cancel(const QString& language) {
    return docframework::localizedConstant("standardConstants.cancel", QStringLiteral("Cancel"), language);
}
QString FileClose(const QString& language) {
    return docframework::localizedConstant("standardConstants.FileClose", QStringLiteral("Close"), language);
}
QString fileCloseAll(const QString& language) {
    return docframework::localizedConstant("standardConstants.fileCloseAll", QStringLiteral("Close All"), language);
}
QString fileSave(const QString& language) {
    return docframework::localizedConstant("standardConstants.fileSave", QStringLiteral("Save..."), language);
}
QString fileDuplicate(const QString& language) {
    return docframework::localizedConstant("standardConstants.fileDuplicate", QStringLiteral("Duplicate"), language);
}
QString editUndo(const QString& language) {
    return docframework::localizedConstant("standardConstants.editUndo", QStringLiteral("Undo"), language);
}
QString editRedo(const QString& language) {
    return docframework::localizedConstant("standardConstants.editRedo", QStringLiteral("Redo"), language);
}
QString editSelectAll(const QString& language) {
    return docframework::localizedConstant("standardConstants.editSelectAll", QStringLiteral("Select All"), language);
}
QString editCut(const QString& language) {
    return docframework::localizedConstant("standardConstants.editCut", QStringLiteral("Cut"), language);
}
QString editCopy(const QString& language) {
    return docframework::localizedConstant("standardConstants.editCopy", QStringLiteral("Copy"), language);
}
QString editPaste(const QString& language) {
    return docframework::localizedConstant("standardConstants.editPaste", QStringLiteral("Paste"), language);
}
QString viewEnterFullScreen(const QString& language) {
    return docframework::localizedConstant("standardConstants.viewEnterFullScreen", QStringLiteral("Enter Full Screen"), language);
}
QString viewExitFullScreen(const QString& language) {
    return docframework::localizedConstant("standardConstants.viewExitFullScreen", QStringLiteral("Exit Full Screen"), language);
}
QString showInFinder(const QString& language) {
    return docframework::localizedConstant("standardConstants.showInFinder", QStringLiteral("Show In Finder"), language);
}
QString Remove(const QString& language) {
    return docframework::localizedConstant("standardConstants.Remove", QStringLiteral("Remove"), language);
}
QString add(const QString& language) {
    return docframework::localizedConstant("standardConstants.add", QStringLiteral("Add"), language);
}
QString done(const QString& language) {
    return docframework::localizedConstant("standardConstants.done", QStringLiteral("Done"), language);
}
QString selectFile(const QString& language) {
    return docframework::localizedConstant("standardConstants.selectFile", QStringLiteral("Select File..."), language);
}

} // namespace standardConstants
