#include "nativeui/FrameAutoSave.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"

#include <cstdlib>

namespace tillerset {

namespace {

QString keyFor(const QString& name) { return QStringLiteral("NSWindow Frame ") + name; }

class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* window, QString name) : QObject(window), m_window(window), m_key(keyFor(name)) {}

    void restore() {
        const QStringList parts = Preferences::stringForKey(m_key).split(QLatin1Char(' '));
        if (parts.size() != 4)
            return;
        bool ok[4];
        const QRect frame(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || frame.width() <= 0 || frame.height() <= 0)
            return;
        // No screen is this large: a stored frame that is must be damaged.
        constexpr int kLargest = 1 << 16;
        if (frame.width() > kLargest || frame.height() > kLargest || std::abs(frame.x()) > kLargest ||
            std::abs(frame.y()) > kLargest)
            return;
        m_window->move(frame.topLeft());
        if (m_window->minimumSize() != m_window->maximumSize())
            m_window->resize(frame.size());
        m_window->setProperty("tillersetFrameRestored", true);
        // Only a title bar above the screen is brought down here; the window
        // opens wholly on its screen when it is shown (keepWindowsOnScreen).
        constrainToScreen(m_window, false);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide)) {
            const QRect g(m_window->pos(), m_window->size());
            Preferences::setObjectforKey(fw::Variant(QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())),
                                         m_key);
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
