#pragma once
// The two renderings of a document's log text: the page the log window shows
// (one table row per entry) and the plain text it saves, copies and mails.
// Both are functions of the log text alone; nothing here touches a widget.
#include <QString>
#include <QStringList>
#include <vector>

namespace report {

// One row of the page: the text before the first tab of its first line, the
// rest of that line, and the following lines without a tab joined to it.
struct LogEntry {
    enum Kind { Plain = 0, Comment = 1, Error = 2 };
    QString time;
    QStringList lines; // the message's text lines, not yet escaped
    Kind kind = Plain;
    // The lines with "<br/>" between them.
    QString message() const { return lines.join(QStringLiteral("<br/>")); }
};

// The lines of the text, every line end (CR, LF or both) taken as one. The
// empty piece after a final line end is no line.
QStringList logLines(const QString& text);
std::vector<LogEntry> logEntries(const QString& text);
LogEntry::Kind entryKind(const QString& message);

QString logPageHead();
QString logPageTail();
// One row; index counts from 0 over the whole log, so the stripes keep
// their places when only part of the log is rendered.
QString logRow(const LogEntry& entry, qsizetype index);
// The page of the whole text.
QString logPage(const QString& text);
// The page of count entries from first (clamped to the entries there are).
QString logPage(const std::vector<LogEntry>& entries, qsizetype first, qsizetype count);
// The plain text: lines without a tab indented by two tabs, joined by line
// feeds, no line end after the last.
QString plainLogText(const QString& text);

} // namespace report
