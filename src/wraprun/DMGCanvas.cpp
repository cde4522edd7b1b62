/*
 * Keeps one process-wide path behind a mutex, refreshes it from a bundle identifier lookup and
 * sends a notification only when the stored value changes.
 */
#include "wraprun/DMGCanvas.h"

#include <QMutex>

#include "bridge/FilesAndWorkspace.h"
#include "services/twNotificationCenter.h"
#include "shell/ShellServices.h"

namespace wraprun {

namespace {
QMutex g_mutex;
QString g_path;
} // namespace

QString DMGCanvas::path() {
    QMutexLocker lock(&g_mutex);
    return g_path;
}

void DMGCanvas::setPath(const QString& path) {
    QMutexLocker lock(&g_mutex);
    g_path = path;
}

bool DMGCanvas::checkforDMGCanvas() {
    const QString found = Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(bundleIdentifier());
    // Paths that differ only in letter case count as equal: no notification goes out and the
    // stored spelling stays.
    if (found.compare(path(), Qt::CaseInsensitive) == 0)
        return false;
    setPath(found);
    twNotificationCenter::send(QStringLiteral("dmgcanvas.installationStatus.changed"), fw::Variant(), fw::Variant());
    return true;
}

void registerDMGCanvas() {
    shell::services().checkForDMGCanvas = [] { DMGCanvas::checkforDMGCanvas(); };
}

} // namespace wraprun
