#pragma once
// The one fact the reader needs of a bundle folder: the name of its main
// executable ("CFBundleExecutable" of its Info.plist). Empty when the folder
// has no readable property list or names no executable.
#include <QString>

#include "framework/FileHandle.h"

QString bundleExecutableName(const fw::FileRef& folder);
