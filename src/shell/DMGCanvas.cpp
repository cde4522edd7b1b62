#include "shell/DMGCanvas.h"

#include "bridge/FilesAndWorkspace.h"
#include "framework/Variant.h"
#include "services/twNotificationCenter.h"

namespace DMGCanvas {
namespace {
QString& kept() {
    static QString p;
    return p;
}
} // namespace

void checkforDMGCanvas() {
    const QString found =
        Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(QString::fromLatin1(kBundleIdentifier));
    if (found == kept())
        return;
    kept() = found;
    twNotificationCenter::send(QStringLiteral("dmgcanvas.installationStatus.changed"), fw::Variant(), fw::Variant());
}

QString path() { return kept(); }

} // namespace DMGCanvas
