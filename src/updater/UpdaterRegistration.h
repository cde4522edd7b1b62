#pragma once
// Fills the shell's updater hooks (configureUpdater, checkForUpdate) with
// the update window; called once from main.cpp.
namespace updater {
void registerUpdater();
}
