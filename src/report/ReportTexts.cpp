#include "report/ReportTexts.h"

#include "docframework/Localized.h"

QString appInformationControlTexts::kNotCodesigned() {
    return docframework::localizedConstant("appInformationControl.kNotCodesigned", QStringLiteral("App is not Code signed"));
}
QString appInformationControlTexts::kViewInfoPlist() {
    return docframework::localizedConstant("appInformationControl.kViewInfoPlist", QStringLiteral("View \"Info.plist\"..."));
}
QString appInformationControlTexts::kViewEntitlements() {
    return docframework::localizedConstant("appInformationControl.kViewEntitlements", QStringLiteral("View Entitlements..."));
}
QString appInformationControlTexts::kCodeSign() {
    return docframework::localizedConstant("appInformationControl.kCodeSign", QStringLiteral("Code Sign"));
}
QString appInformationControlTexts::kWindowTitleInfoPlist() {
    return docframework::localizedConstant("appInformationControl.kWindowTitleInfoPlist",
                                           QStringLiteral("<fileName> \"Info.plist\""));
}
QString appInformationControlTexts::kWindowTitleEntitlements() {
    return docframework::localizedConstant("appInformationControl.kWindowTitleEntitlements",
                                           QStringLiteral("<fileName> \"Sandbox Entitlements\""));
}
QString appInformationControlTexts::kApplicationMissing() {
    return docframework::localizedConstant("appInformationControl.kApplicationMissing",
                                           QStringLiteral("The application can't be found at \"<path>\"."));
}
