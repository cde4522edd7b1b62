/*
 * Builds a floating report window, places its parts by hand and paints the rows of its grouped
 * list. A declared group waits in availableGroup until the first item names it, and only then gets
 * a row, so groups must be declared before their items. Setting the message measures its height,
 * and the layout places the sub-message and list from that. List painting arrives through the
 * list's signals and double-clicks through an event filter on its viewport. Closing ends in
 * closeEvent, which can refuse it.
 */
#include "controls/multiErrorDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QKeyEvent>
#include <QKeySequence>

#include "bridge/FilesAndWorkspace.h"
#include "controls/PlainText.h"
#include "nativeui/Dotwell.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/ImageWell.h"
#include "nativeui/WindowAppearance.h"

namespace {

// One flag for all dialogs, set when the application announces that it is about to quit and not
// cleared again.
bool& quitting() {
    static bool flag = false;
    return flag;
}

// Tries the named picture, then the window icon at 36 and 72 pixels. With neither the result is
// empty, which setIcon has to allow for.
std::optional<DWPicture> applicationIcon() {
    if (auto named = Dotwell::imageNamed(QStringLiteral("NSImageNameApplicationIcon")))
        return named;
    const QIcon window = QApplication::windowIcon();
    if (window.isNull())
        return std::nullopt;
    const QImage normal = window.pixmap(36, 36).toImage();
    const QImage twice = window.pixmap(72, 72).toImage();
    return Dotwell::pictureFrom(&normal, &twice);
}

QString defaultSubMessage() { return QStringLiteral("Please check the errors below before trying again."); }

} // namespace

multiErrorDialog::multiErrorDialog(const QString& frameAutosaveName, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    // A static initialiser runs once, so however many dialogs are made there is a single
    // connection. Its lambda touches only the shared flag, and so doesn't depend on the dialog
    // that made it.
    static const bool watching = [] {
        if (qApp)
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { quitting() = true; });
        return true;
    }();
    Q_UNUSED(watching);
    // An accepted close also deletes the dialog, so a pointer kept by its owner is not valid
    // afterwards. A close that is ignored leaves it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    resize(420, 228);
    setMinimumSize(400, 200);
    setMaximumSize(32000, 32000);

    m_appIcon = new ImageWell(this);
    m_appIcon->setGeometry(20, 16, 36, 36);
    m_appIcon->setImageScaling(ImageWell::ProportionallyUpOrDown);
    m_appIcon->setImageFrameStyle(ImageWell::NoFrame);

    m_message = new QLabel(this);
    // Plain text keeps characters such as < in a message from being read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);

    m_subMessage = new QLabel(defaultSubMessage(), this);
    m_subMessage->setTextFormat(Qt::PlainText);
    QFont small = m_subMessage->font();
    // Scales the label's own font by 11/13: 13 points become 11. The list uses the same font.
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    m_subMessage->setFont(small);

    m_list = new groupListBox(this);
    m_list->setFont(small);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setFocusPolicy(Qt::ClickFocus);
    connect(m_list, &groupListBox::paintItem, this, &multiErrorDialog::paintItem);
    connect(m_list, &groupListBox::paintGroup, this, &multiErrorDialog::paintGroup);
    // Any double-click on the list looks at the selection, as the row under
    // the mouse may be a group's disclosure or empty space.
    m_list->viewport()->installEventFilter(this);

    // A report without a frame of its own (a tool window) still needs a way out.
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The labels, list and button must exist by now, as layOut uses them. Qt holds back the resize
    // event of a hidden window, so the first layout is asked for here.
    layOut();

    tillerset::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::UtilityWindow);
    tillerset::setFrameAutoSave(this, frameAutosaveName);
}

// Worked from the top down and from the bottom up, with the list taking what is left. At 420 by
// 228 with a message height of 20, the sub-message starts at 34 and the list at 68. A button 24
// high reserves 40, so the list gets 120 and ends at 188, 8 above the button at 196.
void multiErrorDialog::layOut() {
    const int w = width();
    m_message->setGeometry(64, 16, std::max(0, w - 64 - 20), m_messageHeight);
    const int subTop = 16 + m_messageHeight - 2;
    m_subMessage->setGeometry(64, subTop, 337, 20);
    const int listTop = subTop + 20 + 14;
    const QSize button = m_closeButton->sizeHint().expandedTo(QSize(80, 0));
    const int bar = button.height() + 16;
    m_list->setGeometry(0, listTop, w, std::max(0, height() - listTop - bar));
    m_closeButton->setGeometry(w - 12 - button.width(), height() - 8 - button.height(), button.width(), button.height());
}

void multiErrorDialog::clearList() {
    // Both must be emptied. A group left in availableGroup still holds its old items and would
    // bring them back when next added to the list.
    m_list->clear();
    availableGroup.clear();
}

void multiErrorDialog::showOver(QWidget* window) {
    // Placed before it is shown, so the window doesn't appear elsewhere first. Without a window it
    // opens where it stands.
    if (window && window->window())
        tillerset::placeOver(this, window);
    show();
    raise();
    activateWindow();
}

void multiErrorDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void multiErrorDialog::setMessage(const QString& text) {
    m_message->setText(text);
    const QFontMetrics metrics(m_message->font());
    const int width = std::max(1, m_message->width());
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 1000000), Qt::TextWordWrap | Qt::AlignLeft,
                                               text.left(controls::kMaximumShownCharacters * 4));
    // Bounded, so a message of any length leaves room for the list.
    m_messageHeight = std::min(std::max(wrapped.height(), metrics.height()) + 8, 12 * metrics.height());
    layOut();
}

void multiErrorDialog::setSubMessage(const QString& text) { m_subMessage->setText(controls::oneLine(text)); }

void multiErrorDialog::setIcon(int value) {
    micon = value;
    if (value == 1) {
        Dotwell::setImage(m_appIcon, applicationIcon());
    } else if (value == 0) {
        const DWPicture& caution = groupListBox::cautionIcon();
        const std::optional<DWPicture> app = applicationIcon();
        // The rectangle runs from 16 to 32 both ways, the lower right quarter of a 32 by 32
        // picture. Without an application icon the caution picture stands alone.
        Dotwell::setImage(m_appIcon, app ? Dotwell::drawOverlay(caution, *app, QRect(16, 16, 16, 16)) : caution);
    }
}

// Leaves micon as it was, so icon() still gives the last value passed to setIcon.
void multiErrorDialog::setCustomIcon(const std::optional<DWPicture>& picture) { Dotwell::setImage(m_appIcon, picture); }

// Makes no row yet. The expanded flag is stored in the group, where addGroup reads it later. If a
// name is declared twice, the first declaration is the one used.
void multiErrorDialog::declareGroup(const QString& name, bool expanded, const std::optional<DWPicture>& icon) {
    auto group = std::make_shared<listboxGroup>(name);
    group->exposed = expanded;
    group->icon = icon;
    availableGroup.push_back(std::move(group));
}

void multiErrorDialog::addItemToGroup(const QString& group, const QString& text, const std::optional<DWPicture>& icon,
                                      const QVariant& tag) {
    // True as well for a group put into the list directly through glb(), which needs no
    // declaration.
    if (!m_list->hasGroup(group)) {
        listboxGroupRef declared;
        for (const listboxGroupRef& g : availableGroup)
            if (g->heading.compare(group, Qt::CaseInsensitive) == 0) {
                declared = g;
                break;
            }
        if (!declared)
            return;
        // The group joins the list before the item is stored, so the call below adds the item in
        // the same way as any later one.
        m_list->addGroup(declared);
    }
    m_list->additemToGroup(group, text, icon, tag);
}

// Reads the group, not its rows, so a collapsed group gives all its items. A group that is
// declared but still has no items gives an empty list, like an unknown heading.
QStringList multiErrorDialog::itemsOf(const QString& heading) const {
    QStringList lines;
    if (const auto group = m_list->group(heading))
        for (const auto& row : group->item)
            lines << row.first;
    return lines;
}

void multiErrorDialog::paintItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g,
                                 const QSize& cell, int& x, int& y, QTreeWidgetItem* row, bool& painted) {
    painted = true;
    if (icon) {
        // The picture is 16 wide and centred in the height: 4 from the top in a cell of 24. The
        // text then starts 22 further on, which leaves a gap of 6.
        Dotwell::drawPicture(g, *icon, x, (cell.height() - 16) / 2, 16, 16, 0, 0, -1, -1);
        x += 22;
    }
    const QFontMetrics metrics = g.fontMetrics();
    const int room = std::max(0, cell.width() - x);
    const QString line = controls::oneLine(text);
    // Text that oneLine had to change counts as too long even if it fits, so that the tooltip can
    // show the original.
    const bool tooLong = line != text || metrics.horizontalAdvance(line) > room;
    if (tooLong) {
        g.drawText(x, y, metrics.elidedText(line, Qt::ElideRight, room));
        // Only an empty tooltip is filled, so one set by the owner survives.
        if (row && row->toolTip(0).isEmpty())
            row->setToolTip(0, controls::plainToolTip(text));
        return;
    }
    if (text.startsWith(QLatin1Char('/')) && row && !row->isSelected()) {
        // Splits a path after its last slash: in "/usr/lib/a.txt" cut is 9, so "/usr/lib/" is
        // drawn in the disabled colour and "a.txt" in the normal one. A selected row skips this
        // and is drawn in a single colour.
        const qsizetype cut = text.lastIndexOf(QLatin1Char('/')) + 1;
        const QString folder = text.left(cut);
        const QPen normal = g.pen();
        g.setPen(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
        g.drawText(x, y, folder);
        g.setPen(normal);
        g.drawText(x + metrics.horizontalAdvance(folder), y, text.mid(cut));
        return;
    }
    g.drawText(x, y, line);
}

void multiErrorDialog::paintGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y,
                                  QTreeWidgetItem*, bool& painted) {
    painted = true;
    const QPen saved = g.pen();
    if (group->icon) {
        Dotwell::drawPicture(g, *group->icon, x, (cell.height() - 16) / 2, 16, 16, 0, 0, -1, -1);
        x += 22;
    }
    const QFontMetrics metrics = g.fontMetrics();
    const QString summary = controls::oneLine(group->summary);
    int badgeWidth = 0;
    // Must measure the same padded text as drawSummaryBadge, or the heading and the badge could
    // overlap.
    if (!summary.isEmpty())
        badgeWidth = metrics.horizontalAdvance(QStringLiteral("  ") + summary + QStringLiteral("  "));
    // The 12 covers the badge's right margin of 8 and a gap of 4. In a cell of 300 with x at 42
    // and a badge of 40, the heading gets 206 and ends at 248, while the badge starts at 252.
    const int headingRoom = std::max(0, cell.width() - x - (badgeWidth ? badgeWidth + 12 : 0));
    g.drawText(x, y, metrics.elidedText(controls::oneLine(group->heading), Qt::ElideRight, headingRoom));
    if (!summary.isEmpty())
        groupListBox::drawSummaryBadge(g, cell, summary);
    g.setPen(saved);
}

void multiErrorDialog::revealSelection() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    // Stays invalid for a loose row, so a double-click there shows nothing.
    QVariant value;
    if (const listboxGroupRef group = groupListBox::groupOf(row))
        value = group->Tag;
    else if (const auto item = groupListBox::itemOf(row); item && item->group)
        value = item->group->itemTag(item->index);
    // The tag may hold some other type, or a null file reference; both are passed over.
    if (value.canConvert<fw::FileRef>())
        if (const fw::FileRef file = value.value<fw::FileRef>())
            Halyard2015::showInFinder(file);
}

bool multiErrorDialog::eventFilter(QObject* watched, QEvent* event) {
    // Mouse events of a scrolling view go to its viewport, hence the comparison. The event is not
    // consumed, so the list still handles the double-click itself.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick)
        revealSelection();
    return QWidget::eventFilter(watched, event);
}

void multiErrorDialog::closeEvent(QCloseEvent* event) {
    // The button, the close keys and the window frame all come through here. Ignoring the event
    // keeps the window open and also prevents its deletion.
    if (lockOpen && !quitting()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

namespace {
// Escape, Ctrl+W on every desktop, and the platform's own Close keys.
bool isCloseKey(const QKeyEvent* key) {
    // The keypad flag only tells where a key sits, so it is dropped. The two tests below need the
    // other modifiers to match exactly: Shift+Escape is not taken as Escape.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
           (key->key() == Qt::Key_W && modifiers == Qt::ControlModifier) || key->matches(QKeySequence::Close);
}
} // namespace

// The close keys are the report's own, taken before any shortcut: as a tool
// window it leaves its parent's shortcuts working, and the parent's File >
// Close (Ctrl+W) beside a shortcut of its own made the key ambiguous, so
// neither acted.
bool multiErrorDialog::event(QEvent* event) {
    // Accepting the override makes Qt deliver the key as an ordinary press instead of a shortcut.
    // Nothing closes here; keyPressEvent does that when the press arrives.
    if (event->type() == QEvent::ShortcutOverride && isCloseKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void multiErrorDialog::keyPressEvent(QKeyEvent* event) {
    if (isCloseKey(event)) {
        // The key is used up even when lockOpen makes closeEvent refuse. Returning after close()
        // is fine, as Qt puts off the deletion until control is back in the event loop.
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
