#pragma once
// AppKit's window, view and screen classes of the stand-in, over Qt's
// widgets and screens. Coordinates are Cocoa's: the origin is at the bottom
// left (of a view, of a window's content, of the primary screen), y grows upwards.
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QString>

#include "macos/Foundation.h"
#include "macos/Graphics.h"

namespace macos {

using NSPoint = CGPoint;
using NSSize = CGSize;

class NSWindow;

// The Qt screen that holds the largest part of a rectangle in Qt's global
// coordinates (the first of equals); nullptr when it lies on none. The one
// rule every caller uses to say which screen a window is on.
QScreen* screenWithLargestOverlap(const QRect& frame);

// A window's frame, title bar and borders included, in Qt's global
// coordinates, with the decorations the window manager gives it now: while
// the window is on the screen they are read afresh, before then (and once it
// is hidden) the last ones known stand, and none while they are unknown.
// (A widget's own frame geometry keeps the decorations it read at its last
// move or resize, even when the window manager was still framing the window
// then and they came out negative.)
QRect frameOf(const QWidget* window);
// Moves a window so that the top left corner of its frame (frameOf) is there.
void moveFrameTo(QWidget* window, QPoint topLeft);

class NSScreen : public Object {
    MACOS_CLASS(NSScreen)
public:
    // The screen object of a Qt screen (shared for the process); nullptr for none.
    static NSScreen* screenFor(QScreen* screen);
    static NSScreen* mainScreen();
    NSRect frame() const;
    // The frame without the desktop's panels (menu bar and Dock on the Mac).
    NSRect visibleFrame() const;
    QScreen* qScreen() const { return m_screen; }

private:
    explicit NSScreen(QScreen* s) : m_screen(s) {}
    QPointer<QScreen> m_screen;
};

class NSView : public Object {
    MACOS_CLASS(NSView)
public:
    // The view of a widget, made on first use and kept while the widget lives.
    static NSView* viewFor(QWidget* widget);
    // A new view (+1) over a widget of its own with the frame (in the
    // coordinates of a future superview), as alloc and initWithFrame: give it.
    static NSView* makeWithFrame(NSRect frame);
    ~NSView() override;

    NSRect bounds() const;
    NSRect frame() const; // in its superview (or window) coordinates
    NSWindow* window() const;
    // A nil view means the window's coordinates.
    NSRect convertRectToView(NSRect r, const NSView* view) const;
    NSPoint convertPointFromView(NSPoint p, const NSView* view) const;
    QWidget* widget() const { return m_widget; }

private:
    explicit NSView(QWidget* w) : m_widget(w) {}
    [[noreturn]] void gone(const char* selector) const;
    QPointer<QWidget> m_widget;
    QWidget* m_owned = nullptr; // the widget of a view made with a frame
};

class NSWindow : public Object {
    MACOS_CLASS(NSWindow)
public:
    // The window of a top-level widget (of the widget's window).
    static NSWindow* windowFor(QWidget* widget);

    NSRect frame() const;
    // Moves and sizes the window so that its frame, decorations included, is the rectangle.
    void setFrame(NSRect frame, bool display);
    NSRect convertRectToScreen(NSRect r) const;
    NSPoint mouseLocationOutsideOfEventStream() const;
    // The screen that holds the largest part of the window's frame; nullptr
    // when the frame lies on no screen.
    NSScreen* screen() const;
    NSView* contentView() const;

    void setAnimationBehavior(int64_t behavior) { m_animation = behavior; }
    int64_t animationBehavior() const { return m_animation; }
    void setRestorable(bool on) { m_restorable = on; }
    bool isRestorable() const { return m_restorable; }
    void setPreventsApplicationTerminationWhenModal(bool on) { m_preventsTermination = on; }
    bool preventsApplicationTerminationWhenModal() const { return m_preventsTermination; }
    QWidget* widget() const { return m_widget; }

private:
    explicit NSWindow(QWidget* w) : m_widget(w) {}
    [[noreturn]] void gone(const char* selector) const;
    QPointer<QWidget> m_widget;
    int64_t m_animation = 0; // NSWindowAnimationBehaviorDefault
    bool m_restorable = true;
    bool m_preventsTermination = true;
};

} // namespace macos
