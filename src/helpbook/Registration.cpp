// The help-book parts join the editor window: its General pane's well, and
// the menu command that opens the manifest editor on it.
#include "docframework/MenuHandlers.h"
#include "document/crateloomDocument.h"
#include "editor/EditorParts.h"
#include "editor/scriptEditorWindow.h"
#include "helpbook/helpManifestEditor.h"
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
}

} // namespace helpbook
