/*
 * Presents Qt's widgets and screens as Cocoa objects and turns coordinates over between Qt's
 * top-left origin and Cocoa's bottom-left one. Views and windows are made on first use and hang on
 * their widget through a Holder child, so asking again gives the same object; screens are kept in
 * a map for the process. Global rectangles are turned over against the primary screen's height,
 * view rectangles against the height of the widget they belong to. The objects watch their widget
 * or screen through a QPointer, so they can outlive it and then raise, or answer with null or an
 * empty rectangle.
 */
#include "macos/Window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <map>

namespace macos {

MACOS_DEFINE_CLASS(NSScreen, Object, "mainScreen", "screens", "frame", "visibleFrame")
MACOS_DEFINE_CLASS(NSView, Object, "initWithFrame:", "bounds", "frame", "window", "convertRect:toView:", "convertPoint:fromView:")
MACOS_DEFINE_CLASS(NSWindow, Object, "frame", "convertRectToScreen:", "mouseLocationOutsideOfEventStream", "screen", "setFrame:display:",
                   "contentView", "setAnimationBehavior:", "animationBehavior", "setRestorable:", "isRestorable",
                   "setPreventsApplicationTerminationWhenModal:", "preventsApplicationTerminationWhenModal")

namespace {

// Keeps a platform object for as long as its widget lives.
class Holder : public QObject {
public:
    // Takes over the reference the object was made with. As a child of the widget the Holder is
    // deleted with it, and that reference goes then.
    Holder(QWidget* owner, const QString& name, id object) : QObject(owner), m_object(Strong::adopt(object)) {
        setObjectName(name);
    }
    id object() const { return m_object.get(); }

private:
    Strong m_object;
};

// Looks among the widget's direct children for a Holder of this name and makes one only when there
// is none. A top-level widget can carry both a view and a window, which the name tells apart. The
// static_cast relies on it too: one name must stand for one type T.
template <class T, class Make>
T* attached(QWidget* widget, const QString& name, Make make) {
    if (!widget)
        return nullptr;
    for (QObject* child : widget->children())
        if (auto* h = dynamic_cast<Holder*>(child); h && h->objectName() == name)
            return static_cast<T*>(h->object());
    T* object = make();
    new Holder(widget, name, object);
    return object;
}

// The height against which global coordinates are turned over, for windows on other screens too.
// It is 0 when there is no screen.
double primaryHeight() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0.0;
}

} // namespace

QScreen* screenWithLargestOverlap(const QRect& frame) {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(frame);
        // A frame that misses the screen gives an empty intersection of area 0, which never beats
        // the starting 0, so best stays null if all miss.
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    return best;
}

QRect frameOf(const QWidget* window) {
    const QWidget* w = window->window();
    const QRect own = w->geometry();
    QMargins decorations;
    if (const QWindow* handle = w->windowHandle(); handle && handle->isExposed()) {
        decorations = handle->frameMargins();
    } else {
        const QRect last = w->frameGeometry();
        // Each margin is the distance between the same edges of the two rectangles. QRect's
        // right() and bottom() lie one pixel inside, but on both sides of the subtraction, so that
        // cancels out.
        decorations = QMargins(own.left() - last.left(), own.top() - last.top(), last.right() - own.right(), last.bottom() - own.bottom());
    }
    // Read while the window manager had yet to size its frame around the window.
    if (decorations.left() < 0 || decorations.top() < 0 || decorations.right() < 0 || decorations.bottom() < 0)
        return own;
    return own.marginsAdded(decorations);
}

// Example: pos() says y 130 because Qt read no title bar, while frameOf knows one of 30 and says
// 100. For a frame at 200 the widget is moved to 200 + (130 - 100) = 230, which puts the content
// at 230 and the title bar at 200.
void moveFrameTo(QWidget* window, QPoint topLeft) {
    QWidget* w = window->window();
    // Qt's move() places the frame by the decorations the widget read last
    // (pos()); the difference from those known now is made up here.
    w->move(topLeft + (w->pos() - frameOf(w).topLeft()));
}

// --- NSScreen ------------------------------------------------------------------
NSScreen* NSScreen::screenFor(QScreen* screen) {
    if (!screen)
        return nullptr;
    static std::map<QScreen*, Strong> screens; // main thread only, as screens are
    // The map owns the object and callers borrow it. A new screen may get the address of a deleted
    // one; the old entry's m_screen is null by then, so the entry is made anew.
    auto& s = screens[screen];
    if (!s || !static_cast<NSScreen*>(s.get())->m_screen)
        s = Strong::adopt(new NSScreen(screen));
    return static_cast<NSScreen*>(s.get());
}

NSScreen* NSScreen::mainScreen() { return screenFor(QGuiApplication::primaryScreen()); }

NSRect NSScreen::frame() const {
    if (!m_screen)
        return NSRect{};
    // Example: on a primary screen 1080 high, a rectangle at Qt's y 100 with height 200 ends at
    // 300, so its Cocoa y is 1080 - 300 = 780. The sum y + height is used because QRect's bottom()
    // is one less.
    const QRect g = m_screen->geometry();
    return NSMakeRect(g.x(), primaryHeight() - (g.y() + g.height()), g.width(), g.height());
}

NSRect NSScreen::visibleFrame() const {
    if (!m_screen)
        return NSRect{};
    const QRect g = m_screen->availableGeometry();
    return NSMakeRect(g.x(), primaryHeight() - (g.y() + g.height()), g.width(), g.height());
}

// --- NSView --------------------------------------------------------------------
NSView* NSView::viewFor(QWidget* widget) {
    return attached<NSView>(widget, QStringLiteral("macos.NSView"), [widget] { return new NSView(widget); });
}

NSView* NSView::makeWithFrame(NSRect frame) {
    auto* widget = new QWidget();
    // The y is taken as it stands, as there is no superview yet whose height it could be turned
    // over against.
    widget->setGeometry(int(std::lround(frame.origin.x)), int(std::lround(frame.origin.y)), int(std::lround(frame.size.width)),
                        int(std::lround(frame.size.height)));
    auto* view = new NSView(widget);
    view->m_owned = widget;
    return view;
}

NSView::~NSView() { delete m_owned; }

// Never returns, so callers use m_widget after the check without an else branch.
void NSView::gone(const char* selector) const {
    NSException::raise(NSInternalInconsistencyException,
                       QStringLiteral("-[NSView %1]: the view's widget no longer exists").arg(QLatin1String(selector)));
}

NSRect NSView::bounds() const {
    if (!m_widget)
        gone("bounds");
    return NSMakeRect(0, 0, m_widget->width(), m_widget->height());
}

NSRect NSView::frame() const {
    if (!m_widget)
        gone("frame");
    const QRect g = m_widget->geometry();
    if (m_widget->isWindow())
        return NSMakeRect(0, 0, g.width(), g.height());
    // A widget that is not a window has a parent, so the pointer needs no check. Example: a child
    // at y 20 with height 50 in a parent 300 high gets 300 - 70 = 230.
    const double parentHeight = m_widget->parentWidget()->height();
    return NSMakeRect(g.x(), parentHeight - (g.y() + g.height()), g.width(), g.height());
}

NSWindow* NSView::window() const {
    if (!m_widget)
        return nullptr;
    return NSWindow::windowFor(m_widget->window());
}

NSRect NSView::convertRectToView(NSRect r, const NSView* view) const {
    if (!m_widget)
        gone("convertRect:toView:");
    // Top-left form of the rectangle in this widget, then in the target.
    const double topInSelf = m_widget->height() - (r.origin.y + r.size.height);
    // A view whose widget has gone is treated like a nil view: the window's coordinates are used.
    QWidget* target = view && view->m_widget ? view->m_widget.data() : m_widget->window();
    // Both positions are taken relative to their own window, so the difference holds only for two
    // views of one window. Example: a view 200 high at (10, 20) in a window 300 high, rectangle
    // (5, 0, 50, 30): its top is 170 in the view and 190 in the window, which gives x 15 and y 300
    // - 220 = 80.
    const QPoint offset = m_widget->mapTo(m_widget->window(), QPoint(0, 0)) - target->mapTo(target->window(), QPoint(0, 0));
    const double x = r.origin.x + offset.x();
    const double top = topInSelf + offset.y();
    return NSMakeRect(x, target->height() - (top + r.size.height), r.size.width, r.size.height);
}

NSPoint NSView::convertPointFromView(NSPoint p, const NSView* view) const {
    if (!m_widget)
        gone("convertPoint:fromView:");
    QWidget* source = view && view->m_widget ? view->m_widget.data() : m_widget->window();
    // The way back of convertRectToView, for a point: down from the source's top, shifted by the
    // offset between the widgets, then up from this view's bottom.
    const double topInSource = source->height() - p.y;
    const QPoint offset = source->mapTo(source->window(), QPoint(0, 0)) - m_widget->mapTo(m_widget->window(), QPoint(0, 0));
    const double x = p.x + offset.x();
    const double top = topInSource + offset.y();
    return NSPoint{x, m_widget->height() - top};
}

// --- NSWindow ------------------------------------------------------------------
NSWindow* NSWindow::windowFor(QWidget* widget) {
    if (!widget)
        return nullptr;
    // The object hangs on the top-level widget, so all widgets of one window share it.
    QWidget* w = widget->window();
    return attached<NSWindow>(w, QStringLiteral("macos.NSWindow"), [w] { return new NSWindow(w); });
}

void NSWindow::gone(const char* selector) const {
    NSException::raise(NSInternalInconsistencyException,
                       QStringLiteral("-[NSWindow %1]: the window no longer exists").arg(QLatin1String(selector)));
}

NSRect NSWindow::frame() const {
    if (!m_widget)
        gone("frame");
    const QRect g = frameOf(m_widget);
    return NSMakeRect(g.x(), primaryHeight() - (g.y() + g.height()), g.width(), g.height());
}

void NSWindow::setFrame(NSRect frame, bool /*display*/) {
    if (!m_widget)
        gone("setFrame:display:");
    // Qt sizes the content and places the frame: the decorations are what lies between.
    const QRect outer = frameOf(m_widget);
    // Example: a frame of 804 x 632 around a content of 800 x 600 leaves 4 x 32 for the
    // decorations, so a wanted frame of 404 x 332 resizes the content to 400 x 300. It is measured
    // before the move and the resize change the geometry.
    const QSize decorations = outer.size() - m_widget->size();
    // The top edge comes from the wanted height, not the present one: the frame is placed by its
    // top left corner, which stays put when the size changes afterwards.
    const int top = int(std::lround(primaryHeight() - (frame.origin.y + frame.size.height)));
    moveFrameTo(m_widget, QPoint(int(std::lround(frame.origin.x)), top));
    m_widget->resize(std::max(0, int(std::lround(frame.size.width)) - decorations.width()),
                     std::max(0, int(std::lround(frame.size.height)) - decorations.height()));
}

NSRect NSWindow::convertRectToScreen(NSRect r) const {
    if (!m_widget)
        gone("convertRectToScreen:");
    // The rectangle is relative to the content, so the content's corner counts here and not the
    // frame's.
    const QPoint content = m_widget->mapToGlobal(QPoint(0, 0));
    const double top = content.y() + (m_widget->height() - (r.origin.y + r.size.height));
    return NSMakeRect(content.x() + r.origin.x, primaryHeight() - (top + r.size.height), r.size.width, r.size.height);
}

NSPoint NSWindow::mouseLocationOutsideOfEventStream() const {
    if (!m_widget)
        gone("mouseLocationOutsideOfEventStream");
    // Relative to the content's top left corner. The pointer may be outside the window, so
    // negative values and values beyond its size are normal.
    const QPointF local = QPointF(QCursor::pos()) - QPointF(m_widget->mapToGlobal(QPoint(0, 0)));
    return NSPoint{local.x(), m_widget->height() - local.y()};
}

NSScreen* NSWindow::screen() const {
    if (!m_widget)
        return nullptr;
    return NSScreen::screenFor(screenWithLargestOverlap(frameOf(m_widget)));
}

// The top-level widget itself serves as the content view.
NSView* NSWindow::contentView() const { return m_widget ? NSView::viewFor(m_widget) : nullptr; }

} // namespace macos
