#pragma once
// Takes the settings an older edition kept for an application
// ("<data>/com.tallowick.crateloom/appInfo/<identifier>/settings.plist")
// into a document that has no settings file yet, and shows what was taken
// over in the "Import Report" window.
#include <QString>

class crateloomDocument;
class multiErrorDialog;

namespace oldsettings {

// The older file of an identifier; empty when the identifier is not one name.
QString settingsFilePath(const QString& identifier);

// Answers the report window (shown), or nullptr when there was no older file.
multiErrorDialog* importv2Settings(crateloomDocument& document);

} // namespace oldsettings
