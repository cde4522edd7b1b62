#pragma once
// Foundation's byte-count formatter of the stand-in: a count of bytes as the
// system writes sizes ("Zero KB", "1 byte", "12 KB", "1.5 MB", "2.34 GB").
#include <QString>
#include <cstdint>

#include "macos/Runtime.h"

namespace macos {

class NSByteCountFormatter : public Object {
    MACOS_CLASS(NSByteCountFormatter)
public:
    enum CountStyle : long {
        File = 0,    // decimal units (1 KB = 1000 bytes), as file sizes are shown
        Memory = 1,  // binary units (1 KB = 1024 bytes)
        Decimal = 2,
        Binary = 3,
    };
    NSByteCountFormatter() = default;
    static QString stringFromByteCount(int64_t byteCount, long countStyle);
};

} // namespace macos
