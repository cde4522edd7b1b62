#pragma once
// Native control behaviour the windows ask for: borderless buttons,
// translucent controls and windows, pop-up buttons that pull down, and the
// program's own name as the user sees it.
#include <QPushButton>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringView>
#include <cstdint>

class ImageWell;
class QComboBox;
class QPainter;
class QPoint;
class QTextBrowser;
class QToolButton;
class QWidget;
class SegmentedControl;

namespace tillerset {

// Whether a button draws its border (a push button's frame, a tool button's
// raised look); other controls are left alone.
void bordered(QWidget* control, bool drawsBorder);
// The opacity of a window, or of a control inside one, from 0 (invisible)
// to 1 (opaque); values outside are brought to the nearer end, and a value
// that is not a number changes nothing.
void alpha(QWidget* control, float opacity);
// The current opacity as alpha set it; 1 for a control it never touched.
float alpha(const QWidget* control);

// The keyboard focus of a control that paints itself: a frame in the
// highlight colour just inside the edge of the area (empty: the control's
// rectangle), drawn while the control has the focus and, as the style does
// for its own controls, once the keyboard has moved the focus in its window.
void drawFocusRing(QPainter& painter, const QWidget* control, QRect area = QRect());
// Where a control's menu opens: at the mouse when the mouse opened it over
// the control, else (the keyboard) below the control's left edge.
QPoint menuPosition(const QWidget* control);

// A push button that shows the keyboard focus with the ring above, where
// the style shows none of its own: a default button (which looks the same
// with and without it) and a borderless one.
class FocusRingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Every text field of the program (a QLineEdit, wherever it is) refuses an
// edit, typed, pasted or dropped, that brings in a character XML property
// lists can't carry, and says so beside the field: its value would block
// every save of the property list it goes into. A value the program sets is
// shown as it is (macos::uncarriableCharacter says which characters). Set up
// with the application object, as the rule below.
//
// "The text holds the character U+001B, which property lists can't carry: it was not taken."
QString kCharacterRefused(char16_t character);

// No pop-up menu of the program (a QComboBox, wherever it is) takes the
// wheel: turned over one, the wheel scrolls what holds it, as over a label,
// and the value stays; a pop-up changes only through its menu or its keys.
// A notch meant for the pane beneath would otherwise change and store a
// setting. The rule is set up with the application object: nothing to call.
// Its open menu scrolls with the wheel as any list does.

// A pop-up button is a tool button whose menu opens when it is pressed.
// Pulling down, the menu's first row is the button's title: the button
// shows that row's image and text, the open menu leaves it out, and
// choosing a row leaves the title as it is. Popping up, every row is in the
// menu and the button shows the row chosen last (the first at the start).
// A button without a menu gets one; a pull-down menu without rows gets an
// empty title row.
void setPullsDown(QToolButton* popup, bool pullsDown);
bool pullsDown(const QToolButton* popup);

// AppKit's numbers, passed through and kept so that they read back. Bezels,
// background styles and layer backing have no look of their own here.
using NSControlSize = int32_t;      // 0 regular, 1 small, 2 mini
using NSBackgroundStyle = int32_t;  // 0 light, 1 dark, 2 raised, 3 lowered
using NSBezelStyle = int32_t;       // 1 rounded ... 11 textured rounded ... 15 inline
using NSImageScaling = int32_t;     // 0 down, 1 axes independently, 2 none, 3 up or down
using NSImageFrameStyle = int32_t;  // 0 none, 1 photo, 2 grey bezel, 3 groove, 4 button
using NSTextAlignment = int32_t;    // 0 left, 1 right, 2 centre, 3 justified, 4 natural

// The control size with the matching font: the regular size the program's
// font, small and mini alike the small system font. A progress bar takes
// the size only. fw::NilObjectException for nil, as every operation here.
void setControlSize(QWidget* control, NSControlSize size);
NSControlSize controlSize(const QWidget* control);
// The small system font: the program's font scaled as 11 points are to 13.
double smallSystemFontSize();
void setBackgroundStyle(QWidget* control, NSBackgroundStyle style);
NSBackgroundStyle backgroundStyle(const QWidget* control);
void setBezelStyle(QWidget* control, NSBezelStyle style);
NSBezelStyle bezelStyle(const QWidget* control);
void setWantsLayer(QWidget* control, bool on);
bool wantsLayer(const QWidget* control);
// The size in whole points (fractions dropped) and the exact native frame size.
void setSize(QWidget* control, double width, double height);
QSizeF frameSize(const QWidget* control);
// An image well scales its picture; other controls keep the value.
void setImageScaling(QWidget* control, NSImageScaling scaling);
NSImageScaling imageScaling(const QWidget* control);
void setImageFrameStyle(ImageWell* well, NSImageFrameStyle style);
// Text controls align their text; the value reads back.
void setAlignment(QWidget* control, NSTextAlignment alignment);
NSTextAlignment alignment(const QWidget* control);
// Whether the user may drop or paste an image into the well.
void setEditable(ImageWell* well, bool on);

// Every check box and radio button of the window gets layer backing and a
// height of 18 points; sliders get their size again.
void fixControls(QWidget* window);
// setControlSize on every radio button, check box, pop-up, combo box and
// segmented control of the window.
void setControlSizes(QWidget* window, NSControlSize size);

// Segments: image scaling, the first selected one (-1 for none), widths and help tags.
void setImageScaling(SegmentedControl* control, int segment, NSImageScaling scaling);
int listindex(const SegmentedControl* control);
int segmentWidth(const SegmentedControl* control, int index);
void setSegmentWidth(SegmentedControl* control, int index, int width);
void setSegmentHelpTag(SegmentedControl* control, int index, const QString& text);
// A pop-up's last row; -1 when it has none.
int lastIndex(const QComboBox* popup);
int lastIndex(const QToolButton* popup);

// The HTML viewer: whether it draws its background, and whether it scrolls.
void setDrawsBackground(QTextBrowser* viewer, bool on);
void setHasScrollbars(QTextBrowser* viewer, bool on);

// The running program's localised name (the main bundle's
// "CFBundleDisplayName", else its "CFBundleName"), with ".debug" taken out.
QString localizedAppName();

} // namespace tillerset
