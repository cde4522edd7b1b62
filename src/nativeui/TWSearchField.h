#pragma once
// The search field: a text field with a search icon and a clear button.
// Given a recents name, it keeps the last ten searches in the user
// defaults and offers them from the icon.
#include <QLineEdit>
#include <QStringList>

class QAction;

class TWSearchField : public QLineEdit {
public:
    explicit TWSearchField(QWidget* parent = nullptr);

    QString stringValue() const { return text(); }
    void setStringValue(const QString& value) { setText(value); }
    QString placeholderString() const { return placeholderText(); }
    // Leading and trailing blanks are taken off.
    void setPlaceholderString(const QString& value) { setPlaceholderText(value.trimmed()); }
    QString recentsAutosaveName() const { return m_recentsName; }
    void setRecentsAutosaveName(const QString& name);
    // True: the text is reported when editing ends, not at every keystroke.
    bool sendsActionOnEndEditing() const { return m_onEndEditing; }
    void setSendsActionOnEndEditing(bool on) { m_onEndEditing = on; }

    // The recent searches, newest first; empty without a recents name.
    QStringList recentSearches() const;
    // Notes a finished search (Return or the end of editing).
    void noteSearch(const QString& text);
    QAction* searchAction() const { return m_searchAction; }

    static constexpr int kMaximumRecents = 10;

private:
    void showRecents();
    QString recentsKey() const;
    QAction* m_searchAction;
    QString m_recentsName;
    bool m_onEndEditing = false;
};
