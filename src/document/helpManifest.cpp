/*
 * Stores a help book's contents list, derives a bundle name from its title, and defines the texts
 * of the help errors.
 */
#include "document/HelpServices.h"

#include <QRegularExpression>

#include "docframework/Localized.h"

const QString helpManifest::kHelpContentsKey = QStringLiteral("\"helpContents\" ");

void helpManifest::helpContents(const NSArrayRef& contents) {
    // Null, a list without a platform object and an empty list count alike: the key is removed,
    // not stored empty.
    if (contents && contents->Handle && contents->count() > 0)
        storeObject(kHelpContentsKey, contents);
    else
        removeKey(kHelpContentsKey);
}

QString helpManifest::bundleName() const {
    static const QRegularExpression notLetterOrDigit(QStringLiteral("[^\\pL\\pN]"),
                                                     QRegularExpression::UseUnicodePropertiesOption);
    // The title "My App 2: Help" gives "MyApp2Help"; a title of punctuation alone gives an empty
    // name.
    QString name = title();
    name.remove(notLetterOrDigit);
    return name;
}

DOCFRAMEWORK_CONSTANT(helpManifest::, "helpManifest", kErrorFolderMissing, QStringLiteral("Language folder missing"))

DOCFRAMEWORK_CONSTANT(helpManifest::, "helpManifest", kErrorFolderDoesntExist, QStringLiteral("The language folder doesnt exist"))

DOCFRAMEWORK_CONSTANT(helpManifest::, "helpManifest", kErrorIndexPageMissing,
                      QStringLiteral("The index page (\"<pageName>\") was not found in the language folder"))

DOCFRAMEWORK_CONSTANT(helpManifest::, "helpManifest", kErrorDuplicateLanguage, QStringLiteral("These folders are set to the same language"))
