#pragma once
// A native label: text without bezel or background that can't be edited,
// wraps when asked, may let the user select and copy it, and can take the
// system's label colour. Its text is always plain: texts often come from the
// processed application, and rich-text detection would load what they name
// (an <img src> pointing at a device, for one).
#include <QLabel>

class NSLabel : public QLabel {
public:
    explicit NSLabel(QWidget* parent = nullptr);
    explicit NSLabel(const QString& text, QWidget* parent = nullptr);

    // Reads the label's wrapping as it is now, whoever changed it.
    bool multiline() const { return wordWrap(); }
    void setMultiline(bool on);
    bool vibrant() const { return m_vibrant; }
    // True gives the label colour, false the control text colour, set
    // explicitly either way (the label's earlier colour is not restored).
    void setVibrant(bool on);
    bool selectable() const { return m_selectable; }
    // Selectable text can be selected and copied, never edited.
    void setSelectable(bool on);

    // The system's label and control text colours of the palette.
    static QColor labelColor();
    static QColor controlTextColor();

private:
    void setTextColor(const QColor& colour);
    bool m_multiline = false;
    bool m_vibrant = false;
    bool m_selectable = false;
};
