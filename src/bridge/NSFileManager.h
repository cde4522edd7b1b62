#pragma once
// File handle helpers over Cocoa's shared file manager and Core Services:
// delete and copy items, shorten a path under the home folder to its "~"
// form, and find the type identifier of a file's name extension. A nil file
// handle raises the nil-object exception.
#include <QString>

#include "framework/FileHandle.h"

namespace NSFileManager {

// A folder goes with all its contents; false when nothing could be removed.
bool removeItem(const fw::FileRef& file);
// "~" for the home folder and "~/..." for what lies in it; other paths as they are.
QString relativePath(const fw::FileRef& file);
// False when the destination already exists.
bool copyItem(const fw::FileRef& source, const fw::FileRef& destination);
QString UTIIdentifier(const fw::FileRef& file);

} // namespace NSFileManager
