#pragma once
// AppKit's graphics context of the stand-in: a Core Graphics context made
// current per thread, with the per-thread stack of saved graphics states.
#include "macos/CoreGraphics.h"

namespace macos {

using NSRect = CGRect;
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRectMake(x, y, w, h); }

class NSGraphicsContext : public Object {
    MACOS_CLASS(NSGraphicsContext)
public:
    // Autoreleased; nullptr for a nil context.
    static NSGraphicsContext* graphicsContextWithCGContext(CGContextRef context, bool flipped);
    // The older form; the port is a Core Graphics context.
    static NSGraphicsContext* graphicsContextWithGraphicsPort(void* port, bool flipped);

    // The calling thread's current context; nullptr when none is.
    static NSGraphicsContext* currentContext();
    static void setCurrentContext(NSGraphicsContext* context);
    // Pushes the current context on the thread's stack and saves its state.
    static void saveGraphicsState();
    // Pops the context saved last, makes it current and restores its state;
    // nothing when the stack is empty.
    static void restoreGraphicsState();

    CGContextRef CGContext() const { return static_cast<CGContextRef>(m_context.get()); }
    void* graphicsPort() const { return m_context.get(); }
    bool isFlipped() const { return m_flipped; }
    // Where pattern colours start their tiling: the painter's brush origin.
    void setPatternPhase(CGPoint phase);
    CGPoint patternPhase() const;
    void saveInstanceGraphicsState() { CGContextSaveGState(CGContext()); }
    void restoreInstanceGraphicsState() { CGContextRestoreGState(CGContext()); }

    QString description() const override;

private:
    NSGraphicsContext(CGContextRef context, bool flipped) : m_context(context), m_flipped(flipped) {}
    Strong m_context;
    bool m_flipped = false;
};

// Fills the rectangle with the current context's fill colour, replacing the
// pixels (AppKit's copy operation); nothing without a current context.
void NSRectFill(NSRect rect);

} // namespace macos
