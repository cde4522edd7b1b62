/*
 * Splits a script into lines and takes values out of single lines. splitLines feeds the importer's
 * loop, prefixValue serves lines with one quoted value, and readPlistEntry turns a property list
 * line into a key and a typed value. The functions keep no state, and unreadable numbers become 0
 * instead of errors.
 */
#include "buildscripts/BrambletReader.h"

#include <QLocale>

namespace bramblet {

// Accepts CR, LF and CR LF, so "a\r\nb\rc" gives a, b and c. Text ending in a line break gives a
// last empty line.
QStringList splitLines(const QByteArray& content) {
    QStringList lines;
    const QString text = QString::fromUtf8(content);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines << text.mid(start);
    return lines;
}

// A line without the prefix is returned whole; quotes are removed wherever they stand.
QString prefixValue(const QString& line, const QString& prefix) {
    QString value = line.startsWith(prefix, Qt::CaseInsensitive) ? line.mid(prefix.size()) : line;
    return value.remove(QLatin1Char('"'));
}

std::optional<std::pair<QString, fw::Variant>> readPlistEntry(const QString& trimmedLine) {
    QString line = trimmedLine;
    const QString prefix = QStringLiteral("plistEntries.append \"");
    const qsizetype at = line.indexOf(prefix, 0, Qt::CaseInsensitive);
    if (at >= 0)
        line.remove(at, prefix.size());
    // Drops the closing quote: "Count -int 5" with its quote behind it becomes key Count, type
    // -int and value 5. A trailing blank would be cut instead, hence the trimmed input.
    line.chop(1);
    const qsizetype firstBlank = line.indexOf(QLatin1Char(' '));
    const QString key = firstBlank < 0 ? line : line.left(firstBlank);
    if (key.isEmpty())
        return std::nullopt;
    QString type;
    QString value;
    if (firstBlank >= 0) {
        const qsizetype second = line.indexOf(QLatin1Char(' '), firstBlank + 1);
        type = second < 0 ? line.mid(firstBlank + 1) : line.mid(firstBlank + 1, second - firstBlank - 1);
        // Everything after the second blank is the value, so blanks inside it survive.
        if (second >= 0)
            value = line.mid(second + 1);
    }
    const QLocale locale;
    if (type.compare(QLatin1String("-bool"), Qt::CaseInsensitive) == 0) {
        const QString v = value.trimmed();
        const bool yes = v.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
                         v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1");
        return std::pair{key, fw::Variant(yes)};
    }
    if (type.compare(QLatin1String("-int"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        // The user's locale is tried first, then the plain C form.
        qlonglong n = locale.toLongLong(value.trimmed(), &ok);
        if (!ok)
            n = value.trimmed().toLongLong(&ok);
        return std::pair{key, fw::Variant(int64_t(ok ? n : 0))};
    }
    if (type.compare(QLatin1String("-float"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        double d = locale.toDouble(value.trimmed(), &ok);
        if (!ok)
            d = value.trimmed().toDouble(&ok);
        return std::pair{key, fw::Variant(ok ? d : 0.0)};
    }
    if (type.compare(QLatin1String("-string"), Qt::CaseInsensitive) == 0) {
        // The value arrives between two escaped quotes, two characters at either end: \"Hello\"
        // has 9 characters, and mid(2, 5) leaves Hello. Below 4 characters both pairs can't be
        // there.
        QString text = value.size() < 4 ? QString(value).remove(QLatin1Char('"')) : value.mid(2, value.size() - 4);
        text.remove(QLatin1String("\\\""));
        return std::pair{key, fw::Variant(text)};
    }
    // An unknown or missing type keeps the value as text.
    return std::pair{key, fw::Variant(value)};
}

} // namespace bramblet
