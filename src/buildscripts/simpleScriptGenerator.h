#pragma once
// The one-line script generator: an application dropped on (or a path typed
// into) the field becomes a shell or Xojo line that opens the program's URL
// scheme for it, ready to copy.
#include <QPointer>
#include <QWidget>
#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class simpleScriptGenerator : public QWidget {
public:
    simpleScriptGenerator();

    // The one window, made (hidden) when none is open.
    static simpleScriptGenerator* shared();

    // The URL token of an application whose settings document is open; empty
    // when it has none (running the line then asks the user). Tests replace it.
    using TokenLookup = std::function<QString(const QString& applicationPath)>;
    static void setTokenLookup(TokenLookup lookup);

    // The field's text for a dropped application (its shell path, URL-encoded).
    static QString encodedPath(const QString& nativePath);

    QLineEdit* fileURLPath() const { return m_path; }
    QPlainTextEdit* TextArea1() const { return m_script; }
    QComboBox* scriptFormat() const { return m_format; }
    QPushButton* copyButton() const { return m_copy; }

    void updateScript();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void copyButton_Action();

    QLineEdit* m_path;
    QPlainTextEdit* m_script;
    QComboBox* m_format;
    QPushButton* m_copy;
    QString m_token; // of the last dropped application, while the field holds its path
    QString m_tokenPath;
};
