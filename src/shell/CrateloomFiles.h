#pragma once
// The two file types of settings data: a zipped settings folder ("Crateloom
// 3 Data", extension "crateloomData") and the settings folder itself. Made
// once at start-up; the same objects are handed out ever after.
#include "docframework/FileTypes.h"

namespace CrateloomFiles {
void _Initialize();
FileTypeRef compressedCrateloomDataFile();
FileTypeRef crateloomDataFolder();
} // namespace CrateloomFiles
