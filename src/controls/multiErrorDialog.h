#pragma once
// A window with a message, a sub-message and an icon above a list of
// collapsible groups of lines. A declared group shows once its first line
// is added, at the end of the list.
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class multiErrorDialog : public QWidget {
public:
    explicit multiErrorDialog(const QString& frameAutosaveName);

    void setMessage(const QString& text);
    void setSubMessage(const QString& text);
    // 1 the application icon; 0 the caution icon.
    void setIcon(int kind);

    void declareGroup(const QString& title, bool exposed);
    // A title never declared adds nothing; titles compare ignoring case.
    void addItemToGroup(const QString& title, const QString& text);
    // Whether a group of that title is shown (has a line).
    bool hasGroup(const QString& title) const;
    QStringList itemsOf(const QString& title) const;

    QTreeWidget* glb() const { return m_list; }

private:
    struct Group {
        QString title;
        bool exposed = false;
        QTreeWidgetItem* row = nullptr;
    };
    Group* find(const QString& title);
    const Group* find(const QString& title) const;

    QLabel* m_icon;
    QLabel* m_message;
    QLabel* m_subMessage;
    QTreeWidget* m_list;
    std::vector<Group> m_groups;
};
