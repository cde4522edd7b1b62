#include "nativeui/TWScrollView.h"

#include <QPainter>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

// --- holder ---------------------------------------------------------------------

TWScrollDocHolder::TWScrollDocHolder(QWidget* control, bool flipped, QWidget* parent)
    : QWidget(parent), m_control(control), m_formerParent(control ? control->parentWidget() : nullptr),
      m_flipped(flipped) {
    // Shown by the area that takes it, with the control in it.
    if (parent)
        hide();
    setAutoFillBackground(false);
    if (!control) {
        resize(0, 0);
        return;
    }
    const QSize size = control->size();
    resize(size);
    control->setParent(this);
    control->move(0, 0);
    control->show();
}

void TWScrollDocHolder::giveBack() {
    if (!m_control)
        return;
    QWidget* control = m_control;
    m_control = nullptr;
    control->hide();
    if (m_formerParent)
        control->setParent(m_formerParent);
}

TWScrollDocHolder::~TWScrollDocHolder() {
    if (!m_control)
        return;
    // Without a former parent nobody else owns the control: it goes with the holder.
    if (!m_formerParent)
        return;
    // The holder may be going because the former parent itself is being
    // destroyed (a window closing with its panes), and a widget can't be
    // given to a parent in the middle of that. So the control waits outside,
    // hidden, and at the next turn of the event loop goes back, or goes with
    // its former parent when that has been destroyed meanwhile.
    QWidget* control = m_control;
    control->hide();
    control->setParent(nullptr);
    QTimer::singleShot(0, control, [control, parent = m_formerParent] {
        if (parent)
            control->setParent(parent);
        else
            delete control;
    });
}

void TWScrollDocHolder::setWidth(int width) {
    if (m_control)
        m_control->resize(std::max(0, width), m_control->height());
}

std::optional<QSize> TWScrollDocHolder::xojoControlSize() const {
    if (!m_control)
        return std::nullopt;
    return m_control->size();
}

bool TWScrollDocHolder::xojoControlHasLocking() const {
    if (!m_control)
        return false;
    const QSizePolicy p = m_control->sizePolicy();
    return (p.horizontalPolicy() & QSizePolicy::ExpandFlag) || (p.verticalPolicy() & QSizePolicy::ExpandFlag);
}

// --- scroll view -----------------------------------------------------------------

TWScrollView::TWScrollView(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::NoFocus);
    m_area = new QScrollArea(this);
    m_area->setWidgetResizable(false);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_area->viewport()->setAutoFillBackground(false);
    applyScrollers();
    layoutArea();
}

TWScrollView::~TWScrollView() {
    // The holder goes first, while the control's former parent still stands.
    if (m_holder) {
        m_area->takeWidget();
        delete m_holder;
        m_holder = nullptr;
    }
}

QWidget* TWScrollView::document() const { return m_holder ? m_holder->xojoControl() : nullptr; }

void TWScrollView::setDocument(QWidget* control) {
    // Take the old holder out first: the area would delete it on its own, and
    // the control must leave it before a new holder takes it.
    m_area->viewport()->setAutoFillBackground(false);
    if (m_holder && control && m_holder->xojoControl() == control) {
        // The pane shown already: it stays where it is, refitted.
        docSizeChanged(true);
        return;
    }
    if (m_holder) {
        // The control goes back before its holder leaves the area: hidden
        // once, not once with the holder and once more on its own. The empty
        // holder goes straight away: taken out of the area first, it would
        // become a window of its own for the moment.
        m_holder->giveBack();
        delete m_holder;
        m_holder = nullptr;
    }
    m_holder = new TWScrollDocHolder(control, true, m_area->viewport());
    m_area->viewport()->setAutoFillBackground(false);
    m_area->setWidget(m_holder);
    m_holder->show();
}

std::optional<QSize> TWScrollView::scrollRange() const {
    if (!document())
        return std::nullopt;
    const QRectF v = contentViewBounds();
    const QSize s = *m_holder->xojoControlSize();
    return QSize(std::max(0, int(s.width() - v.width())), std::max(0, int(s.height() - v.height())));
}

void TWScrollView::scrollToPoint(float x, float y, bool clamp) {
    if (!m_holder)
        return;
    if (clamp) {
        const std::optional<QSize> r = scrollRange();
        if (!r)
            return;
        x = std::max(std::min(float(r->width()), x), 0.0f);
        y = std::max(std::min(float(r->height()), y), 0.0f);
    }
    m_area->horizontalScrollBar()->setValue(int(std::lround(x)));
    m_area->verticalScrollBar()->setValue(int(std::lround(y)));
}

QPoint TWScrollView::scrollPoint() const {
    const QRectF r = documentVisibleRect();
    return QPoint(int(r.x()), int(r.y()));
}

QRectF TWScrollView::documentVisibleRect() const {
    return QRectF(m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value(),
                  m_area->viewport()->width(), m_area->viewport()->height());
}

QRectF TWScrollView::contentViewBounds() const { return QRectF(QPointF(0, 0), QSizeF(m_area->viewport()->size())); }

QSizeF TWScrollView::contentSize() const { return QSizeF(m_area->viewport()->size()); }

void TWScrollView::docSizeChanged(bool resetOrigin) {
    if (!m_holder)
        return;
    if (const std::optional<QSize> s = m_holder->xojoControlSize()) {
        m_holder->resize(*s);
        if (resetOrigin)
            m_holder->xojoControl()->move(0, 0);
    }
}

void TWScrollView::setBackgroundColor(const QColor& colour) {
    QPalette p = m_area->viewport()->palette();
    p.setColor(QPalette::Window, colour);
    m_area->viewport()->setPalette(p);
    m_area->viewport()->setAutoFillBackground(true);
}

bool TWScrollView::drawsBackground() const { return m_area->viewport()->autoFillBackground(); }

void TWScrollView::setAutoResizing() {
    autoWidthResizing = true;
    if (m_holder && m_holder->xojoControl()) {
        m_holder->setWidth(int(contentSize().width()));
        docSizeChanged(true);
    }
}

void TWScrollView::setMagnification(float value) {
    if (std::isnan(value))
        return;
    const float v = std::max(minMagnification, std::min(maxMagnification, value));
    if (v == m_magnification)
        return;
    m_magnification = v;
    if (magnificationChanged)
        magnificationChanged();
}

void TWScrollView::setHasBorder(bool on) {
    m_hasBorder = on;
    layoutArea();
    update();
}

void TWScrollView::setHasVerticalScroller(bool on) {
    if (on != m_vertical) {
        m_vertical = on;
        applyScrollers();
    }
}

void TWScrollView::setHasHorizontalScroller(bool on) {
    if (on != m_horizontal) {
        m_horizontal = on;
        applyScrollers();
    }
}

void TWScrollView::setAutoHidesScrollers(bool on) {
    m_autoHides = on;
    applyScrollers();
}

void TWScrollView::applyScrollers() {
    auto policy = [this](bool shown) {
        return !shown ? Qt::ScrollBarAlwaysOff : m_autoHides ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
    };
    m_area->setVerticalScrollBarPolicy(policy(m_vertical));
    m_area->setHorizontalScrollBarPolicy(policy(m_horizontal));
}

void TWScrollView::layoutArea() {
    const int inset = m_hasBorder ? 1 : 0;
    m_area->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
}

void TWScrollView::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    layoutArea();
    if (!m_holder || !m_holder->xojoControl())
        return;
    if (autoWidthResizing) {
        m_holder->setWidth(int(contentSize().width()));
        docSizeChanged(true);
    } else if (m_holder->xojoControlHasLocking()) {
        docSizeChanged(true);
    }
}

void TWScrollView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!m_hasBorder)
        return;
    QPainter p(this);
    p.setPen(QPen(borderColor, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
