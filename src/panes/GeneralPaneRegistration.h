#pragma once
// Registers the General pane's handlers, its build-script button and the
// Other pane with the editor window's parts; called once at start-up.

namespace panes {

void registerGeneralPane();
// Its parts, each defined beside what it registers.
void registerGeneralPaneBinder();
void registerOtherPane();
void registerScriptButton();

} // namespace panes
