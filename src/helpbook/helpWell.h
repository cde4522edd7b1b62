#pragma once
// The help-book well of the General pane ("helpPath"): shows which help book
// the document has and in what state, takes a finished ".help" bundle or
// help folders by drop or from its action menu, and opens the manifest
// editor for a book the program builds itself. Everything it changes lives
// in the document's help settings.
#include <QList>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "editor/EditorParts.h"
#include "framework/FileHandle.h"
#include "nativeui/Dotwell.h"

class crateloomDocument;
class helpWellTest;

class helpWell : public editor::HelpWell {
    Q_OBJECT
public:
    explicit helpWell(QWidget* parent = nullptr);
    ~helpWell() override;

    void setDocument(const std::shared_ptr<crateloomDocument>& document) override;
    std::shared_ptr<crateloomDocument> document() const override { return mDocument.lock(); }
    void updateDisplay() override;
    void showActionMenu() override;

    static QString kSelectNewHelpFolderOrBundle(const QString& language = {});

    // What the display shows (read by tests and the painting).
    std::optional<DWPicture> icon;
    QString message;
    QString secondline;

    // The folders waiting for the next batch, oldest first.
    QList<fw::FileRef> droppedFile;
    void queueFolders(const QList<fw::FileRef>& folders);
    void timerFired();

    void openEditor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class ::helpWellTest;
    // The action menu's items as shown (separators as "-"), and carrying out
    // one of them by its text (the menu's work).
    QStringList actionMenuItems() const;
    void chooseMenuItem(const QString& item);
    bool removeHelpBook();

    std::weak_ptr<crateloomDocument> mDocument;
    QTimer* dropTimer = nullptr;
};

namespace helpbook {
// The well of the document's editor window, when it has one and the well is ours.
helpWell* wellOf(const std::shared_ptr<crateloomDocument>& document);
void refreshWell(const std::shared_ptr<crateloomDocument>& document);
} // namespace helpbook
