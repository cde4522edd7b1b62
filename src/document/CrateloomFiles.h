#pragma once
// The two file types of settings data: a zipped settings data folder
// ("Crateloom 3 Data", extension "crateloomData"), as Export Settings writes
// it and the application imports it, and the data folder itself.
// Initialised once at start-up with the other file-type sets.
#include "docframework/FileTypes.h"

namespace CrateloomFiles {

// Makes and registers both types; later calls change nothing.
void _Initialize();
FileTypeRef compressedCrateloomDataFile(); // nil before _Initialize
FileTypeRef crateloomDataFolder();

} // namespace CrateloomFiles
