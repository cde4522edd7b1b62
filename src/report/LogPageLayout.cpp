/*
 * Fills a text document with one block per log entry and lays each block out as two side-by-side
 * columns, time and message. fillLogDocument rewrites the text in one edit; Qt then calls
 * documentChanged, and layoutAll positions the lines of each block and records its top, height and
 * number of time lines in m_rows. Drawing, hit testing and bounding rectangles read that row table
 * and never lay out text themselves. Rows are therefore valid only for the blocks of the latest
 * layout, and their tops must ascend, since rowAt finds them by binary search.
 */
#include "report/LogPageLayout.h"

#include <QPainter>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace report {

namespace {
QTextCharFormat cellFormat() {
    QTextCharFormat format;
    format.setFontFamilies({QStringLiteral("Monaco")});
    format.setProperty(QTextFormat::FontPixelSize, 10);
    return format;
}
} // namespace

// The parent owns the document, and the layout is created as the document's child, so neither
// needs separate deletion. With undo off, replacing the page does not keep the earlier page's text
// for undoing.
QTextDocument* newLogDocument(QObject* parent) {
    auto* document = new QTextDocument(parent);
    document->setUndoRedoEnabled(false);
    document->setDocumentLayout(new LogPageLayout(document));
    return document;
}

void fillLogDocument(QTextDocument& document, const std::vector<LogEntry>& entries, qsizetype first, qsizetype count) {
    const qsizetype total = qsizetype(entries.size());
    first = std::clamp<qsizetype>(first, 0, total);
    // A negative count gives an empty range, and one that reaches too far stops at the last entry:
    // with 100 entries, first 90 and count 50, end is 100.
    const qsizetype end = std::clamp<qsizetype>(first + std::max<qsizetype>(count, 0), first, total);
    const QTextCharFormat time = cellFormat();
    QTextCharFormat comment = time;
    comment.setForeground(QColor(0x00, 0x00, 0x80));
    QTextCharFormat error = time;
    error.setForeground(QColor(0x80, 0x00, 0x00));
    QTextBlockFormat plainRow;
    QTextBlockFormat altRow;
    altRow.setBackground(QColor(0xe1, 0xe1, 0xe1));

    // One edit: the layout and the view see the new page once.
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    QString message;
    for (qsizetype i = first; i < end; ++i) {
        const LogEntry& entry = entries[size_t(i)];
        // The stripe follows the entry's index in the whole log, not its place on the page, so a
        // page that starts at entry 101 begins with a striped row.
        const QTextBlockFormat& row = i % 2 == 1 ? altRow : plainRow;
        // A cleared document still has one empty block. The first entry takes it over; inserting a
        // block here too would leave a blank row at the top.
        if (i == first) {
            cursor.setBlockFormat(row);
            cursor.setBlockCharFormat(time);
        } else {
            cursor.insertBlock(row, time);
        }
        // A line separator breaks the line without starting a new block, so the entry stays one
        // block. layoutAll takes the first separator as the end of the time.
        cursor.insertText(entry.time + QChar(QChar::LineSeparator), time);
        message = entry.lines.join(QChar(QChar::LineSeparator));
        cursor.insertText(message, entry.kind == LogEntry::Comment ? comment : entry.kind == LogEntry::Error ? error : time);
    }
    // Without entries, the one remaining block gets the plain formats, so it shows no stripe from
    // the previous page.
    if (first == end) {
        cursor.setBlockFormat(plainRow);
        cursor.setBlockCharFormat(time);
    }
    cursor.endEditBlock();
}

LogPageLayout::LogPageLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

void LogPageLayout::documentChanged(int, int, int) {
    // The window replaces the page as a whole, and a new width moves every
    // row: everything is laid out again, a few milliseconds for the largest page.
    layoutAll();
}

void LogPageLayout::layoutAll() {
    QTextDocument* doc = document();
    const QSizeF before = m_size;
    m_rows.clear();
    const qreal width = doc->pageSize().width();
    if (width <= 0) {
        // Not in a view yet: laid out when it gets a width.
        m_size = QSizeF();
        // The rows are already cleared, so until a width arrives draw paints nothing and hitTest
        // finds no row.
        if (m_size != before)
            emit documentSizeChanged(m_size);
        return;
    }
    const qreal margin = doc->documentMargin();
    // With a margin of 4 the time text starts at x 6 and is 76 wide, and the message text starts
    // at x 86.
    const qreal timeX = margin + kPadding;
    const qreal timeWidth = kTimeColumn - 2 * kPadding;
    const qreal messageX = margin + kTimeColumn + kPadding;
    // A window narrower than the time column still gets a message column.
    const qreal messageWidth = std::max<qreal>(8, width - 2 * margin - kTimeColumn - 2 * kPadding);
    const QTextOption option = doc->defaultTextOption();
    m_rows.reserve(size_t(doc->blockCount()));
    qreal top = margin;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        // The line separator after the time ends the time column's lines.
        const int split = block.text().indexOf(QChar(QChar::LineSeparator));
        Row row{block, top, 0, 0};
        qreal timeY = 0;
        qreal messageY = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            // For "10:15:32" the separator is at index 8: a line starting at 0 to 8 belongs to the
            // time, and the message's first line starts at 9. An empty time still gets one line,
            // as the separator is then at 0. A block without a separator goes wholly into the time
            // column.
            if (split < 0 || line.textStart() <= split) {
                line.setLineWidth(timeWidth);
                line.setPosition(QPointF(timeX, timeY));
                timeY += line.height();
                ++row.timeLines;
            } else {
                line.setLineWidth(messageWidth);
                line.setPosition(QPointF(messageX, messageY));
                messageY += line.height();
            }
        }
        layout->endLayout();
        // Line positions count from the layout's origin, so both columns start at 0 and only this
        // call moves them to the row's place on the page.
        layout->setPosition(QPointF(0, top + kPadding));
        // The taller column sets the height: two time lines of 13 beside three message lines of 13
        // give 39, plus 4 of padding, 43.
        row.height = std::max(timeY, messageY) + 2 * kPadding;
        top += row.height;
        m_rows.push_back(row);
    }
    m_size = QSizeF(width, top + margin);
    if (m_size != before)
        emit documentSizeChanged(m_size);
    emit update();
}

const LogPageLayout::Row* LogPageLayout::rowAt(qreal y) const {
    if (m_rows.empty())
        return nullptr;
    // Finds the first row that starts below y and steps back one. With tops 4, 20 and 36, a y of
    // 25 gives the row at 20; a y of 1 gives the first row, and one past the end the last.
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), y, [](qreal v, const Row& r) { return v < r.top; });
    return it == m_rows.begin() ? &m_rows.front() : &*(it - 1);
}

void LogPageLayout::draw(QPainter* painter, const PaintContext& context) {
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(QPointF(0, 0), m_size);
    const qreal margin = document()->documentMargin();
    const Row* row = rowAt(clip.top());
    if (!row)
        return;
    const Row* const end = m_rows.data() + m_rows.size();
    for (; row != end && row->top < clip.bottom(); ++row) {
        const QTextBlock& block = row->block;
        const QBrush background = block.blockFormat().background();
        if (background.style() != Qt::NoBrush)
            painter->fillRect(QRectF(margin, row->top, m_size.width() - 2 * margin, row->height), background);
        const int start = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& s : context.selections) {
            // Cuts the selection to this block and makes it relative to the block's start. For a
            // block at 100 of length 20, a selection from 90 to 105 becomes 0 to 5; one outside
            // the block ends with to not above from and is dropped.
            const int from = std::max(s.cursor.selectionStart(), start) - start;
            const int to = std::min(s.cursor.selectionEnd(), start + length) - start;
            if (to > from)
                selections.append({from, to - from, s.format});
        }
        painter->setPen(context.palette.color(QPalette::Text));
        // Without a clip: the text layout skips lines by a clip as if they
        // went down the page in order, and the message's lines start again
        // at the row's top. The rows drawn are those in the clip already.
        block.layout()->draw(painter, QPointF(), selections);
        // Only the block that holds the position draws the cursor; a negative position matches
        // none.
        if (context.cursorPosition >= start && context.cursorPosition < start + length)
            block.layout()->drawCursor(painter, QPointF(), context.cursorPosition - start);
    }
}

int LogPageLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    const Row* row = rowAt(point.y());
    if (!row)
        return accuracy == Qt::ExactHit ? -1 : 0;
    if (accuracy == Qt::ExactHit && (point.y() < row->top || point.y() >= row->top + row->height))
        return -1;
    const QTextLayout* layout = row->block.layout();
    // The column under the point, then its line nearest to the point.
    const bool inTime = point.x() < document()->documentMargin() + kTimeColumn || row->timeLines == layout->lineCount();
    // layoutAll creates the time's lines first, so line indexes below timeLines are the time's and
    // the rest the message's.
    const int firstLine = inTime ? 0 : row->timeLines;
    const int lastLine = inTime ? row->timeLines - 1 : layout->lineCount() - 1;
    if (lastLine < firstLine)
        return accuracy == Qt::ExactHit ? -1 : row->block.position();
    const qreal y = point.y() - layout->position().y();
    // Stops at the column's last line, so a point below a short column still lands on that line.
    int at = firstLine;
    while (at < lastLine && y >= layout->lineAt(at).y() + layout->lineAt(at).height())
        ++at;
    const QTextLine line = layout->lineAt(at);
    if (accuracy == Qt::ExactHit && !line.naturalTextRect().translated(layout->position()).contains(point))
        return -1;
    int cursor = line.xToCursor(point.x() - layout->position().x());
    // Never past the separator that ends the time's last line.
    if (inTime && at == lastLine && cursor > line.textStart() + line.textLength() - 1 && line.textLength() > 0 &&
        row->timeLines < layout->lineCount())
        cursor = line.textStart() + line.textLength() - 1;
    // The cursor counts from the block's start, so the block's position turns it into a document
    // position.
    return row->block.position() + cursor;
}

QRectF LogPageLayout::frameBoundingRect(QTextFrame* frame) const {
    return frame == document()->rootFrame() ? QRectF(QPointF(0, 0), m_size) : QRectF();
}

// Rows are stored in block order, so the block number is the index. The comparison rejects a block
// that the latest layout did not record at that number, which gets an empty rectangle.
QRectF LogPageLayout::blockBoundingRect(const QTextBlock& block) const {
    const int n = block.blockNumber();
    if (n < 0 || size_t(n) >= m_rows.size() || m_rows[size_t(n)].block != block)
        return QRectF();
    const Row& row = m_rows[size_t(n)];
    return QRectF(0, row.top, m_size.width(), row.height);
}

} // namespace report
