// The help-book parts join the editor window: its General pane's well, the
// menu command that opens the manifest editor on it, and the validator
// window that the manifest editor's Validate button opens.
#include "docframework/MenuHandlers.h"
#include "document/crateloomDocument.h"
#include "editor/EditorParts.h"
#include "editor/scriptEditorWindow.h"
#include "helpbook/helpManifestEditor.h"
#include "helpbook/helpScanner.h"
#include "helpbook/helpWell.h"

namespace helpbook {

void registerHelpBookParts() {
    editor::registerHelpWell([](QWidget* parent) -> editor::HelpWell* { return new helpWell(parent); });
    editor::registerMenuHandlers([](scriptEditorWindow& window, docframework::MenuHandlerTable& handlers) {
        handlers.bind(QStringLiteral("ViewHelpmanifest"), [&window] {
            auto* editor = new helpManifestEditor(&window);
            editor->showEditor(window.clDocument(), window.helpPath());
            return true;
        });
    });
    // A new window for every request, which frees itself when closed.
    registerValidator([](const QList<std::shared_ptr<TWBookmark>>& folders, const QString& name, const QString& mainPage) {
        auto* window = new helpScanner();
        window->scan(folders, name, mainPage);
    });
}

} // namespace helpbook
