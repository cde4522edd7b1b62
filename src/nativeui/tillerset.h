#pragma once
// Native look-ups and drawing helpers of the native interface layer: Cocoa
// graphics contexts over the framework's graphics context (a QPainter),
// fonts, attributed text and exported constants of the system frameworks.
#include <QByteArray>
#include <QRect>
#include <QString>

#include "bridge/WindowAnimationBehavior.h"
#include "macos/Runtime.h"

class QPainter;
class QTextEdit;
class QWidget;

namespace tillerset {

// A Cocoa graphics context (autoreleased) drawing into the painter's Core
// Graphics context; the flag is not used (the context is never flipped).
// fw::NilObjectException for a nil painter.
macos::id NSGContextWithGraphics(QPainter* graphics, bool flipped);
// The same over a Core Graphics context; nil for nil.
macos::id NSGContextWithCGContext(macos::id cgContext, bool flipped);
// The current context; nil when there is none.
macos::id NSGContextCurrent();
// Pushes the current context and its state; pair it with one restore.
void NSGContextSaveState();
// The Core Graphics context of a Cocoa context; nil for nil.
macos::id NSGContextGetCGContext(macos::id context);
// Where pattern colours start: the painter's brush origin.
void NSGContextSetPatternPhase(macos::id context, double x, double y);
// Saves the graphics state, then makes the context current; true. Pair it
// with one NSGContextRestoreGraphicsState.
bool NSGContextSetCurrent(macos::id context);
void NSGContextRestoreGraphicsState();
// Makes a context over the painter current: true when it saved the state
// and changed the current context (pair it with one restore), false when
// the painter is being drawn into already or no context could be made.
bool NSGContextSetCurrent(QPainter* graphics);

// Fills the cell with the system's alternating row colour of the row (its
// parity, whatever the list's row count): the palette's base colour for
// even rows, its alternate base for odd ones. fw::NilObjectException for a
// nil list.
void paintRowBackground(QWidget* list, QPainter& graphics, const QRect& cell, int row);

// The font of that name; size 0 is the system font size. nil when no font
// has the name.
macos::id NSFontWithName(const QString& name, double size);
// A new attributed string (owned by the caller) of the text in the font,
// raised by the offset when it is not 0; nil, with a log line, for a nil font.
macos::id NSAttributedStringRef(const QString& text, macos::id font, double baselineOffset);

// The address of the data symbol the framework ("Cocoa", "Security")
// exports under the name; nullptr, with a log line when the framework can't
// be opened.
void* constantPointer(const QString& symbolName, const QString& frameworkName);
// The text of an NSString constant of the Cocoa frameworks; empty, with a
// log line, when there is none.
QString NSStringConstant(const QString& symbolName);

// Whether the object (an instance, or a class for class methods) answers the selector; false for nil.
bool respondsToSelector(macos::id object, const QString& selectorName);
bool respondsToSelector(const macos::Class* cls, const QString& selectorName);
// The value of an exported CGFloat constant of the Cocoa frameworks (the
// font weights); 0, with a log line, when there is none.
double CGFloatConstant(const QString& symbolName);
// A new view (+1) of the named view class with the frame; nil when no such
// class exists. The view owns a widget of its own.
macos::id initWithFrame(const QString& className, double x, double y, double width, double height);

// Fonts: the system font size, and the name of the system font at a weight
// ("NSFontWeightThin" ...) with tabular digits when asked and available.
double NSFontSystemFontSize();
QString NSFontSystemFontName(const QString& weightName, bool monospacedDigits);

// Rich text of a text area (the text view is its viewport's view here).
macos::id documentView(QTextEdit* area);
// Shows or hides the format bar of a StyledTextArea; recorded for any
// other area, which has none.
void setInspectorBar(QTextEdit* area, bool on);
bool inspectorBar(const QTextEdit* area);
// The whole text as RTF (an autoreleased NSData).
macos::id RTFData(QTextEdit* area);
// The text's length in UTF-16 units.
qsizetype textLength(const QTextEdit* area);

// Gives the bridge the drawing services it needs from this layer.
void registerNativeServices();

} // namespace tillerset
