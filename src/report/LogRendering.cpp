#include "report/LogRendering.h"

#include <algorithm>

namespace report {

namespace {
QString escaped(const QString& text) {
    // Only the three characters that could make markup; the page is
    // otherwise the log's own text.
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}

const QString kBreak = QStringLiteral("<br/>");
} // namespace

QStringList logLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

LogEntry::Kind entryKind(const QString& message) {
    if (message.startsWith(QLatin1String("//")))
        return LogEntry::Comment;
    if (message.contains(QLatin1String("error:"), Qt::CaseInsensitive))
        return LogEntry::Error;
    return LogEntry::Plain;
}

std::vector<LogEntry> logEntries(const QString& text) {
    std::vector<LogEntry> entries;
    for (const QString& line : logLines(text)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            entries.push_back({line.left(tab), QStringList{line.mid(tab + 1)}, LogEntry::Plain});
        } else if (entries.empty()) {
            // The document never writes this; such a line still shows, as a
            // message without a time.
            entries.push_back({QString(), QStringList{line}, LogEntry::Plain});
        } else {
            entries.back().lines << line;
        }
    }
    for (LogEntry& e : entries)
        e.kind = entryKind(e.message());
    return entries;
}

QString logPageHead() {
    return QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                          "\t<head>\n"
                          "\t\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
                          "\t\t<style type=\"text/css\">\n"
                          "\t\t\tTABLE { border: 0px; width: 100%; }\n"
                          "\t\t\tTD { font-family: \"Monaco\"; font-size: 10px; }\n"
                          "\t\t\tTD.dateCol { min-width: 80px; width: 80px; vertical-align: top; word-wrap: break-word; }\n"
                          "\t\t\tTR.altRow { background-color: #e1e1e1;}\n"
                          "\t\t\tTD.comment { color: navy; }\n"
                          "\t\t\tTD.error { color: maroon; }\n"
                          "\t\t</style>\n"
                          "\t</head>\n"
                          "\t<body>\n"
                          "\t\t<table cellspacing=\"0\">");
}

QString logPageTail() { return QStringLiteral("\t\t</table>\n\t</body>\n</html>"); }

QString logRow(const LogEntry& entry, qsizetype index) {
    QString row = QStringLiteral("<tr");
    if (index % 2 == 1)
        row += QLatin1String(" class=\"altRow\"");
    row += QLatin1String("><td class=\"dateCol\">");
    row += escaped(entry.time);
    row += QLatin1String("</td><td");
    if (entry.kind == LogEntry::Comment)
        row += QLatin1String(" class=\"comment\"");
    else if (entry.kind == LogEntry::Error)
        row += QLatin1String(" class=\"error\"");
    row += QLatin1Char('>');
    // The joins are markup; everything between them is text.
    const QStringList& pieces = entry.lines;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i)
            row += kBreak;
        row += escaped(pieces.at(i));
    }
    row += QLatin1String("</td></tr>");
    return row;
}

QString logPage(const std::vector<LogEntry>& entries, qsizetype first, qsizetype count) {
    const qsizetype total = qsizetype(entries.size());
    first = std::clamp<qsizetype>(first, 0, total);
    const qsizetype end = std::clamp<qsizetype>(first + std::max<qsizetype>(count, 0), first, total);
    QString page = logPageHead();
    for (qsizetype i = first; i < end; ++i)
        page += logRow(entries[size_t(i)], i);
    page += logPageTail();
    return page;
}

QString logPage(const QString& text) {
    const std::vector<LogEntry> entries = logEntries(text);
    return logPage(entries, 0, qsizetype(entries.size()));
}

QString plainLogText(const QString& text) {
    QStringList lines = logLines(text);
    for (QString& line : lines)
        if (!line.contains(QLatin1Char('\t')))
            line.prepend(QLatin1String("\t\t"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace report
