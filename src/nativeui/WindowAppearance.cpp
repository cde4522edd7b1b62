/*
 * Keeps windows on the screen and records or applies their looks. An application-wide event filter
 * places a window at its first Show and checks it again at its first Expose, when its decorations
 * are known; the frame it had before is noted, so that frameToKeep can later tell a size the
 * screen forced from one the user chose. constrainToScreen does a similar correction on request,
 * in Cocoa coordinates with y growing upwards, while the placing functions use Qt's with y growing
 * downwards. Most appearance settings are dynamic properties on the top-level window, which the
 * getters read back.
 */
#include "nativeui/WindowAppearance.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

#include "bridge/WindowHelpers.h"
#include "framework/Exceptions.h"
#include "macos/SystemVersion.h"
#include "macos/Window.h"
#include "nativeui/NativeControls.h"
#include "nativeui/TLGeometry.h"
#include "services/TWWindowRestoration.h"

namespace tillerset {

namespace {

// Set while constrainToScreen changes a frame, so that a call arriving from inside that change
// returns at once instead of correcting again.
bool g_disableConstrain = false;

// Any widget inside a window will do: the result is its top-level window, which is where the
// properties are kept. The operation only names the caller in the exception.
QWidget* required(QWidget* window, const char* operation) {
    if (!window)
        throw fw::NilObjectException(QStringLiteral("tillerset.%1 window = nil").arg(QLatin1String(operation)));
    return window->window();
}

const QWidget* required(const QWidget* window, const char* operation) {
    return required(const_cast<QWidget*>(window), operation);
}

// A property that was never set gives an invalid QVariant, which the callers' conversions turn
// into 0 or false.
QVariant recorded(const QWidget* window, const char* name) { return window->property(name); }

// Fixed means fixed in both directions: a window with only its width fixed still counts as
// resizable.
bool isResizable(const QWidget* w) { return w->minimumSize() != w->maximumSize(); }

// The screen with most of the rectangle; else the nearest; else the primary.
QScreen* screenFor(const QRect& frame) {
    QScreen* best = macos::screenWithLargestOverlap(frame);
    if (best)
        return best;
    double nearest = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // The gap between the two rectangles, 0 where they overlap in this direction. A screen
        // from 0 to 1919 and a frame starting at 2100 are 181 apart.
        const double dx = std::max({g.left() - frame.right(), frame.left() - g.right(), 0});
        const double dy = std::max({g.top() - frame.bottom(), frame.top() - g.bottom(), 0});
        const double d = std::hypot(dx, dy);
        if (!best || d < nearest) {
            best = s;
            nearest = d;
        }
    }
    // Can still be null when there is no screen at all, so the callers check.
    return best ? best : QGuiApplication::primaryScreen();
}

// The frame a window was first shown with, before anything fitted it.
constexpr const char* kGivenFrame = "tillersetGivenFrame";

// Watches windows being shown for the first time, and places each again
// when it first appears on the screen: only then does a window manager's
// title bar have a size, and a window placed without it would open with its
// title bar above the screen.
class ScreenKeeper : public QObject {
protected:
    // Sees the events of the whole application and only watches: it returns false on every path,
    // so each event goes on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Show is delivered to the widget but Expose to its QWindow, hence the two casts and the
        // search by window handle below.
        if (event->type() == QEvent::Expose && !m_awaiting.empty()) {
            auto* handle = qobject_cast<QWindow*>(watched);
            if (!handle || !handle->isExposed())
                return false;
            // Windows destroyed between Show and Expose go first; the loop below uses the pointers
            // without a check.
            std::erase_if(m_awaiting, [](const Awaiting& a) { return a.window.isNull(); });
            for (auto it = m_awaiting.begin(); it != m_awaiting.end(); ++it) {
                if (it->window->windowHandle() != handle)
                    continue;
                // Copied and taken out of the list before the window is moved: erasing ends the
                // iterator, and moving a window can bring new events into this filter, which may
                // change the list.
                const Awaiting found = *it;
                m_awaiting.erase(it);
                // Placed again once the window manager's decorations are known.
                if (macos::frameOf(found.window) != found.window->geometry() && found.window->isVisible())
                    placeWhollyOnScreen(found.window, found.reference);
                break;
            }
            return false;
        }
        if (event->type() != QEvent::Show)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWindow() || w->property("tillersetPlaced").toBool())
            return false;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool && type != Qt::Sheet)
            return false;
        if (w->windowFlags().testFlag(Qt::FramelessWindowHint))
            return false; // popovers and the like place themselves
        // Once per window: when it is hidden and shown again it stays where the user left it.
        w->setProperty("tillersetPlaced", true);
        // Before any fitting: the window's code and the restoration have set it.
        if (!w->property(kGivenFrame).isValid())
            noteFrameAsGiven(w, w->geometry());
        const bool restored = w->property("tillersetFrameRestored").toBool();
        // The window to open over: the parent's, else the active one. A restored window without a
        // parent gets none, so that its own frame decides the screen and not whatever is active.
        QWidget* reference = w->parentWidget() ? w->parentWidget()->window() : nullptr;
        if (!reference && !restored) {
            QWidget* active = QApplication::activeWindow();
            if (active && active != w)
                reference = active;
        }
        // A window no one placed would open wherever the window manager
        // puts new windows, often a corner of the screen far from the window
        // the user asked from. (A dialog's own centring leaves the window
        // unmarked as moved, so it takes the same place here.)
        if (restored || w->testAttribute(Qt::WA_Moved))
            placeWhollyOnScreen(w, reference);
        else
            placeOver(w, reference);
        m_awaiting.push_back({w, reference});
        return false;
    }

private:
    // Either window can be destroyed before the Expose comes, hence guarded pointers.
    struct Awaiting {
        QPointer<QWidget> window;
        QPointer<QWidget> reference;
    };
    std::vector<Awaiting> m_awaiting;
};

} // namespace

// Pulls the frame down when its upper edge is above the visible area; with b, also corrects a
// lower edge below it, and only then the horizontal position and width. In a visible area of (0,
// 0, 1000, 700) a frame at y 500 with height 300 reaches 800 and moves to y 400.
QRect constrainedFrame(const QRect& f, const QRect& v, bool b, bool resizable) {
    // Cocoa rectangles: y() is the lower edge, y() + height() the upper one.
    auto upper = [](const QRect& r) { return r.y() + r.height(); };
    QRect n = f;
    if (upper(v) < upper(f))
        n.moveTop(upper(v) - f.height());
    if (f.y() < v.y() && b) {
        // The upper edge stays where the first step put it. In the same area a frame at y -50 with
        // height 400 has its upper edge at 350: resizable, it becomes 350 high at y 0; otherwise
        // it keeps its height and moves up by 50.
        const int u = upper(n);
        n.moveTop(v.y());
        if (resizable)
            n.setHeight(u - n.y());
        // At least ten points stay reachable at the right: in an area 1000 wide a left edge at 995
        // goes back to 990.
        const int right = v.x() + v.width();
        if (n.x() < v.x())
            n.moveLeft(v.x());
        else if (n.x() >= right - 10)
            n.moveLeft(right - 10);
        n.setWidth(std::min(n.width(), v.width()));
    }
    return n;
}

void constrainToScreen(QWidget* window, bool b) {
    QWidget* w = required(window, "constrainToScreen");
    if (g_disableConstrain)
        return;
    macos::NSWindow* native = macos::NSWindow::windowFor(w);
    const QRect f = toRect(TLMakeRect(native->frame().origin.x, native->frame().origin.y, native->frame().size.width,
                                      native->frame().size.height));
    macos::NSScreen* screen = native->screen();
    bool lost = false;
    if (!screen) {
        // A monitor gone since the frame was saved: the nearest screen, and the whole correction.
        screen = macos::NSScreen::screenFor(screenFor(macos::frameOf(w)));
        lost = true;
    }
    if (!screen)
        return;
    const macos::NSRect vf = screen->visibleFrame();
    const QRect v = toRect(TLMakeRect(vf.origin.x, vf.origin.y, vf.size.width, vf.size.height));
    QRect n = constrainedFrame(f, v, b, isResizable(w));
    if (lost) {
        // Brought wholly back: height (when it can change), width and position.
        if (isResizable(w))
            n.setHeight(std::min(n.height(), v.height()));
        n.setWidth(std::min(n.width(), v.width()));
        // A window still too high is aligned by its upper edge, where the title bar is: 800 high
        // in an area from 0 to 700 gives y -100. The test also keeps the bounds of std::clamp in
        // order, which it requires.
        n.moveTop(n.height() > v.height() ? v.y() + v.height() - n.height()
                                          : std::clamp(n.y(), v.y(), v.y() + v.height() - n.height()));
        // Needs the width limited above; with a wider window the upper bound would fall below the
        // lower one.
        n.moveLeft(std::clamp(n.x(), v.x(), v.x() + v.width() - n.width()));
    }
    if (n == f)
        return;
    g_disableConstrain = true;
    try {
        native->setFrame(macos::NSMakeRect(n.x(), n.y(), n.width(), n.height()), true);
    } catch (...) {
        // Without this an exception would leave constraining switched off for every window from
        // then on.
        g_disableConstrain = false;
        throw;
    }
    g_disableConstrain = false;
}

// The reference only chooses the screen; without one it is the screen the window itself is on.
// Works on outer frames, decorations included, while resize takes the inner size, so the
// difference is carried along.
void placeWhollyOnScreen(QWidget* window, QWidget* reference) {
    QWidget* w = required(window, "placeWhollyOnScreen");
    QWidget* ref = reference ? reference->window() : w;
    QScreen* screen = screenFor(macos::frameOf(ref));
    if (!screen)
        return;
    const QRect visible = screen->availableGeometry();
    const QRect frame = macos::frameOf(w);
    const QSize decorations = frame.size() - w->size();
    QSize size = frame.size();
    if (isResizable(w) && (size.width() > visible.width() || size.height() > visible.height())) {
        size = size.boundedTo(visible.size());
        w->resize((size - decorations).expandedTo(w->minimumSize()));
        // Read back, because the minimum or maximum size may have kept the window from taking the
        // size asked for.
        size = w->size() + decorations;
    }
    // A window too large even so keeps its title bar and left edge on the screen.
    const int left = std::clamp(frame.left(), visible.left(), std::max(visible.left(), visible.right() - size.width() + 1));
    // The + 1 is there because QRect::bottom() is the last row inside. With a visible area from 25
    // to 1079 and a height of 600 the lowest top is 480, so a frame at 700 moves up to 480.
    const int top = std::clamp(frame.top(), visible.top(), std::max(visible.top(), visible.bottom() - size.height() + 1));
    if (QPoint(left, top) != frame.topLeft())
        macos::moveFrameTo(w, QPoint(left, top));
}

// Centres the window over the reference, or on the primary screen without one, then steps aside
// from windows already there. A reference inside the window itself counts as none.
void placeOver(QWidget* window, QWidget* reference) {
    QWidget* w = required(window, "placeOver");
    QWidget* ref = reference && reference->window() != w ? reference->window() : nullptr;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!ref && !primary)
        return;
    QRect frame(QPoint(), macos::frameOf(w).size());
    frame.moveCenter(ref ? macos::frameOf(ref).center() : primary->availableGeometry().center());
    // A window (nearly) exactly over another (two viewers opened from one
    // report, a window as large as the one it came from) would look like one.
    constexpr int kCascade = 24;
    const QWidgetList others = QApplication::topLevelWidgets();
    // At most 16 steps, so a crowded screen can't hold the loop; the last position is then used
    // even if it is taken.
    for (int step = 0; step < 16; ++step) {
        // Compares the top left corners only, by the sum of both offsets: 10 and 10 make 20 and
        // count as taken, while one full step of 24 and 24 makes 48 and is free.
        const bool taken = std::any_of(others.begin(), others.end(), [&](const QWidget* o) {
            return o != w && o->isVisible() && (macos::frameOf(o).topLeft() - frame.topLeft()).manhattanLength() < kCascade;
        });
        if (!taken)
            break;
        frame.translate(kCascade, kCascade);
    }
    macos::moveFrameTo(w, frame.topLeft());
    // The steps may have led over the edge of the screen.
    placeWhollyOnScreen(w, ref);
}

// Has to run once the application object exists and before the windows it should place are shown,
// since it acts on their Show event. Further calls change nothing.
void keepWindowsOnScreen() {
    static ScreenKeeper* keeper = nullptr;
    if (keeper || !qApp)
        return;
    keeper = new ScreenKeeper();
    keeper->setParent(qApp);
    qApp->installEventFilter(keeper);
    // The windows the restoration brings back are fitted here too: it keeps
    // the frames the user gave.
    TWWindowRestoration::setFrameToKeep([](const QWidget* window) { return frameToKeep(window); });
}

// The frame is the inner geometry, without decorations. One noted before the first Show stands,
// because the event filter fills in the geometry only where none was noted.
void noteFrameAsGiven(QWidget* window, const QRect& frame) {
    if (window && frame.isValid())
        window->setProperty(kGivenFrame, frame);
}

// The frame worth saving: the present one, except that a direction in which the screen alone
// shrank or moved the window gets its given values back. So a window made for a large monitor
// doesn't stay small after one session on a small one. A null window gives a null rectangle.
QRect frameToKeep(const QWidget* window) {
    const QRect now = window ? window->geometry() : QRect();
    const QRect given = window ? window->property(kGivenFrame).toRect() : QRect();
    // Full-screen and maximized frames come from the window state, not from fitting, so they are
    // not compared.
    if (!given.isValid() || given == now || !window->isWindow() || window->isFullScreen() || window->isMaximized())
        return now;
    QScreen* screen = screenFor(macos::frameOf(window));
    if (!screen)
        return now;
    const QRect visible = screen->availableGeometry();
    // The decorations as they are now (none before the window manager framed it).
    const QRect frame = macos::frameOf(window);
    const QMargins d(now.left() - frame.left(), now.top() - frame.top(), frame.right() - now.right(),
                     frame.bottom() - now.bottom());
    // One axis of the given frame as fitting it onto the screen makes it:
    // no larger than the visible extent, then moved wholly inside it.
    struct Axis {
        int at, size;
    };
    // Given at 100 with size 1200, decorations of 30 before and 5 after, and an extent of 1000
    // from 0: the outer size 1235 is cut to 1000 and starts at 0, which leaves an inner size of
    // 965 at 30.
    auto fitted = [](Axis given, int before, int after, int start, int extent) {
        const int outer = std::min(given.size + before + after, extent);
        const int from = std::clamp(given.at - before, start, std::max(start, start + extent - outer));
        return Axis{from + before, outer - before - after};
    };
    // A few points either way: the window's code and the window manager
    // round what they fit.
    constexpr int kSlack = 3;
    auto same = [](Axis a, Axis b) { return std::abs(a.at - b.at) <= kSlack && std::abs(a.size - b.size) <= kSlack; };
    // Only where the screen did make it smaller or move it: a window the
    // window manager nudges by a point is where it is.
    auto pinned = [&](Axis g, Axis n, int before, int after, int start, int extent) {
        // Two conditions: fitting changes the given frame, and the window is now where fitting
        // puts it. Once the user has moved or resized it beyond the slack in this direction, the
        // second fails and the present values are kept.
        const Axis f = fitted(g, before, after, start, extent);
        return !same(f, g) && same(f, n);
    };
    QRect keep = now;
    const Axis gx{given.x(), given.width()}, nx{now.x(), now.width()};
    if (pinned(gx, nx, d.left(), d.right(), visible.x(), visible.width())) {
        // The position goes first: QRect::setX moves the left edge alone and so changes the width,
        // which the next line then sets.
        keep.setX(given.x());
        keep.setWidth(given.width());
    }
    const Axis gy{given.y(), given.height()}, ny{now.y(), now.height()};
    if (pinned(gy, ny, d.top(), d.bottom(), visible.y(), visible.height())) {
        // Position before height, for the same reason.
        keep.setY(given.y());
        keep.setHeight(given.height());
    }
    return keep;
}

void closesWithCloseKey(QWidget* window) {
    QWidget* w = required(window, "closesWithCloseKey");
    QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    // The platform's own close keys may include Ctrl+W already; each key is taken once.
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(key))
            keys << key;
    auto* close = new QAction(w);
    close->setObjectName(QStringLiteral("closeKey"));
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    // Goes through close(), so the window's closeEvent can still refuse.
    QObject::connect(close, &QAction::triggered, w, [w] { w->close(); });
    w->addAction(close);
}

// Only recorded here; reading it back gives 0 for a window that never had one.
void setBottomBorder(QWidget* window, int thickness) {
    required(window, "setBottomBorder")->setProperty("tillersetBottomBorder", thickness);
}
int bottomBorder(const QWidget* window) { return recorded(required(window, "bottomBorder"), "tillersetBottomBorder").toInt(); }

void setTitlebarAppearsTransparent(QWidget* window, bool on) {
    required(window, "titlebarAppearsTransparent")->setProperty("tillersetTransparentTitlebar", on);
}
bool titlebarAppearsTransparent(const QWidget* window) {
    return recorded(required(window, "titlebarAppearsTransparent"), "tillersetTransparentTitlebar").toBool();
}

void setTitleVisibility(QWidget* window, NSWindowTitle visibility) {
    required(window, "titleVisibility")->setProperty("tillersetTitleVisibility", visibility);
}
NSWindowTitle titleVisibility(const QWidget* window) {
    return recorded(required(window, "titleVisibility"), "tillersetTitleVisibility").toInt();
}

void setAnimationBehaviour(QWidget* window, NSWindowAnimationBehavior behaviour) {
    Halyard2014::setAnimationBehaviour(required(window, "animationBehaviour"), behaviour);
}

NSWindowAnimationBehavior animationBehaviour(QWidget* window) {
    return NSWindowAnimationBehavior(macos::NSWindow::windowFor(required(window, "animationBehaviour"))->animationBehavior());
}

namespace {
constexpr const char* kMoverName = "tillersetBackgroundMover";
// A child of the window it watches, found again by its object name: its presence is the setting
// itself, with no separate flag, and it is destroyed with the window.
class BackgroundMover : public QObject {
public:
    explicit BackgroundMover(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(kMoverName)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A press that no control took reaches the window itself.
        if (event->type() == QEvent::MouseButtonPress && watched == parent()) {
            auto* w = static_cast<QWidget*>(parent());
            // The window handle is null until the native window has been created.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && w->windowHandle()) {
                w->windowHandle()->startSystemMove();
                return true;
            }
        }
        return false;
    }
};
} // namespace

void setMovableByBackground(QWidget* window, bool on) {
    QWidget* w = required(window, "movableByBackground");
    // Direct children only, so that a mover belonging to some widget deeper in the window isn't
    // taken for this one.
    QObject* mover = w->findChild<QObject*>(QLatin1String(kMoverName), Qt::FindDirectChildrenOnly);
    // Switching on twice installs one mover only. Deleting it also removes the event filter, and
    // deleting null does nothing.
    if (on && !mover)
        w->installEventFilter(new BackgroundMover(w));
    else if (!on)
        delete mover;
}

bool movableByBackground(const QWidget* window) {
    return required(window, "movableByBackground")->findChild<QObject*>(QLatin1String(kMoverName), Qt::FindDirectChildrenOnly);
}

int64_t styleMask(const QWidget* window) {
    const QWidget* w = required(window, "styleMask");
    // The full-screen bit always comes from the window's state, not from the recorded mask,
    // because the state can change without setStyleMask.
    int64_t mask = recorded(w, "tillersetStyleMask").toLongLong() & ~kFullScreenWindowMask;
    if (w->isFullScreen())
        mask |= kFullScreenWindowMask;
    return mask;
}

void setStyleMask(QWidget* window, int64_t mask) {
    QWidget* w = required(window, "styleMask");
    w->setProperty("tillersetStyleMask", qlonglong(mask));
    const bool full = mask & kFullScreenWindowMask;
    // Flips only the full-screen flag, and only when it differs, so a maximized state survives.
    if (full != w->isFullScreen())
        w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
}

bool isFullScreen(const QWidget* window) { return (styleMask(window) & kFullScreenWindowMask) == kFullScreenWindowMask; }

void toggleFullScreen(QWidget* window) {
    QWidget* w = required(window, "toggleFullScreen");
    // The recorded mask can stay as it is: styleMask works out this bit anew at each call.
    w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
}


QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 40, 235));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(50, 50, 50));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::Mid, QColor(90, 90, 90));
    p.setColor(QPalette::Highlight, QColor(70, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    // After the general colours: setColor without a group sets the role in every group, disabled
    // included, and would undo these.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(130, 130, 130));
    return p;
}

// Names are compared without regard to case. An unknown name leaves both the recorded name and the
// palette as they were.
void setAppearance(QWidget* window, const QString& name) {
    QWidget* w = required(window, "appearance");
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    bool dark;
    if (is("NSAppearanceNameDarkAqua") || is("NSAppearanceNameVibrantDark"))
        dark = true;
    else if (is("NSAppearanceNameAqua") || is("NSAppearanceNameVibrantLight"))
        dark = false;
    else
        return;
    w->setProperty("tillersetAppearance", name);
    w->setPalette(dark ? darkPalette() : QApplication::palette());
}

// A window whose appearance was never set reports the light one.
QString appearance(const QWidget* window) {
    const QVariant v = recorded(required(window, "appearance"), "tillersetAppearance");
    return v.isValid() ? v.toString() : QStringLiteral("NSAppearanceNameAqua");
}

// The material and the flag have no influence; the window is only asked for a layer, and the
// result is null.
macos::id makeVibrant(QWidget* window, NSVisualEffectMaterial, bool) {
    setWantsLayer(required(window, "makeVibrant"), true);
    return nullptr;
}

void lockToTitleBar(QWidget* control) {
    if (!control)
        throw fw::NilObjectException(QStringLiteral("tillerset.lockToTitleBar control = nil"));
    // Changes the stacking among its siblings only; the position stays the same.
    control->raise();
}

bool isTraditionalAqua() { return !vibrancyAvailable(); }

bool vibrancyAvailable() {
    // Looked up at the first call and kept for the life of the process.
    static const bool available = macos::NSClassFromString(QStringLiteral("NSVisualEffectView")) != nullptr;
    return available;
}

bool isElCapitanOrNewer() {
    const macos::OperatingSystemVersion v = macos::operatingSystemVersion();
    // The minor version counts only within 10: 10.9 is older, while 11.0 is newer in spite of its
    // minor 0.
    return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion >= 11);
}

} // namespace tillerset
