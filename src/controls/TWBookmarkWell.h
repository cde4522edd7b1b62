#pragma once
// A well that shows one file or folder held as a bookmark: its icon and
// name (or full path), or a caution and "File Not Found" when the bookmark
// leads nowhere, or a cue and a choose button when empty. Beside it a remove
// and a reveal button; a contextual menu with the same and a "Show path"
// switch (kept per placement in the user defaults under the owner's class
// name, ".", the well's object name, ".showPath"); Ctrl-click lists the
// enclosing folders. The well opens no panel and reads no drop itself: it
// raises events and the owner sets the bookmark.
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "bridge/NativeServices.h"
#include "services/TWBookmark.h"

class QMimeData;
class QPushButton;
class QMenu;

class TWBookmarkWell : public QWidget {
    Q_OBJECT
public:
    explicit TWBookmarkWell(QWidget* parent = nullptr);

    TWBookmarkRef bookmark() const { return mbookmark; }
    void setBookmark(const TWBookmarkRef& bookmark);
    QString chooseButtonCaption() const;
    // Sets the caption and makes the button as wide as it plus 40 points.
    void setChooseButtonCaption(const QString& caption);
    QString cueText() const { return mcueText; }
    // A cue moves the choose button to the right edge.
    void setCueText(const QString& cue);
    bool showFullPath();
    void setShowFullPath(bool on);
    // Drops of files of that type (a registered type's name, a ";"-separated
    // list of names, or "????" for any item) are offered to the owner; a
    // drag that carries none of the accepted types is refused, and a drop
    // hands on only the accepted files. Each call adds to the types.
    void acceptFileDrop(const QString& fileType);
    // The drag's local files of the accepted types, in the drag's order.
    QList<QUrl> acceptedFiles(const QMimeData* drag) const;
    void setSmallSize();

    QString preferenceKey() const;
    // What the well shows now (tests, screenshots).
    QString shownName() const { return mFileName; }
    QString shownError() const { return mFileError; }
    bool dragOver() const { return m_dragOver; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* revealButton() const { return m_reveal; }
    // The contextual menu as it is built now (the caller owns it) and the
    // action it dispatches for a chosen item.
    QMenu* buildContextualMenu();
    void contextualMenuAction(QAction* chosen);
    // The menu of the item and its enclosing folders, item first; nil when
    // nothing is held or the item can't be found (the caller owns it).
    QMenu* buildFolderMenu();

    static QString kRemove();
    static QString kShowInFinder();
    static QString kShowFullPath();

signals:
    void runOpenPanel();
    // Set keep to leave the bookmark in place.
    void cancelRemove(bool& keep);
    void DropObject(const QMimeData* drag, Qt::DropAction action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadPreference();
    void remove();
    void reveal();
    void placeButtons();

    class DropTarget;
    DropTarget* m_dragHackCanvas;
    QPushButton* m_choose;
    QPushButton* m_remove;
    QPushButton* m_reveal;
    TWBookmarkRef mbookmark;
    std::optional<DWPicture> mfileIcon;
    QString mFileName;
    QString mcueText;
    QString mFileError;
    QFont m_textFont;
    bool m_dragOver = false;
    bool mShowPath = false;
    bool m_preferenceRead = false;
    bool m_chooseAtRight = false;
    QStringList m_fileTypes;
};
