#pragma once
// The entitlement reading and writing behind the Capabilities pane's lists,
// free of widgets: the temporary-exception paths and shared preferences,
// the scripting targets, the access groups of a scripting definition, and
// the container-migration path forms. The entitlements dictionary matches
// keys exactly, letter case included; nothing here reads or removes a key
// spelled otherwise.
//
// What a user may widen a shipped application with is only what the user
// set: blank rows are never written, and a list with no other rows removes
// its key.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"

namespace capabilities {

// The platform line ending that joins the iCloud containers, the Mach
// service names and the access groups of a scripting target.
inline QString lineEnd() { return QStringLiteral("\n"); }

// A text array stored under key. present: the key has a value; clean: the
// value is an array of texts only. A text value reads as one element; any
// other value gives only the text elements of an array (none otherwise).
struct TextList {
    QStringList texts;
    bool present = false;
    bool clean = true;
};
TextList readTextList(const NSDictionary& entitlements, const QString& key);
// Stores the non-blank texts under key as a new array, or removes the key
// when none is left. True when the dictionary changed.
bool writeTextList(NSDictionary& entitlements, const QString& key, const QStringList& texts);
bool isBlank(const QString& text);
QStringList withoutBlanks(const QStringList& texts);
// Whether key holds the Boolean true; any other value is off.
bool isOn(const NSDictionary& entitlements, const QString& key);

// --- Rows of the two-kinds lists -----------------------------------------------------------

struct FlaggedRow {
    QString text;
    bool write = false; // read and write
    bool home = false;  // relative to the home folder (paths only)
};

// The four path keys in their order (absolute read-only, absolute
// read-write, home-relative read-only, home-relative read-write).
const QStringList& pathKeys();
// The two shared-preference keys (read-only, read-write).
const QStringList& sharedPreferenceKeys();

std::vector<FlaggedRow> readPathRows(const NSDictionary& entitlements);
// Rewrites the four keys from the rows, blank rows left out.
void writePathRows(NSDictionary& entitlements, const std::vector<FlaggedRow>& rows);
std::vector<FlaggedRow> readSharedPreferenceRows(const NSDictionary& entitlements);
void writeSharedPreferenceRows(NSDictionary& entitlements, const std::vector<FlaggedRow>& rows);

// --- Scripting targets -----------------------------------------------------------------

QString scriptingTargetsKey();  // "com.apple.security.scripting-targets"
QString appleEventsKey();       // "com.apple.security.temporary-exception.apple-events"
// Whether the key is one the scripting-target list reads and rewrites:
// exactly one of the two keys, or the Apple-events key, ":" and a suffix.
bool isScriptingKey(const QString& key);
// Whether text may follow the Apple-events key and ":" as a suffix: letters,
// digits, ".", ":", "-" and "_" only (empty: the plain key).
bool isAppleEventsExtension(const QString& text);

} // namespace capabilities

// One scripting target.
class appleScriptItem {
public:
    QString identifier;
    bool legacy = false;
    QStringList target; // access groups
    QString extension;  // suffix of the temporary-exception key; empty: the plain key
    QString oldLegacyIdentifier;
    // Read from the scripting-targets key: kept there even with no groups,
    // where it grants less than the temporary exception would.
    bool inScriptingTargets = false;

    bool effectivelyLegacy() const { return legacy || (target.isEmpty() && !inScriptingTargets); }
    bool writesScriptingTarget() const { return !target.isEmpty() || inScriptingTargets; }
    // The Legacy column: "Only", "Both" or "10.8 +".
    QString legacyCaption() const;
};
using appleScriptItemRef = std::shared_ptr<appleScriptItem>;

namespace capabilities {

struct ScriptTargetsRead {
    std::vector<appleScriptItemRef> items;
    // For the message box: each key holding data the rows can't carry (a
    // value of another kind, elements that are no text, blank identifiers).
    QStringList problems;
    QStringList logLines; // for the system log
};
ScriptTargetsRead readScriptTargets(const NSDictionary& entitlements);
// Removes exactly the keys reading takes and writes the items again.
void writeScriptTargets(NSDictionary& entitlements, const std::vector<appleScriptItemRef>& items);

// The access groups an sdef output names, letter case merged, "*" left out,
// in the order first seen. An identifier without a closing quote is dropped.
QStringList scanAccessGroups(const QString& sdefOutput);

// --- Container-migration paths ----------------------------------------------------------

// The six folder variables of the pop-up, in its order.
const QStringList& migrationFolderVariables();
QString kAbsolutePath(); // "Absolute Path"
// The stored form: folder ("Absolute Path" or a variable) and the typed sub
// path, trimmed, made one line, with "/" in front; empty for a blank sub path.
QString composeMigrationPath(const QString& folder, const QString& subPath);
// The pop-up item and field text an edit opens with.
struct MigrationPathParts {
    QString folder; // "Absolute Path" or the matching variable as the menu spells it
    QString subPath;
    // False when the row's first part names no folder: the edit then stands
    // for the row only once the user changes it.
    bool matched = true;
};
MigrationPathParts parseMigrationPath(const QString& stored);
// The path with its variables expanded for the given home folder.
QString expandMigrationPath(const QString& stored, const QString& bundleIdentifier, const QString& home);

} // namespace capabilities

namespace capabilities {

// Whether path is an application a list may take: a real folder (no link)
// whose name ends in ".app" and that holds "Contents/Info.plist" as a
// regular file of sane size. Nothing here blocks on a pipe or device.
bool isApplicationFolder(const QString& path);
// The bundle identifier of such an application; empty for anything else.
QString applicationIdentifier(const QString& path);

} // namespace capabilities
