/*
 * Hands over factories for the sandbox pane and the migration path list, whose widgets belong to
 * the given parent, and a callback that supplies the human-readable keys.
 */
#include "panes/CapabilitiesPane.h"

#include "editor/EditorParts.h"
#include "panes/CapabilitiesLists.h"
#include "panes/sandboxSettings.h"
#include "wraprun/BundleChecks.h"

namespace panes {

void registerCapabilitiesPane() {
    editor::registerCapabilitiesPane([](QWidget* parent) { return new sandboxSettings(parent); });
    editor::registerMigrationPathList([](QWidget* parent) { return new migrationPathList(parent); });
    sandboxEntitlements::registerHumanReadableKeys([] { return capabilities::humanReadableKeys(); });
}

} // namespace panes
