#include "document/DocumentServices.h"

#include <QTextEdit>

#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "nativeui/RichText.h"

namespace document {

DocumentServices& services() {
    static DocumentServices s;
    return s;
}

void registerDefaultServices() {
    services().openRTFDFile = [](QTextEdit* text, const fw::FileRef& file) { return text && tillerset::openRTFDFile(*text->document(), file); };
    services().saveRTFFile = [](QTextEdit* text, const fw::FileRef& file) { return text && tillerset::saveRTFFile(*text->document(), file); };
}

} // namespace document

void crateloomDocument::showLogWindow() {
    if (logWindow) {
        logWindow->show();
        logWindow->raise();
        logWindow->activateWindow();
        return;
    }
    auto self = std::static_pointer_cast<crateloomDocument>(shared_from_this());
    if (!document::services().makeLogWindow) {
        fw::systemLog(QStringLiteral("crateloomDocument.showLogWindow: no log window registered"));
        return;
    }
    QWidget* w = document::services().makeLogWindow(self);
    logWindow = w;
    if (w)
        w->show();
}
