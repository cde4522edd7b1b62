/*
 * Adds a strip of format buttons to a text edit. A button or menu action calls a QTextEdit setter,
 * which changes the format at the cursor; the signals for a changed character format or a moved
 * cursor then run showFormat, which makes the buttons match. The text holds the real state and the
 * buttons mirror it. They act on clicked, which setChecked does not emit, so showFormat cannot set
 * off another change. placeBar lays the strip over a margin kept free above the text.
 */
#include "nativeui/StyledTextArea.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QToolButton>

#include "docframework/DialogService.h"

namespace {

// A button of 20 plus the row's margins of 1 above and below makes 22. The same value is reserved
// as viewport margin, so a taller button needs a taller bar.
constexpr int kBarHeight = 22;
constexpr int kButton = 20;

QToolButton* barButton(QWidget* bar, const char* name, const QString& tip) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    // The text keeps the focus: a click styles its selection.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setFixedSize(kButton, kButton);
    return b;
}

// A letter in the style it stands for.
QToolButton* letterButton(QWidget* bar, const char* name, const QString& tip, const QString& letter,
                          void (*style)(QFont&)) {
    QToolButton* b = barButton(bar, name, tip);
    b->setText(letter);
    QFont f = b->font();
    // Changes a copy of the button's own font, so family and size stay as they were. The parameter
    // is a plain function pointer: a lambda passed here must capture nothing.
    style(f);
    b->setFont(f);
    b->setCheckable(true);
    return b;
}

// Four lines of a paragraph set the way the button sets them.
QIcon alignmentIcon(Qt::Alignment alignment) {
    // 32 pixels at ratio 2 give a drawing area of 16 by 16, the unit of the coordinates below.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x44), 1.4, Qt::SolidLine, Qt::RoundCap));
    const double widths[] = {12, 8, 12, 6};
    for (int i = 0; i < 4; ++i) {
        double w = alignment == Qt::AlignJustify ? 12 : widths[i];
        if (alignment == Qt::AlignJustify && i == 3)
            w = 7;
        // Lines lie between x = 2 and x = 14. The second one, 8 wide, starts at 2 when left
        // aligned, at 8 - 4 = 4 when centred and at 14 - 8 = 6 when right aligned. Justified lines
        // are all 12 wide except the last, which is 7.
        double x = 2;
        if (alignment == Qt::AlignHCenter)
            x = 8 - w / 2;
        else if (alignment == Qt::AlignRight)
            x = 14 - w;
        const double y = 3.5 + i * 3;
        p.drawLine(QPointF(x, y), QPointF(x + w, y));
    }
    return QIcon(pixmap);
}

// Draws in 14 by 14 units; the square from 1.5 to 12.5 leaves an even margin, and its grey outline
// keeps a colour like the background visible.
QIcon swatch(const QColor& colour) {
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x70, 0x70, 0x74), 0.8));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 1.5, 11, 11), 2, 2);
    return QIcon(pixmap);
}

struct NamedColour {
    const char* name;
    QRgb rgb;
};
// The values carry no alpha: QColor's QRgb constructor ignores it and makes each colour opaque.
constexpr NamedColour kColours[] = {{"Black", 0x000000}, {"Gray", 0x808080},   {"Red", 0xC8251C},
                                    {"Orange", 0xE8860F}, {"Green", 0x2E8B3A}, {"Blue", 0x1F5FD1},
                                    {"Purple", 0x7F3FBF}};

} // namespace

const QList<int>& StyledTextArea::offeredSizes() {
    static const QList<int> sizes = {9, 10, 11, 12, 13, 14, 18, 24, 36, 48};
    return sizes;
}

StyledTextArea::StyledTextArea(QWidget* parent) : QTextEdit(parent) {
    // A child of the area itself, not of its viewport, so the bar does not scroll with the text.
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("inspectorBar"));
    m_bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(1);

    m_bold = letterButton(m_bar, "bold", QStringLiteral("Bold"), QStringLiteral("B"), [](QFont& f) { f.setBold(true); });
    m_italic = letterButton(m_bar, "italic", QStringLiteral("Italic"), QStringLiteral("I"), [](QFont& f) { f.setItalic(true); });
    m_underline = letterButton(m_bar, "underline", QStringLiteral("Underline"), QStringLiteral("U"),
                               [](QFont& f) { f.setUnderline(true); });
    // clicked passes the state after the toggle, so "on" is the style the user wants.
    connect(m_bold, &QToolButton::clicked, this, [this](bool on) { setFontWeight(on ? QFont::Bold : QFont::Normal); });
    connect(m_italic, &QToolButton::clicked, this, [this](bool on) { setFontItalic(on); });
    connect(m_underline, &QToolButton::clicked, this, [this](bool on) { setFontUnderline(on); });

    m_size = barButton(m_bar, "size", QStringLiteral("Text size"));
    m_size->setFixedWidth(38);
    m_size->setPopupMode(QToolButton::InstantPopup);
    auto* sizes = new QMenu(m_size);
    sizes->setObjectName(QStringLiteral("sizeMenu"));
    for (int points : offeredSizes()) {
        QAction* a = sizes->addAction(QString::number(points));
        a->setData(points);
        connect(a, &QAction::triggered, this, [this, points] { setFontPointSize(points); });
    }
    m_size->setMenu(sizes);

    auto alignButton = [&](const char* name, const QString& tip, Qt::Alignment alignment) {
        QToolButton* b = barButton(m_bar, name, tip);
        b->setIcon(alignmentIcon(alignment));
        b->setCheckable(true);
        // Works among auto-exclusive buttons of the same parent, here the four alignment buttons.
        // Bold, italic and underline are not auto-exclusive and toggle freely. Checking one
        // alignment therefore clears the other three, also from showFormat.
        b->setAutoExclusive(true);
        connect(b, &QToolButton::clicked, this, [this, alignment] { setAlignment(alignment); });
        return b;
    };
    m_alignLeft = alignButton("alignLeft", QStringLiteral("Align Left"), Qt::AlignLeft);
    m_alignCenter = alignButton("alignCenter", QStringLiteral("Center"), Qt::AlignHCenter);
    m_alignRight = alignButton("alignRight", QStringLiteral("Align Right"), Qt::AlignRight);
    m_alignJustify = alignButton("alignJustify", QStringLiteral("Justify"), Qt::AlignJustify);

    m_colour = barButton(m_bar, "colour", QStringLiteral("Text colour"));
    m_colour->setPopupMode(QToolButton::InstantPopup);
    auto* colours = new QMenu(m_colour);
    colours->setObjectName(QStringLiteral("colourMenu"));
    for (const NamedColour& c : kColours) {
        QAction* a = colours->addAction(swatch(QColor(c.rgb)), QLatin1String(c.name));
        a->setData(QColor(c.rgb));
        const QColor colour(c.rgb);
        connect(a, &QAction::triggered, this, [this, colour] { setTextColor(colour); });
    }
    colours->addSeparator();
    connect(colours->addAction(QStringLiteral("Other Color...")), &QAction::triggered, this,
            [this] { chooseOtherColour(); });
    m_colour->setMenu(colours);

    for (QWidget* w : std::initializer_list<QWidget*>{m_bold, m_italic, m_underline, m_size})
        row->addWidget(w);
    row->addSpacing(6);
    for (QWidget* w : std::initializer_list<QWidget*>{m_alignLeft, m_alignCenter, m_alignRight, m_alignJustify})
        row->addWidget(w);
    row->addSpacing(6);
    row->addWidget(m_colour);
    row->addStretch(1);

    // Both signals are needed: moving to a paragraph with the same character format but another
    // alignment changes the cursor position alone.
    connect(this, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat& f) { showFormat(f); });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { showFormat(currentCharFormat()); });
    // An explicit hide, which inspectorBarShown reads as off. showFormat comes last because it
    // touches buttons that must all exist by then.
    m_bar->hide();
    showFormat(currentCharFormat());
}

QToolButton* StyledTextArea::alignmentButton(Qt::Alignment alignment) const {
    // Tests single flags instead of comparing, as the value may also carry vertical flags:
    // AlignHCenter with AlignVCenter still finds the centre button. With none of the tested flags
    // set, the left button is the answer.
    if (alignment & Qt::AlignHCenter)
        return m_alignCenter;
    if (alignment & Qt::AlignJustify)
        return m_alignJustify;
    if (alignment & (Qt::AlignRight | Qt::AlignTrailing))
        return m_alignRight;
    return m_alignLeft;
}

void StyledTextArea::setInspectorBarShown(bool on) {
    if (on == inspectorBarShown())
        return;
    // The bar takes its room from the text, not from the controls around the area.
    setViewportMargins(0, on ? kBarHeight : 0, 0, 0);
    m_bar->setVisible(on);
    placeBar();
    // Text loaded from a file moves no cursor: the bar reads the format now.
    if (on)
        showFormat(currentCharFormat());
}

// isHidden tells whether the bar itself was switched off. isVisible would also be false while the
// window is not yet shown, and setInspectorBarShown(false) would then return early and leave the
// bar on.
bool StyledTextArea::inspectorBarShown() const { return !m_bar->isHidden(); }

void StyledTextArea::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    placeBar();
}

// No layout manages the bar, so it is placed by hand on every resize. In an area 300 wide with a
// frame of 1 it lies at (1, 1) and is 298 wide. Raising it keeps it above sibling widgets.
void StyledTextArea::placeBar() {
    const int frame = frameWidth();
    m_bar->setGeometry(frame, frame, width() - 2 * frame, kBarHeight);
    m_bar->raise();
}

void StyledTextArea::showFormat(const QTextCharFormat& format) {
    // Weights from Bold upward count as bold; a semi-bold text leaves the button unchecked.
    m_bold->setChecked(format.fontWeight() >= QFont::Bold);
    m_italic->setChecked(format.fontItalic());
    m_underline->setChecked(format.fontUnderline());
    // Text without a size of its own uses the document's default font. A font set in pixels
    // reports a point size of -1, and the button then reads "Size".
    const double points = format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0
                              ? format.fontPointSize()
                              : document()->defaultFont().pointSizeF();
    m_size->setText(points > 0 ? QString::number(points, 'g', 3) : QStringLiteral("Size"));
    // Alignment belongs to the paragraph, not to the character format, so it is read from the
    // cursor's block.
    alignmentButton(textCursor().blockFormat().alignment())->setChecked(true);
    // Without a foreground brush the text is drawn in the palette's text colour, so the swatch
    // shows that.
    const QColor colour = format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush
                              ? format.foreground().color()
                              : palette().color(QPalette::Text);
    m_colour->setIcon(swatch(colour));
}

void StyledTextArea::chooseOtherColour() {
    docframework::ColorDialogRequest request;
    request.initial = textColor();
    request.parent = window();
    // No colour or an invalid one leaves the text as it is; the focus goes back to the text either
    // way.
    if (const std::optional<QColor> chosen = docframework::dialogs().showColorDialog(request); chosen && chosen->isValid())
        setTextColor(*chosen);
    setFocus(Qt::OtherFocusReason);
}
