/*
 * Supplies captions and messages in a requested language, pairing a lookup key with an English
 * fallback. Most come from one macro under the shared "App" prefix, while the two diagnostics
 * titles call the lookup directly because their keys have prefixes of their own.
 */
#include "shell/AppTexts.h"

#include "docframework/Localized.h"

namespace AppTexts {
namespace {
// Built during static initialisation, so code that runs in another source file's static
// initialiser can't rely on the texts that use it.
const QString q = QStringLiteral("\"");
}


// The pieces join to Edit "Entitlements" in Xcode. The name is also the second half of the lookup
// key, so renaming the function changes which translation is found.
DOCFRAMEWORK_CONSTANT(, "App", kEditEntitlementsInXcode, QStringLiteral("Edit ") + q + QStringLiteral("Entitlements") + q + QStringLiteral(" in Xcode"))
DOCFRAMEWORK_CONSTANT(, "App", kCodesignToolIsNotInstalledThisIsRequiredForCodeSigningApplications,
         q + QStringLiteral("codesign") + q +
             QStringLiteral(" tool is not installed, this is required for code signing applications."))
DOCFRAMEWORK_CONSTANT(, "App", kCodesign_allocateIsNotInstalledThisIsRequiredForCodeSigningApplications,
         q + QStringLiteral("codesign_allocate") + q +
             QStringLiteral(" is not installed, this is required for code signing applications."))
DOCFRAMEWORK_CONSTANT(, "App", kProductbuildToolIsNotInstalledThisIsRequiredForBuildingAppleInstallersRequirementForTheMacAppStore,
         q + QStringLiteral("productBuild") + q +
             QStringLiteral(" tool is not installed, this is required for building Apple Installers (requirement for "
                            "the Mac App Store)."))
DOCFRAMEWORK_CONSTANT(, "App", kContinue, QStringLiteral("Continue"))
DOCFRAMEWORK_CONSTANT(, "App", kVisitAppleDeveloper, QStringLiteral("Visit Apple Developer"))
DOCFRAMEWORK_CONSTANT(, "App", kcaptionGeneral, QStringLiteral("General"))
DOCFRAMEWORK_CONSTANT(, "App", kcaptionCapabilities, QStringLiteral("Capabilities"))
DOCFRAMEWORK_CONSTANT(, "App", kcaptionInfo, QStringLiteral("Info"))
DOCFRAMEWORK_CONSTANT(, "App", kcaptionCleaning, QStringLiteral("Other"))
DOCFRAMEWORK_CONSTANT(, "App", kcaptionBinaryInfo, QStringLiteral("Report"))
DOCFRAMEWORK_CONSTANT(, "App", kcaptionWrapApplication, QStringLiteral("Wrap"))

QString codesignDiagnosticsWindowTitle(const QString& language) {
    return docframework::localizedConstant("codesignDiagnostics.kWindowTitle", QStringLiteral("Codesigning Diagnostics"),
                                           language);
}
// Differs from the title above in both key and English wording, so the two are not
// interchangeable.
QString codesigningDiagnosticsv2WindowTitle(const QString& language) {
    return docframework::localizedConstant("codesigningDiagnosticsv2.kWindowTitle",
                                           QStringLiteral("Code signing diagnostics"), language);
}

} // namespace AppTexts
