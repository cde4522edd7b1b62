/*
 * Shows one file and lets the user replace it by a drop. The setter fileValue is where the held
 * file, its icon, its short path and the tool tip change together; dropEvent goes through it with
 * notify set, and Changed follows once all four are in step. Painting works from those stored
 * values and doesn't ask the disk again. The menu itself is the owner's: mouse and keyboard merely
 * raise showActionMenu.
 */
#include "controls/fileWell.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "bridge/FilesAndWorkspace.h"
#include "controls/PlainText.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"

namespace {

// The first item of a drag as a local file; nil when it carries none.
fw::FileRef firstFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return nullptr;
    // Later items are not tried: a web link followed by a file counts as no file.
    const QUrl url = data->urls().first();
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return nullptr;
    return fw::FileHandle::make(url.toLocalFile());
}

QFont smallSystemFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 11.0 / 13.0);
    return font;
}

} // namespace

fileWell::fileWell(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    m_actionIcon = Dotwell::imageNamed(QStringLiteral("NSimageNameActionTemplate"));
}

bool fileWell::hasValidItem() const { return mfileValue && mfileValue->exists(); }

// Handles are compared, not paths, so a second handle to the same file goes through the whole
// change. notify governs cancelDrop alone: Changed is raised either way, and a missing file is
// taken without asking.
void fileWell::fileValue(bool notify, const fw::FileRef& file) {
    if (file == mfileValue)
        return; // the same object (or nil again): no change
    if (!file) {
        m_icon.reset();
        mfileValue = nullptr;
    } else if (!file->exists()) {
        mfileValue = file;
        m_icon = Dotwell::imageNamed(QStringLiteral("missingFile"));
        if (!m_icon) // a program without its resources still marks the file as gone
            m_icon = Dotwell::imageNamed(QStringLiteral("NSImageNameCaution"));
    } else {
        if (notify) {
            bool cancel = false;
            // The handler answers through the reference, so it must be connected directly; a
            // queued one would run too late. Nothing has been stored yet, so a refusal leaves the
            // well as it was.
            emit cancelDrop(file, cancel);
            if (cancel)
                return;
        }
        m_icon = Dotwell::iconForFile(file);
        mfileValue = file;
    }
    if (mfileValue) {
        setToolTip(controls::plainToolTip(mfileValue->nativePath()));
        const fw::FileRef folder = mfileValue->parent();
        m_shortPath = folder ? Halyard2015::shortpath(folder->nativePath()) : QString();
    } else {
        setToolTip(QString());
        m_shortPath.clear();
    }
    emit Changed();
    update();
}

void fileWell::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt would deliver no drop. The owner isn't asked until the file is
    // dropped.
    if (firstFile(event->mimeData()))
        event->acceptProposedAction();
}

void fileWell::dropEvent(QDropEvent* event) {
    // Only the first item counts.
    if (const fw::FileRef file = firstFile(event->mimeData())) {
        event->acceptProposedAction();
        fileValue(true, file);
    }
}

void fileWell::mousePressEvent(QMouseEvent* event) {
    const int x = int(event->position().x());
    // The strip is wider than the painted mark: in a well 200 wide it takes x from 181, while the
    // mark is drawn from 183 to 193.
    const bool inStrip = x > width() - 20;
    if (event->button() == Qt::RightButton || inStrip)
        emit showActionMenu();
    if (!inStrip)
        setFocus(Qt::MouseFocusReason);
    event->accept();
}

void fileWell::keyPressEvent(QKeyEvent* event) {
    // The keyboard's way to the action mark: Space, or Down as on a pop-up.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Down)) {
        event->accept();
        emit showActionMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void fileWell::focusInEvent(QFocusEvent* event) {
    // The focus ring is drawn in paintEvent, so gaining or losing focus needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void fileWell::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void fileWell::paintEvent(QPaintEvent*) {
    QPainter g(this);
    const int W = width();
    const int H = height();
    g.fillRect(rect(), Qt::white);
    const bool active = isActiveWindow() && isEnabled();
    if (active) {
        g.setPen(palette().color(QPalette::Highlight));
        g.drawRect(1, 1, W - 3, H - 3);
    }
    g.setFont(smallSystemFont(font()));
    const QFontMetrics metrics = g.fontMetrics();
    // Up to 20 pixels high there is room for the name alone; above that the block is centred as
    // two lines. With H = 40 and a line height of 13, th is 26 and top is 7.
    const int th = H <= 20 ? metrics.height() : 2 * metrics.height();
    const int top = (H - th) / 2;
    if (m_actionIcon)
        Dotwell::drawPicture(g, *m_actionIcon, W - 17, (H - 10) / 2.0, 10, 10, 0, 0, -1, -1);
    const int s = H <= 20 ? 14 : 24;
    int x = 6;
    if (m_icon) {
        g.setOpacity(active ? 1.0 : 0.5);
        Dotwell::drawPicture(g, *m_icon, 6, (H - s) / 2.0, s, s, 0, 0, -1, -1);
        g.setOpacity(1.0);
        x = 6 + s + 4;
    }
    // Text stops 6 pixels short of the action mark. With W = 200 and a 24-pixel icon, x is 34 and
    // room is 143; a very narrow well gets 0 rather than a negative width.
    const int room = std::max(0, (W - 23) - x);
    if (mfileValue) {
        g.setPen(palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        g.drawText(x, top + metrics.ascent(), metrics.elidedText(controls::oneLine(mfileValue->name()), Qt::ElideRight, room));
        if (H > 20) {
            const int second = top + metrics.height() + 2;
            QFont tiny = g.font();
            tiny.setPointSizeF(9);
            g.setFont(tiny);
            const QFontMetrics small(tiny);
            g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
            g.drawText(x, second + small.ascent(), small.elidedText(controls::oneLine(m_shortPath), Qt::ElideMiddle, room));
        }
    } else {
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        g.drawText(QRect(x, top, room, H - top), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   placeHolder.left(controls::kMaximumShownCharacters));
    }
    g.setPen(palette().color(QPalette::Dark));
    // Drawn after the contents so that they can't cover the border; the highlight frame lies one
    // pixel inside it.
    g.drawRect(0, 0, W - 1, H - 1);
    tillerset::drawFocusRing(g, this);
}
