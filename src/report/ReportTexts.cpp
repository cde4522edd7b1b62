/*
 * Defines the pane's localisable texts with their English defaults. The pane replaces the markers
 * <fileName> and <path> after the lookup, so a translation without them shows no name or path.
 */
#include "report/ReportTexts.h"

#include "docframework/Localized.h"

// The contextual menu's handler finds the clicked item by comparing texts without regard to case,
// so the item texts must differ from each other in each language.
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kNotCodesigned,
                      QStringLiteral("App is not Code signed"))
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kViewInfoPlist,
                      QStringLiteral("View \"Info.plist\"..."))
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kViewEntitlements,
                      QStringLiteral("View Entitlements..."))
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kCodeSign, QStringLiteral("Code Sign"))
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kWindowTitleInfoPlist,
                      QStringLiteral("<fileName> \"Info.plist\""))
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kWindowTitleEntitlements,
                      QStringLiteral("<fileName> \"Sandbox Entitlements\""))
DOCFRAMEWORK_CONSTANT(appInformationControlTexts::, "appInformationControl", kApplicationMissing,
                      QStringLiteral("The application can't be found at \"<path>\"."))
