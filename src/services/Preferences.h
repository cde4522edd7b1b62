#pragma once
// Typed access to the application's user defaults, and the hard reset
// offered at launch when Command and Option are held. Holds no state: every
// call asks for the standard defaults anew. Any thread.
#include <QString>
#include <cstdint>
#include <functional>

#include "framework/Variant.h"
#include "macos/Runtime.h"

namespace Preferences {

macos::id standardUserDefaults();
QString stringForKey(const QString& key);   // empty when absent
int32_t integerForKey(const QString& key);  // 0 when absent
void setIntegerforKey(int32_t value, const QString& key);
bool boolForKey(const QString& key);        // false when absent
void setBoolforKey(const QString& key, bool value);
double doubleForKey(const QString& key);    // 0 when absent
void setDoubleforKey(const QString& key, double value);
// As the defaults hold it (autoreleased); nil when absent.
macos::id objectForKey(const QString& key);
// A pointer is stored as the Cocoa object it is; anything else is converted
// first (kinds without a Cocoa form raise fw::UnsupportedFormatException).
// A nil value is logged and stores nothing.
void setObjectforKey(const fw::Variant& value, const QString& key);
bool synchronize();

// Offers to wipe the application's defaults when Command and Option are
// both held; synchronizes in every case.
void checkForHardReset();

QString kAreYouSureYouWantToResetAppnamesPreferences(const QString& language = {});
QString kResettingThePreferencesMayHelpWithTroubleShootingAndShouldntAffectAnyDocumentsPleaseNoteThatThisOperationCannotBeUndone(
    const QString& language = {});
QString kReset(const QString& language = {});

// The question checkForHardReset puts to the user.
struct HardResetQuestion {
    QString title;
    QString message;
    QString explanation;
    QString actionCaption;
};
// Whether Command and Option are down now; by default the keyboard's state
// (Command is the Control key here, Option the Alt key).
using ModifierProbe = std::function<bool()>;
// True when the user chose the action; by default a modal message box.
using ResetConfirmation = std::function<bool(const HardResetQuestion&)>;
// Tests answer for the keyboard and the user; empty functions restore the defaults.
void setHardResetHooks(ModifierProbe keysHeld, ResetConfirmation confirm);

} // namespace Preferences
