/*
 * Shows a window that runs an HTMLValidator over help folders and lists what it finds, grouped by
 * page or as orphaned files. A scan stops the old run, sets the validator's folders and main page,
 * resets the list and starts the check. The validator's signals arrive on its own thread and only
 * append to a queue guarded by mLock; a timer on the main thread later drains that queue in slices
 * and updates the widgets. The completion message travels through the same queue, so it is applied
 * after the findings posted before it. mResults selects one of two layouts: progress panel above
 * the list, or list alone. The validator must be stopped before the queue is cleared or the window
 * goes away, because its signals call straight into this object.
 */
#include "helpbook/helpScanner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/MenuHandlers.h"
#include "docframework/standardConstants.h"
#include "framework/Localized.h"
#include "helpbook/HTMLValidator.h"
#include "nativeui/Dotwell.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/NativeControls.h"
#include "nativeui/WindowAppearance.h"
#include "services/TWBookmark.h"

namespace {

// The height is that of the content area alone; the constructor adds the menu bar's height on top.
// kPanelHeight and kBottomBar are the strips that layoutControls keeps above the list while
// scanning and below it in both layouts.
constexpr int kDesignWidth = 600;
constexpr int kDesignHeight = 500;
constexpr int kPanelHeight = 94;
constexpr int kBottomBar = 45;

// Each name serves twice in the context menu: as the item's text and as its data, which carryOut
// receives as the application to open the file with.
const QStringList& editorNames() {
    static const QStringList names = {QStringLiteral("Coda 2"), QStringLiteral("TextEdit"), QStringLiteral("TextWrangler")};
    return names;
}

// Draws a text that may hold folders: up to its last "/" in the disabled
// colour, the file name after it in the text colour. x moves past the folders.
void drawTwoColours(QPainter& g, const QString& text, int& x, int y) {
    // Without a "/" lastIndexOf gives -1, so cut is 0, the folder part is empty and the whole text
    // gets the text colour. For "en.lproj/index.html" the slash is at 8, cut is 9, and "en.lproj/"
    // is drawn disabled before "index.html".
    const qsizetype cut = text.lastIndexOf(QLatin1Char('/')) + 1;
    const QString folder = text.left(cut);
    const QPen saved = g.pen();
    g.setPen(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    g.drawText(x, y, folder);
    x += int(g.fontMetrics().horizontalAdvance(folder));
    g.setPen(QApplication::palette().color(QPalette::Active, QPalette::Text));
    g.drawText(x, y, text.mid(cut));
    g.setPen(saved);
}

// Centres a 16 pixel picture in the row's height, so a 30 pixel row puts it at 7, and moves x on
// by 22 to leave a gap of 6 before the text. With no valid picture x stays put and the text starts
// at the left.
void drawIcon(QPainter& g, const std::optional<DWPicture>& icon, const QSize& cell, int& x) {
    if (!icon || !icon->isValid())
        return;
    Dotwell::drawPicture(g, *icon, x, (cell.height() - 16) / 2, 16, 16, 0, 0, -1, -1);
    x += 22;
}

} // namespace

// Builds the controls, loads the pictures and connects the validator, but starts no scan; scan()
// does that. The pictures have to be loaded by then, because pictureOfType reads them from the
// validator's thread.
helpScanner::helpScanner(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The controls sit in a content area of the design's size below the
    // window's own menu bar.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_content = new QWidget(this);
    // The outer layout sizes this widget, so its own Resize event is what brings layoutControls
    // the size it has to work with, for instance after the menu bar has taken its share.
    m_content->installEventFilter(this);
    outer->addWidget(m_content);
    QWidget* const content = m_content;
    QFont small = font();
    small.setPointSizeF(tillerset::smallSystemFontSize());

    PagePanel1 = new QStackedWidget(content);
    auto* progressPage = new QWidget(PagePanel1);
    PagePanel1->addWidget(progressPage);
    PagePanel1->addWidget(new QWidget(PagePanel1));
    PagePanel1->setCurrentIndex(0);
    progressTitle = new QLabel(progressPage);
    progressTitle->setGeometry(20, 6, 560, 20);
    ProgressBar1 = new QProgressBar(progressPage);
    ProgressBar1->setGeometry(20, 30, 560, 20);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    progressSubMessage = new QLabel(progressPage);
    progressSubMessage->setGeometry(20, 55, 560, 30);
    progressSubMessage->setFont(small);
    progressSubMessage->setWordWrap(true);
    progressSubMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Listbox1 = new groupListBox(content);
    Listbox1->setDefaultRowHeight(30);
    Listbox1->setHeaderHidden(true);
    Listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    Listbox1->setFocusPolicy(Qt::NoFocus);
    Listbox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Listbox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Listbox1->setFont(small);
    Listbox1->setContextMenuPolicy(Qt::CustomContextMenu);

    refreshButton = new QPushButton(content);
    errorCount = new QLabel(content);
    errorCount->setFont(small);
    errorCount->setText(kScanningMessage());
    for (QWidget* label : {static_cast<QWidget*>(progressTitle), static_cast<QWidget*>(progressSubMessage),
                           static_cast<QWidget*>(errorCount)})
        tillerset::setBackgroundStyle(label, 2);

    std::optional<DWPicture> refresh = Dotwell::imageNamed(QStringLiteral("NSImageNameRefreshFreestandingTemplate"));
    if (refresh)
        Dotwell::setTemplate(*refresh, true);
    Dotwell::setIcon(refreshButton, refresh);
    tillerset::bordered(refreshButton, false);
    refreshButton->setText(QString());
    tillerset::alpha(refreshButton, 0.8f);
    refreshButton->setToolTip(QStringLiteral("Restart the scan"));

    // One validator serves every scan of this window. It is stopped and given new input rather
    // than replaced, so the connections made below stay valid.
    scanner = std::make_unique<HTMLValidator>();
    messageTimer.setInterval(1000);
    // A single tick starts the drain; further slices are queued by messageTimer_Action itself and
    // don't wait for the interval again.
    messageTimer.setSingleShot(true);

    tillerset::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::DocumentWindow);
    // Like every window here it carries the menu bar; File > Close (Ctrl+W)
    // closes it.
    docframework::attachMenuBar(this);
    // The comma drops the result of close(), so the handler returns true whatever the close did.
    docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] { return close(), true; });
    // A layout without a menu bar counts as 0. Adding the bar's height keeps the content area at
    // 600 by 500 at the smallest window size.
    const int bar = layout()->menuBar() ? layout()->menuBar()->sizeHint().height() : 0;
    setMinimumSize(kDesignWidth, kDesignHeight + bar);
    resize(kDesignWidth, kDesignHeight + bar);
    tillerset::setFrameAutoSave(this, QStringLiteral("helpScanner"));
    tillerset::setBottomBorder(this, kBottomBar);
    // The order matters: pictureOfType picks from this list by position, with caution at 0, stop
    // at 1, note at 2 and the colours picture at 3.
    icons = {groupListBox::cautionIcon(), groupListBox::stopIcon(), groupListBox::noteIcon(),
             Dotwell::imageNamed(QStringLiteral("colorsIcon16@2x.png"))};
    mOrphanPicture = Dotwell::imageNamed(QStringLiteral("FileTypessmall"));
    mSearchPicture = Dotwell::imageNamed(QStringLiteral("ctlSpotlightQuery"));
    mLinkPicture = Dotwell::imageNamed(QStringLiteral("dociconsmall"));
    layoutControls();

    connect(refreshButton, &QPushButton::clicked, this, &helpScanner::refreshButton_Action);
    connect(&messageTimer, &QTimer::timeout, this, &helpScanner::messageTimer_Action);
    connect(Listbox1, &groupListBox::updateGroupSummary, this, &helpScanner::Listbox1_updateGroupSummary);
    connect(Listbox1, &groupListBox::paintGroup, this, &helpScanner::Listbox1_paintGroup);
    connect(Listbox1, &groupListBox::paintItem, this, &helpScanner::Listbox1_paintItem);
    connect(Listbox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // itemAt gives null below the last row, and no menu opens there.
                if (QTreeWidgetItem* row = Listbox1->itemAt(at))
                    displayContextualMenu(row);
            });
    connect(Listbox1, &QTreeWidget::itemDoubleClicked, this, [this] {
        const QList<QTreeWidgetItem*> selected = Listbox1->selectedItems();
        if (!selected.isEmpty())
            displayContextualMenu(selected.first());
    });

    // The validator's events: on its thread, so they only queue.
    HTMLValidator* v = scanner.get();
    // The direct connections keep all of these signals in one queue, in the order they were
    // emitted. With queued delivery by Qt, clearing messages could not drop what a stopped run had
    // already sent, and an old finding could land in the new list.
    connect(v, &HTMLValidator::displayError, this, &helpScanner::scanner_displayError, Qt::DirectConnection);
    connect(v, &HTMLValidator::setProgressMaximum, this,
            [this](int maximum) { postMessage(QStringLiteral("helpScannerSettingProgressBarMaximumValue"), maximum); },
            Qt::DirectConnection);
    connect(v, &HTMLValidator::updateProgress, this,
            [this](const QString& message, int position) {
                postMessage(QStringLiteral("setProgressBarValue"), position);
                postMessage(QStringLiteral("setProgressMessage"), message);
            },
            Qt::DirectConnection);
    connect(v, &HTMLValidator::scanComplete, this,
            [this, v] { postMessage(QStringLiteral("theScannerHasCompletedItsJob"), v->errorCount.load()); },
            Qt::DirectConnection);
}

// The validator has to be at rest before the members go, since a signal still running would use
// mLock and messages.
helpScanner::~helpScanner() { stopValidation(); }

QString helpScanner::kprogressTitle() {
    return fw::localizedText("helpScanner", "kprogressTitle", QStringLiteral("Checking XHTML files in \"<folderName>\"..."));
}
QString helpScanner::kScanningMessage() {
    return fw::localizedText("helpScanner", "kScanningMessage", QStringLiteral("Scanning Help Folders..."));
}

// Only exactly one finding takes the singular; an empty result reads "0 Errors found".
QString helpScanner::errorCountText(int findings) {
    return findings == 1 ? QStringLiteral("An error found") : QString::number(findings) + QStringLiteral(" Errors found");
}

void helpScanner::scan(const QList<std::shared_ptr<TWBookmark>>& bookmarks, const QString& title, const QString& mainPage) {
    // The running check is stopped before its folders and main page are replaced, so they don't
    // change under it. performScan takes no arguments and works from the values stored here.
    scanner->stopAndWait();
    scanner->bookmark = bookmarks;
    scanner->mainPage = mainPage;
    progressSubMessage->clear();
    progressTitle->setText(fw::replaceFirst(kprogressTitle(), QStringLiteral("<foldername>"), title));
    setWindowTitle(title + QStringLiteral(" HTML Validation"));
    performScan();
    show();
}

// Returns the window to its scanning state and starts the check on the input already set. It runs
// on the main thread, as it touches the widgets directly.
void helpScanner::performScan() {
    progressSubMessage->clear();
    errorCount->setText(kScanningMessage());
    // The flag changes before the animation so that a resize meanwhile lays the controls out for
    // scanning. The list's bottom edge stays where it is: at the design size it goes from top 0
    // and height 455 to top 94 and height 361. A first scan finds the flag unset and the panel
    // already in place.
    if (mResults) {
        mResults = false;
        refreshButton->setFocus();
        NSAnimationContext* animation = NSAnimationContext::make();
        animation->beginGrouping();
        animation->setTimingFunction(QStringLiteral("easeInEaseOut"));
        animation->alter(PagePanel1, PagePanel1->x(), 0, PagePanel1->width(), PagePanel1->height());
        animation->alter(Listbox1, Listbox1->x(), kPanelHeight, Listbox1->width(),
                         Listbox1->y() + Listbox1->height() - kPanelHeight);
        animation->endGrouping();
    }
    Listbox1->clear();
    mListed = 0;
    // The old run is joined first, so nothing it posted arrives after the
    // queue is dropped.
    scanner->stopAndWait();
    {
        // mArmed is deliberately not touched here. If it is set, a timer start, a tick or a
        // further slice is still to come, and that call will take the new run's messages or find
        // the queue empty and clear the flag.
        std::lock_guard lock(mLock);
        messages.clear();
    }
    scanner->checkHTML();
}

// The wait comes before the lock is taken: postMessage needs mLock on the validator's thread, so
// waiting while holding it could block both threads for good. A timer start or slice already
// queued may still arrive afterwards and finds nothing to apply. A second call, as from the
// destructor after closeEvent, does no harm.
void helpScanner::stopValidation() {
    if (scanner)
        scanner->stopAndWait();
    std::lock_guard lock(mLock);
    messages.clear();
    mArmed = false;
    messageTimer.stop();
}

void helpScanner::closeEvent(QCloseEvent* event) {
    stopValidation();
    QWidget::closeEvent(event);
}

void helpScanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

// Only reacts to the resize and passes the event on, so the content widget still handles it.
bool helpScanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::Resize)
        layoutControls();
    return QWidget::eventFilter(watched, event);
}

// Works from the content area, not the window, so the menu bar is already excluded. At 600 by 500
// the list ends at 455; it starts at 94 while scanning and at 0 with results. The constants must
// agree with the end positions of the animations in performScan and showResults, or the controls
// would jump at the next resize.
void helpScanner::layoutControls() {
    const int w = m_content->width();
    const int h = m_content->height();
    const int listBottom = h - kBottomBar;
    // With results the panel is parked just above the visible area rather than hidden, which is
    // where showResults slides it.
    const int panelTop = mResults ? -kPanelHeight : 0;
    PagePanel1->setGeometry(0, panelTop, w, kPanelHeight);
    for (QWidget* child : {static_cast<QWidget*>(progressTitle), static_cast<QWidget*>(ProgressBar1),
                           static_cast<QWidget*>(progressSubMessage)})
        child->resize(w - 40, child->height());
    const int listTop = mResults ? 0 : kPanelHeight;
    Listbox1->setGeometry(0, listTop, w, listBottom - listTop);
    refreshButton->setGeometry(20, h - 33, 20, 20);
    errorCount->setGeometry(52, h - 32, w - 277, 20);
}

// --- the queue ------------------------------------------------------------------

void helpScanner::scanner_displayError(const QString& path, const QString& message, const fw::FileRef& file, int type,
                                       const QString& lineNumber) {
    // Runs on the validator's thread, so it touches no widget and packs all it was given into one
    // value. The file's own icon is left to addFinding on the main thread.
    helpFinding finding;
    finding.type = type;
    finding.filePath = path;
    finding.message = message;
    finding.file = file;
    finding.lineNumber = lineNumber;
    finding.icon = pictureOfType(type);
    postMessage(QStringLiteral("addErrorToTheErrorList"), QVariant::fromValue(finding));
}

// Called on the validator's thread. A type outside 1 to 7 gives no picture, and drawIcon then
// leaves no gap for one.
std::optional<DWPicture> helpScanner::pictureOfType(int type) const {
    // The pictures were made on the main thread; a copy shares their pixels.
    switch (type) {
    case 1: return mOrphanPicture;
    case 2: return icons[3];
    case 3: return icons[2];
    case 4: return mSearchPicture;
    case 5: return mLinkPicture;
    case 6: return icons[0];
    case 7: return icons[1];
    default: return std::nullopt;
    }
}

// May be called from the validator's thread. Only the message that finds mArmed unset schedules
// the timer: of three posted within the same second, the first arms it and the other two just join
// the queue. The start goes through the event loop because a QTimer must be started on the thread
// it lives in.
void helpScanner::postMessage(const QString& name, const QVariant& value) {
    std::lock_guard lock(mLock);
    messages.push_back({name, value});
    if (mArmed)
        return;
    mArmed = true;
    QMetaObject::invokeMethod(this, [this] { messageTimer.start(); }, Qt::QueuedConnection);
}

int helpScanner::pendingMessages() {
    std::lock_guard lock(mLock);
    return int(messages.size());
}

// Applies waiting messages in order, at most kDrainSlice per call, so that painting and input get
// their turn during a flood of findings. If the queue runs out exactly at the slice's end, one
// more call follows, finds it empty and disarms.
void helpScanner::messageTimer_Action() {
    for (int applied = 0; applied < kDrainSlice; ++applied) {
        Message message;
        {
            // The lock covers only taking the message, not applying it, so the validator isn't
            // held up by widget work.
            std::lock_guard lock(mLock);
            if (messages.empty()) {
                // Cleared under the same lock as the test for an empty queue. Otherwise a message
                // posted between the two would see mArmed still set, schedule nothing and sit
                // there until another one came.
                mArmed = false;
                messageTimer.stop();
                return;
            }
            message = std::move(messages.front());
            messages.pop_front();
        }
        applyMessage(message);
    }
    // More is waiting: the next slice after the events that came meanwhile.
    QMetaObject::invokeMethod(this, &helpScanner::messageTimer_Action, Qt::QueuedConnection);
}

// Main thread only. Names are matched without regard to case, and one that matches no branch is
// dropped silently.
void helpScanner::applyMessage(const Message& message) {
    const QString& name = message.name;
    auto is = [&](const char* kind) { return name.compare(QLatin1String(kind), Qt::CaseInsensitive) == 0; };
    if (is("addErrorToTheErrorList")) {
        addFinding(message.value.value<helpFinding>());
    } else if (is("helpScannerSettingProgressBarMaximumValue")) {
        ProgressBar1->setMaximum(message.value.toInt());
    } else if (is("setProgressBarValue")) {
        // A position of -1000 leaves the bar where it is, so an update can change the message
        // alone.
        if (message.value.toInt() != -1000)
            ProgressBar1->setValue(message.value.toInt());
    } else if (is("setProgressMessage")) {
        progressSubMessage->setText(message.value.toString());
    } else if (is("theScannerHasCompletedItsJob")) {
        showResults();
    }
}

// Type 1 findings share a single group with one row per file path. The others are grouped by their
// file path, with the message as the row. A group takes its icon and file from the finding that
// creates it; later findings only add rows.
void helpScanner::addFinding(const helpFinding& finding) {
    if (finding.type == 1) {
        if (!Listbox1->hasGroup(kOrphanedFiles())) {
            auto group = std::make_shared<listboxGroup>(kOrphanedFiles());
            group->icon = finding.icon;
            Listbox1->addGroup(group);
        }
        Listbox1->additemToGroup(kOrphanedFiles(), finding.filePath, finding.file ? Dotwell::iconForFile(finding.file) : std::nullopt);
    } else {
        if (!Listbox1->hasGroup(finding.filePath)) {
            auto group = std::make_shared<listboxGroup>(finding.filePath);
            if (finding.file)
                group->icon = Dotwell::iconForFile(finding.file);
            // The Tag is what fileOfRow reads for the context menu. Orphan groups and findings
            // without a file get none, so their rows offer no menu.
            if (finding.file)
                group->Tag = QVariant::fromValue(finding.file);
            Listbox1->addGroup(group);
        }
        const QString text = finding.lineNumber.isEmpty()
                                 ? finding.message
                                 : QStringLiteral("Line ") + finding.lineNumber + QStringLiteral(": ") + finding.message;
        Listbox1->additemToGroup(finding.filePath, text, finding.icon);
    }
    ++mListed;
    errorCount->setText(errorCountText(mListed));
}

void helpScanner::showResults() {
    // Counts the rows listed since performScan reset mListed, orphaned files included. It also
    // replaces the scanning message when nothing was found.
    errorCount->setText(errorCountText(mListed));
    if (mResults)
        return;
    // Set before the animation so that a resize during it uses the results layout. A repeated
    // completion stops at the test above and only refreshes the count.
    mResults = true;
    NSAnimationContext* animation = NSAnimationContext::make();
    animation->beginGrouping();
    animation->setTimingFunction(QStringLiteral("easeInEaseOut"));
    animation->alter(PagePanel1, PagePanel1->x(), -PagePanel1->height(), PagePanel1->width(), PagePanel1->height());
    // The new height is the old top plus the old height, which keeps the bottom edge fixed: 94 and
    // 361 become 0 and 455 at the design size.
    animation->alter(Listbox1, Listbox1->x(), 0, Listbox1->width(), Listbox1->y() + Listbox1->height());
    animation->endGrouping();
}

// --- the list's drawing and menu ----------------------------------------------------

void helpScanner::Listbox1_updateGroupSummary(listboxGroup* group) {
    // The heading decides the noun: rows under the orphan heading are files, rows under any other
    // are errors. Listbox1_paintGroup relies on this summary being filled in.
    const int n = int(group->item.size());
    if (group->heading.compare(kOrphanedFiles(), Qt::CaseInsensitive) == 0)
        group->summary = n == 1 ? QStringLiteral("1 File") : QString::number(n) + QStringLiteral(" Files");
    else
        group->summary = n == 1 ? QStringLiteral("1 Error") : QString::number(n) + QStringLiteral(" Errors");
}

void helpScanner::Listbox1_paintGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y,
                                      QTreeWidgetItem* row, bool& painted) {
    // Without a summary nothing is drawn here, and painted tells the list so.
    if (group->summary.isEmpty()) {
        painted = false;
        return;
    }
    const QPen saved = g.pen();
    drawIcon(g, group->icon, cell, x);
    if (group->heading.contains(QLatin1Char('/')) && row && !row->isSelected())
        drawTwoColours(g, group->heading, x, y);
    else
        g.drawText(x, y, group->heading);
    groupListBox::drawSummaryBadge(g, cell, group->summary);
    g.setPen(saved);
    painted = true;
}

// Rows starting with "/" are drawn as paths in two colours, except when selected: drawTwoColours
// sets its own pen colours and would override the one used for the selection.
void helpScanner::Listbox1_paintItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g,
                                     const QSize& cell, int& x, int& y, QTreeWidgetItem* row, bool& painted) {
    painted = true;
    drawIcon(g, icon, cell, x);
    if (text.startsWith(QLatin1Char('/')) && row && !row->isSelected()) {
        drawTwoColours(g, text, x, y);
        return;
    }
    const QFontMetrics metrics = g.fontMetrics();
    // At least 1, so a picture wider than the cell doesn't give the wrapped text a zero or
    // negative width. On one line the baseline is set so the text's height is centred: a 30 pixel
    // row with ascent 12 and descent 3 gives (30 + 12 - 3) / 2 = 19, so the text spans 7 to 22.
    const int room = std::max(1, cell.width() - x);
    // Too wide for the room left: wrapped, from the top of the row.
    if (metrics.horizontalAdvance(text) > room) {
        // First baseline one text height below the row's top.
        g.drawText(QRect(x, metrics.height() - metrics.ascent(), room, cell.height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   text);
        return;
    }
    // One line, in the middle of the row.
    g.drawText(x, (cell.height() + metrics.ascent() - metrics.descent()) / 2, text);
}

// Accepts a group's row or one of its items, as both lead to the group whose Tag holds the page's
// file. A group with no file in its Tag gives null.
fw::FileRef helpScanner::fileOfRow(const QTreeWidgetItem* row) {
    listboxGroupRef group = groupListBox::groupOf(row);
    if (!group)
        if (const auto item = groupListBox::itemOf(row))
            group = item->group;
    if (!group || !group->Tag.canConvert<fw::FileRef>())
        return nullptr;
    return group->Tag.value<fw::FileRef>();
}

void helpScanner::displayContextualMenu(QTreeWidgetItem* row) {
    // Fetched before the menu opens, since the menu runs its own event loop and the list may
    // change meanwhile; the row isn't used again after this.
    const fw::FileRef file = row ? fileOfRow(row) : nullptr;
    if (!file)
        return;
    QMenu menu(this);
    QMenu* openWith = menu.addMenu(QStringLiteral("Open With"));
    for (const QString& name : editorNames())
        openWith->addAction(name)->setData(name);
    menu.addSeparator();
    menu.addAction(standardConstants::showInFinder());
    // exec returns null when the menu is dismissed, and nothing happens then.
    if (QAction* chosen = menu.exec(QCursor::pos()))
        carryOutMenuItem(file, chosen->text(), chosen->data().toString());
}

void helpScanner::carryOutMenuItem(const fw::FileRef& file, const QString& itemText, const QString& itemTag) {
    if (!file)
        return;
    // A workspace failure is the workspace's to report; it must not leave
    // through the menu's event handling.
    try {
        carryOut(file, itemText, itemTag);
    } catch (...) {
    }
}

void helpScanner::carryOut(const fw::FileRef& file, const QString& itemText, const QString& itemTag) {
    // The reveal item carries no data and is known by its text alone. Whatever else was chosen is
    // taken as an editor, named by itemTag.
    if (itemText.compare(standardConstants::showInFinder(), Qt::CaseInsensitive) == 0) {
        Halyard2015::showInFinder(file);
        return;
    }
    // None of these editors is found here: the default application then
    // opens the file, so the item still does something.
    if (!Halyard2015::NSWorkspaceOpenFileWithApplication(file, itemTag))
        Halyard2015::NSWorkspaceOpenFileWithApplication(file, QString());
}
