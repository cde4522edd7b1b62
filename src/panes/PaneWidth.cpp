/*
 * Makes controls follow their parent's width. The first control registered under a parent creates
 * one event filter, which the parent owns as a child object, and later controls join its list. A
 * resize becomes the difference from the width last applied, and that difference is added to a
 * control's width or to its x position.
 */
#include "panes/PaneWidth.h"

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace {

// One per parent: remembers the width its controls were last fitted to, so
// a resize made while the parent was hidden (whose event comes later, with
// no old size) is taken whole.
class WidthFollower : public QObject {
    Q_OBJECT
public:
    explicit WidthFollower(QWidget* parent) : QObject(parent), m_parent(parent), m_width(parent->width()) {
        setObjectName(QStringLiteral("paneWidthFollower"));
        parent->installEventFilter(this);
    }
    void add(QWidget* control, panes::WidthRule rule) { m_controls.append({control, rule}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_parent && event->type() == QEvent::Resize && m_parent)
            fit(m_parent->width());
        return QObject::eventFilter(watched, event);
    }

private:
    void fit(int width) {
        const int change = width - m_width;
        if (change == 0)
            return;
        m_width = width;
        for (const auto& [control, rule] : std::as_const(m_controls)) {
            // The entry of a deleted control stays in the list as a null pointer and is passed
            // over.
            if (!control)
                continue;
            // When the parent goes from 800 to 900 the change is 100: a growing control 300 wide
            // becomes 400, a moving one at x 700 goes to 800.
            if (rule == panes::WidthRule::Grow)
                control->resize(std::max(0, control->width() + change), control->height());
            else
                control->move(control->x() + change, control->y());
        }
    }

    QPointer<QWidget> m_parent;
    int m_width;
    QList<std::pair<QPointer<QWidget>, panes::WidthRule>> m_controls;
};

} // namespace

namespace panes {

void followParentWidth(QWidget* control, WidthRule rule) {
    QWidget* parent = control ? control->parentWidget() : nullptr;
    if (!parent)
        return;
    // Searched among direct children, so the follower of a nested pane is not taken for this
    // parent's.
    auto* follower = parent->findChild<WidthFollower*>(QStringLiteral("paneWidthFollower"), Qt::FindDirectChildrenOnly);
    if (!follower)
        follower = new WidthFollower(parent);
    follower->add(control, rule);
}

} // namespace panes

#include "PaneWidth.moc"
