#include "document/packagingSettings.h"

#include <QRegularExpression>

namespace {

bool isASCIIAlnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Every character that is not a letter or digit (any script with
// preserveAccents, else ASCII only) becomes the replacement, taken literally.
QString replaceUnsafe(const QString& name, const QString& replacement, bool anyScript) {
    QString out;
    out.reserve(name.size());
    for (char32_t c : name.toUcs4()) {
        const bool keep = anyScript ? QChar::isLetterOrNumber(c) : isASCIIAlnum(c);
        if (keep)
            out += QString::fromUcs4(&c, 1);
        else
            out += replacement;
    }
    return out;
}

// Runs of the replacement become one. The replacement is a literal text
// here, whatever characters it holds; letter case is ignored, as in the
// replacement of unsafe characters.
QString collapseRuns(const QString& name, const QString& replacement) {
    const QRegularExpression run(QStringLiteral("(?:") + QRegularExpression::escape(replacement) +
                                     QStringLiteral(")+"),
                                 QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    qsizetype from = 0;
    for (auto it = run.globalMatch(name); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(name).mid(from, m.capturedStart() - from);
        out += replacement;
        from = m.capturedEnd();
    }
    out += QStringView(name).mid(from);
    return out;
}

QString safeForAFileName(QString name) {
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QChar(u'\0'), QLatin1Char('-'));
    return name;
}

} // namespace

QString packagingSettings::titleCase(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inWord = false;
    for (char32_t c : text.toUcs4()) {
        const bool wordChar = QChar::isLetterOrNumber(c);
        const char32_t mapped = wordChar ? (inWord ? QChar::toLower(c) : QChar::toTitleCase(c)) : c;
        out += QString::fromUcs4(&mapped, 1);
        inWord = wordChar;
    }
    return out;
}

QString packagingSettings::toASCII(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (char32_t c : decomposed.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString packagingSettings::processThisName(const QString& input) const {
    QString name = input;
    const QString footer = fileNameFooter();
    if (!footer.isEmpty())
        name += footer;
    if (includeVersionNumber())
        name += QLatin1Char(' ') + appVersionNumber();
    if (!cleanFileName())
        return safeForAFileName(name);

    const QString replacement = cleanReplacementCharacter().trimmed();
    switch (cleanCaseAdjustment()) {
    case 1: name = name.toUpper(); break;
    case 2: name = name.toLower(); break;
    case 3: name = titleCase(name); break;
    case 4: {
        const QString title = titleCase(name);
        name = title.left(1).toLower() + title.mid(1);
        break;
    }
    default: break;
    }
    const bool keepAccents = preserveAccents();
    if (!keepAccents)
        name = toASCII(name);
    name = replaceUnsafe(name, replacement, keepAccents);
    if (!replacement.isEmpty())
        name = collapseRuns(name, replacement);
    return safeForAFileName(name);
}
