#include "shell/AppTexts.h"

#include "docframework/Localized.h"

namespace AppTexts {
namespace {
const QString q = QStringLiteral("\"");
}

#define APP_TEXT(name, english)                                                                                \
    QString name(const QString& language) {                                                                    \
        return docframework::localizedConstant("App." #name, english, language);                              \
    }

APP_TEXT(kEditEntitlementsInXcode, QStringLiteral("Edit ") + q + QStringLiteral("Entitlements") + q + QStringLiteral(" in Xcode"))
APP_TEXT(kCodesignToolIsNotInstalledThisIsRequiredForCodeSigningApplications,
         q + QStringLiteral("codesign") + q +
             QStringLiteral(" tool is not installed, this is required for code signing applications."))
APP_TEXT(kCodesign_allocateIsNotInstalledThisIsRequiredForCodeSigningApplications,
         q + QStringLiteral("codesign_allocate") + q +
             QStringLiteral(" is not installed, this is required for code signing applications."))
APP_TEXT(kProductbuildToolIsNotInstalledThisIsRequiredForBuildingAppleInstallersRequirementForTheMacAppStore,
         q + QStringLiteral("productBuild") + q +
             QStringLiteral(" tool is not installed, this is required for building Apple Installers (requirement for "
                            "the Mac App Store)."))
APP_TEXT(kContinue, QStringLiteral("Continue"))
APP_TEXT(kVisitAppleDeveloper, QStringLiteral("Visit Apple Developer"))
APP_TEXT(kcaptionGeneral, QStringLiteral("General"))
APP_TEXT(kcaptionCapabilities, QStringLiteral("Capabilities"))
APP_TEXT(kcaptionInfo, QStringLiteral("Info"))
APP_TEXT(kcaptionCleaning, QStringLiteral("Other"))
APP_TEXT(kcaptionBinaryInfo, QStringLiteral("Report"))
APP_TEXT(kcaptionWrapApplication, QStringLiteral("Wrap"))
#undef APP_TEXT

QString codesignDiagnosticsWindowTitle(const QString& language) {
    return docframework::localizedConstant("codesignDiagnostics.kWindowTitle", QStringLiteral("Codesigning Diagnostics"),
                                           language);
}
QString codesigningDiagnosticsv2WindowTitle(const QString& language) {
    return docframework::localizedConstant("codesigningDiagnosticsv2.kWindowTitle",
                                           QStringLiteral("Code signing diagnostics"), language);
}

} // namespace AppTexts
