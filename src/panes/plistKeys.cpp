/*
 * Holds a static list of Info.plist keys and turns it into two look-up tables, one for display
 * names and one for value types, plus a menu of keys sorted by topic. The tables are built on the
 * first look-up and shared from then on, and each accessor passes through the same guard before
 * touching them. The menu is independent of the tables' contents: its groups are a separate list,
 * and a key goes to the tables just for its caption. Registration passes the menu, type and name
 * functions to the shared key table, through which other code can call them.
 */
#include "panes/plistKeys.h"

#include <QMenu>

#include "controls/PlistKeyTable.h"
#include "docframework/Localized.h"

namespace plistKeys {

namespace {

// One row feeds both tables, and a null field simply leaves that table without an entry.
// SUShowReleaseNotes has a type but no name, so it is displayed as its raw key; CFBundleName has a
// name but no type, so it counts as "String".
struct KeyRow {
    const char* key;
    const char* name; // nullptr: no readable name
    const char* type; // nullptr: no type entry
};

// In the order init enters them; the order carries no meaning.
const KeyRow kKeyRows[] = {
    {"NSHumanReadableCopyright", "Copyright", nullptr},
    {"CFAppleHelpAnchor", "Help file", nullptr},
    {"LSApplicationCategoryType", "Application Category", nullptr},
    {"LSMinimumSystemVersion", "Minimum system version", nullptr},
    {"NSSupportsAutomaticTermination", "Automatic Termination", "Boolean"},
    {"NSSupportsSuddenTermination", "Sudden Termination", "Boolean"},
    {"NSHighResolutionCapable", "Supports Retina", "Boolean"},
    {"NSPrincipalClass", "Principal class", nullptr},
    {"CFBundleAllowMixedLocalizations", "Allow mixed localizations", "Boolean"},
    {"CFBundleDevelopmentRegion", "Development region", nullptr},
    {"CFBundleDisplayName", "Display name", nullptr},
    {"CFBundleName", "Bundle Name", nullptr},
    {"CFBundleExecutable", "Executable file name", nullptr},
    {"CFBundleHelpBookFolder", "Help Book directory", nullptr},
    {"CFBundleHelpBookName", "Help Book identifier", nullptr},
    {"CFBundleIconFile", "Icon filename", nullptr},
    {"CFBundleIdentifier", "Bundle identifier", nullptr},
    {"CFBundleInfoDictionaryVersion", "InfoDictionary version", nullptr},
    {"CFBundlePackageType", "OS Type Code", nullptr},
    {"CFBundleShortVersionString", "Version String, short", nullptr},
    {"CFBundleSignature", "OS Creator Code", nullptr},
    {"CFBundleVersion", "Version", nullptr},
    {"CFBundleGetInfoString", "Get Info String", nullptr},
    {"CFBundleSpokenName", "Text to speech app name", nullptr},
    {"LSRequiresCarbon", "Requires Carbon", "Boolean"},
    {"LSBackgroundOnly", "Background only", "Boolean"},
    {"LSFileQuarantineEnabled", "Quarantine enabled", "Boolean"},
    {"LSGetAppDiedEvents", "Get died events", "Boolean"},
    {"LSMultipleInstancesProhibited", "Prohibit multiple instances", "Boolean"},
    {"LSHasLocalizedDisplayName", "Has localized names", "Boolean"},
    {"LSRequiresNativeExecution", "Require native execution", "Boolean"},
    {"LSUIElement", "UI Element", "Integer"},
    {"NSSupportsAppNap", "Background App, supports App Nap", "Boolean"},
    {"LSUIPresentationMode", "Presentation mode", "Integer"},
    {"LSVisibleInClassic", "Show in Classic", "Integer"},
    {"LSApplicationSecondaryCategoryType", "Secondary category", nullptr},
    {"NSAppleScriptEnabled", "Scriptable", "Boolean"},
    {"OSAScriptingDefinition", "AppleScript definitions", nullptr},
    {"NSUserNotificationAlertStyle", "Notification type", "String"},
    {"NSDockTilePlugIn", "Dock plugin path", nullptr},
    {"ATSApplicationFontsPath", "App fonts path", nullptr},
    {"NSSupportsAutomaticGraphicsSwitching", "Use integrated GPU only", "Boolean"},
    {"NSContactsUsageDescription", "Contacts Usage Description", "String"},
    {"NSLocationUsageDescription", "Location Usage Description", "String"},
    {"NSLocationAlwaysUsageDescription", "Location Usage Description", "String"},
    {"NSLocationWhenInUseUsageDescription", "Location Usage Description", "String"},
    {"QuartzGLEnable", "Use Quartz GL", "Boolean"},
    {"ApplePersistenceIgnoreState", "Disable Resume", "Boolean"},
    {"CGDisableCoalescedUpdates", "Disable coalescend graphic updates", "Boolean"},
    {"MDItemKeywords", "Spotlight search keywords", nullptr},
    {"SUEnableAutomaticChecks", nullptr, "Boolean"},
    {"SUEnableSystemProfiling", nullptr, "Boolean"},
    {"SUShowReleaseNotes", nullptr, "Boolean"},
    {"SUScheduledCheckInterval", nullptr, "Integer"},
    {"SUAllowsAutomaticUpdates", nullptr, "Boolean"},
    {"UTImportedTypeDeclarations", "Imporatable UTI Types", nullptr},
    {"UTExportedTypeDeclarations", "Exported UTI Types", nullptr},
    {"CFBundleURLTypes", "URL Aliases", nullptr},
    {"CFBundleDocumentTypes", "Documents", nullptr},
};

// A group's keys need not have a row in kKeyRows. DTCompiler has none, so its item shows the raw
// key and its type comes out as "String". The reverse holds too: CFBundleGetInfoString has a row
// but stands in no group, so it can be named but not picked.
struct Group {
    const char* caption;
    QStringList keys;
};

// A key may stand in more than one group, as QuartzGLEnable does under both "Graphics" and "OS X";
// each occurrence becomes its own action with the same data. List order is menu order.
const QList<Group>& groups() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid and later menus reuse the same lists.
    static const QList<Group> all = {
        {"Commonly added",
         {"NSHumanReadableCopyright", "LSApplicationCategoryType", "LSMinimumSystemVersion", "NSSupportsAutomaticTermination",
          "NSSupportsSuddenTermination", "NSHighResolutionCapable", "NSPrincipalClass", "LSUIElement", "NSSupportsAppNap",
          "MDItemKeywords"}},
        {"Sandbox",
         {"NSContactsUsageDescription", "NSLocationUsageDescription", "NSLocationAlwaysUsageDescription",
          "NSLocationWhenInUseUsageDescription"}},
        {"Graphics", {"NSSupportsAutomaticGraphicsSwitching", "QuartzGLEnable", "CGDisableCoalescedUpdates"}},
        {"Apple Help", {"CFBundleHelpBookFolder", "CFBundleHelpBookName", "CFAppleHelpAnchor"}},
        {"Core Foundation",
         {"CFBundleAllowMixedLocalizations", "CFBundleDevelopmentRegion", "CFBundleDisplayName", "CFBundleExecutable",
          "CFBundleIconFile", "CFBundleIdentifier", "CFBundleInfoDictionaryVersion", "CFBundlePackageType",
          "CFBundleShortVersionString", "CFBundleSignature", "CFBundleSpokenName", "CFBundleVersion"}},
        {"Launch Services",
         {"LSRequiresCarbon", "LSBackgroundOnly", "LSFileQuarantineEnabled", "LSGetAppDiedEvents",
          "LSMultipleInstancesProhibited", "LSHasLocalizedDisplayName", "LSRequiresNativeExecution", "LSUIPresentationMode",
          "LSVisibleInClassic", "LSApplicationSecondaryCategoryType"}},
        {"Apple Script", {"NSAppleScriptEnabled", "OSAScriptingDefinition"}},
        {"Cocoa",
         {"NSDockTilePlugIn", "NSUbiquitousDisplaySet", "NSSupportsAutomaticGraphicsSwitching", "NSUserNotificationAlertStyle"}},
        {"OS X", {"ATSApplicationFontsPath", "QuartzGLEnable", "ApplePersistenceIgnoreState", "CGDisableCoalescedUpdates"}},
        {"Sparkle",
         {"SUEnableAutomaticChecks", "SUEnableSystemProfiling", "SUShowReleaseNotes", "SUPublicDSAKeyFile",
          "SUScheduledCheckInterval", "SUAllowsAutomaticUpdates"}},
        {"Compiler Information",
         {"BuildMachineOSBuild", "DTPlatformBuild", "DTPlatformVersion", "DTSDKBuild", "DTCompiler", "DTSDKName"}},
    };
    return all;
}

// Both pointers are null until init runs. Code in this namespace reads them after ensureTables,
// except tablesBuilt, which reports their state without building anything.
std::shared_ptr<fw::Dictionary> readableNameDic;
std::shared_ptr<fw::Dictionary> keyTypeDic;

// One missing table is enough to rebuild both, so the two come from the same pass over the rows.
// init is defined further down and is known here through the header.
void ensureTables() {
    if (!readableNameDic || !keyTypeDic)
        init();
}

} // namespace

void init() {
    // Fresh objects replace the old ones instead of being cleared, so whoever still holds a
    // pointer from readableNames keeps the earlier table and does not see this one.
    readableNameDic = fw::Dictionary::make();
    keyTypeDic = fw::Dictionary::make();
    for (const KeyRow& row : kKeyRows) {
        const QString key = QString::fromLatin1(row.key);
        // Skipping null rows matters twice: the look-up defaults apply just to absent keys, and an
        // entry with an empty text would hide the default.
        if (row.name)
            readableNameDic->setValue(key, QString::fromLatin1(row.name));
        if (row.type)
            keyTypeDic->setValue(key, QString::fromLatin1(row.type));
    }
}

bool tablesBuilt() { return readableNameDic && keyTypeDic; }

QString readableName(const QString& key) {
    ensureTables();
    // The key doubles as the default, so an unlisted key such as DTSDKName comes back unchanged.
    return readableNameDic->lookup(key, key).toText();
}

QString keyType(const QString& key) {
    ensureTables();
    // The default covers both rows with a null type and keys without a row, which lets callers use
    // the result without testing for "unknown".
    return keyTypeDic->lookup(key, QStringLiteral("String")).toText();
}

std::shared_ptr<fw::Dictionary> readableNames() {
    ensureTables();
    return readableNameDic;
}

DOCFRAMEWORK_CONSTANT(, "plistKeys", kOther, QStringLiteral("Other"))

void addChunkToMenu(QMenu* parent, const QStringList& keys, bool useReadableNames) {
    for (const QString& key : keys) {
        // The text is shown as it stands: no character of a key is a mnemonic.
        QString text = useReadableNames ? readableName(key) : key;
        // Qt menus read a single ampersand as a shortcut marker, so each one is doubled: "A&B"
        // becomes "A&&B" and is drawn as "A&B". The replacement works on the local copy and leaves
        // key as it was.
        QAction* item = parent->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Readable captions can't identify the choice: the "Sandbox" group shows "Location Usage
        // Description" three times, for three different keys.
        item->setData(key);
    }
}

QMenu* buildMenu(bool useReadableNames, bool withOther) {
    // Created without a parent, so the caller has to delete it. The submenus made by addMenu below
    // are children of root and go with it.
    auto* root = new QMenu;
    if (withOther) {
        // This action is given no data, and that absence is how a handler tells it from a key
        // action.
        root->addAction(kOther());
        root->addSeparator();
    }
    for (const Group& group : groups()) {
        QMenu* sub = root->addMenu(QString::fromLatin1(group.caption));
        addChunkToMenu(sub, group.keys, useReadableNames);
    }
    return root;
}

void registerWithKeyEditor() {
    PlistKeyTable& table = PlistKeyTable::shared();
    // The hooks call the functions at the time of use, so registering builds no table, and the
    // names hook returns whichever table is current even after another init.
    table.buildMenu = [](bool readable, bool withOther) { return buildMenu(readable, withOther); };
    table.keyType = [](const QString& key) { return keyType(key); };
    table.readableNames = [] { return readableNames(); };
}

} // namespace plistKeys
