#pragma once
// The launcher's decisions as plain functions, so they can be tried without
// a window: which rows the two lists take, how a recent document is named,
// where a click on the list chooser leads, the two timers' arithmetic and
// which dropped files the launcher hands on.
#include <QString>

#include "framework/FileHandle.h"

namespace launcher {

// --- The lists -----------------------------------------------------------------

// Bit values of the filter preference.
inline constexpr int kShowAppleApps = 1;
inline constexpr int kShowAdobeApps = 2;

// Whether value begins with prefix, letter case ignored (an empty prefix
// begins everything).
bool beginsWith(const QString& value, const QString& prefix);

// One running application as the Running list judges it.
struct RunningEntry {
    QString name;       // localizedName
    QString identifier; // bundleIdentifier; empty when it has none
    QString path;       // the macOS path of its bundle; empty when it has none
};
// Whether the Running list shows the entry: the name begins with the search
// text, Apple's and Adobe's applications only with their filter bit, never
// the program itself (ownPath, its macOS path), nothing without a path and
// nothing inside "/System/", "/Library/" or "/usr/".
bool runningEntryListed(const RunningEntry& entry, const QString& searchText, int listFilter, const QString& ownPath);

// Whether a recent document's file name (extension included) is matched.
bool recentMatches(const QString& fileName, const QString& searchText);
// The row's name of a recent document: the file name less a final ".app"
// (any letter case), so "Mail.app" shows as "Mail" and "My.application.app"
// as "My.application".
QString recentRowName(const QString& fileName);

// --- The list chooser ------------------------------------------------------------

// What a click on segment itemIndex does in the window's mode.
enum class SegmentStep {
    BackToDropZone, // the list shown was clicked again: mode 0
    FromDropZone,   // fill the list, then the list comes in
    SwitchLists,    // the other list slides in over a picture of this one
};
SegmentStep segmentStep(int mode, int itemIndex);
// The mode after the click.
int modeAfterSegment(int mode, int itemIndex);

// --- The drop zone's timers ---------------------------------------------------------

inline constexpr float kPulseStep = 2.5f;
inline constexpr float kPulseLimit = 45.0f;
// One pulse tick: the glow's radius grows or shrinks by a step, turning at
// 45 and at 0.
void pulseTick(float& pulseSize, float& pulseAdjustor);
// One cross-fade tick: 10 percent further; true when the fade is over (the
// blend is back at 0 and the timer stops).
bool blendTick(int& iconBlend);

// --- Files the launcher takes -----------------------------------------------------

// The name of the file's type when it is one of the six the launcher opens
// (application, entitlements, property list, older compressed settings,
// installer package, disk image), as registered; empty otherwise. Judged by
// the name alone: the file is neither opened nor examined.
QString openableTypeName(const fw::FileRef& file);

} // namespace launcher
