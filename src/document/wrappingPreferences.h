#pragma once
// The three display flags of a run's results, kept in the one dictionary
// user default "wrappingPreferences". The preferences window writes them
// and the run reads them. A default of another kind reads as absent: each
// flag then has its own default, and a change replaces the damaged value by
// a dictionary holding only that flag. Main thread for the setters.
namespace wrappingPreferences {

bool displaySignedItems();           // false when absent
void setDisplaySignedItems(bool value);
bool displayPermissionCorrections(); // false when absent
void setDisplayPermissionCorrections(bool value);
bool displayOrphanedUTIs();          // true when absent
void setDisplayOrphanedUTIs(bool value);

} // namespace wrappingPreferences
