#pragma once
// The launcher's toolbar: the list chooser, a flexible space, the search
// field and the promotion button, each placed into its item when the
// window opens. The items' captions never show (icons only).
#include <QToolBar>

class QAction;

class openAppWindowToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit openAppWindowToolbar(QWidget* parent = nullptr);

    // Positions 0 to 3; items 1, 3 and 4 take a control, item 2 is the
    // flexible space that pushes the last two to the right edge.
    QAction* ToolItem1() const { return m_items[0]; }
    QAction* ToolItem2() const { return m_items[1]; }
    QAction* ToolItem3() const { return m_items[2]; }
    QAction* ToolItem4() const { return m_items[3]; }

private:
    QAction* m_items[4] = {};
};
