#pragma once
// The localisable texts of the Report pane, each read under
// "appInformationControl.<name>" with its English text as the default. The
// pane class inherits them, so they read appInformationControl::kName().
#include <QString>

struct appInformationControlTexts {
    static QString kNotCodesigned();
    static QString kViewInfoPlist();
    static QString kViewEntitlements();
    static QString kCodeSign();
    static QString kWindowTitleInfoPlist();
    static QString kWindowTitleEntitlements();
    // What the pane says instead of gathering when the application is gone.
    static QString kApplicationMissing();
};
