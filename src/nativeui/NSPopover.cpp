#include "nativeui/NSPopover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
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
class PopoverFrame : public QWidget {
public:
    PopoverFrame(NSPopover* content, QWidget* anchorWindow)
        : QWidget(anchorWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_content(content) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && m_content &&
                m_content->behavior() == NSPopoverBehavior::Transient)
                m_content->requestClose();
        });
    }

    void place(const QRect& anchor, NSPopoverEdge preferred) {
        const QSize content = m_content->size();
        const bool horizontal = preferred == NSPopoverEdge::MinX || preferred == NSPopoverEdge::MaxX;
        const QSize outer = content + QSize(2 * kMargin, 2 * kMargin) + (horizontal ? QSize(kArrow, 0) : QSize(0, kArrow));
        QScreen* screen = QGuiApplication::screenAt(anchor.center());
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
        auto fits = [&](const QRect& r, NSPopoverEdge e) {
            if (e == NSPopoverEdge::MinX || e == NSPopoverEdge::MaxX)
                return r.left() >= visible.left() && r.right() <= visible.right();
            return r.top() >= visible.top() && r.bottom() <= visible.bottom();
        };
        NSPopoverEdge edge = preferred;
        QRect r = frameFor(edge);
        if (!fits(r, edge) && fits(frameFor(opposite(edge)), opposite(edge))) {
            edge = opposite(edge);
            r = frameFor(edge);
        }
        // Along the anchor's side the bubble slides to stay on the screen; the arrow keeps pointing at the anchor.
        if (edge == NSPopoverEdge::MinX || edge == NSPopoverEdge::MaxX)
            r.moveTop(std::clamp(r.top(), visible.top(), std::max(visible.top(), visible.bottom() - r.height() + 1)));
        else
            r.moveLeft(std::clamp(r.left(), visible.left(), std::max(visible.left(), visible.right() - r.width() + 1)));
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
    }

    NSPopoverEdge edge() const { return m_edge; }
    void relayout() {
        if (m_content)
            place(m_anchor, m_preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF bubble = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPolygonF arrow;
        const QPointF c = m_anchorCentre;
        switch (m_edge) {
        case NSPopoverEdge::MinX: // the bubble is left of the anchor: the arrow points right
            bubble.setRight(bubble.right() - kArrow);
            arrow << QPointF(bubble.right() - 1, c.y() - kArrow) << QPointF(rect().right(), c.y())
                  << QPointF(bubble.right() - 1, c.y() + kArrow);
            break;
        case NSPopoverEdge::MaxX:
            bubble.setLeft(bubble.left() + kArrow);
            arrow << QPointF(bubble.left() + 1, c.y() - kArrow) << QPointF(0, c.y()) << QPointF(bubble.left() + 1, c.y() + kArrow);
            break;
        case NSPopoverEdge::MinY:
            bubble.setBottom(bubble.bottom() - kArrow);
            arrow << QPointF(c.x() - kArrow, bubble.bottom() - 1) << QPointF(c.x(), rect().bottom())
                  << QPointF(c.x() + kArrow, bubble.bottom() - 1);
            break;
        default:
            bubble.setTop(bubble.top() + kArrow);
            arrow << QPointF(c.x() - kArrow, bubble.top() + 1) << QPointF(c.x(), 0) << QPointF(c.x() + kArrow, bubble.top() + 1);
        }
        QPainterPath path;
        path.addRoundedRect(bubble, kRadius, kRadius);
        QPainterPath tip;
        tip.addPolygon(arrow);
        tip.closeSubpath();
        path = path.united(tip);
        const QPalette pal = m_content ? m_content->palette() : palette();
        p.setPen(QPen(pal.color(QPalette::Mid), 1));
        p.setBrush(pal.color(QPalette::Window));
        p.drawPath(path);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_content || m_content->behavior() == NSPopoverBehavior::ApplicationDefined)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            const QPoint global = press->globalPosition().toPoint();
            // A press travels up from the control under the mouse to its parents: it counts once.
            if (press->timestamp() == m_lastPressTime && global == m_lastPressAt)
                return false;
            m_lastPressTime = press->timestamp();
            m_lastPressAt = global;
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->window() != this && !frameGeometry().contains(global))
                m_content->requestClose();
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && (w == this || isAncestorOf(w))) {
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
