#pragma once
// The editor window's toolbar: Help at the left edge, the five pane items
// (Report, General, Capabilities, Info, Other) centred between two
// flexible spaces, Wrap at the right edge, captions only. The pane items
// are checkable in one exclusive group, so at most one is pushed. The
// toolbar offers no customization.
#include <QList>
#include <QToolBar>

class QAction;
class QActionGroup;

class scriptEditorToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit scriptEditorToolbar(QWidget* parent = nullptr);

    // The items, in toolbar order (index 0 to 8). The two flexible spaces
    // are actions of expanding spacer widgets.
    QAction* helpButton = nullptr;
    QAction* ToolItem1 = nullptr;
    QAction* binaryInfo = nullptr;
    QAction* basic = nullptr;
    QAction* capabilities = nullptr;
    QAction* plist = nullptr;
    QAction* otherOptions = nullptr;
    QAction* ToolItem2 = nullptr;
    QAction* wrap = nullptr;

    // By index (0 to 8); nullptr outside.
    QAction* item(int index) const;
    int count() const { return int(m_items.size()); }
    // An item's name ("basic", "wrap", ...), as its object name.
    static QString itemName(const QAction* item);
    // Pushes a toggle item (the others of the group come out); nothing for
    // a push item.
    void setPushed(QAction* item);
    QAction* pushedItem() const;
    // The widget showing the item (for clicks in tests and the help tag).
    QWidget* widgetOf(QAction* item) const;

signals:
    // The user clicked an item.
    void Action(QAction* item);

private:
    QAction* addItem(const QString& name, const QString& caption, bool toggle, const QString& helpTag = {});
    QAction* addSpace(const QString& name);

    QList<QAction*> m_items;
    QActionGroup* m_panes;
};
