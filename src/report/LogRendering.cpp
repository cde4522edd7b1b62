#include "report/LogRendering.h"

#include <algorithm>

namespace report {

namespace {
// Appends the text with only the three characters that could make markup
// replaced; the page is otherwise the log's own text. Runs without them are
// copied whole.
void appendEscaped(QString& out, QStringView text) {
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'&' && c != u'<' && c != u'>')
            continue;
        out.append(text.mid(start, i - start));
        out.append(c == u'&' ? QLatin1String("&amp;") : c == u'<' ? QLatin1String("&lt;") : QLatin1String("&gt;"));
        start = i + 1;
    }
    out.append(text.mid(start));
}

QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    appendEscaped(out, text);
    return out;
}

// Calls f with each line of the text, as a view into it.
template <class F>
void forEachLine(QStringView text, F&& f) {
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        f(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        f(text.mid(start));
}

// The lines of the text as views into it.
std::vector<QStringView> lineViews(QStringView text) {
    std::vector<QStringView> lines;
    forEachLine(text, [&](QStringView line) { lines.push_back(line); });
    return lines;
}

const QString kBreak = QStringLiteral("<br/>");

// Whether the text holds "error:" in any letter case. The search for the
// colon is the fast one; only the five characters before a colon are
// compared. No letter outside ASCII folds to e, r or o, so this is the
// case-insensitive search's answer at a tenth of its time.
bool containsErrorMark(QStringView text) {
    static constexpr char16_t kWord[] = u"error";
    for (qsizetype colon = text.indexOf(QLatin1Char(':'), 5); colon >= 0; colon = text.indexOf(QLatin1Char(':'), colon + 1)) {
        bool same = true;
        for (qsizetype k = 0; k < 5 && same; ++k) {
            char16_t c = text[colon - 5 + k].unicode();
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + (u'a' - u'A'));
            same = c == kWord[k];
        }
        if (same)
            return true;
    }
    return false;
}
} // namespace

QStringList logLines(const QString& text) {
    QStringList lines;
    forEachLine(text, [&](QStringView line) { lines << line.toString(); });
    return lines;
}

LogEntry::Kind entryKind(const QString& message) {
    if (message.startsWith(QLatin1String("//")))
        return LogEntry::Comment;
    if (containsErrorMark(message))
        return LogEntry::Error;
    return LogEntry::Plain;
}

std::vector<LogEntry> logEntries(const QString& text) {
    // One pass over views of the text: a long log's lines are copied once,
    // into their entries, and each entry is judged when its last line is in.
    std::vector<LogEntry> entries;
    entries.reserve(size_t(QStringView(text).count(QLatin1Char('\n'))) + 1);
    auto judge = [](LogEntry& e) {
        if (e.lines.front().startsWith(QLatin1String("//")))
            e.kind = LogEntry::Comment;
        else if (std::any_of(e.lines.cbegin(), e.lines.cend(), [](const QString& l) { return containsErrorMark(l); }))
            e.kind = LogEntry::Error;
    };
    forEachLine(text, [&](QStringView line) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            if (!entries.empty())
                judge(entries.back());
            entries.push_back({line.left(tab).toString(), QStringList{line.mid(tab + 1).toString()}, LogEntry::Plain});
        } else if (entries.empty()) {
            // The document never writes this; such a line still shows, as a
            // message without a time.
            entries.push_back({QString(), QStringList{line.toString()}, LogEntry::Plain});
        } else {
            entries.back().lines << line.toString();
        }
    });
    if (!entries.empty())
        judge(entries.back());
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
    // One pass over views of the text, written straight into the page: the
    // whole log is rendered on every change, so no entry is copied first.
    const std::vector<QStringView> lines = lineViews(text);
    QString page = logPageHead();
    page.reserve(page.size() + text.size() + text.size() / 2 + qsizetype(lines.size()) * 64 + 64);
    qsizetype index = 0;
    size_t i = 0;
    while (i < lines.size()) {
        // An entry: a line with a tab (or a stray first line) and the lines
        // without a tab after it.
        size_t end = i + 1;
        while (end < lines.size() && !lines[end].contains(QLatin1Char('\t')))
            ++end;
        const qsizetype tab = lines[i].indexOf(QLatin1Char('\t'));
        const QStringView time = tab >= 0 ? lines[i].left(tab) : QStringView();
        const QStringView first = tab >= 0 ? lines[i].mid(tab + 1) : lines[i];
        LogEntry::Kind kind = LogEntry::Plain;
        if (first.startsWith(QLatin1String("//"))) {
            kind = LogEntry::Comment;
        } else {
            for (size_t l = i; l < end && kind == LogEntry::Plain; ++l)
                if (containsErrorMark(l == i ? first : lines[l]))
                    kind = LogEntry::Error;
        }
        page += index % 2 == 1 ? QLatin1String("<tr class=\"altRow\"><td class=\"dateCol\">")
                               : QLatin1String("<tr><td class=\"dateCol\">");
        appendEscaped(page, time);
        page += kind == LogEntry::Comment ? QLatin1String("</td><td class=\"comment\">")
                : kind == LogEntry::Error ? QLatin1String("</td><td class=\"error\">")
                                          : QLatin1String("</td><td>");
        appendEscaped(page, first);
        for (size_t l = i + 1; l < end; ++l) {
            page += kBreak;
            appendEscaped(page, lines[l]);
        }
        page += QLatin1String("</td></tr>");
        ++index;
        i = end;
    }
    page += logPageTail();
    return page;
}

QString plainLogText(const QString& text) {
    QStringList lines = logLines(text);
    for (QString& line : lines)
        if (!line.contains(QLatin1Char('\t')))
            line.prepend(QLatin1String("\t\t"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace report
