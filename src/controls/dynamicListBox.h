#pragma once
// A list drawn on a canvas, for rows a plain list can't show: each row has
// its own height and the owner draws it whole. It holds no row data: it asks
// its owner how many rows there are, how high each is and how to paint it,
// and keeps only the selection (plain, Ctrl and Shift clicks). It tells the
// owner when the rows' total height changed, so the owner can size it
// inside a scrolling container. Main thread only.
#include <QRect>
#include <QSet>
#include <QWidget>
#include <functional>
#include <utility>

class dynamicListBox : public QWidget {
    Q_OBJECT
public:
    explicit dynamicListBox(QWidget* parent = nullptr);

    // Height of rows without their own and of the filler rows below the last;
    // 0 or less paints no filler rows.
    int defaultRowHeight = 0;

    // The owner's answers; without them the list has no rows.
    std::function<int()> rowCount;
    std::function<int(int row)> customRowHeight;          // 0: the default height
    std::function<bool(QPainter& g, int row, const QRect& r)> paintRowBackground;
    std::function<void(QPainter& g, int row, const QRect& r)> paintRow;
    std::function<bool(int row, const QRect& r, int x, int y)> rowClick; // true: taken

    int rowHeight(int row) const;
    bool selected(int row) const { return mSelected.contains(row); }
    void selected(int row, bool value);
    int selCount() const { return int(mSelected.size()); }
    // The first row whose span holds y (a boundary belongs to the upper row); -1 for none.
    int FindRowFromY(int y) const;
    std::pair<int, QRect> rowDetailsFromY(int y) const;
    QRect rowRect(int row) const;
    // Raises removeRow for every selected row that still exists, highest first.
    void deleteSelected();
    void invalidateRow(int row);

signals:
    void heightChanged(int height);
    void selectionChanged();
    void rightClick(int row);
    void removeRow(int row);
    void DoubleClick(int row, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Handles a press at a point (the mouse handler's work).
    bool handlePress(const QPoint& at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    int count() const;

    QSet<int> mSelected;
    int lastHeight = 0;
    int lastSelectedRow = 0;
};
