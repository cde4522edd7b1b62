/*
 * Provides two tree-widget bases: one passes wheel turns it can't use to an enclosing scroll area,
 * the other adds striped fixed-height rows, column menus, cell kinds and owner-painted text. A
 * left press on a cell goes to the column's menu or the click hook first, then down through the
 * simpler base to Qt. A delegate paints each cell and asks the list for its stripe, menu, text
 * hook and edit permission; finished edits and box toggles come back through it as cell actions.
 * One refresh queue is shared by all the lists. Column kinds must be set before rows are added for
 * the new rows to receive their flags and check boxes.
 */
#include "controls/altRowListBox.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "bridge/ApplicationResources.h"
#include "controls/PlainText.h"
#include "nativeui/NativeControls.h"
#include "nativeui/tillerset.h"

// --- scrollViewSafeListbox -------------------------------------------------------------

scrollViewSafeListbox::scrollViewSafeListbox(QWidget* parent) : QTreeWidget(parent) {
    // The hook is called when the signal arrives, not during construction, so a subclass's
    // onChange is reached. The whole viewport is repainted, not just the rows whose selection
    // changed.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        viewport()->update();
        onChange();
    });
}

// With a range of 0 to 40 and the list standing at 40, a deltaY of 120 gives true and -120 gives
// false. A purely sideways turn has deltaY 0 and gives false as long as there is a range to
// scroll.
bool scrollViewSafeListbox::nothingLeftToScroll(int value, int maximum, int deltaY) {
    if (maximum <= 0)
        return true; // every row fits, whichever way the wheel turns
    if (deltaY > 0 && value >= maximum)
        return true;
    if (deltaY < 0 && value <= 0)
        return true;
    return false;
}

// The search starts at the parent because the list is itself a scroll area and would otherwise
// find itself. The nearest area wins, and the walk ends at the window so that it doesn't cross
// into an owner window.
QAbstractScrollArea* scrollViewSafeListbox::enclosingScrollView() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            return area;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

// Answering false lets the press or the wheel turn go on to Qt's own handling.
bool scrollViewSafeListbox::onMouseDown(int, int) { return false; }
bool scrollViewSafeListbox::onMouseWheel(int, int, int, int) { return false; }

// The enclosing area is tried before the hook, so onMouseWheel isn't asked about a turn that was
// handed on. With no enclosing area, a turn at the end of the list still reaches the hook and then
// Qt.
void scrollViewSafeListbox::wheelEvent(QWheelEvent* event) {
    viewport()->update();
    // Qt counts a turn towards the start as positive; here positive is towards the end.
    const int deltaY = -event->angleDelta().y();
    const int deltaX = -event->angleDelta().x();
    const QPoint at = event->position().toPoint();
    if (nothingLeftToScroll(verticalScrollBar()->value(), verticalScrollBar()->maximum(), deltaY)) {
        if (QAbstractScrollArea* area = enclosingScrollView()) {
            // A scroll area takes its wheel events through its viewport, so the copy goes there
            // with its position mapped into that widget. The deltas are passed on with Qt's own
            // sign, not the negated values used above.
            QWidget* target = area->viewport();
            const QPointF local = target->mapFromGlobal(event->globalPosition());
            QWheelEvent handed(local, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                               event->modifiers(), event->phase(), event->inverted(), event->source());
            QCoreApplication::sendEvent(target, &handed);
            // Left unaccepted, the original event would also travel up the parents and could
            // scroll the pane a second time.
            event->accept();
            return;
        }
    }
    if (onMouseWheel(at.x(), at.y(), deltaX, deltaY)) {
        event->accept();
        return;
    }
    QTreeWidget::wheelEvent(event);
}

void scrollViewSafeListbox::updateLocation() {
    if (disableScrollViewSafety || !enclosingScrollView())
        return;
    // This paints at once, where update() would wait for the event loop, so the rows are current
    // before the press is handled.
    viewport()->repaint();
}

void scrollViewSafeListbox::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // The painter is opened after the base call has finished its own painting, which puts the ring
    // on top of the rows.
    QPainter g(viewport());
    tillerset::drawFocusRing(g, this, viewport()->rect());
}

void scrollViewSafeListbox::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    // The ring follows the edge of the whole viewport, so repainting the current row alone would
    // leave parts of it out of date. Losing the focus needs the same.
    viewport()->update();
}

void scrollViewSafeListbox::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

// The hook sees the press in viewport coordinates before Qt does. When it answers true, Qt neither
// selects a row nor starts an edit.
void scrollViewSafeListbox::mousePressEvent(QMouseEvent* event) {
    updateLocation();
    const QPoint at = event->position().toPoint();
    if (onMouseDown(at.x(), at.y())) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

// --- altRowListBox ---------------------------------------------------------------------

namespace {

QImage drawnPopupMark() {
    // Used only when the program's resources lack the picture.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is drawn with
    // transparency around it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x45, 0x45, 0x48), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(5, 6), QPointF(8, 3), QPointF(11, 6)}));
    p.drawPolyline(QPolygonF({QPointF(5, 10), QPointF(8, 13), QPointF(11, 10)}));
    return image;
}

// Paints every cell: the row background (alternating, selected), the pop-up
// mark of a menu column, then the owner's text painting or the default.
class CellDelegate : public QStyledItemDelegate {
public:
    // The list is also the delegate's parent, so the plain pointer stays valid for as long as the
    // delegate is in use.
    explicit CellDelegate(altRowListBox* list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Measured on the bounded one-line form: a huge text must not stall the layout.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = controls::oneLine(opt.text);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
        // The style's height is replaced so that every row is as tall as stripeRow assumes when it
        // divides by the same number.
        size.setHeight(m_list->defaultRowHeight());
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = controls::oneLine(opt.text);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        // The row's stripe, then the selection over it.
        tillerset::paintRowBackground(m_list, *painter, opt.rect, m_list->stripeRow(index));
        // This panel carries the selection and must follow the stripe, which would otherwise cover
        // it.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        const int column = index.column();
        QRect textRoom = opt.rect;
        if (m_list->hasMenu(column)) {
            const QImage mark = popupMarkPicture();
            // A mark 16 pixels wide becomes 7, since 16 / 2.3 is about 6.96. In a cell 100 wide
            // starting at 0 it is drawn from 89 to 95, with 4 pixels free on its right, and the
            // text gets 85 pixels, which leaves 4 before the mark.
            const int w = int(std::lround(mark.width() / 2.3));
            const int h = int(std::lround(mark.height() / 2.3));
            // QRect::right() is the last pixel inside the cell, so 1 is added to get the true
            // edge.
            const QRect target(opt.rect.right() + 1 - (w + 4), opt.rect.top() + (opt.rect.height() - h) / 2, w, h);
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, mark);
            painter->restore();
            textRoom.setWidth(std::max(0, opt.rect.width() - (w + 8)));
        }
        QTreeWidgetItem* item = m_list->itemFromIndex(index);
        if (item) {
            // An owner-painted cell of a check-box column still shows its
            // box: the owner paints only the text beside it.
            if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
                // The box is drawn from a copy so that its state bits don't leak into the text
                // drawing below.
                QStyleOptionViewItem check = opt;
                check.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
                check.state &= ~QStyle::State_HasFocus;
                // A partly checked box is drawn as off here, because just the two states are told
                // apart.
                check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
                style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, opt.widget);
            }
            const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
            const QFontMetrics metrics(opt.font);
            // Both values are relative to the cell's corner, and y is the text's baseline. In a
            // row 20 high with a font 16 high and an ascent of 13, y is (20 - 16) / 2 + 13 = 15.
            const int x = std::max(0, textRect.left() - opt.rect.left());
            const int y = (opt.rect.height() - metrics.height()) / 2 + metrics.ascent();
            // The hook gets a painter whose origin is the cell's corner and whose clip ends before
            // the mark. The restore comes before the result is looked at, so the default drawing
            // below works in view coordinates again.
            painter->save();
            painter->translate(opt.rect.topLeft());
            painter->setClipRect(QRect(0, 0, textRoom.width(), opt.rect.height()));
            painter->setFont(opt.font);
            painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                 : QPalette::Text));
            const bool painted = m_list->paintCellText(*painter, QSize(textRoom.width(), opt.rect.height()), item, column, x, y);
            painter->restore();
            if (painted)
                return;
        }
        // The default text is laid out in the narrowed rectangle, so it is elided before the mark.
        // Clearing the brush keeps the style from filling over the stripe and panel.
        opt.rect = textRoom;
        opt.backgroundBrush = Qt::NoBrush;
        opt.showDecorationSelected = false;
        opt.state &= ~QStyle::State_HasFocus;
        // The panel is already there; the style draws the check, icon and text.
        QStyle::State state = opt.state;
        painter->save();
        painter->setClipRect(textRoom);
        opt.state = state;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QTreeWidgetItem* item = m_list->itemFromIndex(index);
        // The editable flag belongs to the whole item, so with one editable column the view asks
        // for editors in its neighbours too. Returning null refuses those cells.
        if (!item || !m_list->editAllowed(item, index.column()))
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        // The value is written first, so the cell action finds the new text in the item. The
        // action is raised on every commit, even when the text is unchanged.
        QStyledItemDelegate::setModelData(editor, model, index);
        if (QTreeWidgetItem* item = m_list->itemFromIndex(index))
            m_list->cellActionFromEditor(item, index.column());
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // The base can take an event without changing the box, so the state before and after is
        // compared. A cell without a box has an invalid state and raises no action.
        const QVariant before = index.data(Qt::CheckStateRole);
        const bool taken = QStyledItemDelegate::editorEvent(event, model, option, index);
        if (taken && before.isValid() && index.data(Qt::CheckStateRole) != before)
            if (QTreeWidgetItem* item = m_list->itemFromIndex(index))
                m_list->cellActionFromEditor(item, index.column());
        return taken;
    }

private:
    altRowListBox* m_list;
};

// Weak pointers let a list be destroyed while it waits; its entry then reads as null.
QList<QPointer<altRowListBox>>& listboxesToRefresh() {
    static QList<QPointer<altRowListBox>> lists;
    return lists;
}

} // namespace

// The resource is asked for on each call, while the drawn substitute is made once and kept.
QImage popupMarkPicture() {
    const QImage resource = popupMenuIcon();
    if (!resource.isNull())
        return resource;
    static const QImage drawn = drawnPopupMark();
    return drawn;
}

altRowListBox::altRowListBox(QWidget* parent) : scrollViewSafeListbox(parent) {
    // The delegate paints the stripes itself, the whole row's width.
    setAlternatingRowColors(false);
    setUniformRowHeights(true);
    setItemDelegate(new CellDelegate(this));
    // A click on an already selected row or the edit key asks for an editor; the delegate still
    // decides for each cell.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setTextElideMode(Qt::ElideRight);
}

void altRowListBox::setDefaultRowHeight(int height) {
    // Refusing zero and negative heights keeps the stored height positive.
    if (height <= 0 || height == m_defaultRowHeight)
        return;
    m_defaultRowHeight = height;
    // Uniform heights are cached by the view: make it ask again.
    scheduleDelayedItemsLayout();
    // Laying out now rather than waiting for the event loop means row rectangles already fit the
    // new height when this returns.
    doItemsLayout();
}

// The menu is held weakly, so one deleted by its owner counts as no menu and its column loses the
// mark at the next paint.
void altRowListBox::columnMenu(int column, QMenu* menu) {
    if (menu)
        mColumnMenus.insert(column, menu);
    else
        mColumnMenus.remove(column);
    viewport()->update();
}

QMenu* altRowListBox::columnMenu(int column) const { return mColumnMenus.value(column).data(); }

bool altRowListBox::hasMenu(int column) const { return columnMenu(column) != nullptr; }

QAction* altRowListBox::ShowMenuInCell(QMenu* menu, QTreeWidgetItem* item, int column, int x, int y) {
    if (!menu || !item)
        return nullptr;
    const QString current = item->text(column);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const bool ticked = action->text().compare(current, Qt::CaseInsensitive) == 0;
        // Only the tick changes; an item that was not checkable stays so unless it is the current value.
        if (ticked)
            action->setCheckable(true);
        // The menu is shared by the column's cells, so old ticks must be cleared too. After a cell
        // reading "Red", opening it on "Blue" unticks the first action and ticks the second.
        if (action->isCheckable())
            action->setChecked(ticked);
    }
    const QRect cell = visualItemRect(item);
    // The header gives the column's left edge in viewport coordinates, so sideways scrolling is
    // already counted in.
    const int left = header()->sectionViewportPosition(column);
    Q_UNUSED(x);
    Q_UNUSED(y);
    const QPoint corner = viewport()->mapToGlobal(QPoint(left, cell.top()));
    // This blocks in an event loop of its own until the menu closes.
    return menu->exec(corner);
}

// Each call adds an entry and starts a timer, and the first timer to fire empties the queue. If
// one list asks at 0 ms and another at 10 ms, both repaint at 15 and the second timer finds
// nothing. The timer hangs on the application, so destroying one list doesn't cancel the pass for
// the others.
void altRowListBox::refreshASAP() {
    listboxesToRefresh().append(QPointer<altRowListBox>(this));
    QTimer::singleShot(15, qApp, &altRowListBox::refreshListboxes);
}

// Counts requests, so a list that asked twice counts twice.
int altRowListBox::pendingRefreshes() { return int(listboxesToRefresh().size()); }

void altRowListBox::refreshListboxes() {
    auto& lists = listboxesToRefresh();
    while (!lists.isEmpty()) {
        const QPointer<altRowListBox> list = lists.takeFirst();
        if (list)
            list->viewport()->update();
    }
}

// Flags belong to the whole item, so they are added but not removed here: another cell of the row
// may need them. The check state belongs to the cell, and clearing it is what makes the box
// disappear. A state that is already there is kept.
void altRowListBox::setCellType(QTreeWidgetItem* item, int column, CellType type) {
    if (!item)
        return;
    item->setData(column, kCellTypeRole, int(type));
    if (type == TypeCheckBox) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        if (!item->data(column, Qt::CheckStateRole).isValid())
            item->setCheckState(column, Qt::Unchecked);
    } else {
        item->setData(column, Qt::CheckStateRole, QVariant());
    }
    if (type == TypeEditable)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
}

// Rows already in the list get no flags or boxes from this; rowsInserted applies the kind to rows
// added later. The lookup in cellType sees it at once.
void altRowListBox::setColumnType(int column, CellType type) { m_columnTypes.insert(column, type); }

altRowListBox::CellType altRowListBox::cellType(const QTreeWidgetItem* item, int column) const {
    if (!item)
        return TypeDefault;
    // A cell without a stored kind reads as 0, which is TypeDefault, and so takes its column's
    // kind.
    const auto own = CellType(item->data(column, kCellTypeRole).toInt());
    return own == TypeDefault ? columnType(column) : own;
}

QVariant altRowListBox::cellTag(const QTreeWidgetItem* item, int column) {
    return item ? item->data(column, kCellTagRole) : QVariant();
}
void altRowListBox::setCellTag(QTreeWidgetItem* item, int column, const QVariant& tag) {
    if (item)
        item->setData(column, kCellTagRole, tag);
}
// The row's tag is kept in column 0 under a role of its own, so it doesn't collide with that
// column's cell tag.
QVariant altRowListBox::rowTag(const QTreeWidgetItem* item) { return item ? item->data(0, kRowTagRole) : QVariant(); }
void altRowListBox::setRowTag(QTreeWidgetItem* item, const QVariant& tag) {
    if (item)
        item->setData(0, kRowTagRole, tag);
}

bool altRowListBox::cellCheck(const QTreeWidgetItem* item, int column) const {
    if (!item)
        return false;
    // setCheckState stores the enum itself; read it as such, since turning it
    // into an int goes through the locked converter registry, and lists read
    // thousands of boxes on every write-back. A box the view ticked may hold
    // a plain number.
    const QVariant state = item->data(column, Qt::CheckStateRole);
    if (state.metaType() == QMetaType::fromType<Qt::CheckState>())
        return *static_cast<const Qt::CheckState*>(state.constData()) == Qt::Checked;
    // A cell without a state converts to 0 and a partly checked one to 1; neither equals
    // Qt::Checked, which is 2, so both give false.
    return state.toInt() == Qt::Checked;
}
// This bypasses the delegate's event handling, so no cell action is raised for a box set by the
// program.
void altRowListBox::setCellCheck(QTreeWidgetItem* item, int column, bool checked) {
    if (item)
        item->setCheckState(column, checked ? Qt::Checked : Qt::Unchecked);
}

void altRowListBox::editCell(QTreeWidgetItem* item, int column) {
    if (!item || column < 0 || column >= columnCount())
        return;
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    setCurrentItem(item, column);
    // The delegate is asked for the editor while editItem runs, so the permission needs to last
    // just that long. Clearing it afterwards returns the cell to the rule for its kind.
    m_forcedItem = item;
    m_forcedColumn = column;
    editItem(item, column);
    m_forcedItem = nullptr;
    m_forcedColumn = -1;
}

bool altRowListBox::editAllowed(const QTreeWidgetItem* item, int column) {
    // The null test matters because m_forcedItem is null between edits, and a null item would
    // otherwise match it.
    if (item && item == m_forcedItem && column == m_forcedColumn)
        return true;
    return cellType(item, column) == TypeEditable;
}

int altRowListBox::stripeRow(const QModelIndex& index) const {
    // The shown row's position counts from the top of the view.
    const QRect row = visualRect(index);
    const int height = std::max(1, m_defaultRowHeight);
    // Adding the scroll offset ties the stripe to the row rather than to its place on screen. At
    // height 20, a top of 20 with an offset of 40 gives row 3, and after scrolling 20 further, a
    // top of 0 with an offset of 60 gives 3 again.
    return (row.top() + verticalOffset()) / height;
}

// Walks the tree from the top and counts the shown rows before the item, so the cost grows with
// its position. With a collapsed first row holding two children, the next top-level row is 1. A
// hidden item, or one from another list, gives -1.
int altRowListBox::rowOf(const QTreeWidgetItem* item) const {
    if (!item)
        return -1;
    int row = 0;
    for (QTreeWidgetItemIterator it(const_cast<altRowListBox*>(this), QTreeWidgetItemIterator::NotHidden); *it; ++it) {
        if (*it == item)
            return row;
        // Children of a collapsed row are not shown.
        bool shown = true;
        // Every ancestor is checked, since an expanded parent may itself lie under a collapsed
        // row.
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            if (!p->isExpanded())
                shown = false;
        if (shown)
            ++row;
    }
    return -1;
}

// A public way in to the protected hook, needed because the delegate is not a subclass of the
// list.
bool altRowListBox::paintCellText(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) {
    return onCellTextPaint(g, cell, item, column, x, y);
}

void altRowListBox::cellActionFromEditor(QTreeWidgetItem* item, int column) { onCellAction(item, column); }

bool altRowListBox::onCellTextPaint(QPainter&, const QSize&, QTreeWidgetItem*, int, int, int) { return false; }
bool altRowListBox::onCellClick(QTreeWidgetItem*, int, int, int) { return false; }

void altRowListBox::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    const int column = columnAt(at.x());
    // Presses outside the cells and those of other buttons skip the menu and the cell hook.
    if (!item || column < 0 || event->button() != Qt::LeftButton) {
        scrollViewSafeListbox::mousePressEvent(event);
        return;
    }
    const QRect cell = visualItemRect(item);
    const int x = at.x() - header()->sectionViewportPosition(column);
    const int y = at.y() - cell.top();
    // In a menu column the click hook isn't asked. A dismissed menu returns null and so reports
    // nothing.
    if (hasMenu(column)) {
        // The row is selected as for any click, then the menu opens over the cell.
        scrollViewSafeListbox::mousePressEvent(event);
        if (QAction* chosen = ShowMenuInCell(columnMenu(column), item, column, x, y))
            onCellMenuSelected(chosen, item, column);
        return;
    }
    // The hook runs before the row is selected, so it still sees the earlier selection. A taken
    // click also bypasses onMouseDown; the refresh follows either way.
    const bool taken = onCellClick(item, column, x, y);
    if (!taken)
        scrollViewSafeListbox::mousePressEvent(event);
    refreshASAP();
}

void altRowListBox::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The view must register the new rows before their items are changed below.
    scrollViewSafeListbox::rowsInserted(parent, start, end);
    bool editableColumn = false;
    QList<int> checkColumns;
    for (auto it = m_columnTypes.cbegin(); it != m_columnTypes.cend(); ++it) {
        editableColumn = editableColumn || it.value() == TypeEditable;
        if (it.value() == TypeCheckBox)
            checkColumns << it.key();
    }
    QTreeWidgetItem* owner = parent.isValid() ? itemFromIndex(parent) : invisibleRootItem();
    if (!owner || (!editableColumn && checkColumns.isEmpty()))
        return;
    for (int i = start; i <= end && i < owner->childCount(); ++i) {
        QTreeWidgetItem* item = owner->child(i);
        // Setting flags and states would send a change signal for each row, which the owners could
        // mistake for a user's change. The block ends with each turn of the loop.
        QSignalBlocker quiet(model());
        if (editableColumn)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        // A row added to a check-box column shows its box at once, so the
        // user can tick it without the owner setting a state first.
        for (int column : std::as_const(checkColumns)) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // A state the owner set before adding the row is kept.
            if (!item->data(column, Qt::CheckStateRole).isValid())
                item->setCheckState(column, Qt::Unchecked);
        }
    }
}
