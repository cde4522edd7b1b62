#include "nativeui/FrameAutoSave.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "macos/Window.h"
#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"

#include <cstdlib>

namespace tillerset {

namespace {

QString keyFor(const QString& name) { return QStringLiteral("NSWindow Frame ") + name; }

// A window modal to the window it belongs to is that window's sheet: it
// opens over its parent wherever that is, so only its size is its own.
bool isSheet(const QWidget* w) {
    return w->windowType() == Qt::Sheet || (w->parentWidget() && w->windowModality() == Qt::WindowModal);
}

// The screen that holds most of the rectangle, else the primary one.
QScreen* screenHolding(const QRect& r) {
    QScreen* best = macos::screenWithLargestOverlap(r);
    return best ? best : QGuiApplication::primaryScreen();
}

// The frame is the window's own rectangle, without the title bar and borders
// the window manager adds: saved and restored as the same geometry, a window
// comes back exactly where it was, whatever those decorations measure and
// whether or not they are known yet when it is restored (before it is shown
// they never are).
class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* window, QString name) : QObject(window), m_window(window), m_key(keyFor(name)) {}

    void restore() {
        const QStringList parts = Preferences::stringForKey(m_key).split(QLatin1Char(' '));
        if (parts.size() != 4)
            return;
        bool ok[4];
        QRect frame(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || frame.width() <= 0 || frame.height() <= 0)
            return;
        // No screen is this large: a stored frame that is must be damaged.
        constexpr int kLargest = 1 << 16;
        if (frame.width() > kLargest || frame.height() > kLargest || std::abs(frame.x()) > kLargest ||
            std::abs(frame.y()) > kLargest)
            return;
        const bool resizable = m_window->minimumSize() != m_window->maximumSize();
        if (isSheet(m_window)) {
            if (resizable)
                m_window->resize(frame.size());
            return;
        }
        if (!resizable)
            frame.setSize(m_window->size());
        // Never above the top of the screen's visible area; the window opens
        // wholly on its screen, title bar included, once it is shown and its
        // decorations are known (keepWindowsOnScreen).
        const QRect visible = screenHolding(frame)->availableGeometry();
        if (frame.top() < visible.top())
            frame.moveTop(visible.top());
        m_window->setGeometry(frame);
        m_window->setProperty("tillersetFrameRestored", true);
        noteFrameAsGiven(m_window, frame);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide)) {
            // Where the screen made it smaller or moved it, the frame the
            // user gave stays (a session at another scale gets it back).
            const QRect g = frameToKeep(m_window);
            const QString frame = QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
            // Showing a window sends it the move and resize of the frame it
            // was just given: a frame already stored is not written again,
            // since each write is a synchronised save of the whole domain
            // that would hold up the window's first appearance.
            if (Preferences::stringForKey(m_key) != frame)
                Preferences::setObjectforKey(fw::Variant(frame), m_key);
        }
        return false;
    }

private:
    QWidget* m_window;
    QString m_key;
};

} // namespace

bool setFrameAutoSave(QWidget* window, const QString& name) {
    if (!window || name.isEmpty())
        return false;
    auto* keeper = new FrameKeeper(window, name);
    keeper->restore();
    window->installEventFilter(keeper);
    return true;
}

} // namespace tillerset
