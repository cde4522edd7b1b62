#include "shell/Startup.h"

#include <QCoreApplication>
#include <QDir>

#include "bridge/ApplicationObject.h"
#include "bridge/ApplicationResources.h"
#include "bridge/MenuItems.h"
#include "docframework/FileTypes.h"
#include "docframework/TWDocumentController.h"
#include "docframework/WindowClasses.h"
#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "document/scriptEditor.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "shell/App.h"
#include "shell/BlockPlugin.h"
#include "document/CrateloomFiles.h"
#include "shell/prefsWindow.h"

namespace shell {
namespace {

class AppBridge final : public ApplicationObject {
public:
    explicit AppBridge(class App& app) : m_app(&app) {}
    // The framework's application asks the bridge for it: the running
    // program's own identifier.
    QString bundleIdentifier() const override { return DefaultApplicationObject().bundleIdentifier(); }
    ApplicationVersion version() const override { return DefaultApplicationObject().version(); }
    QWidget* firstDocWindow(bool visibleOnly) const override {
        return Halyard2015::firstDocWindow(m_app, visibleOnly);
    }

private:
    QPointer<class App> m_app;
};

} // namespace

void initFileTypes() {
    supportedImageFiles::_Initialize();
    IconFiles::_Initialize();
    XojoFormats::_Initialize();
    Otherformats::_Initialize();
    CrateloomFiles::_Initialize();
}

void registerApplication(class App& app) {
    registerApplicationObject(std::make_shared<AppBridge>(app));
    // The program's diagnostics, and what the desktop's programs it starts
    // print, go to its log among what it keeps between launches; standard
    // error stays for errors.
    if (const fw::FileRef state = Halyard2015::programFolder(Halyard2015::UserPlace::State, true))
        fw::setSystemLogFile(state->child(QStringLiteral("crateloom.log"))->nativePath());
    document::registerDefaultServices();
    WindowClasses::registerWindowClass(QString::fromLatin1(WindowClasses::kPrefsWindow),
                                       [] { return prefsWindow::instance(); });
    // An editor window comes back with its document: the one made here only
    // asks for that document.
    WindowClasses::registerWindowClass(QString::fromLatin1(WindowClasses::kScriptEditor),
                                       []() -> QWidget* { return scriptEditor::make(); });
    macos::NSBundle* bundle = macos::NSBundle::mainBundle();
    BlockPlugin::load(QDir(bundle ? bundle->bundlePath() : QCoreApplication::applicationDirPath())
                          .filePath(QStringLiteral("Contents/Frameworks")));
}

} // namespace shell
