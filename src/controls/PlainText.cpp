#include "controls/PlainText.h"

namespace controls {

QString oneLine(const QString& text) {
    QString line = text.left(kMaximumShownCharacters);
    for (QChar& c : line)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    if (text.size() > kMaximumShownCharacters)
        line += QChar(0x2026);
    return line;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return QString();
    QString shown = text.left(kMaximumShownCharacters * 2);
    if (text.size() > shown.size())
        shown += QChar(0x2026);
    // Escaped inside a rich-text frame, so no part of it is ever taken as markup.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace controls
