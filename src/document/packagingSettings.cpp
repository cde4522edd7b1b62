#include "document/packagingSettings.h"

#include <algorithm>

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

// The replacement followed by further copies of its last character becomes
// the replacement once: a run of a one-character replacement becomes one.
// The replacement is literal text and letter case counts, so the name's own
// letters are never taken for part of a run ("aXXb c" with "x" stays aXXbxc).
QString collapseRuns(const QString& name, const QString& replacement) {
    const QList<uint> text = name.toUcs4();
    const QList<uint> run = replacement.toUcs4();
    if (run.isEmpty())
        return name;
    const uint last = run.last();
    QList<uint> out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (std::equal(run.begin(), run.end(), text.begin() + i, text.begin() + qMin(i + run.size(), text.size()))) {
            out += run;
            i += run.size();
            while (i < text.size() && text[i] == last)
                ++i;
        } else {
            out += text[i++];
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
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
