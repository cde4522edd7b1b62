/*
 * Holds one bookmark, shows it and turns buttons, menus and drops into signals or changes of it.
 * setBookmark looks the file up and keeps icon, name and error in members, and paintEvent draws
 * from these. The show-path switch is read late, through loadPreference, because its key depends
 * on the parent and the object name; code that uses mShowPath calls that first. Buttons and
 * contextual menu end in the same remove, reveal and runOpenPanel, and drags over the overlay or
 * the buttons end in the same handlers of the well.
 */
#include "controls/TWBookmarkWell.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/WindowHelpers.h"
#include "controls/PlainText.h"
#include "docframework/FileTypes.h"
#include "framework/Localized.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"

namespace {
// The enclosing-folders menu never grows past this many rows.
constexpr int kMaximumFolderRows = 256;
} // namespace

// Transparent over the well: takes drags and shows the drop highlight.
class TWBookmarkWell::DropTarget : public QWidget {
public:
    explicit DropTarget(TWBookmarkWell* well) : QWidget(well), m_well(well) {
        setAcceptDrops(true);
        // Qt passes over widgets that are transparent for mouse events when it looks for a drop
        // target, so the overlay has to take the mouse and give clicks back by ignoring them.
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_well->m_dragOver)
            return;
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 3));
        // Inset by half the pen's width of 3, so the whole stroke falls inside the widget.
        p.drawRect(QRectF(1.5, 1.5, width() - 3, height() - 3));
    }
    // Drags over the buttons reach the well itself; both take them alike.
    void dragEnterEvent(QDragEnterEvent* event) override { m_well->dragEnterEvent(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { m_well->dragMoveEvent(event); }
    void dragLeaveEvent(QDragLeaveEvent* event) override { m_well->dragLeaveEvent(event); }
    void dropEvent(QDropEvent* event) override { m_well->dropEvent(event); }
    // Clicks belong to the well below.
    void mousePressEvent(QMouseEvent* event) override { event->ignore(); }
    void contextMenuEvent(QContextMenuEvent* event) override { event->ignore(); }

private:
    TWBookmarkWell* m_well;
};

QString TWBookmarkWell::kRemove() { return fw::localizedText("TWBookmarkWell", "kRemove", QStringLiteral("Remove")); }
QString TWBookmarkWell::kShowInFinder() {
    return fw::localizedText("TWBookmarkWell", "kShowInFinder", QStringLiteral("Show In Finder"));
}
QString TWBookmarkWell::kShowFullPath() {
    return fw::localizedText("TWBookmarkWell", "kShowFullPath", QStringLiteral("Show path"));
}

TWBookmarkWell::TWBookmarkWell(QWidget* parent) : QWidget(parent) {
    // A widget that isn't shown yet gets its resize event later, so placeButtons doesn't run
    // before the buttons below exist.
    resize(300, 25);
    setFocusPolicy(Qt::NoFocus);
    m_textFont = font();
    m_dragHackCanvas = new DropTarget(this);
    m_dragHackCanvas->setGeometry(0, 0, 300, 25);
    m_choose = new QPushButton(QStringLiteral("Button"), this);
    m_choose->setGeometry(2, 2, 110, 20);
    m_remove = new QPushButton(this);
    m_remove->setGeometry(258, 2, 20, 20);
    m_remove->setToolTip(QStringLiteral("Remove"));
    m_remove->hide();
    m_reveal = new QPushButton(this);
    m_reveal->setGeometry(277, 2, 20, 20);
    m_reveal->setToolTip(QStringLiteral("Show In Finder"));
    m_reveal->hide();
    if (auto stop = Dotwell::imageNamed(QStringLiteral("NSImageNameStopProgressFreestandingTemplate"))) {
        Dotwell::setSize(*stop, 14, 14);
        Dotwell::setIcon(m_remove, stop);
    } else {
        m_remove->setText(QString(QChar(0x00D7)));
    }
    if (auto revealPicture = Dotwell::imageNamed(QStringLiteral("NSImageNameRevealFreestandingTemplate"))) {
        Dotwell::setIcon(m_reveal, revealPicture);
        m_reveal->setIconSize(QSize(14, 14));
    } else {
        m_reveal->setText(QStringLiteral("r"));
    }
    tillerset::bordered(m_remove, false);
    tillerset::bordered(m_reveal, false);
    // Below the buttons, so that they get their own clicks. They take no drops, so Qt hands a drag
    // over them to the well.
    m_dragHackCanvas->lower();
    connect(m_choose, &QPushButton::clicked, this, &TWBookmarkWell::runOpenPanel);
    connect(m_remove, &QPushButton::clicked, this, [this] { remove(); });
    connect(m_reveal, &QPushButton::clicked, this, [this] { reveal(); });
    // Preferences are per placement: the key needs the owner and the name.
    installEventFilter(this);
}

// Climbs past plain QWidget and QFrame containers to the nearest ancestor of another class. A well
// named "icon" in a QFrame inside an InfoPane gets "InfoPane.icon.showPath"; without such an
// ancestor the well's own class name stands in. Wells with the same owner class and object name
// share one switch.
QString TWBookmarkWell::preferenceKey() const {
    QString owner;
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        const QString name = QString::fromLatin1(w->metaObject()->className());
        if (name != QLatin1String("QWidget") && name != QLatin1String("QFrame")) {
            owner = name;
            break;
        }
    }
    if (owner.isEmpty())
        owner = QStringLiteral("TWBookmarkWell");
    return owner + QLatin1Char('.') + objectName() + QStringLiteral(".showPath");
}

// Reads the switch once per placement; eventFilter clears the flag when the parent changes, and
// the next call reads again under the new key. Only YES, in whichever letter case, turns the path
// on.
void TWBookmarkWell::loadPreference() {
    if (m_preferenceRead)
        return;
    m_preferenceRead = true;
    mShowPath = Halyard2014::prefsStringForKey(preferenceKey()).compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
}

bool TWBookmarkWell::eventFilter(QObject* watched, QEvent* event) {
    // The switch belongs to the placement: a well that moves to another owner reads it again.
    if (watched == this && event->type() == QEvent::ParentChange)
        m_preferenceRead = false;
    return QWidget::eventFilter(watched, event);
}

QString TWBookmarkWell::chooseButtonCaption() const { return m_choose->text(); }

void TWBookmarkWell::setChooseButtonCaption(const QString& caption) {
    m_choose->setText(caption);
    const int width = QFontMetrics(m_textFont).horizontalAdvance(caption) + 40;
    // The height is kept, so the lower button of setSmallSize stays as it is.
    m_choose->resize(width, m_choose->height());
}

void TWBookmarkWell::setCueText(const QString& cue) {
    mcueText = cue;
    // An empty cue clears the text but leaves the button on the side where it is.
    if (!cue.isEmpty()) {
        m_chooseAtRight = true;
        placeButtons();
    }
}

// Moves the buttons sideways only, since setSmallSize may have changed their vertical place. The
// offsets match the constructor's layout: at a width of 300 they give 258 for remove and 277 for
// reveal.
void TWBookmarkWell::placeButtons() {
    const int w = width();
    m_dragHackCanvas->setGeometry(0, 0, w, height());
    m_remove->move(w - 42, m_remove->y());
    m_reveal->move(w - 23, m_reveal->y());
    if (m_chooseAtRight)
        m_choose->move(w - m_choose->width() - 1, m_choose->y());
}

void TWBookmarkWell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

void TWBookmarkWell::setSmallSize() {
    QFont small = font();
    // A 13-point font becomes 11 points, other sizes shrink in the same ratio.
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    m_choose->setFont(small);
    // One point lower and 18 high instead of 20, which keeps the button's middle at 12: 2 + 10
    // before, 3 + 9 after.
    m_choose->setGeometry(m_choose->x(), m_choose->y() + 1, m_choose->width(), 18);
    m_textFont = small;
}

// Empty and repeated types are not added. The overlay accepts drops from the start, so until a
// type is registered it is the empty result of acceptedFiles that refuses a drag.
void TWBookmarkWell::acceptFileDrop(const QString& fileType) {
    if (!fileType.isEmpty() && !m_fileTypes.contains(fileType))
        m_fileTypes << fileType;
    setAcceptDrops(!m_fileTypes.isEmpty());
}

void TWBookmarkWell::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptedFiles(event->mimeData()).isEmpty()) {
        m_dragOver = true;
        // The highlight is painted by the overlay, so that is the widget to repaint.
        m_dragHackCanvas->update();
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TWBookmarkWell::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TWBookmarkWell::dragLeaveEvent(QDragLeaveEvent*) {
    m_dragOver = false;
    m_dragHackCanvas->update();
}

void TWBookmarkWell::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be ended here, for a refused
    // drop as well.
    m_dragOver = false;
    m_dragHackCanvas->update();
    // Checked again: a drop may come without the enter this well answered.
    const QList<QUrl> files = acceptedFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The owner sees only the files of the accepted types.
    QMimeData taken;
    taken.setUrls(files);
    // The data lives on the stack and holds nothing but the accepted URLs. A receiver has to read
    // it while the signal runs and must not keep the pointer.
    emit DropObject(&taken, event->dropAction());
}

QList<QUrl> TWBookmarkWell::acceptedFiles(const QMimeData* drag) const {
    QList<QUrl> out;
    if (!drag || m_fileTypes.isEmpty() || !drag->hasUrls())
        return out;
    // URLs that aren't local files, such as a web address dragged from a browser, are left out
    // before their type is tested.
    for (const QUrl& url : drag->urls())
        if (url.isLocalFile() && FileTypeRegistry::acceptsFile(m_fileTypes, url.toLocalFile()))
            out << url;
    return out;
}

// Replaces the bookmark and everything derived from it: icon, name, error, help tag and which
// buttons show. A bookmark whose file can't be found is still held, so it can be removed, but
// there is nothing to reveal. Null empties the well and brings the choose button back.
void TWBookmarkWell::setBookmark(const TWBookmarkRef& value) {
    loadPreference();
    mbookmark = value;
    if (value) {
        // Held to the end of this block, so it spans the lookup, the exists test and the fetching
        // of the icon.
        const SSBTokenRef access = value->startAccessing(QStringLiteral("TWBookmarkWell.bookmark.Set"), 0);
        const fw::FileRef item = value->folderitemValue(512);
        if (item && item->exists()) {
            mfileIcon = Dotwell::iconForFile(item);
            mFileName = mShowPath ? value->path() : value->name();
            mFileError.clear();
            m_reveal->show();
        } else {
            mfileIcon = Dotwell::imageNamed(QStringLiteral("NSImageNameCaution"));
            mFileName = QStringLiteral("File Not Found");
            mFileError = QStringLiteral("Not found");
            m_reveal->hide();
        }
        setToolTip(controls::plainToolTip(value->path()));
        m_choose->hide();
    } else {
        mfileIcon.reset();
        mFileName.clear();
        mFileError.clear();
        m_choose->show();
        m_reveal->hide();
        setToolTip(QString());
    }
    // Remove shows exactly when choose doesn't. isHidden is used because isVisible is also false
    // while the window itself isn't on screen.
    m_remove->setVisible(m_choose->isHidden());
    update();
}

bool TWBookmarkWell::showFullPath() {
    loadPreference();
    return mShowPath;
}

// Swaps the name for the path, or back, without looking the file up again, and stores the choice
// even when the well is empty.
void TWBookmarkWell::setShowFullPath(bool on) {
    loadPreference();
    if (mbookmark) {
        mFileName = on ? mbookmark->path() : mbookmark->name();
        update();
    }
    mShowPath = on;
    Halyard2014::prefsSetStringforKey(preferenceKey(), on ? QStringLiteral("YES") : QStringLiteral("NO"));
}

void TWBookmarkWell::remove() {
    bool keep = false;
    // The receiver answers through the reference, so it has to be connected directly, not queued.
    // With no receiver keep stays false and the bookmark goes.
    emit cancelRemove(keep);
    if (!keep)
        setBookmark(nullptr);
}

void TWBookmarkWell::reveal() {
    if (!mbookmark)
        return;
    if (const fw::FileRef item = mbookmark->folderitemValue(512))
        Halyard2015::showInFinder(item);
}

// Offers remove and reveal only while their buttons are showing, then the path switch and the
// choose item. The choose item is there even when its button is hidden, so a held bookmark can be
// replaced from here. Each item carries a word as its data, which contextualMenuAction goes by; a
// new item needs a word there too.
QMenu* TWBookmarkWell::buildContextualMenu() {
    loadPreference();
    auto* menu = new QMenu;
    if (!m_remove->isHidden())
        menu->addAction(kRemove())->setData(QStringLiteral("remove"));
    if (!m_reveal->isHidden())
        menu->addAction(kShowInFinder())->setData(QStringLiteral("reveal"));
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    QAction* path = menu->addAction(kShowFullPath());
    path->setCheckable(true);
    path->setChecked(mShowPath);
    path->setData(QStringLiteral("path"));
    menu->addSeparator();
    menu->addAction(m_choose->text())->setData(QStringLiteral("choose"));
    return menu;
}

void TWBookmarkWell::contextualMenuAction(QAction* chosen) {
    // Dispatched on the item itself: a choose button captioned like another item can't be mistaken for it.
    if (!chosen)
        return;
    const QString what = chosen->data().toString();
    if (what == QLatin1String("remove"))
        remove();
    else if (what == QLatin1String("reveal"))
        reveal();
    else if (what == QLatin1String("path"))
        setShowFullPath(!mShowPath);
    else if (what == QLatin1String("choose"))
        emit runOpenPanel();
}

void TWBookmarkWell::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(buildContextualMenu());
    // The chosen action belongs to the menu, so it is handled before the menu is deleted at the
    // end of this method.
    contextualMenuAction(menu->exec(event->globalPos()));
    event->accept();
}

QMenu* TWBookmarkWell::buildFolderMenu() {
    if (!mbookmark)
        return nullptr;
    const SSBTokenRef access = mbookmark->startAccessing(QStringLiteral("TWBookmarkWell.MouseDown"), 0);
    fw::FileRef item = mbookmark->folderitemValue(512);
    auto menu = std::make_unique<QMenu>();
    // Walks from the item up to the root: /Users/Shared/a.txt gives the rows a.txt, Shared, Users
    // and /. The walk ends at a missing parent, at an item that doesn't exist or at the row limit.
    for (int rows = 0; item && item->exists() && rows < kMaximumFolderRows; ++rows) {
        const QString name = item->parent() ? item->name() : QStringLiteral("/");
        QAction* row = menu->addAction(controls::oneLine(name));
        // The full path travels as data, because the row's text is only a name and may be
        // shortened.
        row->setData(item->nativePath());
        if (auto picture = Dotwell::iconForFile(item)) {
            Dotwell::setSize(*picture, 16, 16);
            Dotwell::setIcon(row, picture);
        }
        item = item->parent();
    }
    if (menu->actions().isEmpty())
        return nullptr;
    return menu.release();
}

void TWBookmarkWell::mousePressEvent(QMouseEvent* event) {
    // Ignored first, so the parent widget still gets the click, whether or not a menu opens here.
    event->ignore();
    if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ControlModifier) || !mbookmark)
        return;
    update();
    std::unique_ptr<QMenu> menu(buildFolderMenu());
    if (menu) {
        if (QAction* chosen = menu->exec(mapToGlobal(QPoint(0, 0))))
            Halyard2015::showInFinder(fw::FileHandle::make(chosen->data().toString()));
    }
    update();
}

// Draws one of two layouts: the path without an icon, or the icon with the name and a possible
// error. A bookmark that leads nowhere gets the second even when paths are on, as only that one
// shows the caution and the error. Either falls back to the cue when there is no name.
void TWBookmarkWell::paintEvent(QPaintEvent*) {
    loadPreference();
    QPainter g(this);
    g.setFont(m_textFont);
    const QFontMetrics metrics(m_textFont);
    const int H = height();
    // Centres the line: at height 25, font height 15 and ascent 12 the baseline is at 5 + 12 = 17.
    const int baseline = (H - metrics.height()) / 2 + metrics.ascent();
    const int removeLeft = m_remove->x();
    const QColor text = palette().color(QPalette::Text);
    const QColor dim = palette().color(QPalette::Disabled, QPalette::Text);
    if (mShowPath && mFileError.isEmpty()) {
        if (!mFileName.isEmpty()) {
            const QString shown = controls::oneLine(mFileName);
            const int w = metrics.horizontalAdvance(shown);
            const int limit = removeLeft - 4;
            // A path that is too wide starts left of the well, so its beginning is cut off and the
            // file name stays in view. With the remove button at 258 the limit is 254, and a path
            // 300 wide starts at -46.
            const int x0 = w > limit ? limit - w : 0;
            // Just past the last slash: the folders are drawn dim, the name in the normal colour.
            // Without a slash this is 0 and the whole text counts as the name.
            const qsizetype cut = shown.lastIndexOf(QLatin1Char('/')) + 1;
            g.setPen(dim);
            g.drawText(x0, baseline, shown.left(cut));
            g.setPen(text);
            g.drawText(x0 + metrics.horizontalAdvance(shown.left(cut)), baseline, shown.mid(cut));
        } else if (!mcueText.isEmpty()) {
            g.setPen(text);
            g.drawText(4, baseline, metrics.elidedText(controls::oneLine(mcueText), Qt::ElideRight, std::max(0, m_choose->x() - 4)));
        }
        return;
    }
    int x = 0;
    if (mfileIcon) {
        Dotwell::drawPicture(g, *mfileIcon, 0, (H - 16) / 2.0, 16, 16, 0, 0, -1, -1);
        // 16 points of icon and a gap of 4.
        x = 20;
    }
    g.setPen(text);
    if (!mFileName.isEmpty()) {
        const QString name = metrics.elidedText(controls::oneLine(mFileName), Qt::ElideRight, std::max(0, removeLeft - x));
        g.drawText(x, baseline, name);
        if (!mFileError.isEmpty()) {
            // The error starts where the name, perhaps shortened, ends, and gets what room is left
            // before the remove button.
            const int after = x + metrics.horizontalAdvance(name);
            g.setPen(QColor(0xFF, 0x80, 0x00));
            g.drawText(after, baseline,
                       metrics.elidedText(QStringLiteral(" - ") + mFileError, Qt::ElideRight, std::max(0, removeLeft - after)));
        }
    } else if (!mcueText.isEmpty()) {
        g.drawText(0, baseline, metrics.elidedText(controls::oneLine(mcueText), Qt::ElideRight, std::max(0, m_choose->x() - x)));
    }
}
