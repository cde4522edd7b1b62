/*
 * Reads native frames and bounds and converts view rectangles to window or screen coordinates,
 * returned as whole-number QRects. Native results pass through narrow to 32-bit floats and then
 * toRect, while widen prepares a rectangle for a native call. The functions taking a control get
 * its view from viewOf, which throws for nil, and hand it to the versions taking an id.
 */
#include "nativeui/TLGeometry.h"

#include <QWidget>
#include <cstdint>

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/Window.h"

namespace tillerset {

namespace {

// Rounding to float comes before toRect drops the fraction, which can matter: 99.99999999 becomes
// 100 here and stays 100, where cutting the double would give 99.
TLRect32 narrow(const macos::NSRect& r) { return TLMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height); }
macos::NSRect widen(const TLRect32& r) { return macos::NSMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height); }

macos::NSView* viewOf(QWidget* control, const char* operation) {
    if (!control)
        throw fw::NilObjectException(QStringLiteral("tillerset.%1 control = nil").arg(QLatin1String(operation)));
    return macos::NSView::viewFor(control);
}

// Takes top() as the lower edge, counted from the bottom: at height 600, a rectangle at 500 and 80
// high moves to 600 - 580 = 20. Its size is kept.
QRect flipped(QRect r, double height) {
    r.moveTop(int32_t(height - (r.top() + r.height())));
    return r;
}

} // namespace

QRect toRect(const TLRect32& r) {
    return QRect(int32_t(r.origin.x), int32_t(r.origin.y), int32_t(r.size.width), int32_t(r.size.height));
}

QSize toSize(const TLSize32& s) { return QSize(int32_t(s.width), int32_t(s.height)); }

QRect frameRect(macos::id object) {
    if (!object)
        return QRect(0, 0, 0, 0);
    return objcGuard([&] {
        if (auto* v = dynamic_cast<macos::NSView*>(object))
            return toRect(narrow(v->frame()));
        if (auto* w = dynamic_cast<macos::NSWindow*>(object))
            return toRect(narrow(w->frame()));
        if (auto* s = dynamic_cast<macos::NSScreen*>(object))
            return toRect(narrow(s->frame()));
        return QRect(0, 0, 0, 0);
    });
}

QRect boundsRect(macos::id view) {
    // A cast of nil gives nil, so nil and objects of another kind leave by the same return.
    auto* v = dynamic_cast<macos::NSView*>(view);
    if (!v)
        return QRect(0, 0, 0, 0);
    return objcGuard([&] { return toRect(narrow(v->bounds())); });
}

// The view pointer selects the id overload, so this does not call itself.
QRect boundsRect(QWidget* control) { return boundsRect(viewOf(control, "boundsRect")); }

QRect convertRectToWindow(macos::id view, const QRect& r, bool flip) {
    auto* v = dynamic_cast<macos::NSView*>(view);
    return objcGuard([&] {
        double height = 0;
        if (flip && v)
            if (macos::NSWindow* w = v->window())
                height = frameRect(w->contentView()).height();
        // A nil target view means window coordinates in AppKit.
        const QRect result = v ? toRect(narrow(v->convertRectToView(widen(TLMakeRect(r)), nullptr))) : QRect(0, 0, 0, 0);
        return flip ? flipped(result, height) : result;
    });
}

QRect convertRectToScreen(macos::id view, const QRect& r, bool flip) {
    auto* v = dynamic_cast<macos::NSView*>(view);
    macos::NSWindow* w = v ? v->window() : nullptr;
    if (!w)
        return QRect(0, 0, 0, 0);
    return objcGuard([&] {
        // Stays in doubles between the two conversions, so fractions are dropped once, at the end.
        const macos::NSRect inWindow = v->convertRectToView(widen(TLMakeRect(r)), nullptr);
        const QRect result = toRect(narrow(w->convertRectToScreen(inWindow)));
        if (!flip)
            return result;
        // With no screen, frameRect gives height 0, and a rectangle at 100 and 30 high lands at
        // -130.
        return flipped(result, frameRect(w->screen()).height());
    });
}

QRect frameOnWindow(QWidget* control, bool flip) {
    macos::NSView* v = viewOf(control, "frameOnWindow");
    return convertRectToWindow(v, boundsRect(v), flip);
}

QRect frameOnScreen(QWidget* control, bool flip) {
    macos::NSView* v = viewOf(control, "frameOnScreen");
    return convertRectToScreen(v, boundsRect(v), flip);
}

} // namespace tillerset
