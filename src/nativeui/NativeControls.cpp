#include "nativeui/NativeControls.h"

#include <QAction>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "bridge/MenuItems.h"

namespace tillerset {

void bordered(QWidget* control, bool drawsBorder) {
    if (auto* push = qobject_cast<QPushButton*>(control))
        push->setFlat(!drawsBorder);
    else if (auto* tool = qobject_cast<QToolButton*>(control))
        tool->setAutoRaise(!drawsBorder);
}

void alpha(QWidget* control, float opacity) {
    if (!control || std::isnan(opacity))
        return;
    const double value = std::clamp(double(opacity), 0.0, 1.0);
    if (control->isWindow()) {
        control->setWindowOpacity(value);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(control);
        control->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
}

float alpha(const QWidget* control) {
    if (!control)
        return 1.0f;
    if (control->isWindow())
        return float(control->windowOpacity());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
    return effect ? float(effect->opacity()) : 1.0f;
}

namespace {

constexpr const char* kPopUpName = "tillersetPopUp";

// Keeps a pop-up button's face and its menu's first row in step as rows
// are added, changed and removed.
class PopUpKeeper : public QObject {
public:
    PopUpKeeper(QToolButton* button, QMenu* menu) : QObject(button), m_menu(menu) {
        setObjectName(QLatin1String(kPopUpName));
        menu->installEventFilter(this);
        connect(menu, &QMenu::triggered, this, [this](QAction* chosen) {
            if (!m_pullsDown) {
                m_chosen = chosen;
                update();
            }
        });
    }

    bool pullsDown() const { return m_pullsDown; }
    const QObject* menu() const { return m_menu.data(); }
    void setPullsDown(bool on) {
        m_pullsDown = on;
        m_chosen = nullptr;
        if (QMenu* menu = liveMenu(); on && menu && menu->actions().isEmpty())
            menu->addAction(QString());
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_menu && !m_updating &&
            (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged ||
             event->type() == QEvent::ActionRemoved)) {
            update();
        }
        return false;
    }

private:
    // While the button or the menu is being destroyed, its rows go away
    // one by one; qobject_cast no longer sees the class then, and nothing is updated.
    QMenu* liveMenu() const { return qobject_cast<QMenu*>(m_menu.data()); }
    QToolButton* liveButton() const { return qobject_cast<QToolButton*>(parent()); }

    void update() {
        QMenu* menu = liveMenu();
        QToolButton* button = liveButton();
        if (!menu || !button)
            return;
        m_updating = true;
        const QList<QAction*> rows = menu->actions();
        QAction* title = rows.isEmpty() ? nullptr : rows.first();
        if (title)
            title->setVisible(!m_pullsDown);
        QAction* face = m_pullsDown || !m_chosen || !rows.contains(m_chosen) ? title : m_chosen.data();
        button->setIcon(face ? face->icon() : QIcon());
        button->setText(face ? face->text() : QString());
        m_updating = false;
    }

    QPointer<QObject> m_menu;
    QPointer<QAction> m_chosen;
    bool m_pullsDown = false;
    bool m_updating = false;
};

PopUpKeeper* keeperOf(const QToolButton* popup) {
    return popup ? popup->findChild<PopUpKeeper*>(QLatin1String(kPopUpName), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void setPullsDown(QToolButton* popup, bool pullsDown) {
    if (!popup)
        return;
    if (!popup->menu())
        popup->setMenu(new QMenu(popup));
    popup->setPopupMode(QToolButton::InstantPopup);
    PopUpKeeper* keeper = keeperOf(popup);
    if (keeper && keeper->menu() != popup->menu()) {
        // The button was given another menu since: keep that one in step instead.
        delete keeper;
        keeper = nullptr;
    }
    if (!keeper)
        keeper = new PopUpKeeper(popup, popup->menu());
    keeper->setPullsDown(pullsDown);
}

bool pullsDown(const QToolButton* popup) {
    const PopUpKeeper* keeper = keeperOf(popup);
    return keeper && keeper->pullsDown();
}

QString localizedAppName() { return Halyard2015::localizedAppName(); }

} // namespace tillerset
