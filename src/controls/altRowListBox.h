#pragma once
// The two list bases most lists of the panes and windows are built on.
//
// scrollViewSafeListbox: a list inside a scrolling pane. A wheel movement
// the list can't use any more (everything fits, or it is at the end it is
// moving towards) goes to the enclosing scroll area, so the pane scrolls on.
//
// altRowListBox: 20-pixel rows in alternating colours, per-column pop-up
// menus shown inside the clicked cell (their cells carry a pop-up mark),
// per-cell kinds (plain, editable, checkbox) and tags, owner painting of
// cell text, and a shared refresh 15 ms after a click.
//
// Events are virtual hooks: a subclass that handles one hides it from its
// owners unless it calls the base again; the base forms raise the signals
// the owners connect to. Main thread only.
#include <QHash>
#include <QPointer>
#include <QTreeWidget>
#include <QVariant>

class QMenu;
class QAction;

class scrollViewSafeListbox : public QTreeWidget {
    Q_OBJECT
public:
    explicit scrollViewSafeListbox(QWidget* parent = nullptr);

    // When true, updateLocation does nothing.
    bool disableScrollViewSafety = false;
    // Repaints the list when it lies inside a scroll area (the native view may
    // have moved under the framework's position there).
    void updateLocation();

    // Whether a wheel movement (positive deltaY towards the end) has nothing
    // left to scroll in a list whose scroll range is 0 to maximum and which
    // stands at value.
    static bool nothingLeftToScroll(int value, int maximum, int deltaY);
    // The scroll area that encloses the list; nil when there is none.
    class QAbstractScrollArea* enclosingScrollView() const;

signals:
    void Change();

protected:
    // Hooks; each base form raises the signal or answers false.
    virtual void onChange() { emit Change(); }
    virtual bool onMouseDown(int x, int y);
    virtual bool onMouseWheel(int x, int y, int deltaX, int deltaY);

    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Rows show no focus of their own: the list as a whole shows it.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class altRowListBox : public scrollViewSafeListbox {
    Q_OBJECT
public:
    enum CellType { TypeDefault = 0, TypeNormal = 1, TypeCheckBox = 2, TypeEditable = 3 };
    // Item data roles: a cell's tag, a row's tag (column 0) and a cell's kind.
    static constexpr int kCellTagRole = Qt::UserRole + 40;
    static constexpr int kRowTagRole = Qt::UserRole + 41;
    static constexpr int kCellTypeRole = Qt::UserRole + 42;

    explicit altRowListBox(QWidget* parent = nullptr);

    int defaultRowHeight() const { return m_defaultRowHeight; }
    void setDefaultRowHeight(int height);

    // The column's pop-up menu (not owned). Setting nil removes it.
    void columnMenu(int column, QMenu* menu);
    QMenu* columnMenu(int column) const;
    bool hasMenu(int column) const;

    // Pops the menu up with its top-left corner at the cell's, the items
    // whose text is the cell's (letter case ignored) ticked; the chosen item,
    // nil when dismissed. x, y: the click inside the cell.
    QAction* ShowMenuInCell(QMenu* menu, QTreeWidgetItem* item, int column, int x, int y);

    // Repaints this list 15 ms from now, together with every list asked for
    // meanwhile; a list that goes first is skipped.
    void refreshASAP();
    static int pendingRefreshes();

    // Cell kinds and tags. A cell of the default kind takes its column's.
    void setColumnType(int column, CellType type);
    CellType columnType(int column) const { return m_columnTypes.value(column, TypeNormal); }
    void setCellType(QTreeWidgetItem* item, int column, CellType type);
    CellType cellType(const QTreeWidgetItem* item, int column) const;
    static QVariant cellTag(const QTreeWidgetItem* item, int column);
    static void setCellTag(QTreeWidgetItem* item, int column, const QVariant& tag);
    static QVariant rowTag(const QTreeWidgetItem* item);
    static void setRowTag(QTreeWidgetItem* item, const QVariant& tag);
    bool cellCheck(const QTreeWidgetItem* item, int column) const;
    void setCellCheck(QTreeWidgetItem* item, int column, bool checked);
    // Opens the editor on the cell, of whatever kind (the framework's
    // "edit this cell"); clicks open editors only on editable cells.
    void editCell(QTreeWidgetItem* item, int column);
    // Whether the delegate may make an editor for the cell now.
    bool editAllowed(const QTreeWidgetItem* item, int column);

    // The flat position of a shown row (the framework's row numbers).
    int rowOf(const QTreeWidgetItem* item) const;
    // The parity the row's stripe follows.
    int stripeRow(const QModelIndex& index) const;

    // The painter hook as the delegate calls it: true when text was painted.
    bool paintCellText(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y);
    // Called by the delegate when an edit ends or a checkbox was toggled.
    void cellActionFromEditor(QTreeWidgetItem* item, int column);

signals:
    void cellMenuSelected(QAction* item, QTreeWidgetItem* row, int column);
    void cellAction(QTreeWidgetItem* row, int column);

protected:
    // g is the cell's painter, its origin at the cell's top left; x, y the
    // text position the list would use. True: the hook painted the text.
    virtual bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y);
    // True: the click is taken (no selection, no editing).
    virtual bool onCellClick(QTreeWidgetItem* item, int column, int x, int y);
    virtual void onCellMenuSelected(QAction* chosen, QTreeWidgetItem* item, int column) {
        emit cellMenuSelected(chosen, item, column);
    }
    virtual void onCellAction(QTreeWidgetItem* item, int column) { emit cellAction(item, column); }

    void mousePressEvent(QMouseEvent* event) override;
    // Every row may open an editor; the delegate makes one only for editable cells.
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    static void refreshListboxes();

    QHash<int, QPointer<QMenu>> mColumnMenus;
    QHash<int, CellType> m_columnTypes;
    const QTreeWidgetItem* m_forcedItem = nullptr;
    int m_forcedColumn = -1;
    int m_defaultRowHeight = 20;
};

// The shared mark of cells that open a pop-up menu: the program's
// "popupMenuIcon.png", or a drawn one when the resources lack it.
QImage popupMarkPicture();
