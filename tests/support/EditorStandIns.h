#pragma once
// Stand-ins for the editor window's parts (the Info, Capabilities, Other and
// Report panes, the migration path list, the help well and the build-script
// button), for tests that make the editor window without the subsystems
// that register the real ones: a pane shows its name and keeps nothing, a
// control shows what it is given. Each is a placeholder to
// editor::isPlaceholder; a test registers its real parts after these.
namespace testsupport {
void registerEditorStandIns();
} // namespace testsupport
