#pragma once
// Puts the report's parts in place at start-up: the editor's Report pane,
// the document's log window, and the shell's property-list viewer and
// property-list documents.
namespace report {

void registerReport();

} // namespace report
