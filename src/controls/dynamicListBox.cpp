/*
 * Paints and selects rows whose contents stay with the owner. Painting, hit testing and rowRect
 * each add up the owner's row heights from the top, so they agree only while rowCount and
 * customRowHeight give steady answers. A press goes through handlePress, which finds the row,
 * offers it to rowClick and then changes mSelected. The selection holds bare indexes, which
 * nothing here shifts when the owner inserts or removes rows.
 */
#include "controls/dynamicListBox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "bridge/NSColor.h"

namespace {
// A paint never walks more filler rows than this, whatever the height.
constexpr int kMaximumFillerRows = 10000;
} // namespace

dynamicListBox::dynamicListBox(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    // paintEvent must go on filling the whole widget: with this attribute Qt doesn't erase it
    // beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int dynamicListBox::count() const { return rowCount ? std::max(0, rowCount()) : 0; }

int dynamicListBox::rowHeight(int row) const {
    const int own = customRowHeight ? customRowHeight(row) : 0;
    return own != 0 ? own : defaultRowHeight;
}

// Changes the set alone, without a signal, a repaint or a new Shift anchor.
void dynamicListBox::selected(int row, bool value) {
    if (value)
        mSelected.insert(row);
    else
        mSelected.remove(row);
}

int dynamicListBox::FindRowFromY(int y) const { return rowDetailsFromY(y).first; }

// Both ends of a span count and the upper row is tried first: with two rows of 20, y = 20 gives
// row 0, 21 and 40 give row 1, and 41 gives -1.
std::pair<int, QRect> dynamicListBox::rowDetailsFromY(int y) const {
    if (y < 0)
        return {-1, QRect()};
    int top = 0;
    const int n = count();
    for (int row = 0; row < n; ++row) {
        const int h = rowHeight(row);
        if (top <= y && y <= top + h)
            return {row, QRect(0, top, width(), h)};
        top += h;
        if (top > y)
            break;
    }
    return {-1, QRect()};
}

QRect dynamicListBox::rowRect(int row) const {
    int top = 0;
    for (int i = 0; i < row; ++i)
        top += rowHeight(i);
    return QRect(0, top, width(), rowHeight(row));
}

void dynamicListBox::deleteSelected() {
    // Rows the owner has removed since they were selected are not reported.
    const int n = count();
    QList<int> rows;
    for (int row : std::as_const(mSelected))
        if (row >= 0 && row < n)
            rows << row;
    std::sort(rows.begin(), rows.end());
    // Going down lets the owner drop each row in its handler without moving those still to come:
    // with 1 and 4 selected, 4 goes first and 1 keeps its index.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        emit removeRow(*it);
    mSelected.clear();
    emit selectionChanged();
    repaint();
}

void dynamicListBox::invalidateRow(int) { update(); }

void dynamicListBox::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), Qt::white);
    QRect r(0, 0, width(), 0);
    const int n = count();
    QColor selectedColour = palette().color(QPalette::Highlight);
    if (const auto system = NSColor::selectedMenuItemColor()) {
        const fw::Color c = system->RBColor(); // the framework's alpha counts transparency
        selectedColour = QColor(c.red(), c.green(), c.blue(), 255 - c.alpha());
    }
    for (int i = 0; i < n; ++i) {
        r.setHeight(rowHeight(i));
        const bool painted = paintRowBackground && paintRowBackground(g, i, r);
        if (!painted && selected(i)) {
            g.fillRect(r, selectedColour);
            g.setPen(Qt::white);
        } else {
            g.setPen(palette().color(QPalette::Text));
        }
        if (paintRow)
            paintRow(g, i, r);
        r.translate(0, r.height());
    }
    // r has moved down by each row's height, so its top is the total: heights 20, 30 and 20 leave
    // it at 70.
    if (r.top() != lastHeight) {
        lastHeight = r.top();
        emit heightChanged(lastHeight);
    }
    if (defaultRowHeight <= 0)
        return; // filler rows need a height to end
    r.setHeight(defaultRowHeight);
    // Fillers count on from n, so paintRowBackground must cope with rows past the count. Each must
    // end above the bottom edge: rows ending at 100, a default of 20 and a height of 150 give
    // fillers at 100 and 120.
    for (int i = n, fillers = 0; r.top() + r.height() < height() && fillers < kMaximumFillerRows; ++i, ++fillers) {
        if (paintRowBackground)
            paintRowBackground(g, i, r);
        r.translate(0, defaultRowHeight);
    }
}

bool dynamicListBox::handlePress(const QPoint& at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    const auto [row, r] = rowDetailsFromY(at.y());
    setFocus(Qt::MouseFocusReason);
    if (row < 0) {
        if (!mSelected.isEmpty()) {
            lastSelectedRow = -1;
            mSelected.clear();
            update();
            emit selectionChanged();
        }
        return false;
    }
    if (rowClick && rowClick(row, r, at.x() - r.left(), at.y() - r.top()))
        return true;
    if (button == Qt::RightButton) {
        emit rightClick(row);
    } else if (modifiers & Qt::ControlModifier) {
        selected(row, !selected(row));
    } else if (modifiers & Qt::ShiftModifier) {
        // Without an anchor the click's own row is the range.
        const int anchor = lastSelectedRow >= 0 ? lastSelectedRow : row;
        // The range adds to the selection and the anchor then moves: click 2, Shift-click 5 and
        // Shift-click 8 add 2 to 5, then 5 to 8.
        for (int i = std::min(anchor, row); i <= std::max(anchor, row); ++i)
            mSelected.insert(i);
    } else {
        mSelected.clear();
        mSelected.insert(row);
    }
    lastSelectedRow = row;
    update();
    emit selectionChanged();
    return true;
}

void dynamicListBox::mousePressEvent(QMouseEvent* event) {
    handlePress(event->position().toPoint(), event->button(), event->modifiers());
    event->accept();
}

// QWidget's own handler would call mousePressEvent again; this one doesn't, so a Ctrl double-click
// toggles the row once.
void dynamicListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto [row, r] = rowDetailsFromY(int(event->position().y()));
    if (row >= 0)
        emit DoubleClick(row, int(event->position().x()) - r.left(), int(event->position().y()) - r.top());
    event->accept();
}
