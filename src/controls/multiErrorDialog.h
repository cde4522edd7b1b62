#pragma once
// A small floating window that reports how an operation went: a bold
// message, a one-line sub-message, an icon and a grouped list. Groups are
// declared first and join the list with their first item. A double-click on
// a row whose tag is a file shows the file. Each use keeps its own frame
// under the name it is made with. A Close button, Escape and Ctrl+W close it.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "controls/groupListBox.h"

class ImageWell;


class multiErrorDialog : public QWidget {
    Q_OBJECT
public:
    explicit multiErrorDialog(const QString& frameAutosaveName, QWidget* parent = nullptr);

    // The message; its label grows to the text's lines and the sub-message
    // and list move down below it.
    void setMessage(const QString& text);
    void setSubMessage(const QString& text);
    QString message() const { return m_message->text(); }
    QString subMessage() const { return m_subMessage->text(); }
    // 1 the application's icon; 0 the caution picture with the
    // application's icon over its lower right; other values are only kept.
    void setIcon(int value);
    int icon() const { return micon; }
    void setCustomIcon(const std::optional<DWPicture>& picture);

    groupListBox* glb() const { return m_list; }
    // Empties the list and forgets the declared groups, for a report that is
    // shown again with new results.
    void clearList();
    // Shows the dialog centred over the window (kept wholly on that window's
    // screen), in front and active.
    void showOver(QWidget* window);
    // Closes the window, as Escape and Ctrl+W do (not while lockOpen).
    QPushButton* closeButton() const { return m_closeButton; }
    void declareGroup(const QString& name, bool expanded, const std::optional<DWPicture>& icon = {});
    // An item of a group that was never declared is dropped.
    void addItemToGroup(const QString& group, const QString& text, const std::optional<DWPicture>& icon = {},
                        const QVariant& tag = {});
    bool hasGroup(const QString& heading) const { return m_list->hasGroup(heading); }
    QStringList itemsOf(const QString& heading) const;

    // While true the user can't close the window; quitting still does.
    bool lockOpen = false;

    ImageWell* appIcon() const { return m_appIcon; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* subMessageLabel() const { return m_subMessage; }

    // The painters the dialog's list uses; shared with lists that look alike.
    static void paintItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g, const QSize& cell,
                          int& x, int& y, QTreeWidgetItem* row, bool& painted);
    static void paintGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y, QTreeWidgetItem* row,
                           bool& painted);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
    void revealSelection();

    ImageWell* m_appIcon;
    QLabel* m_message;
    QLabel* m_subMessage;
    groupListBox* m_list;
    QPushButton* m_closeButton;
    int micon = 0;
    int m_messageHeight = 20;
    std::vector<listboxGroupRef> availableGroup;
};
