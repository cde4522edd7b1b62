#pragma once
// Every macOS path that the system spells ("/usr/bin/codesign",
// "/Applications", "/System/Library/...") resolves under one root folder:
// CRATELOOM_PLATFORM_ROOT when set, else the root that the build staged
// beside the program. With an empty root the paths are used as they are.
#include <QString>

namespace macos {

QString platformRoot();
// The local path of a macOS path; a path that is already under the root is
// returned unchanged.
QString platformPath(const QString& macPath);
// The macOS path of a local path under the root (the inverse), else unchanged.
QString macPathOf(const QString& localPath);
// Tests and the shell point the root elsewhere (empty: back to the default).
void setPlatformRoot(const QString& root);

} // namespace macos
