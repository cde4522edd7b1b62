#pragma once
// Draws the program's small pictures into the main bundle's resources with
// the build's resource tool, as the build does for the program itself.
#include <QDir>
#include <QProcess>
#include <QString>

#include "macos/Bundle.h"

namespace testsupport {

// True when the tool drew them.
inline bool drawResourcePictures(const QString& tool) {
    const QString resources = macos::NSBundle::mainBundle()->resourcePath();
    QDir().mkpath(resources);
    QProcess process;
    process.start(tool, {resources});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace testsupport
