// Hands the Info pane, the behaviour-flags popover and the Info.plist key
// table to the editor window and the property-list editor.
#include <QPointer>

#include "editor/EditorParts.h"
#include "editor/scriptEditorWindow.h"
#include "panes/moreSimpleplistproperties.h"
#include "panes/plistKeys.h"
#include "panes/plistOptionsControl.h"

namespace {

// The editor asks for the popover through its own interface; the popover
// itself reaches the window only through what it is handed here.
class BehaviourFlags final : public editor::BehaviourFlagsPopover {
public:
    void showoptions(scriptEditorWindow* editor) override {
        if (!editor)
            return;
        QPointer<scriptEditorWindow> window(editor);
        moreSimpleplistproperties::accessor()->showoptions(
            editor->rightSideOptions(0), [window] { return window ? window->clDocument() : nullptr; },
            [window] {
                if (window)
                    window->markAsDirty();
            });
    }
};

} // namespace

namespace panes {

void registerInfoPane() {
    editor::registerInfoPane([](QWidget* parent) -> editor::InfoPane* { return new plistOptionsControl(parent); });
    editor::registerBehaviourFlagsPopover([]() -> editor::BehaviourFlagsPopover* {
        static BehaviourFlags popover;
        return &popover;
    });
    plistKeys::registerWithKeyEditor();
}

} // namespace panes
