#pragma once
// The AppleDouble form ("._name" files) in which zip archives carry a file's
// extended attributes beside it: the Finder info (32 bytes) and the resource
// fork in entries of their own, every other attribute in the attribute area
// that follows the Finder info.
#include <string>
#include <string_view>
#include <vector>

namespace commands {

struct NamedValue {
    std::string name; // the macOS attribute name
    std::string value;
};

inline constexpr std::string_view kFinderInfo = "com.apple.FinderInfo";
inline constexpr std::string_view kResourceFork = "com.apple.ResourceFork";
// The longest attribute name macOS stores (without its terminating NUL).
inline constexpr size_t kMaxAttributeNameLength = 127;

// Fails (with problem) for a name longer than kMaxAttributeNameLength or
// data beyond the format's 32-bit offsets.
bool encodeAppleDouble(const std::vector<NamedValue>& attributes, std::string& out, std::string& problem);
// Reads what encodeAppleDouble writes and what macOS writes. Every offset,
// length and count is checked against the data; a malformed header fails
// with problem. Finder info of all zeros counts as none.
bool decodeAppleDouble(std::string_view data, std::vector<NamedValue>& attributes, std::string& problem);

} // namespace commands
