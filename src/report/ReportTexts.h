#pragma once
// The localisable texts of the Report pane, each read under
// "appInformationControl.<name>" with its English text as the default. The
// pane class inherits them, so they read appInformationControl::kName().
#include <QString>

struct appInformationControlTexts {
    static QString kNotCodesigned(const QString& language = {});
    static QString kViewInfoPlist(const QString& language = {});
    static QString kViewEntitlements(const QString& language = {});
    static QString kCodeSign(const QString& language = {});
    static QString kWindowTitleInfoPlist(const QString& language = {});
    static QString kWindowTitleEntitlements(const QString& language = {});
    // What the pane says instead of gathering when the application is gone.
    static QString kApplicationMissing(const QString& language = {});
};
