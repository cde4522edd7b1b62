#pragma once
// Where the platform root keeps the outside disk-image tool, as the build
// stages it: its application, and the tool inside that the packaging step
// and the tests run.
#include <QString>

namespace testsupport {

inline QString diskImageApplication() { return QStringLiteral("/Applications/DMG Canvas.app"); }
inline QString diskImageTool() { return diskImageApplication() + QStringLiteral("/Contents/Resources/dmgcanvas"); }

} // namespace testsupport
