#pragma once
// AppKit's window animation behaviours. The native interface layer names
// them and the bridge hands them to the window unchanged.
#include <cstdint>

namespace tillerset {
enum class NSWindowAnimationBehavior : int32_t {
    Default = 0,
    None = 2,
    DocumentWindow = 3,
    UtilityWindow = 4,
    AlertPanel = 5,
};
} // namespace tillerset
