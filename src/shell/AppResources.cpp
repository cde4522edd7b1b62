#include "shell/AppResources.h"

#include "bridge/ApplicationResources.h"
#include "shell/BuildStamp.h"

namespace {

// Opens the picture once; a failure leaves nothing held.
QImage heldPicture(QImage& held, const char* name) {
    if (held.isNull()) {
        const fw::FileRef folder = Halyard2014::resources();
        const fw::FileRef file = folder ? folder->child(QString::fromLatin1(name)) : nullptr;
        QImage image;
        if (file && image.load(file->nativePath()))
            held = image;
    }
    return held;
}

} // namespace

fw::Date BuildDate() { return fw::Date::fromUnix(double(shell::kBuildSecondsSince1970)); }

QImage highlightedRow2x() {
    static QImage held;
    return heldPicture(held, "highlightedRow@2x.png");
}

QImage popupMenuIcon() {
    static QImage held;
    return heldPicture(held, "popupMenuIcon.png");
}
