/*
 * Renders Variant values as property-list text and as script lines that carry arguments for
 * `defaults write`. createPlistString picks the option from the value's kind and formats simple
 * values itself; for dictionaries and array elements it calls convertNSObjectToString, which
 * descends recursively through nested containers. The helpers handle one quoting level apiece, and
 * they must be applied from the innermost level outwards: property list, then shell, then script
 * literal.
 */
#include "buildscripts/PlistScriptText.h"

#include <QRegularExpression>

#include "bridge/CrateloomNSXojoBridge.h"
#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/crateloomDocument.h"

namespace buildscripts {

namespace {

// Uses the shortest digits that read back as the same double, so 0.1 is written as "0.1" without a
// long tail.
QString realText(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// A text inside the double quotes of old-style property-list notation.
QString plistQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 4);
    // One pass over the characters keeps added backslashes from being escaped a second time, which
    // successive replacements could do.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: out += c;
        }
    }
    return out;
}

// A piece of an apostrophe-quoted shell word, itself inside a script literal.
QString inApostrophes(const QString& text) {
    QString s = text;
    // An apostrophe can't be escaped within an apostrophe-quoted shell word. The word is closed,
    // an escaped apostrophe is added and the word is reopened: it's becomes it'\''s.
    s.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return scriptLiteral(s);
}

QString keyText(const QString& key, Rendering r) { return r == Rendering::Script ? inApostrophes(key) : key; }

} // namespace

// Containers are tested before simple kinds, and their members go through this same function. A
// dictionary with the text x under a gives { a = ""x""; }, and an empty one gives { }.
QString convertNSObjectToString(const fw::Variant& value, Rendering rendering) {
    if (auto d = value.object<NSDictionary>()) {
        QString out = QStringLiteral("{ ");
        for (const QString& key : d->allKeys())
            out += keyText(key, rendering) + QLatin1String(" = ") + convertNSObjectToString(d->value(key), rendering) +
                   QLatin1String("; ");
        return out + QLatin1Char('}');
    }
    if (auto a = value.object<NSArray>()) {
        QStringList parts;
        for (int64_t i = 0; i < a->count(); ++i)
            parts << convertNSObjectToString(CrateloomNSXojoBridge::toXojo(a->objectAtIndex(i)), rendering);
        return QLatin1String("( ") + parts.join(QLatin1String(", ")) + QLatin1String(" )");
    }
    switch (value.kind()) {
    case fw::Kind::Text: {
        const QString& t = value.get<QString>();
        // The property-list escaping must come first, being the innermost level. The text say "hi"
        // turns into say \"hi\" and then, with the quotes doubled for the literal, into say
        // \""hi\"".
        const QString body = rendering == Rendering::Script ? inApostrophes(plistQuoted(t)) : t;
        return QLatin1String("\"\"") + body + QLatin1String("\"\"");
    }
    case fw::Kind::Boolean: return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case fw::Kind::Single: return realText(value.get<float>());
    case fw::Kind::Double: return realText(value.get<double>());
    default: return value.toText();
    }
}

namespace {

// A text value inside the shell's double quotes inside a script literal.
QString escapedTextValue(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    // The shell still expands $ and backticks between double quotes, hence their backslashes. The
    // text "$5" with its quotes becomes \""\$5\"".
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\"\""); break; // \" for the shell, doubled for the literal
        case '$': out += QLatin1String("\\$"); break;
        case '`': out += QLatin1String("\\`"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// For the key K and a Boolean true, the added line is plistEntries.append "K -bool YES".
void createPlistString(QStringList& lines, const QString& key, const fw::Variant& value, bool escape) {
    QString option;
    QString text;
    if (auto d = value.object<NSDictionary>()) {
        option = QStringLiteral("-dict");
        text = QLatin1Char('\'') + convertNSObjectToString(value, Rendering::Script) + QLatin1Char('\'');
    } else if (auto a = value.object<NSArray>()) {
        option = QStringLiteral("-array");
        // Elements are quoted one by one and joined with spaces, so the shell passes them to
        // `defaults` as separate arguments.
        QStringList elements;
        for (int64_t i = 0; i < a->count(); ++i)
            elements << QLatin1Char('\'') +
                            convertNSObjectToString(CrateloomNSXojoBridge::toXojo(a->objectAtIndex(i)), Rendering::Script) +
                            QLatin1Char('\'');
        text = elements.join(QLatin1Char(' '));
    } else {
        switch (value.kind()) {
        case fw::Kind::Boolean:
            option = QStringLiteral("-bool");
            text = value.get<bool>() ? QStringLiteral("YES") : QStringLiteral("NO");
            break;
        case fw::Kind::Single: option = QStringLiteral("-float"); text = realText(value.get<float>()); break;
        case fw::Kind::Double: option = QStringLiteral("-float"); text = realText(value.get<double>()); break;
        case fw::Kind::Int32: option = QStringLiteral("-int"); text = QString::number(value.get<int32_t>()); break;
        case fw::Kind::Text: {
            // The pair \r\n is listed first so that it turns into one space, not two.
            static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
            // Variables are replaced before line ends and escaping are dealt with, so the inserted
            // text gets the same treatment.
            QString t = crateloomDocument::replaceDynamicPlistVariables(value.get<QString>());
            t.replace(lineEnd, QStringLiteral(" "));
            if (escape)
                t = escapedTextValue(t);
            option = QStringLiteral("-string");
            text = QLatin1String("\"\"") + t + QLatin1String("\"\"");
            break;
        }
        // Leaves the function, not just the switch, so the append below is skipped.
        default: return;
        }
    }
    lines << QLatin1String("plistEntries.append \"") + key + QLatin1Char(' ') + option + QLatin1Char(' ') + text +
                 QLatin1Char('"');
}

} // namespace buildscripts
