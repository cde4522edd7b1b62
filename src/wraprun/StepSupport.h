#pragma once
// Reading the processed application's property lists defensively: values
// of the wrong kind are reported once (type 5, naming the key and position)
// and read as absent.
#include <QString>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "macos/Foundation.h"
#include "wraprun/RunContext.h"

namespace wraprun {

inline QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The array under key; nil when absent. A value of another kind is
// reported ("where" names the dictionary, e.g. "the Info.plist") and nil.
NSArrayRef arrayUnder(RunContext& run, const NSDictionary& d, const QString& key, const QString& where);
// The dictionary object at index, or nil after reporting an element of another kind.
macos::NSDictionary* dictionaryElement(RunContext& run, const NSArray& array, int64_t index, const QString& key);
// The text under key of a dictionary element; an absent key gives "" and
// present = false. A value of another kind is reported and ok = false.
QString textOf(RunContext& run, macos::NSDictionary* element, const QString& field, int64_t index,
               const QString& key, bool& ok, bool* present = nullptr);
// A text or a list of texts as a list; a single text counts as a list of
// one. Elements that are no text are reported and left out; another kind
// of value is reported and gives nothing.
QStringList textList(RunContext& run, macos::id value, const QString& key);

} // namespace wraprun
