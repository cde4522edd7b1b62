#pragma once
// Forwards to the property-list bridge of platform/framework (framework/Plist.h),
// under the names the packaging code used before it moved down.
#include "framework/Plist.h"

namespace packaging {
using fw::plistBinary;
using fw::plistString;
using fw::plistXml;
} // namespace packaging
