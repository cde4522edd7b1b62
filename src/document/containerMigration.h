#pragma once
// The container-migration list of a document: the paths that the system moves
// into the application's sandbox container, kept in the data folder as
// "container-migration.plist" (root dictionary, key "Move", array of texts).
#include <QString>

#include "bridge/NSArray.h"
#include "document/SettingsView.h"
#include "framework/FileHandle.h"

namespace containerMigration {

inline const QString kFileName = QStringLiteral("container-migration.plist");

// The list in file: nil when the file is missing or unreadable, has no
// array under "Move", or that array holds no text. Elements that are no
// text are left out.
NSArrayRef read(const fw::FileRef& file);
// Writes list atomically; nil or an empty list deletes the file. False, with
// a line to log, when the file could not be written or deleted.
bool write(const fw::FileRef& file, const NSArrayRef& list, const SettingsLog& log = {});
// The application's sandbox container: <home>/Library/Containers/<UUID>,
// whether or not it exists; nil for a UUID that names no single folder.
fw::FileRef applicationContainer(const QString& UUID, const QString& home);

} // namespace containerMigration
