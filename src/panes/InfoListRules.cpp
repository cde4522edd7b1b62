/*
 * Converts property-list values into rows and text fields for editing, and converts the edited
 * text back into arrays and declarations. Raw values first pass the kind checks at the top, which
 * turn a wrong kind into nil or empty. URL entries go out through urlRowsFromArray and return
 * through urlArrayFromRows, which relies on each row's source to find the entry it came from. UTI
 * declarations take the same path through fieldsFromItem and updateItem, and UTIFieldProblems
 * splits the text just as updateItem does, so it can be asked before storing.
 */
#include "panes/InfoListRules.h"

#include <QRegularExpression>

#include "bridge/Halyard2015.h"
#include "bridge/NSHelpers.h"
#include "document/UTIItem.h"
#include "framework/Exceptions.h"
#include "macos/Runtime.h"

namespace infoLists {

namespace {

// A null object or class counts as no match, so the result of a lookup can be passed in without a
// null check.
bool isKind(macos::id object, const macos::Class* c) { return object && c && object->isKindOfClass(c); }

// Dictionaries and arrays are refused before the conversion, and a conversion that throws also
// gives nil, so callers have a single case to test.
fw::Variant scalarOf(macos::id object) {
    if (!object || isKind(object, Halyard2015::NSDictionaryClass()) || isKind(object, Halyard2015::NSArrayClass()))
        return {};
    try {
        return Halyard2015::XojoValue(object);
    } catch (const std::exception&) {
        return {};
    }
}

// Elements that are no text are skipped, so positions in the result need not match those in the
// array: "txt", 5, "text" gives "txt", "text". A lone text gives a list of one.
QStringList textsOf(macos::id object) {
    QStringList out;
    if (isKind(object, Halyard2015::NSStringClass())) {
        out << Halyard2015::XojoValue(object).toText();
    } else if (isKind(object, Halyard2015::NSArrayClass())) {
        const uint64_t n = Halyard2015::NSArrayCount(object);
        for (uint64_t i = 0; i < n; ++i) {
            macos::id element = Halyard2015::NSArrayObjectAtIndex(object, i);
            if (isKind(element, Halyard2015::NSStringClass()))
                out << Halyard2015::XojoValue(element).toText();
        }
    }
    return out;
}

// Gives an array even for an empty list, which is why declarationFromDocumentType tests for empty
// lists before calling it.
NSArrayRef arrayOfTexts(const QStringList& texts) {
    auto a = NSArray::make(nullptr, true);
    for (const QString& t : texts)
        a->addString(t);
    return a;
}

} // namespace

NSDictionaryRef dictionaryAt(const NSArray& array, int64_t index) {
    // The range is checked first because reading past the end of an NSArray raises an exception.
    if (index < 0 || index >= array.count())
        return nullptr;
    macos::id element = array.objectAtIndex(index);
    return isKind(element, Halyard2015::NSDictionaryClass()) ? NSDictionary::make(element, true) : nullptr;
}

NSArrayRef arrayUnder(const NSDictionary& d, const QString& key) {
    macos::id value = d.valueForKey(key);
    return isKind(value, Halyard2015::NSArrayClass()) ? NSArray::make(value, true) : nullptr;
}

// Unlike shownText this converts nothing: a number under the key gives nullopt. A stored empty
// text is returned as an empty text, not as nullopt.
std::optional<QString> textUnder(const NSDictionary& d, const QString& key) {
    macos::id value = d.valueForKey(key);
    if (!isKind(value, Halyard2015::NSStringClass()))
        return std::nullopt;
    return Halyard2015::XojoValue(value).toText();
}

QString shownText(const NSDictionary& d, const QString& key) {
    const fw::Variant v = scalarOf(d.valueForKey(key));
    // scalarOf has already refused dictionaries and arrays; this also stops any other value that
    // converts to an object or array.
    if (v.isNil() || v.kind() == fw::Kind::Object || v.kind() == fw::Kind::Array)
        return {};
    try {
        return v.toText();
    } catch (const std::exception&) {
        return {};
    }
}

QStringList textsUnder(const NSDictionary& d, const QString& key) { return textsOf(d.valueForKey(key)); }

// Looks for a character to change first and returns the text untouched when there is none.
QString oneLine(const QString& text) {
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0 || u == '\r' || u == '\n' || u == 0x2028 || u == 0x2029) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    QString out = text;
    // NUL goes before the line ends are handled, so a CR and LF with a NUL between them still
    // count as one line end.
    out.remove(QChar(0));
    // The pair has to be replaced before the single characters, or "a\r\nb" would get two blanks
    // instead of one.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.replace(QChar(0x2028), QLatin1Char(' '));
    out.replace(QChar(0x2029), QLatin1Char(' '));
    return out;
}

// --- URL types ----------------------------------------------------------------------

QList<URLRow> urlRowsFromArray(const NSArrayRef& stored) {
    QList<URLRow> rows;
    if (!stored)
        return rows;
    const int64_t n = stored->count();
    rows.reserve(qsizetype(n));
    for (int64_t i = 0; i < n; ++i) {
        // Elements that are no dictionary get no row, so a row's number can differ from its index
        // in the array. The row's source is what links the two.
        NSDictionaryRef entry = dictionaryAt(*stored, i);
        if (!entry)
            continue;
        rows.append({shownText(*entry, QStringLiteral("CFBundleURLName")), shownText(*entry, QStringLiteral("CFBundleTypeRole")),
                     textsUnder(*entry, QStringLiteral("CFBundleURLSchemes")).join(QStringLiteral(", ")), entry});
    }
    return rows;
}

// Works in two passes: the first follows the stored array, the second appends the rows not yet
// placed. The order of stored entries therefore wins over the order of rows: stored A, "x", B with
// rows B, new, A gives A, "x", B, new. The rows are changed too, so the next call should get the
// array returned here as stored, or their sources won't be found in it.
NSArrayRef urlArrayFromRows(QList<URLRow>& rows, const NSArrayRef& stored) {
    const auto fill = [](URLRow& row, NSDictionaryRef entry) {
        entry->value(QStringLiteral("CFBundleURLName"), fw::Variant(row.name));
        entry->value(QStringLiteral("CFBundleTypeRole"), fw::Variant(row.role));
        // A cell without schemes gives no array. The key must then be removed, because the entry
        // is a copy that still holds the old schemes.
        if (NSArrayRef schemes = NSHelpers::NSArrayFromString(row.schemes, QStringLiteral(", ")))
            entry->value(QStringLiteral("CFBundleURLSchemes"), fw::Variant(schemes));
        else
            entry->remove(QStringLiteral("CFBundleURLSchemes"));
        row.source = entry;
    };
    auto result = NSArray::make(nullptr, true);
    // Marks the rows already written, so that none is stored twice, even if the same dictionary
    // occurs twice in the stored array.
    QList<bool> placed(rows.size(), false);
    if (stored) {
        const int64_t n = stored->count();
        for (int64_t i = 0; i < n; ++i) {
            macos::id element = stored->objectAtIndex(i);
            if (!isKind(element, Halyard2015::NSDictionaryClass())) {
                result->addObjectHandle(element);
                continue;
            }
            for (qsizetype r = 0; r < rows.size(); ++r) {
                // Compares handles, not contents, so two entries with equal values keep their own
                // rows. This has to happen before fill, which replaces the source.
                if (!placed[r] && rows[r].source && rows[r].source->Handle == element) {
                    // The values go into a copy, which leaves the dictionary in the stored array
                    // as it was.
                    NSDictionaryRef copy = rows[r].source->mutableCopy();
                    fill(rows[r], copy);
                    result->addObject(copy);
                    placed[r] = true;
                    break;
                }
            }
        }
    }
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (placed[r])
            continue;
        // A row whose entry is no longer in the stored array starts afresh
        // from what it had (its other keys included).
        NSDictionaryRef entry = rows[r].source ? rows[r].source->mutableCopy() : NSDictionary::make();
        fill(rows[r], entry);
        result->addObject(entry);
    }
    return result->count() ? result : nullptr;
}

// Digits and signs are dropped until a first letter has been taken, and blanks and non-ASCII
// letters are dropped throughout. "3D Map-Tool 2" becomes "dmap-tool2", and "42" becomes "app".
QString defaultScheme(const QString& applicationName) {
    QString scheme;
    for (const QChar c : applicationName.toLower()) {
        const bool letter = c >= QLatin1Char('a') && c <= QLatin1Char('z');
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                           c == QLatin1Char('-') || c == QLatin1Char('.');
        if (letter || (other && !scheme.isEmpty()))
            scheme.append(c);
    }
    return scheme.isEmpty() ? QStringLiteral("app") : scheme;
}

bool isURLScheme(const QString& text) {
    // The anchored pattern must cover the whole text; otherwise "my app" would pass on the
    // strength of "my". The "-" stands last in its brackets so that it means itself and not a
    // range.
    static const QRegularExpression scheme(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*")));
    return scheme.match(text).hasMatch();
}

// A blank cell yields no pieces and so no faults. A comma is no scheme character, so a piece that
// still contains one is reported.
QStringList invalidSchemes(const QString& urlCell) {
    QStringList out;
    if (NSArrayRef schemes = NSHelpers::NSArrayFromString(oneLine(urlCell), QStringLiteral(", ")))
        for (const QString& scheme : textsOf(schemes->Handle))
            if (!isURLScheme(scheme))
                out << scheme;
    return out;
}

QString invalidSchemesMessage(const QStringList& schemes) {
    QStringList quoted;
    for (const QString& s : schemes)
        quoted << QLatin1Char('"') + s + QLatin1Char('"');
    // Exactly one scheme takes the singular; an empty list would get the plural sentence, so
    // callers should test for it first.
    return (schemes.size() == 1 ? QStringLiteral("%1 is not a URL scheme.") : QStringLiteral("%1 are not URL schemes."))
               .arg(quoted.join(QStringLiteral(", "))) +
           QStringLiteral("\n\nA scheme begins with a letter, followed by letters, digits, \"+\", \"-\" or \".\"; "
                          "several schemes are separated by a comma and a blank.");
}

// --- UTI declarations ------------------------------------------------------------------

UTIFields fieldsFromItem(const UTIItem& item) {
    const QString sep = QStringLiteral(", ");
    UTIFields f;
    f.description = item.typeDescription();
    f.identifier = item.Identifier();
    f.iconFile = item.iconFile();
    f.referenceURL = item.ReferenceURL();
    // A missing list shows as an empty field, and elements that are no text don't appear.
    const auto joined = [&](const NSArrayRef& a) { return a ? textsOf(a->Handle).join(sep) : QString(); };
    f.conformsTo = joined(item.conformsTo());
    f.extensions = joined(item.Extensions());
    f.mimeTypes = joined(item.MIMETypes());
    f.pasteboardTypes = joined(item.pasteboardTypes());
    f.osTypes = joined(item.OSTypes());
    // The editor shows the reverse of the stored flag; updateItem turns it round again.
    f.owner = !item.isImportable();
    return f;
}

void updateItem(UTIItem& item, const UTIFields& f) {
    // Splits at a bare comma although the fields are joined with ", ". The pieces are trimmed, so
    // "txt, text" and "txt,text" store the same two entries. Line ends become blanks first and
    // don't separate entries.
    const auto list = [](const QString& text) { return NSHelpers::NSArrayFromString(oneLine(text), QStringLiteral(",")); };
    item.typeDescription(oneLine(f.description));
    item.Identifier(oneLine(f.identifier));
    item.iconFile(oneLine(f.iconFile));
    item.conformsTo(list(f.conformsTo));
    item.ReferenceURL(oneLine(f.referenceURL));
    item.Extensions(list(f.extensions));
    item.MIMETypes(list(f.mimeTypes));
    item.pasteboardTypes(list(f.pasteboardTypes));
    item.OSTypes(list(f.osTypes));
    item.isImportable(!f.owner);
}

bool isTypeIdentifier(const QString& text) {
    // Each "." needs a label after it, so "com.example." and "com..example" fail, while a single
    // label such as "text" passes.
    static const QRegularExpression uti(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*")));
    return uti.match(text).hasMatch();
}

// Collects every fault it finds instead of stopping at the first, so one list field can add
// several. Description, icon file, reference URL, parent types and pasteboard types are not
// checked.
QList<UTIFieldProblem> UTIFieldProblems(const UTIFields& f) {
    // The pieces as updateItem stores them.
    const auto pieces = [](const QString& text) {
        NSArrayRef a = NSHelpers::NSArrayFromString(oneLine(text), QStringLiteral(","));
        // A blank field has no pieces, which leaves the list fields optional; only the identifier
        // is required.
        return a ? textsOf(a->Handle) : QStringList();
    };
    const auto quoted = [](const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); };
    QList<UTIFieldProblem> problems;
    const QString identifier = oneLine(f.identifier);
    // Tested apart from the pattern, which would refuse an empty text too, so that a missing
    // identifier gets its own sentence.
    if (identifier.isEmpty())
        problems << UTIFieldProblem{UTIFieldProblem::Identifier,
                                    QStringLiteral("A UTI declaration needs an identifier, such as com.example.document.")};
    else if (!isTypeIdentifier(identifier))
        problems << UTIFieldProblem{UTIFieldProblem::Identifier,
                                    QStringLiteral("%1 is not a UTI: it is made of letters, digits and \"-\", with one "
                                                   "\".\" between its parts, such as com.example.document.")
                                        .arg(quoted(identifier))};
    // A file name's last part: it holds no folder separator and no blank
    // (several are separated by commas).
    static const QRegularExpression extension(QRegularExpression::anchoredPattern(QStringLiteral("[^/\\s]+")));
    // Dots are allowed, so "tar.gz" passes, while "my doc" is reported.
    for (const QString& name : pieces(f.extensions))
        if (!extension.match(name).hasMatch())
            problems << UTIFieldProblem{UTIFieldProblem::Extensions,
                                        QStringLiteral("%1 is not a file name extension: it holds no \"/\" and no blank, "
                                                       "and several are separated by commas, such as txt, text.")
                                            .arg(quoted(name))};
    // RFC 6838's type and subtype names, no parameters.
    static const QRegularExpression mime(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}")));
    // Each side of the "/" may have up to 127 characters, one first character plus 126 more.
    // "text/plain; charset=utf-8" fails because ";", "=" and the blank are not in the set.
    for (const QString& type : pieces(f.mimeTypes))
        if (!mime.match(type).hasMatch())
            problems << UTIFieldProblem{UTIFieldProblem::MIMETypes,
                                        QStringLiteral("%1 is not a MIME type: it has the form type/subtype, such as "
                                                       "application/json.")
                                            .arg(quoted(type))};
    // Exactly four printable ASCII characters, the blank among them: "TEXT" passes, "TXT" doesn't.
    static const QRegularExpression osType(QRegularExpression::anchoredPattern(QStringLiteral("[\\x20-\\x7e]{4}")));
    for (const QString& type : pieces(f.osTypes))
        if (!osType.match(type).hasMatch())
            problems << UTIFieldProblem{UTIFieldProblem::OSTypes,
                                        QStringLiteral("%1 is not an OS type: it has four characters, such as TEXT.")
                                            .arg(quoted(type))};
    return problems;
}

QString appendConformance(const QString& text, const QString& identifier) {
    // Looks at the last two characters so that a comma already typed, with or without a blank
    // after it, isn't doubled: "public.data," becomes "public.data,public.item". The missing blank
    // does no harm, since updateItem trims the pieces.
    if (text.right(2).contains(QLatin1Char(',')))
        return text + identifier;
    return text + QStringLiteral(", ") + identifier;
}

std::optional<QString> documentTypeName(const NSDictionaryRef& type) {
    // Accepts the nil that dictionaryAt gives for an element of another kind.
    if (!type)
        return std::nullopt;
    return textUnder(*type, QStringLiteral("CFBundleTypeName"));
}

std::optional<QString> firstContentType(const NSDictionary& type) {
    macos::id value = type.valueForKey(QStringLiteral("LSItemContentTypes"));
    if (isKind(value, Halyard2015::NSStringClass()))
        return Halyard2015::XojoValue(value).toText();
    // Only the first element is looked at: if it is no text, the result is nullopt even when a
    // text follows. The count is tested first because an empty array has no element 0.
    if (isKind(value, Halyard2015::NSArrayClass()) && Halyard2015::NSArrayCount(value) > 0) {
        macos::id first = Halyard2015::NSArrayObjectAtIndex(value, 0);
        if (isKind(first, Halyard2015::NSStringClass()))
            return Halyard2015::XojoValue(first).toText();
    }
    return std::nullopt;
}

std::shared_ptr<UTIItem> declarationFromDocumentType(const NSDictionary& type) {
    auto item = std::make_shared<UTIItem>();
    macos::id package = type.valueForKey(QStringLiteral("LSTypeIsPackage"));
    const fw::Variant packageValue = scalarOf(package);
    bool isPackage = false;
    // A missing flag, a container or a value that can't be read as a Boolean leaves isPackage
    // false, so the type is treated as a plain file.
    try {
        isPackage = !packageValue.isNil() && packageValue.toBool();
    } catch (const std::exception&) {
    }
    item->conformsTo(NSHelpers::NSArrayFromString(
        isPackage ? QStringLiteral("public.item, public.data, public.directory, com.apple.package")
                  : QStringLiteral("public.item, public.data"),
        QStringLiteral(",")));
    if (auto identifier = firstContentType(type))
        item->Identifier(*identifier);
    if (auto name = textUnder(type, QStringLiteral("CFBundleTypeName")))
        item->typeDescription(*name);
    // An empty icon name is passed over, so the new declaration's icon file is left unset.
    if (auto icon = textUnder(type, QStringLiteral("CFBundleTypeIconFile")); icon && !icon->isEmpty())
        item->iconFile(*icon);
    // Lists as the Info.plist gives them; elements that are no text are left out.
    if (const QStringList os = textsUnder(type, QStringLiteral("CFBundleTypeOSTypes")); !os.isEmpty())
        item->OSTypes(arrayOfTexts(os));
    if (const QStringList ext = textsUnder(type, QStringLiteral("CFBundleTypeExtensions")); !ext.isEmpty())
        item->Extensions(arrayOfTexts(ext));
    if (const QStringList mime = textsUnder(type, QStringLiteral("CFBundleTypeMIMETypes")); !mime.isEmpty())
        item->MIMETypes(arrayOfTexts(mime));
    return item;
}

std::shared_ptr<UTIItem> otherDeclaration(const QString& bundleIdentifier) {
    auto item = std::make_shared<UTIItem>();
    item->conformsTo(NSHelpers::NSArrayFromString(QStringLiteral("public.item, public.data"), QStringLiteral(",")));
    // The closing "." invites the user to add a last part: "com.example.app" gives
    // "com.example.app.", which isTypeIdentifier refuses until something follows.
    item->Identifier(bundleIdentifier.isEmpty() ? QString() : bundleIdentifier + QLatin1Char('.'));
    return item;
}

QString undeclaredTypeMessage(const QString& fileName, const QString& identifier) {
    const QChar q = QLatin1Char('"');
    // The names are joined on rather than filled in with arg(), so a "%1" in a file name stays as
    // it is.
    return QStringLiteral("Unable to add UTI for the file ") + q + fileName + q + QStringLiteral(".\n\n") +
           QStringLiteral("Was unable to obtain information on ") + q + identifier + q + QStringLiteral(" from the system.");
}

} // namespace infoLists
