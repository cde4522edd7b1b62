#pragma once
// Window appearance and behaviour: frames kept on the screen, title-bar
// settings, animation behaviour, moving by the background, the style mask
// and full screen, named appearances, and the tests of what the running
// system offers. This platform has no visual-effect view: vibrancy is never
// available and the traditional look always is.
#include <QPalette>
#include <QRect>
#include <QString>
#include <cstdint>

#include "bridge/WindowAnimationBehavior.h"
#include "macos/Runtime.h"

class QWidget;

namespace tillerset {

// AppKit's title visibility: 0 visible, 1 hidden.
using NSWindowTitle = int32_t;
// AppKit's visual-effect materials (1 light, 8 medium light).
using NSVisualEffectMaterial = int32_t;

constexpr int64_t kFullScreenWindowMask = 16384;
constexpr int64_t kFullSizeContentViewWindowMask = 32768;

// The frame rule on Cocoa rectangles (origin at the bottom left, so a
// rectangle's top() is its lower edge and top() + height() its upper one):
// an upper edge above the visible frame comes down to its top; with b, a
// lower edge below it comes up (a resizable window keeping its upper edge
// and getting shorter), and then the left edge is brought inside (at least
// 10 points stay on the screen) and the width is limited to the visible width.
QRect constrainedFrame(const QRect& frame, const QRect& visible, bool b, bool resizable);
// Applies the rule to the window with its screen's visible frame. A window
// on no screen takes the screen nearest its frame (else the primary) and is
// brought fully back, position and width, whatever b says. Does nothing
// while it is already at work (a move it made reaching it again).
void constrainToScreen(QWidget* window, bool b);

// Moves (and, when it is larger, shrinks) the window so that its frame lies
// wholly inside the visible area of the screen that holds most of the
// reference window (itself when nil): most of its frame, else the screen
// nearest to it, else the primary one.
void placeWhollyOnScreen(QWidget* window, QWidget* reference);
// Where a window opens that has no place of its own: centred over the
// reference window (else over the primary screen's visible area), moved
// down and right while another window already starts at (or next to) that
// corner, so that it never hides one exactly, and then wholly on the reference's screen.
void placeOver(QWidget* window, QWidget* reference);
// From now on every window, when it is first shown, opens wholly on the
// screen that holds most of the window it was opened from (its parent, else
// the window in front), or, with a remembered frame, most of that frame. A
// window that neither remembers a frame nor was placed by its code opens
// over the window it was opened from (placeOver).
void keepWindowsOnScreen();

// The frame to remember for a window: its own rectangle, except where the
// screen it is on made it smaller or moved it when it was fitted wholly onto
// it (a frame from a session at another scale or on a larger screen): on
// that axis (across, or up and down) the frame it was first shown with
// stays, since fitting that to this screen gives what it shows now, and a
// larger screen gets back the size and place the user gave. A move or
// resize of the user's own is remembered as it is.
QRect frameToKeep(const QWidget* window);
// The frame frameToKeep starts from: the one the window is first shown with
// (keepWindowsOnScreen notes it, as does a restored frame autosave).
void noteFrameAsGiven(QWidget* window, const QRect& frame);

// A window that carries no menu bar closes with the desktop's Close key
// all the same (Ctrl+W), as long as it is the active window.
void closesWithCloseKey(QWidget* window);

// The content border at the bottom edge; recorded (the platform draws none).
void setBottomBorder(QWidget* window, int thickness);
int bottomBorder(const QWidget* window);
// Recorded: the desktop's window manager draws the title bar.
void setTitlebarAppearsTransparent(QWidget* window, bool on);
bool titlebarAppearsTransparent(const QWidget* window);
void setTitleVisibility(QWidget* window, NSWindowTitle visibility);
NSWindowTitle titleVisibility(const QWidget* window);

void setAnimationBehaviour(QWidget* window, NSWindowAnimationBehavior behaviour);
NSWindowAnimationBehavior animationBehaviour(QWidget* window);
// A press on the window's background (not taken by a control) moves the window.
void setMovableByBackground(QWidget* window, bool on);
bool movableByBackground(const QWidget* window);

// The full-screen bit follows the window's full-screen state; the other
// bits are recorded.
int64_t styleMask(const QWidget* window);
void setStyleMask(QWidget* window, int64_t mask);
bool isFullScreen(const QWidget* window);
void toggleFullScreen(QWidget* window);
// (Layer backing of a window's content: setWantsLayer of NativeControls.h on the window.)

// The named appearance as a palette: "NSAppearanceNameDarkAqua" and
// "NSAppearanceNameVibrantDark" dark, "NSAppearanceNameAqua" and
// "NSAppearanceNameVibrantLight" light; other names change nothing. The
// window's appearance name, "NSAppearanceNameAqua" until one is set.
void setAppearance(QWidget* window, const QString& name);
QString appearance(const QWidget* window);
// The dark palette of the dark appearances (and of heads-up popovers).
QPalette darkPalette();

// Layer backing on; nil, as no visual-effect view exists here.
macos::id makeVibrant(QWidget* window, NSVisualEffectMaterial material, bool active);
// The window manager owns the title bar: the control stays in the content,
// above its siblings.
void lockToTitleBar(QWidget* control);

bool isTraditionalAqua();
bool vibrancyAvailable();
// The emulated system is 10.11 or later.
bool isElCapitanOrNewer();

} // namespace tillerset
