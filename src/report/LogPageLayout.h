#pragma once
// The log window's page as a text document: one block per entry, the time
// and the message in it separated by a line separator, laid out by
// LogPageLayout as the two columns of the log page's table (a time column
// of 80 pixels whose text wraps within it, the message beside it, every
// second row striped). A text view lays a table out at some 150 µs a row;
// blocks in columns of their own take a tenth of that, and the text stays
// text: it is selected and copied as before.
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <vector>

#include "report/LogRendering.h"

class QTextDocument;

namespace report {

// A document for the page: laid out by a LogPageLayout, without undo.
QTextDocument* newLogDocument(QObject* parent);

// Replaces the document's content, in one edit, with count entries from
// first (clamped to the entries there are), formatted as the log page's
// style sheet says: 10-pixel "Monaco", comments navy, errors maroon, odd
// rows #e1e1e1.
void fillLogDocument(QTextDocument& document, const std::vector<LogEntry>& entries, qsizetype first, qsizetype count);

class LogPageLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    // The table's measures: the time column's width and every cell's padding.
    static constexpr qreal kTimeColumn = 80;
    static constexpr qreal kPadding = 2;

    explicit LogPageLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return m_size; }
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Row {
        QTextBlock block;
        qreal top = 0;
        qreal height = 0;
        int timeLines = 0; // the layout's first lines hold the time
    };
    void layoutAll();
    // The row at the height y, the nearest one when none is there.
    const Row* rowAt(qreal y) const;

    std::vector<Row> m_rows;
    QSizeF m_size;
};

} // namespace report
