// The disk-image signer's window: its controls and toolbar, the painting of
// the status bar, the rows and the empty window, the context menu, the
// Delete key, drags and drops, and the remembered list of paths.
#include "tools/DMGSigner.h"

#include <QAction>
#include <QCloseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUrl>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/VersionNumbers.h"
#include "docframework/MenuHandlers.h"
#include "framework/SystemLog.h"
#include "macos/FileManager.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"
#include "nativeui/Dotwell.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/NativeControls.h"
#include "nativeui/ToolbarControls.h"
#include "nativeui/WindowAppearance.h"
#include "nativeui/tillerset.h"
#include "services/Preferences.h"
#include "services/ServiceDialogs.h"
#include "signing/IdentityStore.h"
#include "shell/ShellServices.h"
#include "shell/mainMenuBar.h"
#include "tools/toolbarCodesignButton.h"

// storeFileList() writes under this key and restoreFileList() reads it. Changing the text would
// orphan the lists already stored.
const QString DMGSigner::kFileListKey = QStringLiteral("DMGSigner.fileList");

namespace {

using Q = DMGSignerQueue;

// RowPainter::sizeHint() gives every row this height. It leaves 8 above and below the 32-point
// icon that DMGList_CellTextPaint() centres in the row.
constexpr int kRowHeight = 48;
// A drop of many thousands of files is judged by the names alone.
constexpr qsizetype kMaximumDropItems = 10000;
// A remembered list larger than this is not read at all.
constexpr qsizetype kMaxFileListText = 4 << 20;

// The QPointer becomes null when the window, which deletes itself on closing, is destroyed;
// shared() then builds another and isOpen() answers false.
QPointer<DMGSigner>& theWindow() {
    static QPointer<DMGSigner> window;
    return window;
}

QColor hex(const char* rgb) { return QColor(QString::fromLatin1(rgb)); }

// The area under the list, painted by the window.
class Backdrop : public QWidget {
public:
    Backdrop(DMGSigner* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter g(this);
        g.setRenderHint(QPainter::Antialiasing);
        g.setRenderHint(QPainter::TextAntialiasing);
        m_owner->Event_Paint(g);
    }

private:
    // Borrowed, not owned: the window is this widget's ancestor and deletes it.
    DMGSigner* m_owner;
};

class StatusCanvas : public QWidget {
public:
    StatusCanvas(DMGSigner* owner, QWidget* parent) : QWidget(parent), m_owner(owner) { setFocusPolicy(Qt::NoFocus); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter g(this);
        m_owner->statusDisplay_Paint(g);
    }

private:
    DMGSigner* m_owner;
};

// Every row is drawn by the window itself over the list's own selection.
class RowPainter : public QStyledItemDelegate {
public:
    RowPainter(DMGSigner* owner, QObject* parent) : QStyledItemDelegate(parent), m_owner(owner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Only the panel behind the row, with its selection colour, is drawn by the style. The
        // text and icon are cleared from the copy, and everything else in the row comes from
        // DMGList_CellTextPaint().
        QStyleOptionViewItem background = option;
        background.text.clear();
        background.icon = QIcon();
        option.widget->style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setClipRect(option.rect);
        // Moves the origin to the row's corner, so the window paints every row as if it began at
        // (0, 0). The save() and restore() around it keep the shift and the clip from reaching the
        // next row.
        painter->translate(option.rect.topLeft());
        m_owner->DMGList_CellTextPaint(*painter, index.row(), QRect(QPoint(0, 0), option.rect.size()),
                                       option.state & QStyle::State_Selected);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The width stays the style's own; only the height is fixed. The list is set to uniform
        // item sizes, which requires that rows do not differ in height.
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }

private:
    DMGSigner* m_owner;
};

QFont smallSystemFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(tillerset::smallSystemFontSize());
    return f;
}

} // namespace

// --- The toolbar -------------------------------------------------------------------------------

DMGSignerToolbar::DMGSignerToolbar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QStringLiteral("toolie"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The two arrays run in step, and the position is what counts later: Event_Open() puts the
    // identity button at 0, the sign button at 2 and the social button at 3.
    const char* names[4] = {"identitySelector", "ToolItem1", "signButton", "ToolItem2"};
    const char* captions[4] = {"Identity", "Untitled", "Sign", "Social Media"};
    for (int i = 0; i < 4; ++i) {
        QAction* item = nullptr;
        if (i == 1) {
            // Item 1 is an expanding empty widget. It takes up the spare width and so pushes the
            // two items after it to the right end.
            auto* space = new QWidget(this);
            space->setObjectName(QStringLiteral("flexibleSpace"));
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            item = addWidget(space);
        } else {
            item = addAction(QString::fromLatin1(captions[i]));
        }
        item->setObjectName(QString::fromLatin1(names[i]));
        item->setText(QString::fromLatin1(captions[i]));
        item->setToolTip(QString());
        item->setEnabled(true);
        m_items[i] = item;
    }
}

// --- The window ---------------------------------------------------------------------------------

DMGSigner::DMGSigner() {
    // The bar must be attached before createControls(), which adds the bar's height, read through
    // menuWidget(), to the window's size.
    mainMenuBar::attachTo(this);
    setObjectName(QStringLiteral("DMGSigner"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("DMG Signer"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // The order matters from here on: the queue exists before the controls whose slots call it,
    // and its signals are connected before Event_Open() restores the remembered list, because list
    // rows are made only in rowAdded().
    m_queue = new DMGSignerQueue(this);
    createControls();
    connect(m_queue, &DMGSignerQueue::entryAdded, this, [this](int row) { rowAdded(row); });
    // Repaints the one row that changed. The list item holds nothing but the file name; status,
    // signature and message are read from the queue's entry while painting, so no text has to be
    // copied here.
    connect(m_queue, &DMGSignerQueue::entryChanged, this, [this](int row) {
        if (QListWidgetItem* item = DMGList->item(row))
            DMGList->update(DMGList->indexFromItem(item));
    });
    // The old selection is cleared first, because Select only adds to it in an extended-selection
    // list.
    connect(m_queue, &DMGSignerQueue::entrySelected, this, [this](int row) {
        DMGList->clearSelection();
        DMGList->setCurrentRow(row, QItemSelectionModel::Select);
    });
    connect(m_queue, &DMGSignerQueue::signerStatusChanged, this, [this] { signerStatusChanged(); });
    docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] { return close(), true; });
    docframework::menuHandlers(this).bind(QStringLiteral("EditClearAll"), [this] {
        // Clear All goes through removeRows() like any other removal, so the list and the queue
        // lose the same rows.
        QList<int> all;
        for (int i = 0; i < DMGList->count(); ++i)
            all << i;
        removeRows(all);
        return true;
    });
    // These three run after the controls exist. The button is told to show identities before
    // Event_Open() loads its settings.
    identityButton_Open();
    tbSocialButton_Open();
    Event_Open();
}

DMGSigner::~DMGSigner() = default;

void DMGSigner::createControls() {
    m_content = new Backdrop(this, this);
    m_content->setObjectName(QStringLiteral("content"));
    setCentralWidget(m_content);
    m_content->setMinimumSize(600, 128);
    m_content->resize(600, 400);

    statusDisplay = new StatusCanvas(this, m_content);
    statusDisplay->setObjectName(QStringLiteral("statusDisplay"));

    DMGList = new QListWidget(m_content);
    DMGList->setObjectName(QStringLiteral("DMGList"));
    DMGList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DMGList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DMGList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Leaves out the focus ring that the platform would draw around the list, which fills the
    // window from edge to edge.
    DMGList->setAttribute(Qt::WA_MacShowFocusRect, false);
    DMGList->setDragEnabled(false);
    DMGList->setUniformItemSizes(true);
    DMGList->setItemDelegate(new RowPainter(this, DMGList));
    DMGList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter() see the key presses before the list does, which is how Delete and
    // Backspace remove rows.
    DMGList->installEventFilter(this);
    // The list stays hidden while it has no rows, so that the backdrop with its drop hint shows
    // through; rowAdded() and signerStatusChanged() switch it.
    DMGList->hide();
    connect(DMGList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const auto items = DMGList_ConstructContextualMenu();
        if (items.isEmpty())
            return;
        QMenu menu(this);
        // A tag of "-" stands for a separator. For the other pairs the tag travels in the action's
        // data, so the handler does not depend on the caption, which contains the file's name.
        for (const auto& [caption, tag] : items) {
            if (tag == QLatin1String("-"))
                menu.addSeparator();
            else
                menu.addAction(caption)->setData(tag);
        }
        // exec() waits for the choice and returns null when the menu is dismissed. The position
        // arrives in viewport coordinates and has to be mapped to the screen.
        if (QAction* chosen = menu.exec(DMGList->viewport()->mapToGlobal(at)))
            DMGList_ContextualMenuAction(chosen->data().toString());
    });

    toolie = new DMGSignerToolbar(this);
    addToolBar(Qt::TopToolBarArea, toolie);
    // 600 × 400 of content under the menu bar and the toolbar.
    resize(600, 400 + toolie->sizeHint().height() + (menuWidget() ? menuWidget()->sizeHint().height() : 0));

    identityButton = new toolbarCodesignButton(this);
    identityButton->setObjectName(QStringLiteral("identityButton"));
    identityButton->resize(300, 24);
    // The lambda captures nothing, since keychainItem() needs no window state.
    identityButton->createKeyChainItem = [] { return std::optional<macos::KeychainItem>(keychainItem()); };
    connect(identityButton, &toolbarCodesignButton::certSet, this, [this] { identityButton_certSet(); });

    signButton = new QPushButton(QStringLiteral("Sign DMGs"), this);
    signButton->setObjectName(QStringLiteral("signButton"));
    signButton->resize(100, 20);
    // Disabled until signerStatusChanged() copies the queue's answer; the caption is taken from
    // the queue in the same way.
    signButton->setEnabled(false);
    signButton->setDefault(true);
    connect(signButton, &QPushButton::clicked, this, [this] { m_queue->signButton_Action(); });

    tbSocialButton = new QToolButton(this);
    tbSocialButton->setObjectName(QStringLiteral("tbSocialButton"));
    tbSocialButton->resize(24, 24);
    connect(tbSocialButton, &QToolButton::clicked, this, [this] { tbSocialButton_Action(); });

    pulsingTimer = new QTimer(this);
    pulsingTimer->setObjectName(QStringLiteral("pulsingTimer"));
    // About 30 ticks a second. The timer is only set up here; Event_DragEnter() starts it and
    // Event_DragExit() stops it.
    pulsingTimer->setInterval(33);
    connect(pulsingTimer, &QTimer::timeout, this, [this] { pulsingTimer_Action(); });
    // Installed last, because the Resize branch of eventFilter() uses statusDisplay and DMGList,
    // which must exist by then.
    m_content->installEventFilter(this);
}

bool DMGSigner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::Resize) {
        // The status bar follows the top edge, the list every edge.
        const int w = m_content->width(), h = m_content->height();
        statusDisplay->setGeometry(0, 0, w, 32);
        // The list starts at 31, one point under the 32-point status bar, so their edges overlap.
        // A content 400 high gives the list 369; max() keeps the height from going negative in a
        // very low window.
        DMGList->setGeometry(0, 31, w, std::max(0, h - 31));
    }
    // Returning true swallows the key, so the list does not act on it as well. Keys that
    // DMGList_KeyDown() declines go on to the normal handling.
    if (watched == DMGList && event->type() == QEvent::KeyPress &&
        DMGList_KeyDown(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Returns the open window, or builds and shows one. An existing window is returned as it is,
// neither raised nor shown again; addDMGFiles() does the raising itself.
DMGSigner* DMGSigner::shared() {
    if (!theWindow()) {
        theWindow() = new DMGSigner();
        theWindow()->show();
    }
    return theWindow();
}

bool DMGSigner::isOpen() { return !theWindow().isNull(); }

void DMGSigner::addDMGFiles(const QList<fw::FileRef>& files) {
    // Opens the window if need be. The queue is started once, after the last file is in, not once
    // for each file.
    DMGSigner* window = shared();
    window->raise();
    for (const fw::FileRef& file : files)
        window->m_queue->addDMG(file);
    window->m_queue->executeFirstAction();
}

macos::KeychainItem DMGSigner::keychainItem() {
    macos::KeychainItem item;
    item.serviceName = QStringLiteral("com.tallowick.crateloom.DMGSigner.selectedIdentity");
    // The account name is the user name's UTF-8 bytes in base64, cut into lines of 76 characters
    // joined by CR LF. A name of 60 bytes gives 80 characters, so lines of 76 and 4; up to 57
    // bytes fit one line without a break. The keychain entry is looked up by this text, so another
    // line length or line end would miss items saved before.
    const QByteArray base64 = macos::NSUserName().toUtf8().toBase64();
    QStringList lines;
    for (qsizetype at = 0; at < base64.size(); at += 76)
        lines << QString::fromLatin1(base64.mid(at, 76));
    item.accountName = lines.join(QStringLiteral("\r\n"));
    item.label = QStringLiteral("Crateloom, DMG Signer: Identity");
    item.description = QStringLiteral("Signing Identity");
    return item;
}

// Finishes the set-up in a fixed order: toolbar controls, window frame, the button's saved
// identity, the remembered files, and last the queue's start. The final three steps lean on the
// earlier ones: takeIdentity() reads the button after its settings are loaded, the status is
// worked out from that identity, and only then may a task run.
void DMGSigner::Event_Open() {
    tillerset::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::DocumentWindow);
    // The controls created earlier as plain children of the window are moved into toolbar items 0,
    // 2 and 3; item 1 is the flexible space.
    tillerset::setDisplayMode(toolie, 2);
    tillerset::setItemControl(toolie, 0, identityButton);
    tillerset::setItemControl(toolie, 2, signButton);
    tillerset::setItemControl(toolie, 3, tbSocialButton);
    tillerset::setFrameAutoSave(this, QStringLiteral("DMGSigner"));
    identityButton->loadSettings();
    identityButton->Event_Open();
    setAcceptDrops(true);
    restoreFileList();
    m_queue->isSierra = Halyard2015::operatingSystemIsAtLeastVersion(10, 12, 0);
    {
        macos::AutoreleasePool pool;
        // Only the first folder returned is used. When there is none, or it is no NSURL, trashPath
        // keeps the value it had. The surrounding block ends the autorelease pool as soon as the
        // path has been copied out.
        const macos::NSArray* trash =
            macos::NSFileManager::defaultManager()->URLsForDirectory(macos::NSTrashDirectory, 1);
        if (trash && !trash->objects().empty())
            if (auto* url = dynamic_cast<macos::NSURL*>(trash->objects().front()))
                m_queue->trashPath = url->path();
    }
    takeIdentity();
    m_queue->updateSignerStatus();
    // Restored entries may have left tasks behind, and these start only now that the identity and
    // status are known.
    if (m_queue->hasTasks())
        m_queue->executeFirstAction();
}

// Reads back what storeFileList() wrote. A text over the size limit is refused as a whole, while
// too many paths only cut the list short; both cases are logged.
void DMGSigner::restoreFileList() {
    const QString text = Preferences::stringForKey(kFileListKey);
    if (text.size() > kMaxFileListText) {
        fw::systemLog(QStringLiteral("DMGSigner: the remembered list of disk images is too large and was not read"));
        return;
    }
    // Anything but an array of texts is an empty list; texts that are no
    // absolute path are left out.
    const QJsonArray paths = QJsonDocument::fromJson(text.toUtf8()).array();
    int taken = 0;
    for (const QJsonValue& value : paths) {
        // A value that is not a string gives an empty text here and so fails the test for a
        // leading slash. Entries skipped this way do not count towards the limit.
        const QString path = value.toString();
        if (!path.startsWith(QLatin1Char('/')))
            continue;
        // The count goes up before the test, so exactly kMaxRememberedPaths paths are taken and
        // the next one ends the loop.
        if (++taken > kMaxRememberedPaths) {
            fw::systemLog(QStringLiteral("DMGSigner: only the first %1 remembered disk images were restored")
                              .arg(kMaxRememberedPaths));
            break;
        }
        // A path whose file has gone is still listed, by its path alone, so the user sees the
        // entry and an image on an unmounted volume is not forgotten.
        const fw::FileRef file = fw::FileHandle::make(path);
        if (file->exists())
            m_queue->addDMG(file);
        else
            m_queue->addDMGFromPath(path);
    }
}

void DMGSigner::storeFileList() {
    QJsonArray paths;
    for (const DMGSignerQueue::Entry& e : m_queue->entries())
        paths.append(e.path);
    // An empty list is stored as "{}". Read back, that is an object and not an array, so
    // restoreFileList() gets an empty list from it.
    const QString text = paths.isEmpty() ? QStringLiteral("{}")
                                         : QString::fromUtf8(QJsonDocument(paths).toJson(QJsonDocument::Compact));
    Preferences::setObjectforKey(fw::Variant(text), kFileListKey);
}

void DMGSigner::closeEvent(QCloseEvent* event) {
    // The list is written before stopAll() touches the queue, so what is remembered is the list as
    // the user saw it.
    storeFileList();
    if (identityButton->needsSaving())
        identityButton->saveSettings();
    // A tool still at work is stopped; what was queued is dropped.
    m_queue->stopAll();
    pulsingTimer->stop();
    event->accept();
    QMainWindow::closeEvent(event);
}

// --- Identity and readiness ------------------------------------------------------------------

void DMGSigner::takeIdentity() {
    // Passes three things to the queue: the name to show, whether the identity can sign, and the
    // name for the signing tool. The second is true only with a certificate, a non-empty name and
    // a certificate that usableIdentity() accepts. Without a certificate the fingerprint stays
    // empty.
    const Security::SecCertificateRef certificate = toolbarCodesignButton::certificateOf(identityButton->applicationCert());
    const QString name = identityButton->applicationCertLongName();
    // A renewal shares its name with the certificate it replaced: codesign
    // is handed the chosen certificate itself then.
    const QString sha1 = certificate ? QString::fromLatin1(certificate->fingerprint().toHex().toUpper()) : QString();
    m_queue->setIdentity(name, certificate && !name.isEmpty() && DMGSignerQueue::usableIdentity(*certificate),
                         signing::IdentityStore::signingNameFor(name, sha1));
}

void DMGSigner::identityButton_Open() { identityButton->setShowIdentities(1); }

void DMGSigner::identityButton_certSet() {
    // The identity must reach the queue first, because the status that follows is worked out from
    // it.
    takeIdentity();
    m_queue->updateSignerStatus();
}

// Brings the window into line with the queue. The button is touched only where its state or
// caption differs, while the list's visibility is set and the status bar and backdrop are
// repainted on every call.
void DMGSigner::signerStatusChanged() {
    if (signButton->isEnabled() != m_queue->signEnabled())
        signButton->setEnabled(m_queue->signEnabled());
    if (signButton->text() != m_queue->signCaption())
        signButton->setText(m_queue->signCaption());
    DMGList->setVisible(DMGList->count() > 0);
    statusDisplay->update();
    m_content->update();
}

// --- Rows ---------------------------------------------------------------------------------------

void DMGSigner::rowAdded(int row) {
    // Taken by reference, because the icon found here is stored in the queue's own entry, where
    // the row painting reads it. An entry without a file gets the general icon for disk images.
    DMGSignerQueue::Entry& e = m_queue->entry(row);
    e.icon = e.file ? Dotwell::iconForFile(e.file) : Dotwell::iconForFileType(DMGSignerQueue::kDiskImageType);
    if (e.icon)
        Dotwell::setDrawingMode(*e.icon, 1);
    // Inserted at the queue's own index: row n of the list must be entry n of the queue, since
    // painting, the menu and removal all use one number for both.
    DMGList->insertItem(row, e.fileName);
    DMGList->setVisible(true);
}

void DMGSigner::removeRows(const QList<int>& rows) {
    // Rows are taken out from the highest down, so that no removal shifts one still to come. With
    // rows 1 and 3, taking 1 first would turn row 3 into row 2 and the wrong item would go.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    // takeItem() hands the item over to the caller, hence the delete; for a row that does not
    // exist it returns null, which delete accepts.
    for (int row : sorted)
        delete DMGList->takeItem(row);
    // The queue removes the same rows, in the caller's order of numbers, to keep both sides in
    // step.
    m_queue->removeRows(rows);
}

void DMGSigner::statusDisplay_Paint(QPainter& g) {
    // States 0 and 1 give the red bar with the warning sign; every other state gives the green
    // one.
    const bool unavailable = m_queue->signerStatus() == 0 || m_queue->signerStatus() == 1;
    g.fillRect(statusDisplay->rect(), unavailable ? hex("#FF6666") : hex("#98D994"));
    // Without the sign the text would begin with the joining space; trimmed() removes it.
    const QString text = ((unavailable ? QStringLiteral("\u26A0\uFE0F") : QString()) + QLatin1Char(' ') +
                          m_queue->signerStatusMessage())
                             .trimmed();
    g.setPen(statusDisplay->palette().color(QPalette::WindowText));
    const QFontMetrics m(g.font());
    // drawText() takes the baseline, so the ascent is added to the centred top edge. With a bar of
    // 32 and a font 16 high with an ascent of 13, the baseline is 8 + 13 = 21.
    g.drawText(7, int((statusDisplay->height() - m.height()) * 0.5 + m.ascent()), text);
}

void DMGSigner::DMGList_CellTextPaint(QPainter& g, int row, const QRect& cell, bool selected) {
    // The list and the queue change one after the other, so a repaint can ask for a row the queue
    // does not have; such a row is left blank.
    if (row < 0 || row >= m_queue->count())
        return;
    const DMGSignerQueue::Entry& e = m_queue->entries()[size_t(row)];
    const int h = cell.height(), w = cell.width();
    const QColor textColour = DMGList->palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor badge;
    QString glyph, prefix;
    // The badge colour is used again for the signature text at the right. A verified entry also
    // sets prefix, which puts the tick in front of the signature; any state not named here is
    // grey.
    switch (e.status) {
    case Q::notSigned:
        badge = hex("#0080FF"), glyph = QStringLiteral("\u276D");
        break;
    case Q::signedUnverified:
        badge = hex("#008000"), glyph = QStringLiteral("\u2713");
        break;
    case Q::failed:
        badge = hex("#FF0000"), glyph = QStringLiteral("!!");
        break;
    case Q::verified:
        badge = hex("#008000"), glyph = prefix = QStringLiteral("\u2713");
        break;
    default:
        badge = hex("#B3B3B3"), glyph = QStringLiteral("\u2722");
    }
    // Badge.
    const QFont listFont = DMGList->font();
    g.setFont(listFont);
    g.setPen(Qt::NoPen);
    g.setBrush(badge);
    // A circle 16 wide from x = 4, centred in height: in a row of 48 it runs from 16 to 32.
    g.drawEllipse(QRectF(4, (h - 16) / 2, 16, 16));
    QFont bold = listFont;
    bold.setBold(true);
    g.setFont(bold);
    g.setPen(Qt::white);
    {
        const QFontMetrics m(bold);
        // Centres the glyph in the circle by its measured width: one 8 wide starts at (16 - 8) / 2
        // + 4 = 8.
        g.drawText(int((16 - m.horizontalAdvance(glyph)) / 2 + 4), int((h - m.height()) / 2 + m.ascent()), glyph);
    }
    // Icon.
    const int top = (h - 32) / 2;
    if (e.icon)
        Dotwell::drawPicture(g, *e.icon, 27, top, 32, 32, 0, 0, -1, -1);
    // First line: the name, and the signature at the right.
    const QFontMetrics system(listFont);
    g.setFont(listFont);
    g.setPen(textColour);
    g.drawText(66, top + system.ascent(), e.fileName);
    QFont small = smallSystemFont(listFont);
    small.setBold(true);
    const QFontMetrics smallBold(small);
    g.setFont(small);
    // On a selected row the badge colour gives way to the highlight's text colour, which is meant
    // to be read on that background; the red of a failure below does the same.
    g.setPen(selected ? textColour : badge);
    const QString signature = prefix + e.codeSignature;
    // Aligned to the right by its own width, 7 short of the row's edge.
    g.drawText(w - (smallBold.horizontalAdvance(signature) + 7), top + smallBold.ascent(), signature);
    // Second line: the failure in red, else the path.
    small.setBold(false);
    const QFontMetrics smallPlain(small);
    g.setFont(small);
    const int baseline = top + system.height() + smallPlain.ascent();
    const bool failed = e.status == Q::failed;
    g.setPen(failed && !selected ? hex("#FF0000") : textColour);
    const QString second = failed ? e.message : e.displayPath;
    // Only the first line of a long message fits the row.
    g.drawText(66, baseline, smallPlain.elidedText(second.section(QLatin1Char('\n'), 0, 0), Qt::ElideRight, w - 73));
    // A line is drawn under each row except the last, inset by 7 on both sides.
    if (row != m_queue->count() - 1) {
        g.setPen(hex("#B3B3B3"));
        g.drawLine(7, h - 1, w - 7, h - 1);
    }
}

// --- The empty window and the drop highlight ---------------------------------------------------------

void DMGSigner::Event_Paint(QPainter& g) {
    const QRect list = DMGList->geometry();
    g.fillRect(list, Qt::white);
    QFont font(tillerset::NSFontSystemFontName(QStringLiteral("NSFontWeightThin"), true));
    font.setPixelSize(24);
    font.setWeight(QFont::Thin);
    g.setFont(font);
    g.setPen(hex("#666666"));
    const QFontMetrics m(font);
    const double width = m_content->width(), height = m_content->height();
    // Set by Event_DragEnter() and cleared by Event_DragExit(). Its first part is the icon, which
    // may be missing, and its second the file's name.
    if (draggedInfo) {
        const double x = (width - 256) * 0.5;
        const int y = int((height - 256) * 0.5);
        if (draggedInfo->first) {
            if (pulseSize > 0) {
                // The glow: the icon's shape in blue, blurred by a small
                // picture drawn large, pulseSize points beyond its edge.
                QImage shape(64, 64, QImage::Format_ARGB32_Premultiplied);
                shape.fill(Qt::transparent);
                {
                    QPainter p(&shape);
                    // The icon fills 48 of the 64 pixels, with a margin of 8 all round that gives
                    // the blur room to spread. SourceIn then colours only the pixels the icon has
                    // covered.
                    Dotwell::drawPicture(p, *draggedInfo->first, 8, 8, 48, 48, 0, 0, -1, -1);
                    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                    p.fillRect(shape.rect(), hex("#0080FF"));
                }
                const QImage soft = shape.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                // Scaled so that the 48 pixels of icon match the 256 of the large one: 256 × 64 /
                // 48 is about 341.3. A pulseSize of 45 makes the side about 431.3, and the drawing
                // stays centred on the icon because half the side is subtracted.
                const double side = 256 * 64.0 / 48 + 2 * pulseSize;
                g.save();
                g.setRenderHint(QPainter::SmoothPixmapTransform);
                g.drawImage(QRectF(x + 128 - side / 2, y + 128 - side / 2, side, side), soft);
                g.restore();
            }
            Dotwell::drawPicture(g, *draggedInfo->first, x, y, 256, 256, 0, 0, -1, -1);
        }
        const QString& name = draggedInfo->second;
        // The name is centred under the icon, its baseline one line height below the icon's lower
        // edge.
        g.drawText(int((width - m.horizontalAdvance(name)) * 0.5), y + 256 + m.height(), name);
        return;
    }
    const QString first = QStringLiteral("Drag & Drop"), second = QStringLiteral("DMG Disk Images here");
    // The two lines are centred as one block: half of what two line heights leave free, plus the
    // ascent to reach the first baseline.
    const int b = int((height - 2 * m.height()) * 0.5 + m.ascent());
    g.drawText(int((width - m.horizontalAdvance(first)) * 0.5), b, first);
    g.drawText(int((width - m.horizontalAdvance(second)) * 0.5), b + m.height(), second);
}

// Moves the glow between 0 and 45 in steps of 2.5, turning at each end: 18 ticks of 33 ms, about
// 0.6 seconds, each way. The values are not reset between drags, so the next glow goes on from
// where the last one stopped.
void DMGSigner::pulsingTimer_Action() {
    pulseSize += pulseAdjustor;
    if (pulseSize >= 45)
        pulseAdjustor = -2.5f;
    if (pulseSize <= 0)
        pulseAdjustor = 2.5f;
    m_content->repaint();
}

bool DMGSigner::isDiskImage(const fw::FileRef& file) {
    // A null file is no disk image. Type identifiers are compared without regard to letter case.
    return file && Halyard2015::UTI(file).compare(DMGSignerQueue::kDiskImageType, Qt::CaseInsensitive) == 0;
}

void DMGSigner::Event_DragEnter(const QList<fw::FileRef>& items) {
    // The highlight shows the first item's icon and name, so that item has to be a disk image.
    // With the list visible there is no room for it, and the drag goes on without a highlight.
    if (items.isEmpty() || !isDiskImage(items.first()) || DMGList->isVisible())
        return;
    draggedInfo.emplace(Dotwell::iconForFile(items.first()), items.first()->name());
    m_content->repaint();
    pulsingTimer->start();
}

void DMGSigner::Event_DragExit() {
    // Called after every drop and every leave, also when no highlight was shown; then there is
    // nothing to undo.
    if (!draggedInfo)
        return;
    draggedInfo.reset();
    m_content->repaint();
    pulsingTimer->stop();
}

void DMGSigner::Event_DropObject(const QList<fw::FileRef>& items) {
    // The window takes disk images only: other items of a mixed drop stay out.
    for (const fw::FileRef& file : items)
        if (isDiskImage(file))
            m_queue->addDMG(file);
    // All files are in the queue before it starts. The highlight is cleared last, and that also
    // stops the timer.
    if (m_queue->hasTasks())
        m_queue->executeFirstAction();
    Event_DragExit();
}

QList<fw::FileRef> DMGSigner::filesOf(const QMimeData* data) {
    QList<fw::FileRef> files;
    if (!data || !data->hasUrls())
        return files;
    // Web addresses and empty paths are left out and do not count towards the limit; once 10,000
    // files are collected the rest are ignored.
    for (const QUrl& url : data->urls()) {
        if (files.size() >= kMaximumDropItems)
            break;
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << fw::FileHandle::make(url.toLocalFile());
    }
    return files;
}

void DMGSigner::dragEnterEvent(QDragEnterEvent* event) {
    const QList<fw::FileRef> files = filesOf(event->mimeData());
    // One disk image among the files is enough to accept the drag, as Event_DropObject() leaves
    // the other items out. An empty list has none and is refused.
    if (std::none_of(files.begin(), files.end(), isDiskImage)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Event_DragEnter(files);
}

void DMGSigner::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void DMGSigner::dragLeaveEvent(QDragLeaveEvent* event) {
    Event_DragExit();
    event->accept();
}

void DMGSigner::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    Event_DropObject(filesOf(event->mimeData()));
}

// --- Context menu and keys ---------------------------------------------------------------------------

QList<std::pair<QString, QString>> DMGSigner::DMGList_ConstructContextualMenu() {
    // Each pair is a caption and a tag; the tag is what DMGList_ContextualMenuAction() acts on.
    // The menu concerns the first selected row only, even when several are selected, and an empty
    // result means that no menu opens.
    QList<std::pair<QString, QString>> items;
    int first = -1;
    for (int i = 0; i < DMGList->count() && first < 0; ++i)
        if (DMGList->item(i)->isSelected())
            first = i;
    if (first < 0 || first >= m_queue->count())
        return items;
    const DMGSignerQueue::Entry& e = m_queue->entries()[size_t(first)];
    const QString name = DMGList->item(first)->text();
    // An entry with no file can only be removed, since signing, testing and showing all need the
    // file.
    if (e.file) {
        const int status = m_queue->signerStatus();
        // When the queue can sign and verify, signing is offered for any entry. When it can only
        // sign, the entry must be unsigned or the Option key held down, which offers to sign an
        // image again.
        if (((e.status == Q::notSigned || ServiceDialogs::optionKeyDown()) && status == Q::signOnly) ||
            status == Q::signAndVerify) {
            items << std::pair(QString(Q::kCaptionSignThisDMG).replace(QStringLiteral("%dmg"), name), QStringLiteral("sign"));
            items << std::pair(QString(), QStringLiteral("-"));
        }
        items << std::pair(QString(Q::kCaptionRetest).replace(QStringLiteral("%dmg"), name), QStringLiteral("test"));
        items << std::pair(QString(), QStringLiteral("-"));
        items << std::pair(QStringLiteral("Show in Finder"), QStringLiteral("finder"));
        items << std::pair(QString(), QStringLiteral("-"));
    }
    items << std::pair(QStringLiteral("Remove from list"), QStringLiteral("remove"));
    return items;
}

void DMGSigner::DMGList_ContextualMenuAction(const QString& tag) {
    // The selection is looked up again rather than passed along, because the menu ran its own
    // event loop and rows may have changed while it was open.
    int first = -1;
    for (int i = 0; i < DMGList->count() && first < 0; ++i)
        if (DMGList->item(i)->isSelected())
            first = i;
    if (first < 0 || first >= m_queue->count())
        return;
    // A copy of the reference, not a reference into the entry, so the file stays valid while the
    // queue works on its entries.
    const fw::FileRef file = m_queue->entries()[size_t(first)].file;
    if (tag == QLatin1String("finder") && file)
        Halyard2015::showInFinder(file);
    else if (tag == QLatin1String("sign") && file)
        m_queue->addTask(Q::sign, file, true);
    else if (tag == QLatin1String("test") && file)
        m_queue->addTask(Q::test, file, true);
    else if (tag == QLatin1String("remove"))
        removeRows({first});
}

// Unlike the menu's Remove from list, this takes out every selected row. It returns true even when
// nothing is selected, so the two keys never reach the list itself.
bool DMGSigner::DMGList_KeyDown(int key) {
    if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
        return false;
    QList<int> selected;
    for (int i = 0; i < DMGList->count(); ++i)
        if (DMGList->item(i)->isSelected())
            selected << i;
    removeRows(selected);
    return true;
}

// --- The social-media button ---------------------------------------------------------------------------

void DMGSigner::tbSocialButton_Open() {
    // The button shows an icon only, and the toolbar item it sits in is number 3.
    Dotwell::setIcon(tbSocialButton, shell::socialMediaIcon());
    tillerset::setBezelStyle(tbSocialButton, 11);
}

void DMGSigner::tbSocialButton_Action() { shell::showSocialMedia(tbSocialButton, QRect(), 3); }

// --- Registration ---------------------------------------------------------------------------------------

namespace tools {

// Hooks the signer into the shell's table of services, so that the shell can open the window or
// pass it files without knowing the class. Nothing is built here; the window appears when one of
// the two functions is first called.
void registerDMGSigner() {
    shell::services().DMGSigner = [] { return static_cast<QWidget*>(DMGSigner::shared()); };
    shell::services().addDMGFiles = [](const QList<fw::FileRef>& images) { DMGSigner::addDMGFiles(images); };
}

} // namespace tools
