#include "services/WindowList.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace WindowList {

namespace {

// Front first.
QList<QPointer<QWidget>>& order() {
    static QList<QPointer<QWidget>> list;
    return list;
}

class ActivationFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) {
                auto& list = order();
                list.removeIf([w](const QPointer<QWidget>& p) { return !p || p == w; });
                list.prepend(w);
            }
        }
        return false;
    }
};

} // namespace

void track() {
    static QPointer<ActivationFilter> filter;
    if (filter || !qApp)
        return;
    filter = new ActivationFilter(qApp);
    qApp->installEventFilter(filter);
}

QList<QWidget*> windows() {
    track();
    QList<QWidget*> result;
    for (const QPointer<QWidget>& w : order()) {
        if (w && w->isWindow() && w->isVisible())
            result.append(w);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->isVisible() && !result.contains(w))
            result.append(w);
    }
    return result;
}

} // namespace WindowList
