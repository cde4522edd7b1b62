#pragma once
// Takes a Bramblet build script over into an open settings document: the
// settings its lines name, then the entitlements and icon of its data
// folder. Failures reach the user as message boxes and the document log.
#include <QString>

#include "framework/FileHandle.h"

class crateloomDocument;

namespace bramblet {

// The folder under which Bramblet's data folders live; by default
// "<home>/Library/Containers/com.tallowick.bramblet/Data/Library/
// Application Support/com.tallowick.bramblet". Tests point it elsewhere;
// empty restores the default.
QString dataRoot();
void setDataRoot(const QString& folder);

void importBrambletScript(crateloomDocument& document, const fw::FileRef& file);

} // namespace bramblet
