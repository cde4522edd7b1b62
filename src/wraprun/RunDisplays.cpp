/*
 * Draws a twelve-spoke busy wheel driven by a timer that runs from the show event to the hide
 * event, so a hidden wheel causes no repaints. Each tick moves the step on, and painting derives
 * every spoke's opacity from it.
 */
#include "wraprun/RunDisplays.h"

#include <QPainter>
#include <algorithm>


namespace wrappingWindow {

ProgressWheel::ProgressWheel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void ProgressWheel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show event must not start a second timer, since the first id would be lost.
    if (!m_timer)
        m_timer = startTimer(80);
}

void ProgressWheel::hideEvent(QHideEvent* event) {
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
    QWidget::hideEvent(event);
}

void ProgressWheel::timerEvent(QTimerEvent*) {
    m_step = (m_step + 1) % 12;
    update();
}

void ProgressWheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor spoke = palette().color(QPalette::WindowText);
    for (int i = 0; i < 12; ++i) {
        // The spoke at the step is the brightest; the ones behind it fade.
        const int behind = (m_step - i + 12) % 12;
        // At step 0, spoke 11 is one behind and gets 0.93; spoke 1 is eleven behind and gets 0.23,
        // so none vanishes.
        spoke.setAlphaF(1.0 - behind * 0.07);
        QPen pen(spoke, side / 11.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 30.0);
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        painter.restore();
    }
}

} // namespace wrappingWindow
