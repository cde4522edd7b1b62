/*
 * Finds and runs the handler bound to a menu item's name. A document window answers through its
 * own methods, while another window keeps its table in a child object, made when menuHandlers is
 * first called for it. A command goes to the active window and, when that has no handler or its
 * handler returns false, on to the application's table. attachMenuBar builds a window's own bar
 * from the shared bar's actions.
 */
#include "docframework/MenuHandlers.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QObject>

#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"

namespace docframework {
namespace {

// TableHolder declares no meta-object of its own, so findChild tells it from the window's other
// children by this name; no other direct child may carry it.
const QString kHolderName = QStringLiteral("crateloomMenuHandlers");

// The table lives in a child object, so it goes with its window.
class TableHolder final : public QObject {
public:
    explicit TableHolder(QObject* parent) : QObject(parent) { setObjectName(kHolderName); }
    MenuHandlerTable table;
};

} // namespace

void MenuHandlerTable::bind(const QString& name, Handler handler) { m_handlers.insert(name.toLower(), std::move(handler)); }

bool MenuHandlerTable::hasHandler(const QString& name) const { return m_handlers.contains(name.toLower()); }

std::optional<bool> MenuHandlerTable::run(const QString& name) const {
    const auto it = m_handlers.constFind(name.toLower());
    // An empty function counts as unbound here, since calling one would throw.
    if (it == m_handlers.constEnd() || !*it)
        return std::nullopt;
    // A copy: the handler may close the window and with it this table.
    const Handler handler = *it;
    return handler();
}

MenuHandlerTable& menuHandlers(QWidget* window) {
    auto* holder = window->findChild<TableHolder*>(kHolderName, Qt::FindDirectChildrenOnly);
    if (!holder)
        holder = new TableHolder(window);
    return holder->table;
}

QWidget* frontWindow() { return QApplication::activeWindow(); }

// A true answer doesn't promise that dispatchMenuCommand succeeds, as the handler may still return
// false. This only looks for a window's table and creates none, unlike menuHandlers.
bool hasMenuHandler(QWidget* window, const QString& name) {
    if (auto* docWindow = qobject_cast<TWDocBasedWindow*>(window)) {
        if (docWindow->hasMenuHandler(name))
            return true;
    } else if (window) {
        if (const auto* holder = window->findChild<TableHolder*>(kHolderName, Qt::FindDirectChildrenOnly);
            holder && holder->table.hasHandler(name))
            return true;
    }
    TWDocBasedApplication* app = TWDocBasedApplication::instance();
    return app && app->menuHandlers().hasHandler(name);
}

bool dispatchMenuCommand(const QString& name) {
    if (QWidget* front = frontWindow()) {
        if (auto* docWindow = qobject_cast<TWDocBasedWindow*>(front)) {
            if (docWindow->handleMenuItem(name))
                return true;
        } else if (const auto* holder = front->findChild<TableHolder*>(kHolderName, Qt::FindDirectChildrenOnly)) {
            if (holder->table.run(name).value_or(false))
                return true;
        }
    }
    TWDocBasedApplication* app = TWDocBasedApplication::instance();
    return app && app->menuHandlers().run(name).value_or(false);
}

QMenuBar* attachMenuBar(QWidget* window, QMenuBar* shared) {
    if (!shared) {
        TWDocBasedApplication* app = TWDocBasedApplication::instance();
        shared = app ? app->menuBar() : nullptr;
    }
    if (!window || !shared)
        return nullptr;
    // The window owns the bar, but the actions stay with their owners. They are taken once: a menu
    // added to the shared bar later doesn't appear here.
    auto* own = new QMenuBar(window);
    own->setObjectName(QStringLiteral("windowMenuBar"));
    // The same menus: items, their states and shortcuts are the shared ones.
    for (QAction* top : shared->actions())
        own->addAction(top);
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->setMenuBar(own);
    else if (QLayout* layout = window->layout())
        layout->setMenuBar(own);
    return own;
}

} // namespace docframework
