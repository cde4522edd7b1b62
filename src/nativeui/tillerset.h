#pragma once
// Native look-ups and drawing helpers of the native interface layer: Cocoa
// graphics contexts over the framework's graphics context (a QPainter),
// fonts, attributed text and exported constants of the system frameworks.
#include <QString>

#include "bridge/WindowAnimationBehavior.h"
#include "macos/Runtime.h"

class QPainter;

namespace tillerset {

// A Cocoa graphics context (autoreleased) drawing into the painter's Core
// Graphics context; the flag is not used (the context is never flipped).
// fw::NilObjectException for a nil painter.
macos::id NSGContextWithGraphics(QPainter* graphics, bool flipped);
// Saves the graphics state, then makes the context current; true. Pair it
// with one NSGContextRestoreGraphicsState.
bool NSGContextSetCurrent(macos::id context);
void NSGContextRestoreGraphicsState();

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

// Gives the bridge the drawing services it needs from this layer.
void registerNativeServices();

} // namespace tillerset
