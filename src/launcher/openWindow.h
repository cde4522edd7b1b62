#pragma once
// The launcher: the program's way in. It shows the program's own entry in a
// drop zone, or the applications opened recently or running now, narrowed
// by a search text and the filter preference; a chosen row, a file chosen
// with "Open Other..." or files dropped on it go to the application's
// ordinary open-document road, and the launcher closes. One window at a
// time, reached through launcher::openWindow(). Main thread only.
#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "services/twNotificationListener.h"

class NSAnimationContext;
class QLabel;
class QMimeData;
class QPainter;
class QPushButton;
class QToolButton;
class SegmentedControl;
class TWSearchField;
class cacheCanvas;
class folderItemListBox;
class openAppWindowToolbar;

// One application as the drop zone shows it: icon, name and version.
class simpleAppInfo {
public:
    // From a file: its icon, its name (text when not empty, else the file's
    // name), its bundle version and its creation date. A nil file leaves
    // every field empty, for the caller to fill.
    simpleAppInfo(const fw::FileRef& file, const QString& text);

    std::optional<DWPicture> icon;
    QString name;
    QString version;
    fw::FileRef file;
    QDateTime buildDate;
};

class openWindow : public QMainWindow {
    Q_OBJECT
public:
    openWindow();
    ~openWindow() override;

    // 0 the drop zone, 1 the recent applications, 2 the running ones.
    int mode() const { return mmode; }
    // Leaving the drop zone (from mode 0) brings the list in and enables and
    // focuses the search field first.
    void setMode(int value);

    // "openWindow.listFilter": bit 1 lets Apple's applications into the
    // Running list, bit 2 Adobe's. Neither posts a notification.
    static int listFilter();
    static void setListFilter(int value);

    // Empties the list and fills it for the chosen segment, narrowed by the
    // search text; a search that leaves one row selects it.
    void updateApplicationsList(const QString& searchText);
    // Paints the entry centred in the drop zone's size, with the glow while
    // a drag is inside.
    void drawIcon(QPainter& g, const QSize& size, const simpleAppInfo& info);
    // Turns one view into the other: true brings the drop zone back, false
    // the list; keepOpenOther leaves "Open Other..." where it is.
    void animateInterface(bool showDropZone, bool keepOpenOther);
    // The list and the bottom bar's buttons as Tab stops: only while they are in sight.
    void setListControlsReachable(bool reachable, bool withOpenOther);
    void NSAnimationComplete();

    void notificationReceived(const QString& name);

    // --- Handlers ---------------------------------------------------------------
    void dropGraphic_Paint(QPainter& g);
    // The drop zone's background and the program's icon, once.
    void loadPictures();
    void Listbox1_DoubleClick();
    void Listbox1_Change();
    void searchField_TextChange();
    bool searchField_KeyDown(int key);
    void cancelButton_Action();
    void openButton_Action();
    void SegmentedControl1_Action(int itemIndex);
    void openAppWindowToolbar1_Open();
    void helpButton_Action();
    void openOther_Action();
    void pulsingTimer_Action();
    void blendTimer_Action();
    void tbSocialButton_Action();
    void tbSocialButton_Open();

    // The drag events, with the files the drag carries (local files only;
    // an item without one is an empty handle).
    void Event_DragEnter(const QList<fw::FileRef>& items);
    void Event_DragExit();
    void Event_MouseExit();
    void Event_DropObject(const QList<fw::FileRef>& items);

    // --- The window's parts (tests look at them) ------------------------------------
    QWidget* dropGraphic = nullptr;
    folderItemListBox* Listbox1 = nullptr;
    TWSearchField* searchField = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* openButton = nullptr;
    SegmentedControl* SegmentedControl1 = nullptr;
    openAppWindowToolbar* openAppWindowToolbar1 = nullptr;
    QToolButton* helpButton = nullptr;
    QPushButton* openOther = nullptr;
    cacheCanvas* controlShotHolder = nullptr;
    QTimer* pulsingTimer = nullptr;
    QTimer* blendTimer = nullptr;
    QLabel* dropLabel = nullptr;
    QToolButton* tbSocialButton = nullptr;

    QString myPath;
    // Decoded when the drop zone is first drawn (loadPictures), so that
    // making the window (the first one of a start) decodes no picture.
    std::optional<DWPicture> dropImage;
    bool dragIsInside = false;
    QString message;
    float pulseSize = 0;
    float pulseAdjustor = 2.5f;
    std::optional<simpleAppInfo> appInfo;
    std::optional<simpleAppInfo> fileInfo;
    int iconBlend = 0;
    // The animation started last, while it runs.
    QPointer<NSAnimationContext> lastAnimation;
    bool m_picturesLoaded = false;

    // The texts of the window.
    static const QString kTitle;
    static const QString kDragHint; // "&&" shown as one "&"
    static const QString kDropTemplate;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void openEvent();
    void openFile(const fw::FileRef& file);
    // Opens the files and closes the launcher once a window of them shows;
    // otherwise the launcher stays in view. Queued: it happens after the
    // event that asked for it has been delivered, once per such event.
    void openAndLeave(const QList<fw::FileRef>& files);
    void openNowAndLeave(const QList<fw::FileRef>& files);
    static QList<fw::FileRef> filesOf(const QMimeData* data);

    // The list's icons, kept while the window is open: the list is refilled
    // at every keystroke.
    std::optional<DWPicture> iconOf(const QString& path);
    QHash<QString, std::optional<DWPicture>> m_icons;

    int mmode = 0;
    // An open asked for and not yet done.
    bool m_leaving = false;
    QWidget* m_content = nullptr;
    std::shared_ptr<twNotificationListener> m_listener;
    // The glow of the entry drawn last: its white silhouette, blurred.
    QImage m_glowShape;
    const void* m_glowOf = nullptr;
};

namespace launcher {

// The open launcher, else a new one (hidden until the caller shows it).
::openWindow* openWindow();
// Makes the launcher the shell's launcher window.
void registerLauncher();

} // namespace launcher
