#pragma once
// The icon-family editor: lists the ten elements of a family with their
// presence, shows the selected one over a choice of backgrounds, and lets the
// user replace an element by dropping or pasting a picture, remove it, copy
// it as PNG and preview the whole family as the program's icon. It edits the
// family in place; edit answers it on Save and nullptr otherwise.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "bridge/NSColor.h"
#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "framework/ThreadJob.h"
#include "framework/Values.h"
#include "icons/iconGen.h"

class ImageWell;
class SegmentedControl;
class dropHandler;
class QMenuBar;
class QMimeData;

class ICNSEditor : public QDialog {
    Q_OBJECT
public:
    explicit ICNSEditor(QWidget* parent = nullptr);
    ~ICNSEditor() override;

    // Shows the editor as a sheet (window-modal) on parent and returns when it
    // closes: the same family after Save, nullptr after Cancel.
    std::shared_ptr<iconGen> edit(const std::shared_ptr<iconGen>& family, QWidget* parent);
    void setBackgroundColor(fw::Color color);
    static std::optional<DWPicture> getTexturedBackGroundImage();

    // The menu commands by item name while the editor is frontmost. The
    // editor binds them in its window's table of menu handlers, so the
    // menu bar it carries, their shortcuts and the viewer's contextual menu
    // all come here.
    Q_INVOKABLE bool handleMenuItem(const QString& name);
    // Which of its menu items the editor enables now, by item name.
    Q_INVOKABLE QVariantMap menuItemStates() const;

    // For tests and the window's own painting.
    QTreeWidget* elementList() const { return m_list; }
    QWidget* viewer() const { return m_viewer; }
    SegmentedControl* backSelector() const { return m_backSelector; }
    QCheckBox* show72DPI() const { return m_show72DPI; }
    QLabel* warningCaption() const { return m_warningCaption; }
    ImageWell* warningIcon() const { return m_warningIcon; }
    QMenuBar* menuBar() const { return m_menuBar; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    dropHandler* dropTimer() const { return m_dropTimer; }
    QString status(int row) const;
    int lastSelectedBackground() const { return m_lastSelectedBackground; }
    const NSColorRef& userBackgroundColor() const { return m_userBackgroundColor; }
    macos::id currentRepresentation() const { return m_currentRepresentation; }
    // The steps behind the drop, the paste and the background segments.
    void setCurrentRepresentation(const DWPicture& picture);
    void openDroppedFiles(const QList<fw::FileRef>& files, const QVariant& target);
    void backSelectorAction(int index);

    static constexpr int kDefaultRowHeight = 24;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void done(int result) override;

private:
    friend class ICNSViewer;
    friend class ICNSElementList;
    QString currentID() const;
    void updateReps();
    void updateColorIcon();
    void deleteCurrentIcon();
    void copyCurrentRepToClipBoard();
    void startCopy(macos::Strong representation);
    void copyMade(QByteArray png);
    void finishCopies();
    void viewPreviewIcononDock();
    void paintViewer(QPainter& painter);
    void paintRow(QPainter& painter, const QRect& cell, int row, bool selected) const;
    void selectionChanged();
    void layOut();
    void readPreferences();
    void storePreferences();
    void bindMenuItems();
    void showContextualMenu(const QPoint& globalPosition);
    void menuStateChanged();

    QTreeWidget* m_list = nullptr;
    QWidget* m_viewer = nullptr;
    SegmentedControl* m_backSelector = nullptr;
    QCheckBox* m_show72DPI = nullptr;
    ImageWell* m_warningIcon = nullptr;
    QLabel* m_warningCaption = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    dropHandler* m_dropTimer = nullptr;
    QMenuBar* m_menuBar = nullptr; // the program's menus, while the sheet blocks its document's
    QList<QAction*> m_menuItems;   // the contextual menu's items, by item name in objectName

    // The PNG of a Copy is made on a thread of its own: encoding the
    // largest element takes longer than the window may wait. A Copy asked
    // for meanwhile is made after it, and only the last reaches the clipboard.
    fw::ThreadJob<QByteArray> m_copy;
    macos::Strong m_nextCopy;

    std::shared_ptr<iconGen> m_myIcon;
    std::shared_ptr<iconGen> m_rvalue;
    macos::id m_currentRepresentation = nullptr; // held by the family
    NSColorRef m_viewerBackground;
    NSColorRef m_userBackgroundColor;
    int m_lastSelectedBackground = 0;
    std::optional<DWPicture> m_checkedPattern;
    std::optional<DWPicture> m_missingElement;
    QImage m_cautionIcon, m_noteIcon, m_tickMark, m_highlightedTickMark;
    QStringList m_statuses;
    bool m_hasSetDockIcon = false;
    bool m_closed = false;
};
