/*
 * Holds the one table of callbacks through which the document reaches the run window, script
 * makers, editor, log window and rich text code. registerDefaultServices fills the two rich text
 * entries, other subsystems fill the rest, and unfilledHooks names those still empty.
 * showLogWindow reads the same table, so its maker must be registered before a log window is first
 * asked for.
 */
#include "document/DocumentServices.h"

#include <QTextEdit>

#include "document/SigningServices.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "nativeui/RichText.h"

namespace document {

DocumentServices& services() {
    static DocumentServices s;
    return s;
}

QStringList unfilledHooks() {
    const DocumentServices& s = services();
    QStringList empty;
    int listed = 0;
    const auto check = [&](bool filled, const char* name) {
        ++listed;
        if (!filled)
            empty << QString::fromLatin1(name);
    };
#define CRATELOOM_HOOK(name) check(bool(s.name), #name)
    CRATELOOM_HOOK(showWrappingWindow);
    CRATELOOM_HOOK(endUnstartedRun);
    CRATELOOM_HOOK(createXojoScript);
    CRATELOOM_HOOK(createPreBuildScriptFile);
    CRATELOOM_HOOK(importv2Settings);
    CRATELOOM_HOOK(makeEditorWindow);
    CRATELOOM_HOOK(makeLogWindow);
    CRATELOOM_HOOK(openRTFDFile);
    CRATELOOM_HOOK(saveRTFFile);
#undef CRATELOOM_HOOK
    static_assert(sizeof(DocumentServices) % sizeof(std::function<void()>) == 0);
    // The struct holds nothing but std::function members, so its size gives their number: nine,
    // matching the nine checks. A hook added there without a line above trips this in debug
    // builds.
    Q_ASSERT(listed == int(sizeof(DocumentServices) / sizeof(std::function<void()>)));
    for (const QString& name : unfilledSigningHooks())
        empty << name;
    return empty;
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
    // Remembered so that the next call raises this window instead of making a second one.
    logWindow = w;
    if (w)
        w->show();
}
