#pragma once
// Publishing a help-book manifest as a ".help" bundle: an Info.plist, one
// folder per language with a copy of its pages and a search index made by
// hiutil, and the book's icon in "shrd".
//
// The bundle is built in a fresh folder beside the destination and renamed
// over it only when whole, so a failed publish leaves the earlier bundle
// (and the settings that point at it) as they were. Nothing is written
// outside the new bundle except the removal of the help caches.
#include <QString>

#include "document/HelpServices.h"
#include "framework/FileHandle.h"

namespace helpbook {

// The sequence that joins the lines of publishing's report.
inline const QString kEndOfLine = QStringLiteral("\n");

// Report lines of our own, beside the manifest's four.
inline const QString kLanguageNotValid = QStringLiteral("The language identifier is not valid");
inline const QString kItemLeftOut = QStringLiteral("An item was left out of the help book");
inline const QString kFolderHoldsBook = QStringLiteral("The language folder holds the help book itself");
inline const QString kIconNotUsable = QStringLiteral("The icon file can't be used");

// A language identifier names a folder of the bundle only when it is one
// component of letters, digits and "_.@-", other than "." and "..".
bool isValidLanguageIdentifier(const QString& language);

// The help book's language for a locale: the user's own, except that the
// bare POSIX ("C") locale, which names no language, counts as English.
QString helpLanguageOfLocale(const QString& localeIdentifier);
// The language of the user's current locale, as helpLanguageOfLocale gives it.
QString currentHelpLanguage();

// The name of a language's folder inside "Resources".
QString languageFolderName(const QString& language);

// Builds the bundle at folder (see the file comment). true when a bundle with
// pages was built, even when error holds lines; error is always set.
bool publishBookTo(helpManifest& manifest, const fw::FileRef& folder, QString& error);

// Removes the entries of the user's Library/Caches whose names begin with
// "com.apple.help", never following a link; the problems, one per line.
QString clearHelpCaches();

} // namespace helpbook
