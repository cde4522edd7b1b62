#pragma once
// Puts the report's parts in place at start-up: the editor's Report pane,
// the document's log window and the shell's property-list viewer.
namespace shell {
struct ShellServices;
}

namespace report {

void registerReport(shell::ShellServices& shellServices);

} // namespace report
