#pragma once
// The steps of a run that check and amend the processed application before
// (and, for the document-type icons, after) it is copied: the Info.plist,
// its UTI declarations, the sandbox entitlements and the icons. Each works
// on the run context; the run's window forwards its methods of the same
// names here. Input from the application that is of the wrong kind (an
// array that is a number, an element that is no dictionary) is reported as
// a potential issue naming the key, and the step goes on without it.
#include <QString>
#include <functional>
#include <memory>

#include "bridge/NSArray.h"
#include "framework/Dictionary.h"
#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace plistKeys {
// "UTImportedTypeDeclarations"; the Info pane's key table reuses it.
QString UTImportedTypeDeclarations();
} // namespace plistKeys

namespace sandboxEntitlements {
// Entitlement key to its readable name, made anew on each call; look-ups
// ignore letter case. Until the Capabilities pane registers its full table
// this holds the names the entitlement step reports.
std::shared_ptr<fw::Dictionary> HumanReadableKeys();
void registerHumanReadableKeys(std::function<std::shared_ptr<fw::Dictionary>()> table);
} // namespace sandboxEntitlements

namespace wrappingWindow {

// Merging of declaration arrays. The application's entries keep their
// order, a document entry with an identifier the application declares takes
// that entry's place, the document's other entries follow. Both inputs are
// only read; the result holds their very element objects. key names the
// array in the messages about malformed entries.
NSArrayRef mergeUTIs(RunContext& run, const NSArrayRef& existing, const NSArrayRef& incoming,
                     const QString& key = QStringLiteral("UTExportedTypeDeclarations"));
NSArrayRef mergeArray(RunContext& run, const NSArrayRef& existing, const NSArrayRef& incoming,
                      const QString& key = QStringLiteral("CFBundleURLTypes"));
// A new mutable array with the same elements.
NSArrayRef NSArrayMakeMutable(const NSArrayRef& array);

// Cleans the UTI declarations of the run's Info.plist and compares them
// with the document types' content types; true when a declaration array
// was changed or removed.
bool processUTIs(RunContext& run);

// Amends the run's Info.plist from the document, the request pairs and the
// fixed and Mac App Store rules; sets minSystemVersion.
void processPropertyList(RunContext& run);

// Completes and checks the document's sandbox entitlements.
void processEntitlements(RunContext& run);

// Checks the application icon (its presence, and its sizes for the Mac App Store).
void processApplicationIcon(RunContext& run);

// Copies the document-type icons into the copy's Resources folder.
void insertCustomIcons(RunContext& run, const fw::FileRef& resourcesFolder);

} // namespace wrappingWindow
