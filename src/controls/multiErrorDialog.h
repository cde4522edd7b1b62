#pragma once
// A window with a message, a sub-message and an icon above a grouped list.
// Groups are declared first and appear with their first line.
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QString>

#include "controls/groupListBox.h"

class multiErrorDialog : public QDialog {
    Q_OBJECT
public:
    explicit multiErrorDialog(const QString& frameAutosaveName, QWidget* parent = nullptr);

    void setMessage(const QString& text);
    void setSubMessage(const QString& text);
    void setCustomIcon(const QIcon& icon);
    // 1 the application's icon, 0 the caution icon.
    void setIcon(int kind);
    QString message() const { return m_message->text(); }
    QString subMessage() const { return m_subMessage->text(); }

    groupListBox* glb() const { return m_list; }
    void declareGroup(const QString& title, bool exposed, const QIcon& icon = {});
    // A title that was never declared adds nothing.
    void addItemToGroup(const QString& title, const QString& text, const QIcon& icon = {});
    // Whether a group of that title is shown (it has a line); its lines.
    bool hasGroup(const QString& title) const { return m_list->hasGroup(title); }
    QStringList itemsOf(const QString& title) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_autosaveName;
    QLabel* m_icon;
    QLabel* m_message;
    QLabel* m_subMessage;
    groupListBox* m_list;
    QHash<QString, std::shared_ptr<listboxGroup>> m_declared; // lower-cased title
};
