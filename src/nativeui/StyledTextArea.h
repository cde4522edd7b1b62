#pragma once
// A text area for styled text with a format bar of its own (the text view's
// inspector bar): bold, italic, underline, size, alignment and colour, acting
// on the area's text cursor (the selection, or what is typed next). The bar
// sits inside the area's frame, above the text, and shows only while asked
// (tillerset::setInspectorBar); its buttons never take the focus from the
// text.
#include <QTextEdit>

class QToolButton;
class QMenu;

class StyledTextArea : public QTextEdit {
public:
    explicit StyledTextArea(QWidget* parent = nullptr);

    void setInspectorBarShown(bool on);
    bool inspectorBarShown() const;
    QWidget* inspectorBar() const { return m_bar; }

    // The bar's controls (tests, screenshots).
    QToolButton* boldButton() const { return m_bold; }
    QToolButton* italicButton() const { return m_italic; }
    QToolButton* underlineButton() const { return m_underline; }
    QToolButton* sizeButton() const { return m_size; }
    QToolButton* alignmentButton(Qt::Alignment alignment) const;
    QToolButton* colourButton() const { return m_colour; }

    // The sizes the size menu offers, in points.
    static const QList<int>& offeredSizes();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBar();
    void showFormat(const QTextCharFormat& format);
    void chooseOtherColour();

    QWidget* m_bar;
    QToolButton* m_bold;
    QToolButton* m_italic;
    QToolButton* m_underline;
    QToolButton* m_size;
    QToolButton* m_alignLeft;
    QToolButton* m_alignCenter;
    QToolButton* m_alignRight;
    QToolButton* m_alignJustify;
    QToolButton* m_colour;
};
