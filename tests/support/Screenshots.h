#pragma once
// Where tests save pictures of their windows for a person to look at: a
// folder of the build tree, never a fixed name in the shared temporary folder.
#include <QDir>
#include <QString>

namespace testsupport {

inline QString screenshotPath(const QString& name) {
    const QString folder = QStringLiteral(CRATELOOM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

}  // namespace testsupport
