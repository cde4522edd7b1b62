// Feeds arbitrary bytes to the AppleDouble reader that expands the attribute
// entries of zip archives, and writes back what it accepts. Nothing may
// crash, hang or grow past its input; what was written must read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AppleDouble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<commands::NamedValue> attributes;
    std::string problem;
    if (!commands::decodeAppleDouble(bytes, attributes, problem))
        return 0;
    size_t total = 0;
    for (const auto& attribute : attributes)
        total += attribute.value.size();
    if (total > size)
        __builtin_trap();
    std::string encoded;
    if (commands::encodeAppleDouble(attributes, encoded, problem) &&
        !commands::decodeAppleDouble(encoded, attributes, problem))
        __builtin_trap();
    return 0;
}
