#include "wraprun/RunDisplays.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "document/SigningServices.h"

namespace wrappingWindow {

QString IdentityDisplay::kAvailable() { return QStringLiteral("Available"); }
QString IdentityDisplay::kNotFound() { return QStringLiteral("Not found on this system"); }

IdentityDisplay::IdentityDisplay(QWidget* parent)
    : QWidget(parent), m_kind(new QLabel(this)), m_name(new QLabel(this)), m_status(new QLabel(this)) {
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(6, 3, 6, 3);
    lines->setSpacing(0);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    QFont bold = small;
    bold.setBold(true);
    m_kind->setFont(small);
    m_name->setFont(bold);
    m_status->setFont(small);
    for (QLabel* label : {m_kind, m_name, m_status}) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        lines->addWidget(label);
    }
    m_kind->setObjectName(QStringLiteral("identityKind"));
    m_name->setObjectName(QStringLiteral("identityName"));
    m_status->setObjectName(QStringLiteral("identityStatus"));
}

void IdentityDisplay::signingIdentity(const QString& identity) {
    m_identity = identity;
    const qsizetype colon = identity.indexOf(QLatin1Char(':'));
    m_kind->setText(colon < 0 ? QString() : identity.left(colon).trimmed());
    m_name->setText(colon < 0 ? identity.trimmed() : identity.mid(colon + 1).trimmed());
    const bool known = identityMenu::knownIdentities().contains(identity);
    m_status->setText(known ? kAvailable() : kNotFound());
    QPalette colours = m_status->palette();
    colours.setColor(QPalette::WindowText, known ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28));
    m_status->setPalette(colours);
    m_name->setToolTip(identity);
    update();
}

void IdentityDisplay::transparent(bool on) {
    m_transparent = on;
    update();
}

QString IdentityDisplay::kindText() const { return m_kind->text(); }
QString IdentityDisplay::nameText() const { return m_name->text(); }
QString IdentityDisplay::statusText() const { return m_status->text(); }

void IdentityDisplay::paintEvent(QPaintEvent* event) {
    if (!m_transparent) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(palette().color(QPalette::Mid));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    QWidget::paintEvent(event);
}

ProgressWheel::ProgressWheel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void ProgressWheel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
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
