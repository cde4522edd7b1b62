#pragma once
// The disk-image signer's window: the status bar, the list of images that
// its queue (DMGSignerQueue) tests, signs and verifies, and the toolbar with
// the identity, sign and social-media buttons. Images arrive by drops, by
// the application's open-documents road (addDMGFiles) and from the paths
// remembered in "DMGSigner.fileList". One window at a time, reached through
// DMGSigner::shared(); closing it stops the running tool and drops the
// queue. Main thread only.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <optional>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "macos/KeychainItems.h"
#include "tools/DMGSignerQueue.h"

class QAction;
class QListWidget;
class QMimeData;
class QPainter;
class QToolButton;
class toolbarCodesignButton;

// The signer's toolbar: the identity button, a flexible space, the sign
// button and the social-media button, placed when the window opens.
class DMGSignerToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit DMGSignerToolbar(QWidget* parent = nullptr);
    QAction* item(int index) const { return m_items[index]; }

private:
    QAction* m_items[4] = {};
};

class DMGSigner : public QMainWindow {
    Q_OBJECT
public:
    DMGSigner();
    ~DMGSigner() override;

    // The open signer, else a new one (opened and shown).
    static DMGSigner* shared();
    // Shows the signer when needed, queues a test of each image and starts.
    static void addDMGFiles(const QList<fw::FileRef>& files);
    static bool isOpen();

    static const QString kFileListKey; // "DMGSigner.fileList"
    // The most remembered paths restored; the rest of a longer list is dropped.
    static constexpr int kMaxRememberedPaths = 1000;
    static macos::KeychainItem keychainItem();

    DMGSignerQueue& queue() { return *m_queue; }

    // --- Handlers ---------------------------------------------------------------
    void statusDisplay_Paint(QPainter& g);
    void identityButton_certSet();
    void identityButton_Open();
    void DMGList_CellTextPaint(QPainter& g, int row, const QRect& cell, bool selected);
    // The context menu's items for the selection: caption and tag ("-" a
    // separator); empty without a selected row.
    QList<std::pair<QString, QString>> DMGList_ConstructContextualMenu();
    void DMGList_ContextualMenuAction(const QString& tag);
    bool DMGList_KeyDown(int key);
    void pulsingTimer_Action();
    void tbSocialButton_Open();
    void tbSocialButton_Action();
    void Event_DragEnter(const QList<fw::FileRef>& items);
    void Event_DragExit();
    void Event_DropObject(const QList<fw::FileRef>& items);
    void Event_Paint(QPainter& g);

    // --- The window's parts (tests look at them) --------------------------------
    DMGSignerToolbar* toolie = nullptr;
    QWidget* statusDisplay = nullptr;
    QListWidget* DMGList = nullptr;
    toolbarCodesignButton* identityButton = nullptr;
    QPushButton* signButton = nullptr;
    QToolButton* tbSocialButton = nullptr;
    QTimer* pulsingTimer = nullptr;

    // While a disk image is dragged over the empty window: its icon and name.
    std::optional<std::pair<std::optional<DWPicture>, QString>> draggedInfo;
    float pulseSize = 0;
    float pulseAdjustor = 2.5f;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void Event_Open();
    void restoreFileList();
    void storeFileList();
    void takeIdentity();
    void signerStatusChanged();
    void rowAdded(int row);
    void removeRows(const QList<int>& rows);
    static QList<fw::FileRef> filesOf(const QMimeData* data);
    static bool isDiskImage(const fw::FileRef& file);

    DMGSignerQueue* m_queue = nullptr;
    QWidget* m_content = nullptr;
};

namespace tools {
// Makes the signer the shell's disk-image signer.
void registerDMGSigner();
} // namespace tools
