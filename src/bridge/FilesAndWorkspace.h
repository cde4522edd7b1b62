#pragma once
// File helpers applied to file handles across the program (names, type
// identifiers, sizes, path texts, deletion, the Trash, links, zip archives)
// and the workspace helpers that reveal items, launch applications and open
// files. Operations that take a file handle first are its extension methods.
// A nil handle raises fw::NilObjectException unless an operation says
// otherwise; Objective-C exceptions arrive as fw::ObjCException.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "bridge/CocoaObject.h"
#include "framework/FileHandle.h"
#include "macos/Runtime.h"

namespace Halyard2015 {

// --- Names and type identifiers ----------------------------------------------
QString nameExtension(const fw::FileRef& file);        // after the last "."; empty without one
QString nameWithoutExtension(const fw::FileRef& file); // the whole name without one
QString UTI(const fw::FileRef& file);                  // empty (with a log line) on an error
QString UTIDescription(const fw::FileRef& file);       // empty when the system has none
// A whole file name may be passed: the extension is the part after its last ".".
QString UTIForExtension(const QString& extensionOrName);
// True when uti equals (letter case ignored) or conforms to one of the candidates.
bool UTTypeConformsTo(const QString& uti, const QStringList& candidates);

// --- Sizes and path texts -------------------------------------------------------
// Bytes of a file (data and resource fork) or of every file under a folder.
// Links are counted as links, never followed. A nil handle gives 0 and a log line.
double completeLength(const fw::FileRef& file);
QString AsFileSize(double byteCount);
// A leading home folder, followed by "/" or the end, written "~".
QString shortpath(const QString& path);
QString prettyPath(const QString& path); // "~ ‣ Documents ‣ a.txt"

// --- Deletion ---------------------------------------------------------------------
// Deletes a file, or a folder with everything in it; a link is removed as a
// link, so nothing outside the folder is touched. Logs what stays.
void deleteFolder(const fw::FileRef& file);
bool moveToTrash(const fw::FileRef& file);

// --- Links and kinds --------------------------------------------------------------
// The target of an alias or a symbolic link; any other item is returned as is.
fw::FileRef resolveAlias(const fw::FileRef& file);
bool isPackage(const fw::FileRef& file);
bool isExecutable(const fw::FileRef& file); // false for nil or when unknown

// --- Archives (the ditto tool; true exactly when it exits with 0) ----------------
bool zipTo(const fw::FileRef& source, const fw::FileRef& archive, QString& output);
bool unzipTo(const fw::FileRef& archive, const fw::FileRef& destination, QString& output);

// --- Finder, workspace and Cocoa objects ------------------------------------------
void showInFinder(const fw::FileRef& file);
macos::id iconForFile(const fw::FileRef& file); // an NSImage the caller does not own
macos::id NSWorkspace();
macos::id NSFileManager();
bool NSWorkspaceLaunchAppWithBundleIdentifier(const QString& bundleIdentifier);
bool NSWorkspaceLaunchAppWithName(const QString& appName);
bool NSWorkspaceOpenFileWithApplication(const fw::FileRef& file, const QString& appName);
QString NSWorkspaceAbsolutePathForAppBundleWithIdentifier(const QString& bundleIdentifier);
// A new document object for the item; nil when none could be made.
CocoaObjectRef NSDocumentRef(const fw::FileRef& file);
fw::FileRef autosavedInformation(); // nil when the system gives no folder

} // namespace Halyard2015

namespace Halyard2014 {

// Deletes a file or a folder tree (links removed as links, never followed)
// and returns the bytes of every file removed.
int64_t deleteRecursively(const fw::FileRef& file);

} // namespace Halyard2014
