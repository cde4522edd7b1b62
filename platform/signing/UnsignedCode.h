#pragma once
// Whether a path is code that carries no signature, decided on the C++
// library alone, with the answer the signing library's verification gives
// for it: a regular file that is no disk image and whose Mach-O images or
// extended attributes hold no signature, or an application bundle whose
// main executable is such a file and which has no seal. The tools' roads
// without Qt (codesign's display and verify, spctl's assessment) answer
// such code themselves and leave every other path to the modules with Qt.
#include "framework/Descriptors.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace signing::reading {

// A file opened as the signing library opens what it reads: a regular
// file, its final link refused, no wait on a FIFO or a device.
struct Opened {
    fw::UniqueFd fd;
    uint64_t size = 0;
};
std::optional<Opened> openRegular(const std::string& path);

// How the path's file is: 0 absent, else its st_mode (the final link not
// followed); failed tells an absence from a failure to look.
mode_t modeOf(const std::string& path, bool& failed);

// An application bundle's main executable, as the Info.plist in its
// Contents folder names it; nothing when the bundle is of another shape or
// its Info.plist is anything but a property-list dictionary naming a plain,
// well-formed file name.
std::optional<std::string> mainExecutable(const std::string& contents);

// Whether the path names its last component itself: one that ends in "/",
// "." or ".." has the system follow a final link, which the signing
// library's reading of the path would not.
bool namesItsFile(const std::string& path);

// Whether the regular file at the path is code without a signature, as the
// signing library reads it (a disk image is never settled here).
bool fileUnsigned(const std::string& path);

// Whether the folder is an application bundle (a Contents folder) whose main
// executable carries no signature and which has no seal of its resources.
bool bundleUnsigned(const std::string& path);

// Whether the path (UTF-8, naming its own file) is a file or a bundle of
// code without a signature, as above: true only where the signing library
// would find that code not signed at all.
bool provablyUnsigned(const std::string& path);

} // namespace signing::reading
