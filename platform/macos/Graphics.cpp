/*
 * Keeps a current drawing context for each thread, along with a stack of saved ones. Drawing goes
 * through whichever context is current, so one must be set before NSRectFill has any effect.
 * Saving and restoring work as a pair on both the choice of context and that context's own state.
 */
#include "macos/Graphics.h"

#include <QPainter>

#include <vector>

namespace macos {

MACOS_DEFINE_CLASS(NSGraphicsContext, Object, "graphicsContextWithCGContext:flipped:",
                   "graphicsContextWithGraphicsPort:flipped:", "currentContext", "setCurrentContext:", "setPatternPhase:",
                   "saveGraphicsState", "restoreGraphicsState", "CGContext", "graphicsPort", "isFlipped")

namespace {
// Each thread draws with its own current context and its own saved states.
struct ThreadGraphics {
    Strong current;
    std::vector<Strong> saved;
};
ThreadGraphics& threadGraphics() {
    thread_local ThreadGraphics t;
    return t;
}
} // namespace

NSGraphicsContext* NSGraphicsContext::graphicsContextWithCGContext(CGContextRef context, bool flipped) {
    if (!context)
        return nullptr;
    auto* g = new NSGraphicsContext(context, flipped);
    g->autorelease();
    return g;
}

// The pointer must have been made from an Object*, because it is cast back to that before
// dynamic_cast can check its real class. A null port skips the exception and yields nullptr.
NSGraphicsContext* NSGraphicsContext::graphicsContextWithGraphicsPort(void* port, bool flipped) {
    auto* object = static_cast<Object*>(port);
    auto* context = object ? dynamic_cast<CGContextRef>(object) : nullptr;
    if (object && !context)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("+[NSGraphicsContext graphicsContextWithGraphicsPort:flipped:]: not a graphics port"));
    return graphicsContextWithCGContext(context, flipped);
}

// The phase is held only as the painter's brush origin, so without a painter it is dropped and
// patternPhase() reports 0,0.
void NSGraphicsContext::setPatternPhase(CGPoint phase) {
    if (CGContextRef c = CGContext(); c && c->painter())
        c->painter()->setBrushOrigin(QPointF(phase.x, phase.y));
}

CGPoint NSGraphicsContext::patternPhase() const {
    if (CGContextRef c = CGContext(); c && c->painter())
        return CGPoint{CGFloat(c->painter()->brushOrigin().x()), CGFloat(c->painter()->brushOrigin().y())};
    return CGPoint{};
}

NSGraphicsContext* NSGraphicsContext::currentContext() {
    return static_cast<NSGraphicsContext*>(threadGraphics().current.get());
}

void NSGraphicsContext::setCurrentContext(NSGraphicsContext* context) { threadGraphics().current = Strong(context); }

void NSGraphicsContext::saveGraphicsState() {
    auto& t = threadGraphics();
    // Pushed even when no context is current, so that the matching restore returns to none.
    t.saved.push_back(t.current);
    if (auto* c = currentContext())
        c->saveInstanceGraphicsState();
}

void NSGraphicsContext::restoreGraphicsState() {
    auto& t = threadGraphics();
    // A restore without a matching save changes nothing.
    if (t.saved.empty())
        return;
    Strong context = std::move(t.saved.back());
    t.saved.pop_back();
    // Must precede currentContext() below: after save with A and a switch to B, it is A whose
    // state is restored, not B's.
    t.current = context;
    if (auto* c = currentContext())
        c->restoreInstanceGraphicsState();
}

QString NSGraphicsContext::description() const {
    return QStringLiteral("<NSGraphicsContext %1 flipped=%2>")
        .arg(CGContext() ? CGContext()->description() : QStringLiteral("nil"))
        .arg(m_flipped ? 1 : 0);
}

void NSRectFill(NSRect rect) {
    if (auto* c = NSGraphicsContext::currentContext())
        if (auto* cg = c->CGContext())
            cg->fillRect(rect, true);
}

} // namespace macos
