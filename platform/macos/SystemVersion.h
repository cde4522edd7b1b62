#pragma once
// The macOS version that the stand-in platform presents: a platform setting,
// CRATELOOM_SYSTEM_VERSION ("major.minor.patch"), else 13.6.0.
#include <QString>

namespace macos {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};

// The version text as set ("13.6.0" by default).
QString systemVersionText();
// Its parts; parts that are missing or hold no number are 0.
OperatingSystemVersion operatingSystemVersion();
// The display form that the process information gives ("Version 13.6.0").
QString operatingSystemVersionString();

} // namespace macos
