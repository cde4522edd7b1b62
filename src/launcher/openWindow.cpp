// The launcher window: its controls, its mode and its handlers.
#include "launcher/openWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "bridge/ApplicationResources.h"
#include "controls/SmallControls.h"
#include "controls/folderItemListBox.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "docframework/TWDocBasedApplication.h"
#include "document/CrateloomFiles.h"
#include "launcher/LauncherRules.h"
#include "launcher/openAppWindowToolbar.h"
#include "nativeui/ControlSnapshots.h"
#include "nativeui/Dotwell.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/NativeControls.h"
#include "nativeui/SegmentedControl.h"
#include "nativeui/TWSearchField.h"
#include "nativeui/ToolbarControls.h"
#include "services/twNotificationCenter.h"
#include "services/TWBundle.h"
#include "shell/AppResources.h"
#include "shell/ShellServices.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"

const QString openWindow::kTitle = QStringLiteral("Crateloom - Open Application");
// The ampersand is doubled in the constant, so the text goes through shownCaption before it is put
// into the label or the drop zone's message.
const QString openWindow::kDragHint = QStringLiteral("Drag && Drop an application here to start");
const QString openWindow::kDropTemplate = QStringLiteral("Drop the <fileType> to open it");

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 400;
// openEvent listens under this name and notificationReceived compares against it; both must use
// the same constant, or filter changes stop refilling the list.
const QString kListFilterChanged = QStringLiteral("openWindow.listFilterChanged");

// "&&" in a caption shows as one "&".
QString shownCaption(const QString& caption) {
    QString text = caption;
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The canvas of the drop zone: it paints through the window.
class DropCanvas : public QWidget {
public:
    DropCanvas(openWindow* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
        setObjectName(QStringLiteral("dropGraphic"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // The canvas holds no picture or animation state. The window keeps all of it, so a repaint
    // draws whatever the window's fields say at that moment.
    void paintEvent(QPaintEvent*) override {
        QPainter g(this);
        g.setRenderHint(QPainter::Antialiasing);
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        m_owner->dropGraphic_Paint(g);
    }

private:
    // A plain pointer is enough: the canvas is a child of the window's content widget and is
    // destroyed along with the window.
    openWindow* m_owner;
};

// The window is held by its widget tree; the centre holds listeners weakly,
// so this forwarder lives as long as the window.
class ListenerOf : public twNotificationListener {
public:
    explicit ListenerOf(openWindow* window) : m_window(window) {}
    void notificationReceived(const QString& name, const fw::Variant&, const fw::Variant&) override {
        if (m_window)
            m_window->notificationReceived(name);
    }

private:
    // Becomes null by itself when the window is deleted, so a notification that still reaches the
    // forwarder afterwards is dropped.
    QPointer<openWindow> m_window;
};

QPointer<openWindow>& theWindow() {
    // Holds the one launcher without owning it. Qt clears the pointer when the window is deleted,
    // which lets launcher::openWindow() tell that it has to make a new one.
    static QPointer<openWindow> window;
    return window;
}

} // namespace

// --- The entry of one application --------------------------------------------------

simpleAppInfo::simpleAppInfo(const fw::FileRef& item, const QString& text) {
    if (!item)
        return;
    file = item;
    icon = Dotwell::iconForFile(item);
    name = text.isEmpty() ? item->name() : text;
    version = TWBundle(item).versionString();
    const QFileInfo info(item->nativePath());
    // Not every file system records a creation date; without a valid one the date of the last
    // change stands in.
    buildDate = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
}

// --- The window ----------------------------------------------------------------------

openWindow::openWindow() {
    // Layout: the shared menus first, then the window's settings.
    mainMenuBar::attachTo(this);
    setObjectName(QString::fromLatin1(ToolWindows::kLauncherName));
    // Closing also deletes the window, so handlers must not count on it after close(). The next
    // request for the launcher builds a fresh window in the drop zone's mode.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kTitle);
    // CustomizeWindowHint drops the system's default title bar buttons, so only those named here
    // appear: close and minimise, but no zoom button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setUnifiedTitleAndToolBarOnMac(true);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    m_content->setFixedSize(kWidth, kHeight);
    setCentralWidget(m_content);
    createControls();
    // The content is fixed at 600 by 400 and the layout holds the window to its size hint, so the
    // user can't resize it. The fixed coordinates in createControls and the slides rely on that.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Menu handlers: File > Close closes the launcher; nothing else is its own.
    docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] {
        close();
        return true;
    });
    // These three steps need the controls that createControls made: the first places them in the
    // toolbar, the second dresses a button and the last sets the starting state.
    openAppWindowToolbar1_Open();
    tbSocialButton_Open();
    openEvent();
}

openWindow::~openWindow() = default;

// Positions are in the content's 600 by 400 area, and what must wait is parked outside it. The
// list at y -403 is 357 high and so ends at -46, above the top edge; the bottom bar's buttons
// start at y 410, below the bottom edge; the picture holder starts at x 612, past the right edge.
void openWindow::createControls() {
    QWidget* c = m_content;
    dropGraphic = new DropCanvas(this, c);
    dropGraphic->setGeometry(0, 0, 600, 400);

    Listbox1 = new folderItemListBox(c);
    Listbox1->setObjectName(QStringLiteral("Listbox1"));
    Listbox1->setColumnCount(1);
    Listbox1->setHeaderHidden(true);
    Listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    Listbox1->setDragEnabled(false);
    Listbox1->setRootIsDecorated(false);
    Listbox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Listbox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Listbox1->setAttribute(Qt::WA_MacShowFocusRect, false);
    Listbox1->iconSize = 32;
    Listbox1->setGeometry(0, -403, 600, 357);
    // Out of sight until it slides in: not made ready for showing before.
    Listbox1->hide();
    connect(Listbox1, &QTreeWidget::itemDoubleClicked, this, [this] { Listbox1_DoubleClick(); });
    connect(Listbox1, &scrollViewSafeListbox::Change, this, [this] { Listbox1_Change(); });
    // The window sees the list's key presses first, which eventFilter needs to handle Down. The
    // search field gets the same filter for Escape.
    Listbox1->installEventFilter(this);

    searchField = new TWSearchField(this);
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setPlaceholderString(QStringLiteral("Search"));
    tillerset::setControlSize(searchField, 1);
    searchField->resize(150, 19);
    searchField->setMinimumWidth(150);
    // There is nothing to search in the drop zone. setMode enables the field when a list comes in.
    searchField->setEnabled(false);
    searchField->installEventFilter(this);
    connect(searchField, &QLineEdit::textChanged, this, [this] { searchField_TextChange(); });

    cancelButton = new tillerset::FocusRingButton(QStringLiteral("Cancel"), c);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(418, 410, 80, 22);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButton_Action(); });

    openButton = new tillerset::FocusRingButton(QStringLiteral("Open"), c);
    openButton->setObjectName(QStringLiteral("openButton"));
    openButton->setGeometry(510, 410, 80, 22);
    openButton->setDefault(true);
    // Stays disabled until a row is selected; Listbox1_Change keeps it in step with the selection.
    // Return and a double click depend on this state too.
    openButton->setEnabled(false);
    connect(openButton, &QPushButton::clicked, this, [this] { openButton_Action(); });

    SegmentedControl1 = new SegmentedControl(this);
    SegmentedControl1->setObjectName(QStringLiteral("SegmentedControl1"));
    SegmentedControl1->setSelectionType(SegmentedControl::SelectOne);
    for (const char* title : {"Recent", "Running"}) {
        const int index = SegmentedControl1->addSegment(QString::fromLatin1(title));
        // Two segments of 71 make up the 142 the control is resized to below.
        SegmentedControl1->setSegmentWidth(index, 71);
    }
    SegmentedControl1->resize(142, 24);
    SegmentedControl1->adjustSize();
    connect(SegmentedControl1, &SegmentedControl::segmentClicked, this,
            [this](int index) { SegmentedControl1_Action(index); });

    openAppWindowToolbar1 = new openAppWindowToolbar(this);
    addToolBar(Qt::TopToolBarArea, openAppWindowToolbar1);

    // Reached from the toolbar's right end, after the four items.
    helpButton = new QToolButton(this);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setText(QStringLiteral("?"));
    helpButton->setToolTip(QStringLiteral("Help"));
    helpButton->setFixedSize(20, 20);
    helpButton->setAutoRaise(false);
    connect(helpButton, &QToolButton::clicked, this, [this] { helpButton_Action(); });

    openOther = new tillerset::FocusRingButton(QStringLiteral("Open Other..."), c);
    openOther->setObjectName(QStringLiteral("openOther"));
    openOther->setGeometry(10, 410, 132, 22);
    connect(openOther, &QPushButton::clicked, this, [this] { openOther_Action(); });

    controlShotHolder = new cacheCanvas(c);
    controlShotHolder->setObjectName(QStringLiteral("controlShotHolder"));
    controlShotHolder->setEnabled(false);
    // Tells Qt that the canvas fills its whole area itself, so no background is painted under the
    // picture first.
    controlShotHolder->setAttribute(Qt::WA_OpaquePaintEvent);
    controlShotHolder->setGeometry(612, 0, 600, 357);

    pulsingTimer = new QTimer(this);
    pulsingTimer->setObjectName(QStringLiteral("pulsingTimer"));
    // Both timers tick about 30 times a second. They are only set up here, not started.
    pulsingTimer->setInterval(33);
    connect(pulsingTimer, &QTimer::timeout, this, [this] { pulsingTimer_Action(); });
    blendTimer = new QTimer(this);
    blendTimer->setObjectName(QStringLiteral("blendTimer"));
    blendTimer->setInterval(33);
    connect(blendTimer, &QTimer::timeout, this, [this] { blendTimer_Action(); });

    dropLabel = new QLabel(shownCaption(kDragHint), c);
    dropLabel->setObjectName(QStringLiteral("dropLabel"));
    dropLabel->setAlignment(Qt::AlignCenter);
    QFont small = dropLabel->font();
    small.setPointSizeF(tillerset::smallSystemFontSize());
    dropLabel->setFont(small);
    dropLabel->setGeometry(154, 410, 252, 22);

    tbSocialButton = new QToolButton(this);
    tbSocialButton->setObjectName(QStringLiteral("tbSocialButton"));
    // A waiting place above the content; openAppWindowToolbar1_Open moves the button into the
    // toolbar's fourth item.
    tbSocialButton->setGeometry(700, -106, 24, 24);
    tbSocialButton->setFixedSize(24, 24);
    connect(tbSocialButton, &QToolButton::clicked, this, [this] { tbSocialButton_Action(); });

    // The drop zone shows first: the list above the window's edge, the bottom bar below it.
    setListControlsReachable(false, false);
    // Each call puts its second widget right after its first, so the calls must stay in this
    // order. Tab then runs from search to help, the list, Open Other, Cancel and Open.
    setTabOrder(searchField, helpButton);
    setTabOrder(helpButton, Listbox1);
    setTabOrder(Listbox1, openOther);
    setTabOrder(openOther, cancelButton);
    setTabOrder(cancelButton, openButton);
}

void openWindow::openEvent() {
    // Layer backing and the alert-panel animation have no look of their own here.
    tillerset::setWantsLayer(m_content, true);
    const int height = m_content->height();
    tillerset::setFrameAutoSave(this, QStringLiteral("RunningApplicationsWindow"));
    myPath = Halyard2014::bundlePath();
    // Rows of 40 points: the icon and two lines.
    Listbox1->setDefaultRowHeight(40);
    // The six openable types: checked again by the drag handlers themselves.
    setAcceptDrops(true);
    // The drop zone's pictures are decoded when it is first drawn (loadPictures).
    appInfo.emplace(nullptr, QString());
    appInfo->name = tillerset::localizedAppName();
    appInfo->version = Halyard2015::versionString();
    // Qt counts in milliseconds while the build date is given in seconds, hence the factor of
    // 1000.
    appInfo->buildDate = QDateTime::fromMSecsSinceEpoch(qint64(BuildDate().secondsSince1970() * 1000));
    // Of the bottom bar's buttons only this one shows in the drop zone. With a height of 400 it
    // moves from y 410 to 362 and, being 22 high, ends at 384.
    openOther->move(openOther->x(), height - 38);
    message = shownCaption(kDragHint);
    dropGraphic->update();
    // With vibrant views the title would be hidden; the traditional look keeps it.
    m_listener = std::make_shared<ListenerOf>(this);
    twNotificationCenter::listen(m_listener, kListFilterChanged);
}

void openWindow::loadPictures() {
    if (m_picturesLoaded)
        return;
    // Set before the pictures are fetched, so a picture that can't be found isn't looked for again
    // at every repaint.
    m_picturesLoaded = true;
    dropImage = Dotwell::imageNamed(QStringLiteral("SplashScreenBackground"));
    // openEvent builds the program's entry from a nil file and so without an icon; the check
    // leaves an icon that is already there alone.
    if (appInfo && !appInfo->icon)
        appInfo->icon = Dotwell::imageNamed(QStringLiteral("NSImageNameApplicationIcon"));
}

int openWindow::listFilter() { return ToolWindows::listFilter(); }
void openWindow::setListFilter(int value) { ToolWindows::setListFilter(value); }

void openWindow::setMode(int value) {
    // mmode still holds the old mode here. Leaving 0 brings the list in, while going from 1 to 2,
    // or from a list back to 0, just stores the value.
    if (mmode == 0) {
        animateInterface(false, false);
        // Must come before setFocus: Qt gives no focus to a disabled widget.
        searchField->setEnabled(true);
        searchField->setFocus();
    }
    mmode = value;
}

// --- The list chooser -------------------------------------------------------------------

void openWindow::SegmentedControl1_Action(int itemIndex) {
    // For example, a click on Running (item 1) in mode 0 fills the list and leads to mode 2.
    // Recent (item 0) then slides in over it and gives mode 1, and a second click on Recent
    // returns to mode 0.
    switch (launcher::segmentStep(mode(), itemIndex)) {
    case launcher::SegmentStep::BackToDropZone:
        // The mode is 1 or 2 at this point, so setMode only stores the 0 and the way back has to
        // be animated explicitly on the next line.
        setMode(0);
        animateInterface(true, true);
        // No list is shown in the drop zone, so the clicked segment must not stay highlighted.
        SegmentedControl1->setSelected(itemIndex, false);
        SegmentedControl1->setEnabled(true);
        helpButton->setEnabled(true);
        tillerset::alpha(openOther, 1.0f);
        openOther->setEnabled(true);
        return;
    case launcher::SegmentStep::FromDropZone:
        // Filled while the list is still out of sight. The mode is still 0, so the setMode that
        // follows starts the slide and hands the focus to the search field.
        updateApplicationsList(searchField->stringValue());
        setMode(itemIndex + 1);
        return;
    case launcher::SegmentStep::SwitchLists: {
        // A picture of the old list covers the list's place while the list
        // is refilled behind it; only pictures and frames move.
        controlShotHolder->setCGImageCache(Listbox1->grab().toImage());
        // Brought from its waiting place at x 612 to the list's left edge and raised, so the
        // refill below can't be seen through it.
        controlShotHolder->move(0, controlShotHolder->y());
        controlShotHolder->raise();
        updateApplicationsList(searchField->stringValue());
        NSAnimationContext* context = NSAnimationContext::make();
        lastAnimation = context;
        context->beginGrouping();
        // Holding the Option key makes the slide ten times slower.
        context->setDuration(docframework::dialogs().optionKeyDown() ? 5.0 : 0.5);
        context->setTimingFunction(QStringLiteral("easeInEaseOut"));
        const int width = m_content->width();
        // The movement follows the order of the segments. Running enters from the right, starting
        // at x 600, while the picture leaves to the left; Recent enters from the left, starting at
        // x -600, while the picture leaves to the right.
        if (itemIndex == 1) {
            Listbox1->move(width, 0);
            context->alter(controlShotHolder, -controlShotHolder->width(), 0, 0, 0);
        } else {
            Listbox1->move(-Listbox1->width(), 0);
            context->alter(controlShotHolder, width, 0, 0, 0);
        }
        context->alter(Listbox1, 0, 0, 0, 0);
        context->endGrouping();
        // The mode isn't 0 here, so this records the new list without starting another animation.
        setMode(itemIndex + 1);
        return;
    }
    }
}

// --- Buttons, list and search field ------------------------------------------------------

void openWindow::openFile(const fw::FileRef& file) {
    // A nil file is skipped, as is any file while there is no application object to take it.
    if (auto* app = TWDocBasedApplication::instance(); app && file)
        app->Event_OpenDocument(file);
}

void openWindow::openAndLeave(const QList<fw::FileRef>& files) {
    // Asked from inside an event still being delivered to this window (a
    // drop, a click, a key): opening brings up other windows and the close
    // takes this one down, which the window system's handling of that
    // event, still running, doesn't survive. Both wait until it returned.
    if (m_leaving)
        return;
    // Further requests are ignored until the queued call runs, so a double click or a repeated key
    // can't open the same files twice.
    m_leaving = true;
    // With this as the context object, Qt discards the queued call if the window is deleted first.
    // The list is captured by value because the caller's own list is gone by the time the call
    // runs.
    QMetaObject::invokeMethod(
        this,
        [this, files] {
            // Cleared before the files are opened: if the launcher stays because nothing opened,
            // it must be able to accept another choice.
            m_leaving = false;
            openNowAndLeave(files);
        },
        Qt::QueuedConnection);
}

void openWindow::openNowAndLeave(const QList<fw::FileRef>& files) {
    for (const fw::FileRef& file : files)
        openFile(file);
    // An open that failed has told the user why and brought up no window:
    // the launcher stays, so the user can choose another application
    // rather than be left with no window, or none at all with Auto Quit.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == this || !top->isVisible() || !top->isWindow())
            continue;
        const Qt::WindowType type = top->windowType();
        // Popups, tooltips and splash screens don't count, since they would leave the user with
        // nothing to work in once the launcher has closed.
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool) {
            close();
            return;
        }
    }
    // openOther_Action hides the launcher before it asks for the open, so it may have to be shown
    // again, not just raised.
    show();
    raise();
    activateWindow();
}

void openWindow::openButton_Action() {
    const QList<QTreeWidgetItem*> selected = Listbox1->selectedItems();
    if (selected.isEmpty())
        return;
    // The list allows a single selection, so the first entry is the chosen row; its position in
    // the list gives the file.
    openAndLeave({Listbox1->file(Listbox1->indexOfTopLevelItem(selected.first()))});
}

void openWindow::Listbox1_Change() { openButton->setEnabled(!Listbox1->selectedItems().isEmpty()); }

void openWindow::Listbox1_DoubleClick() {
    // Goes through the button, so a double click obeys the same enabled state and takes the same
    // path as a click on Open.
    if (openButton->isEnabled())
        openButton->click();
}

void openWindow::cancelButton_Action() { close(); }

void openWindow::openOther_Action() {
    docframework::OpenDialogRequest request;
    request.title = QStringLiteral("Open");
    request.multipleSelection = false;
    // Four of the six types that openableTypeName knows; entitlement files and property lists
    // aren't offered in this dialog. The names are joined with semicolons into one string.
    request.fileTypes = QStringList{Otherformats::ApplicationBundles()->name,
                                    CrateloomFiles::compressedCrateloomDataFile()->name,
                                    Otherformats::InstallerPackage()->name, Otherformats::DMG()->name}
                            .join(QLatin1Char(';'));
    request.sheetParent = this;
    const QList<fw::FileRef> chosen = docframework::dialogs().showOpenDialog(request);
    // Cancelling returns no file, and the launcher stays as it was.
    if (chosen.isEmpty() || !chosen.first())
        return;
    hide();
    openAndLeave({chosen.first()});
}

void openWindow::helpButton_Action() {
    Halyard2014::displayAnchor(QStringLiteral("openWindow"), Halyard2014::helpBookName());
}

// Also runs when the text is set by code, so clearing the field with Escape refills the list with
// no search text.
void openWindow::searchField_TextChange() { updateApplicationsList(searchField->stringValue()); }

bool openWindow::searchField_KeyDown(int key) {
    // Escape empties the search; every other key types as usual.
    if (key != Qt::Key_Escape)
        return false;
    // Returning true consumes the key even when the field is already empty, so Escape in the
    // search field never closes the launcher.
    searchField->setText(QString());
    return true;
}

bool openWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchField && event->type() == QEvent::KeyPress &&
        searchField_KeyDown(static_cast<QKeyEvent*>(event)->key()))
        return true;
    // Down in a list with no row chosen chooses the first. The list reached
    // by Tab holds its first row as the current one, unchosen, and would
    // step past it to the second.
    if (watched == Listbox1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && Listbox1->selectedItems().isEmpty() &&
            Listbox1->topLevelItemCount() > 0) {
            // Being current and being selected are separate states in Qt, so the row is given
            // both. The selection is what enables Open.
            Listbox1->setCurrentItem(Listbox1->topLevelItem(0));
            Listbox1->topLevelItem(0)->setSelected(true);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Gets the keys that the focused control leaves unhandled, which lets Return and Escape work from
// anywhere in the window.
void openWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The default button.
        if (openButton->isEnabled())
            openButton->click();
        // Accepted even when Open is disabled, so Return without a selected row simply does
        // nothing.
        event->accept();
        return;
    case Qt::Key_Escape:
        // The cancel button.
        cancelButton->click();
        event->accept();
        return;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

void openWindow::notificationReceived(const QString& name) {
    // The filter bits matter to the Running list alone, so nothing is refilled unless its segment,
    // number 1, is selected.
    if (name.compare(kListFilterChanged, Qt::CaseInsensitive) == 0 && tillerset::listindex(SegmentedControl1) == 1)
        updateApplicationsList(searchField->text());
}

void openWindow::changeEvent(QEvent* event) {
    // Repaints only when the window becomes active, not when it loses that state; the base class
    // still gets the event either way.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        update();
    QMainWindow::changeEvent(event);
}

// --- The toolbar -----------------------------------------------------------------------------

void openWindow::openAppWindowToolbar1_Open() {
    tillerset::setDisplayMode(openAppWindowToolbar1, 2);
    // Position 1 is passed over because it holds the flexible space. The help button is added as a
    // fifth item after the constructor's four and so ends up at the far right.
    tillerset::setItemControl(openAppWindowToolbar1, 0, SegmentedControl1);
    tillerset::setItemView(openAppWindowToolbar1, 2, searchField);
    tillerset::setItemControl(openAppWindowToolbar1, 3, tbSocialButton);
    openAppWindowToolbar1->addWidget(helpButton);
}

void openWindow::tbSocialButton_Open() {
    Dotwell::setIcon(tbSocialButton, shell::socialMediaIcon());
    tillerset::setBezelStyle(tbSocialButton, 11);
}

void openWindow::tbSocialButton_Action() { shell::showSocialMedia(tbSocialButton, QRect(), 3); }

// --- The accessor -----------------------------------------------------------------------------

namespace launcher {

::openWindow* openWindow() {
    // The leading "::" names the class, since this function has the same name inside the
    // namespace. A launcher that is already open is returned as it is, with its mode and search
    // text.
    if (!theWindow())
        theWindow() = new ::openWindow();
    return theWindow();
}

void registerLauncher() {
    // Only stores a function. No window is made until the shell calls it, and it gets the launcher
    // as a plain QWidget.
    shell::services().openWindow = [] { return static_cast<QWidget*>(openWindow()); };
}

} // namespace launcher
