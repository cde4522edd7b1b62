#pragma once
// Marks an item as downloaded, so that its next opening is assessed as a
// download's would be.
#include <QDateTime>
#include <QString>

#include "framework/FileHandle.h"

namespace wraprun {

// The attribute's value for the item at the instant now: flags, the time in
// lower-case hexadecimal seconds since 1970, the agent, and an identifier
// digested from the instant, the agent and the item's name.
QString quarantineValue(const fw::FileRef& item, const QString& agentName, const QDateTime& now);
// Writes "com.apple.quarantine" on the item (following a link, replacing an
// older value); true when it was written.
bool setQuanrantine(const fw::FileRef& item, const QString& agentName);

} // namespace wraprun
