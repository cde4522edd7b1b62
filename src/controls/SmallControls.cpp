/*
 * Gives three small widgets their behaviour: a text field that reports late, a canvas that shows
 * either an image or what its owner paints, and a capsule with a warning. The two painted ones
 * keep their state in members, and their setters ask for a repaint.
 */
#include "controls/SmallControls.h"

#include <QPaintEvent>
#include <QPainter>

#include "controls/PlainText.h"
#include "controls/groupListBox.h"
#include "nativeui/Dotwell.h"

delayedTextField::delayedTextField(QWidget* parent) : QLineEdit(parent) {
    m_updateTimer.setSingleShot(true);
    // Restarting the single-shot timer drops the earlier wait: with Period 1000, keystrokes at 0,
    // 400 and 900 ms give one TextChange at about 1900 ms.
    connect(&m_updateTimer, &QTimer::timeout, this, &delayedTextField::TextChange);
    // Each change starts the wait afresh.
    connect(this, &QLineEdit::textChanged, this, [this] { m_updateTimer.start(std::max(0, Period)); });
}

cacheCanvas::cacheCanvas(QWidget* parent) : QWidget(parent) {}

void cacheCanvas::setCGImageCache(const QImage& image) {
    mCGImageRef = image;
    update();
}

void cacheCanvas::paintEvent(QPaintEvent* event) {
    QPainter g(this);
    if (!mCGImageRef.isNull()) {
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretched to the widget's present size, whatever the image's own.
        g.drawImage(rect(), mCGImageRef);
        return;
    }
    emit Paint(g, event->region());
}

warningMessage::warningMessage(QWidget* parent) : QWidget(parent) { resize(202, 22); }

void warningMessage::setMessage(const QString& text) {
    mmessage = text;
    update();
}

bool warningMessage::isOneLine() const {
    const QFontMetrics metrics(font());
    // One line unless the height exceeds two lines with 4 points each: at a font height of 15, up
    // to 38.
    return 2 * (metrics.height() + 4) >= height();
}

void warningMessage::paintEvent(QPaintEvent*) {
    if (!icon)
        icon = groupListBox::stopIcon();
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    const int W = width();
    const int H = height();
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xFF, 0x66, 0x66));
    g.drawRoundedRect(QRectF(0, 0, W, H), H / 2.0, H / 2.0);
    const QFontMetrics metrics(font());
    // The icon's bottom meets the bottom of the first text line.
    Dotwell::drawPicture(g, *icon, 6, metrics.height() + 4 - 16, 16, 16, 0, 0, -1, -1);
    g.setPen(palette().color(QPalette::Text));
    // 26 points at the left for the icon, 6 at the right.
    const int room = std::max(0, W - 32);
    if (isOneLine()) {
        g.drawText(26, 4 + metrics.ascent(), metrics.elidedText(controls::oneLine(mmessage), Qt::ElideRight, room));
    } else {
        g.drawText(QRect(26, 4, room, H - 4), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   mmessage.left(controls::kMaximumShownCharacters));
    }
}
