#pragma once
// The rules by which the Info pane's lists turn their rows and fields into
// stored arrays and declarations, kept apart from the widgets so they can be
// checked on their own. Input read here comes from the processed
// application and from a settings file: values of the wrong kind are left
// out (or left unset), never thrown at the user.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"

class UTIItem;

namespace infoLists {

// --- Values of outside dictionaries --------------------------------------------

// The dictionary element at index; nil when the element is something else.
NSDictionaryRef dictionaryAt(const NSArray& array, int64_t index);
// The array under key; nil when absent or of another kind.
NSArrayRef arrayUnder(const NSDictionary& d, const QString& key);
// The text under key; nullopt when absent or not a text.
std::optional<QString> textUnder(const NSDictionary& d, const QString& key);
// A scalar under key shown as text (numbers and Booleans too); empty for
// absent keys and containers.
QString shownText(const NSDictionary& d, const QString& key);
// The texts of an array under key, or of a text stored alone there; other
// elements and kinds are left out.
QStringList textsUnder(const NSDictionary& d, const QString& key);

// A text of a one-line field: every kind of line end becomes a blank and
// NUL characters go, nothing else is changed.
QString oneLine(const QString& text);

// --- URL types ----------------------------------------------------------------------

struct URLRow {
    QString name;
    QString role;
    QString schemes; // joined with ", "
    // The stored entry the row stands for; nil for a row the user added.
    NSDictionaryRef source;
};

// One row per dictionary element, in order; missing or odd keys show empty.
QList<URLRow> urlRowsFromArray(const NSArrayRef& stored);

// The array to store: the stored array's elements in their places, those
// that are no dictionary unchanged, each dictionary that still has a row
// replaced by a copy with the row's three values (keys the list doesn't
// edit kept), dictionaries without a row left out; then the new rows.
// "CFBundleURLSchemes" is left out for a URL cell of blanks only. nil when
// nothing is left. Each row's source becomes the entry stored for it.
NSArrayRef urlArrayFromRows(QList<URLRow>& rows, const NSArrayRef& stored);

// The scheme a new URL type starts with: the application's name in lower
// case reduced to what a scheme may hold (a letter first, then letters,
// digits, "+", "-" and "."); "app" when nothing is left.
QString defaultScheme(const QString& applicationName);
// Whether text is a URL scheme (RFC 3986): a letter, then letters, digits,
// "+", "-" and ".".
bool isURLScheme(const QString& text);
// The schemes of a typed URL cell, split as they are stored, that are no
// URL scheme; and the sentence that names them. Empty when all are fine.
QStringList invalidSchemes(const QString& urlCell);
QString invalidSchemesMessage(const QStringList& schemes);

// --- UTI declarations ------------------------------------------------------------------

// The fields of the UTI editor.
struct UTIFields {
    QString description;
    QString identifier;
    QString iconFile;
    QString conformsTo;
    QString referenceURL;
    QString extensions;
    QString mimeTypes;
    QString pasteboardTypes;
    QString osTypes;
    bool owner = false;
};

UTIFields fieldsFromItem(const UTIItem& item);
// Writes every field into the declaration: list fields split at "," and
// trimmed (blank: the key goes; commas only: an empty array), empty icon
// file and reference URL remove their keys, description and identifier are
// stored also when empty, owner checked removes "isImportable".
void updateItem(UTIItem& item, const UTIFields& fields);

// Whether text is a UTI: labels of letters, digits and "-", one "."
// between two of them (so neither empty nor ending in ".").
bool isTypeIdentifier(const QString& text);
// Why the fields can't be stored as they are, one sentence a fault in the
// order of the fields (identifier, extensions, MIME types, OS types); empty
// when they can.
struct UTIFieldProblem {
    enum Field { Identifier, Extensions, MIMETypes, OSTypes } field;
    QString text;
};
QList<UTIFieldProblem> UTIFieldProblems(const UTIFields& fields);

// What choosing identifier in the conformance menu makes of the field text.
QString appendConformance(const QString& text, const QString& identifier);

// The name a document type offers in the add menus; nullopt for an element
// that is no dictionary or has no text name.
std::optional<QString> documentTypeName(const NSDictionaryRef& type);
// The first identifier of "LSItemContentTypes" (an array's first text, or a
// text alone); nullopt when there is none to take.
std::optional<QString> firstContentType(const NSDictionary& type);
// A new exported declaration made from a document type of the application.
std::shared_ptr<UTIItem> declarationFromDocumentType(const NSDictionary& type);
// The declaration "Other" starts with: the parent types public.item and
// public.data, and the bundle identifier followed by "." (empty without one).
std::shared_ptr<UTIItem> otherDeclaration(const QString& bundleIdentifier);

// The message for a file whose type the system doesn't declare.
QString undeclaredTypeMessage(const QString& fileName, const QString& identifier);

} // namespace infoLists
