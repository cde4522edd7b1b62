#include "nativeui/NSLabel.h"

#include <QApplication>
#include <QPalette>

NSLabel::NSLabel(QWidget* parent) : NSLabel(QString(), parent) {}

NSLabel::NSLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setFrameShape(QFrame::NoFrame);
    setSelectable(false);
    setMultiline(false);
}

void NSLabel::setMultiline(bool on) {
    setWordWrap(on);
    m_multiline = on;
}

void NSLabel::setVibrant(bool on) {
    m_vibrant = on;
    setTextColor(on ? labelColor() : controlTextColor());
}

void NSLabel::setSelectable(bool on) {
    m_selectable = on;
    setTextInteractionFlags(on ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
}

// Without a vibrant background both are the palette's text colour; a vibrant
// label still takes it explicitly, so a later palette of the label itself
// doesn't change it behind the owner's back.
QColor NSLabel::labelColor() { return QApplication::palette().color(QPalette::Active, QPalette::WindowText); }
QColor NSLabel::controlTextColor() { return QApplication::palette().color(QPalette::Active, QPalette::ButtonText); }

void NSLabel::setTextColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    setPalette(p);
}
