#pragma once
// Where the outside disk-image tool is installed; looked up on the main
// thread at start-up and on each activation, read by the packaging step on
// the run's thread.
#include <QString>

namespace wraprun {

class DMGCanvas {
public:
    static QString path();
    static void setPath(const QString& path);
    // Looks the application up by its bundle identifier; true when the path changed.
    static bool checkforDMGCanvas();
    static QString bundleIdentifier() { return QStringLiteral("com.araelium.dmgcanvas"); }
};

// The application looks the tool up at its start and on each activation.
void registerDMGCanvas();

} // namespace wraprun
