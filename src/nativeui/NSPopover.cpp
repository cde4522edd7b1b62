#include "nativeui/NSPopover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "framework/SystemLog.h"
#include "nativeui/WindowAppearance.h"

using Halyard2015::NSPopoverBehavior;
using Halyard2015::NSPopoverEdge;

namespace {
constexpr int kArrow = 10;  // how far the arrow reaches out of the bubble
constexpr int kMargin = 6;  // the bubble's border around the content
constexpr int kRadius = 6;

NSPopoverEdge opposite(NSPopoverEdge e) {
    switch (e) {
    case NSPopoverEdge::MinX:
        return NSPopoverEdge::MaxX;
    case NSPopoverEdge::MaxX:
        return NSPopoverEdge::MinX;
    case NSPopoverEdge::MinY:
        return NSPopoverEdge::MaxY;
    default:
        return NSPopoverEdge::MinY;
    }
}
} // namespace

// The bubble: a frameless tool window holding the popover's content, with
// an arrow on the side that faces the anchor. It watches the program's
// input for the popover's closing behaviour.
//
// The window is opaque and cut to the bubble's shape: a translucent window
// shows black wherever it is clear when no compositor blends it, and a
// shaped one looks the same with a compositor or without.
class PopoverFrame : public QWidget {
public:
    PopoverFrame(NSPopover* content, QWidget* anchorWindow)
        : QWidget(anchorWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_content(content),
          m_anchorWindow(anchorWindow) {
        setAttribute(Qt::WA_DeleteOnClose);
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && m_content && isVisible() &&
                m_content->behavior() == NSPopoverBehavior::Transient)
                m_content->requestClose();
        });
    }

    // The control the popover points at: a press on it (within the anchor's
    // rectangle) closes the popover instead of reaching it, so the button
    // that opened a popover closes it rather than opening a second one.
    void setAnchorView(QWidget* view) { m_anchorView = view; }

    void place(const QRect& anchor, NSPopoverEdge preferred) {
        const QSize content = m_content->size();
        const bool horizontal = preferred == NSPopoverEdge::MinX || preferred == NSPopoverEdge::MaxX;
        const QSize outer = content + QSize(2 * kMargin, 2 * kMargin) + (horizontal ? QSize(kArrow, 0) : QSize(0, kArrow));
        QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (!screen && m_anchorWindow)
            screen = m_anchorWindow->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
        auto frameFor = [&](NSPopoverEdge e) {
            QRect r(QPoint(), outer);
            switch (e) {
            case NSPopoverEdge::MinX:
                r.moveTopRight(QPoint(anchor.left() - 1, anchor.center().y() - outer.height() / 2));
                break;
            case NSPopoverEdge::MaxX:
                r.moveTopLeft(QPoint(anchor.right() + 1, anchor.center().y() - outer.height() / 2));
                break;
            case NSPopoverEdge::MinY:
                r.moveBottomLeft(QPoint(anchor.center().x() - outer.width() / 2, anchor.top() - 1));
                break;
            default:
                r.moveTopLeft(QPoint(anchor.center().x() - outer.width() / 2, anchor.bottom() + 1));
            }
            return r;
        };
        // The room on the screen beside the anchor on an edge's side.
        auto room = [&](NSPopoverEdge e) {
            switch (e) {
            case NSPopoverEdge::MinX:
                return anchor.left() - visible.left();
            case NSPopoverEdge::MaxX:
                return visible.right() - anchor.right();
            case NSPopoverEdge::MinY:
                return anchor.top() - visible.top();
            default:
                return visible.bottom() - anchor.bottom();
            }
        };
        auto fits = [&](const QRect& r, NSPopoverEdge e) {
            if (e == NSPopoverEdge::MinX || e == NSPopoverEdge::MaxX)
                return r.left() >= visible.left() && r.right() <= visible.right();
            return r.top() >= visible.top() && r.bottom() <= visible.bottom();
        };
        // The preferred edge, else the opposite one when the bubble fits
        // there, else whichever side has more room.
        NSPopoverEdge edge = preferred;
        if (!fits(frameFor(edge), edge) &&
            (fits(frameFor(opposite(edge)), opposite(edge)) || room(opposite(edge)) > room(edge)))
            edge = opposite(edge);
        QRect r = frameFor(edge);
        // Then wholly on the screen: along the anchor's side the bubble
        // slides and the arrow keeps pointing at the anchor; across it, a
        // bubble with no room beside the anchor covers part of it.
        auto clampInto = [](int start, int length, int low, int high) {
            return std::clamp(start, low, std::max(low, high - length + 1));
        };
        r.moveLeft(clampInto(r.left(), r.width(), visible.left(), visible.right()));
        r.moveTop(clampInto(r.top(), r.height(), visible.top(), visible.bottom()));
        m_edge = edge;
        m_anchor = anchor;
        m_preferred = preferred;
        m_anchorCentre = anchor.center() - r.topLeft();
        setGeometry(r);
        QPoint at(kMargin, kMargin);
        if (edge == NSPopoverEdge::MaxX)
            at.rx() += kArrow;
        if (edge == NSPopoverEdge::MaxY)
            at.ry() += kArrow;
        m_content->move(at);
        setMask(QRegion(shape(0).toFillPolygon().toPolygon(), Qt::WindingFill));
        update();
    }

    NSPopoverEdge edge() const { return m_edge; }
    void relayout() {
        if (m_content)
            place(m_anchor, m_preferred);
    }

protected:
    // The bubble and its arrow, inset by the given number of pixels (the
    // border is the shape less its one-pixel inset).
    QPainterPath shape(int inset) const {
        const QRectF whole(rect());
        QRectF bubble = whole.adjusted(inset, inset, -inset, -inset);
        // The arrow stays on the bubble's side, clear of its rounded corners, even when the anchor is off to one side.
        const qreal reach = kArrow + kRadius;
        auto along = [&](qreal v, qreal low, qreal high) { return high - low < 2 * reach ? (low + high) / 2 : std::clamp(v, low + reach, high - reach); };
        const qreal tip = kArrow - inset;
        QPolygonF arrow;
        switch (m_edge) {
        case NSPopoverEdge::MinX: { // the bubble is left of the anchor: the arrow points right
            bubble.setRight(whole.right() - kArrow - inset);
            const qreal y = along(m_anchorCentre.y(), whole.top(), whole.bottom());
            arrow << QPointF(bubble.right() - 1, y - tip) << QPointF(bubble.right() + tip, y) << QPointF(bubble.right() - 1, y + tip);
            break;
        }
        case NSPopoverEdge::MaxX: {
            bubble.setLeft(whole.left() + kArrow + inset);
            const qreal y = along(m_anchorCentre.y(), whole.top(), whole.bottom());
            arrow << QPointF(bubble.left() + 1, y - tip) << QPointF(bubble.left() - tip, y) << QPointF(bubble.left() + 1, y + tip);
            break;
        }
        case NSPopoverEdge::MinY: {
            bubble.setBottom(whole.bottom() - kArrow - inset);
            const qreal x = along(m_anchorCentre.x(), whole.left(), whole.right());
            arrow << QPointF(x - tip, bubble.bottom() - 1) << QPointF(x, bubble.bottom() + tip) << QPointF(x + tip, bubble.bottom() - 1);
            break;
        }
        default: {
            bubble.setTop(whole.top() + kArrow + inset);
            const qreal x = along(m_anchorCentre.x(), whole.left(), whole.right());
            arrow << QPointF(x - tip, bubble.top() + 1) << QPointF(x, bubble.top() - tip) << QPointF(x + tip, bubble.top() + 1);
        }
        }
        QPainterPath path;
        path.addRoundedRect(bubble, kRadius - inset, kRadius - inset);
        QPainterPath point;
        point.addPolygon(arrow);
        point.closeSubpath();
        return path.united(point);
    }

    void paintEvent(QPaintEvent*) override {
        // Not antialiased: the window's shape has whole pixels, and a
        // blended edge would only show the colour behind it.
        QPainter p(this);
        const QPalette pal = m_content ? m_content->palette() : palette();
        p.fillRect(rect(), pal.color(QPalette::Mid));
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Window));
        p.drawPath(shape(1));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_content || !isVisible() || m_content->behavior() == NSPopoverBehavior::ApplicationDefined)
            return false;
        // Each press and key reaches a window first and then its widgets:
        // only the widgets' share is looked at.
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w)
            return false;
        // A menu or list popped up, or a dialog, answers its own clicks and keys first.
        if (QApplication::activePopupWidget() || (w->window() != this && w->window()->isModal()))
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            const QPoint global = press->globalPosition().toPoint();
            // A press travels up from the control under the mouse to its parents: it counts once.
            if (press->timestamp() == m_lastPressTime && global == m_lastPressAt)
                return false;
            m_lastPressTime = press->timestamp();
            m_lastPressAt = global;
            if (w->window() == this || frameGeometry().contains(global))
                return false;
            if (m_anchorView && m_anchor.contains(global) && (w == m_anchorView || m_anchorView->isAncestorOf(w))) {
                m_content->requestClose();
                return true;
            }
            // A transient popover closes on a click anywhere else; a
            // semi-transient one only on a click in the window it belongs to.
            if (m_content->behavior() == NSPopoverBehavior::Transient || w->window() == m_anchorWindow)
                m_content->requestClose();
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape in the popover, or in its window while it is shown there (the keys may stay with that window).
            if (w->window() == this || (m_anchorWindow && w->window() == m_anchorWindow)) {
                m_content->requestClose();
                return true;
            }
        }
        return false;
    }

    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (m_content)
            m_content->didClose();
    }

private:
    QPointer<NSPopover> m_content;
    QPointer<QWidget> m_anchorWindow;
    QPointer<QWidget> m_anchorView;
    NSPopoverEdge m_edge = NSPopoverEdge::MaxY;
    QPoint m_anchorCentre;
    QRect m_anchor;
    NSPopoverEdge m_preferred = NSPopoverEdge::MaxY;
    quint64 m_lastPressTime = 0;
    QPoint m_lastPressAt{-1, -1};
};

NSPopover::NSPopover(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DontShowOnScreen, false);
    hide();
}

NSPopover::~NSPopover() = default;

void NSPopover::showPopover(QWidget* control, NSPopoverEdge edge) {
    if (!control)
        return;
    showRelativeToRect(control, control->rect(), edge);
}

void NSPopover::showRelativeToRect(QWidget* view, const QRect& rect, NSPopoverEdge edge) {
    if (!view)
        return;
    if (!m_frame) {
        m_frame = new PopoverFrame(this, view->window());
        const QSize keep = size();
        setParent(m_frame, Qt::Widget);
        resize(keep);
        if (m_dark) {
            m_frame->setPalette(palette());
        }
    }
    const QRect anchor(view->mapToGlobal(rect.topLeft()), rect.size());
    m_frame->setAnchorView(view);
    m_frame->place(anchor, edge);
    m_shownEdge = m_frame->edge();
    show();
    m_frame->show();
    m_frame->raise();
    m_frame->activateWindow();
}

void NSPopover::closePopover(bool) {
    if (m_frame)
        m_frame->close();
    else if (!m_closing) {
        didClose();
    }
}

void NSPopover::hidePopover() {
    if (m_frame)
        m_frame->hide();
}

bool NSPopover::requestClose() {
    if (m_closing)
        return true;
    if (shouldClose && shouldClose())
        return false;
    closePopover(false);
    return true;
}

void NSPopover::didClose() {
    if (m_closing)
        return;
    m_closing = true;
    fw::systemLog(QStringLiteral("NSPopover.forwardEvent popoverDidClose:"));
    // The window closes with its popover: the bubble (its parent now) is deleted on close and takes it along.
    if (!m_frame)
        deleteLater();
}

void NSPopover::setContentSize(const QSize& s) {
    if (s != size())
        resize(s);
    if (m_frame && m_frame->isVisible())
        m_frame->relayout();
}

void NSPopover::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QPushButton* press = focused && isAncestorOf(focused) ? focused : nullptr;
        for (QPushButton* button : findChildren<QPushButton*>())
            if (!press && button->isDefault() && button->isVisible())
                press = button;
        if (press && press->isEnabled()) {
            event->accept();
            press->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool NSPopover::shown() const { return m_frame && m_frame->isVisible(); }

QWidget* NSPopover::popoverFrame() const { return m_frame; }

QString NSPopover::appearance() const {
    return m_dark ? QStringLiteral("NSAppearanceNameVibrantDark") : QStringLiteral("NSAppearanceNameAqua");
}

void NSPopover::setAppearance(const QString& name) {
    m_dark = name.compare(QLatin1String("NSAppearanceNameVibrantDark"), Qt::CaseInsensitive) == 0;
    setPalette(m_dark ? tillerset::darkPalette() : QApplication::palette());
    if (m_frame) {
        m_frame->setPalette(palette());
        m_frame->update();
    }
}
