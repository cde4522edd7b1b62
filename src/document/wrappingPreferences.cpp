/*
 * Reads and writes three display flags that share one dictionary in the user defaults. Each getter
 * goes through flag and each setter through setFlag, and both fetch the dictionary anew by stored,
 * so no value is cached here between calls.
 */
#include "document/wrappingPreferences.h"

#include <QString>

#include "bridge/NSDictionary.h"
#include "document/SettingsView.h"
#include "macos/Runtime.h"
#include "services/Preferences.h"

namespace wrappingPreferences {
namespace {

const QString kKey = QStringLiteral("wrappingPreferences");

// The stored dictionary; nil when absent or of another kind.
NSDictionaryRef stored() {
    macos::id object = Preferences::objectForKey(kKey);
    const macos::Class* dictionaryClass = macos::NSClassFromString(QStringLiteral("NSDictionary"));
    // The class is checked before wrapping, because a default may hold an object of another class,
    // such as a string.
    if (!object || !dictionaryClass || !object->isKindOfClass(dictionaryClass))
        return nullptr;
    return NSDictionary::make(object, true);
}

bool flag(const char* key, bool fallback) {
    const NSDictionaryRef d = stored();
    return d ? SettingsView::boolIn(*d, QString::fromLatin1(key), fallback) : fallback;
}

void setFlag(const char* key, bool value) {
    // User defaults hand back immutable objects, so the change goes into a mutable copy. Starting
    // from the old contents keeps the other two flags when the whole dictionary is written back.
    const NSDictionaryRef old = stored();
    NSDictionaryRef copy = old ? old->mutableCopy() : nullptr;
    if (!copy)
        copy = NSDictionary::make();
    copy->value(QString::fromLatin1(key), fw::Variant(value));
    fw::Pointer handle;
    handle.value = copy->Handle;
    Preferences::setObjectforKey(fw::Variant(handle), kKey);
}

} // namespace

bool displaySignedItems() { return flag("displaySignedItems", false); }
void setDisplaySignedItems(bool value) { setFlag("displaySignedItems", value); }
bool displayPermissionCorrections() { return flag("displayPermissionCorrections", false); }
void setDisplayPermissionCorrections(bool value) { setFlag("displayPermissionCorrections", value); }
bool displayOrphanedUTIs() { return flag("displayOrphanedUTIs", true); }
void setDisplayOrphanedUTIs(bool value) { setFlag("displayOrphanedUTIs", value); }

} // namespace wrappingPreferences
