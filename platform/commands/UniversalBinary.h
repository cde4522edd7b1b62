#pragma once
// Thinning of universal (fat) Mach-O files to a set of architectures, as
// ditto --arch does while copying.
#include <optional>
#include <string>
#include <vector>

namespace commands {

// Whether an architecture name ("x86_64", "i386", "arm64", ...) is known.
bool knownArchitecture(const std::string& name);

enum class Thinning { NotUniversal, Unchanged, Thinned };
// With `contents` a universal file, keeps the slices of the named
// architectures: one slice becomes a plain Mach-O file, several a smaller
// universal file. A file holding none or all of them stays unchanged.
Thinning thinUniversalBinary(const std::string& contents, const std::vector<std::string>& architectures,
                             std::string& thinned);
// Whether the first bytes of a file start a universal file.
bool looksUniversal(const char* bytes, size_t size);

} // namespace commands
