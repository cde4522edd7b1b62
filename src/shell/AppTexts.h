#pragma once
// The localisable texts of the application object, each read at its use
// under "App.<name>" (falling back to English), and the one caption it
// borrows from the code-signing diagnostics.
#include <QString>

namespace AppTexts {

QString kEditEntitlementsInXcode(const QString& language = {});
QString kCodesignToolIsNotInstalledThisIsRequiredForCodeSigningApplications(const QString& language = {});
QString kCodesign_allocateIsNotInstalledThisIsRequiredForCodeSigningApplications(const QString& language = {});
QString kProductbuildToolIsNotInstalledThisIsRequiredForBuildingAppleInstallersRequirementForTheMacAppStore(
    const QString& language = {});
QString kContinue(const QString& language = {});
QString kVisitAppleDeveloper(const QString& language = {});
QString kcaptionGeneral(const QString& language = {});
QString kcaptionCapabilities(const QString& language = {});
QString kcaptionInfo(const QString& language = {});
QString kcaptionCleaning(const QString& language = {});
QString kcaptionBinaryInfo(const QString& language = {});
QString kcaptionWrapApplication(const QString& language = {});

// "codesignDiagnostics.kWindowTitle"
QString codesignDiagnosticsWindowTitle(const QString& language = {});
// "codesigningDiagnosticsv2.kWindowTitle"
QString codesigningDiagnosticsv2WindowTitle(const QString& language = {});

} // namespace AppTexts
