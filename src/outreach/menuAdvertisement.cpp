#include "outreach/menuAdvertisement.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "nativeui/Dotwell.h"
#include "shell/ShellServices.h"

QString menuAdvertisement::URL;
std::optional<DWPicture> menuAdvertisement::image;
QString menuAdvertisement::helpTag;
QPointer<QWidgetAction> menuAdvertisement::myMenuItem;

menuAdvertisement::menuAdvertisement(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Canvas1"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

void menuAdvertisement::addToMenu(QMenu* menu) {
    if (!menu)
        return;
    auto* item = new QWidgetAction(menu);
    item->setText(QStringLiteral("Tallowick advertisement"));
    item->setObjectName(QStringLiteral("HelpAdvertisement"));
    auto* canvas = new menuAdvertisement;
    canvas->setToolTip(helpTag);
    canvas->setCursor(Qt::PointingHandCursor);
    // The menu owns the panel from here; the item has no action of its own,
    // the clicks reach the panel.
    item->setDefaultWidget(canvas);
    myMenuItem = item;
    menu->addAction(item);
}

void menuAdvertisement::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const QRect r(kPanelLeft, 0, width() - kPanelLeft, height());
    // The panel's outline sits on the pixel grid as the 1-point pen's.
    QPainterPath panel;
    panel.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (mouseIn) {
        g.fillPath(panel, QColor(255, 255, 255, 219));
        // Only what was just painted takes the selection colour.
        g.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        g.fillRect(r, palette().color(QPalette::Active, QPalette::Highlight));
        g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        g.fillPath(panel, QColor(255, 255, 255, 127));
        g.setPen(QPen(QColor(0xCC, 0xCC, 0xCC), 1));
        g.drawPath(panel);
    }
    if (image)
        Dotwell::drawPicture(g, *image, r.x(), r.y(), r.width(), r.height(), 0, 0, -1, -1);
}

void menuAdvertisement::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    mouseIn = true;
    update();
}

void menuAdvertisement::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    mouseIn = false;
    update();
}

void menuAdvertisement::mousePressEvent(QMouseEvent* event) {
    // The look stays and the menu stays open: the press only opens the page.
    event->accept();
    if (!URL.isEmpty())
        shell::openURL(QUrl(URL));
}
