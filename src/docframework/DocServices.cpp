/*
 * Passes the framework's requests to the functions registered in one shared table, or to a
 * built-in default where a slot is empty. Slots are looked up at the time of the call, so a
 * function registered later takes effect from the next call. It also keeps the main menu in step
 * with the front window: a focus change leads to a reset of the items, after which the window and
 * then the application enable theirs.
 */
#include "docframework/DocServices.h"

#include <atomic>
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "docframework/MenuHandlers.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"
#include "services/TWRecentItems.h"
#include "services/TWWindowRestoration.h"
#include "services/TW_Sandbox_Kit.h"

namespace docframework {
namespace {

// Searches depth first, testing an item before its submenu, so with duplicate names the first in
// menu order is found.
QAction* findIn(const QList<QAction*>& actions, const QString& name) {
    for (QAction* action : actions) {
        if (action->objectName() == name)
            return action;
        if (QMenu* sub = action->menu()) {
            if (QAction* found = findIn(sub->actions(), name))
                return found;
        }
    }
    return nullptr;
}

} // namespace

DocServices& DocServices::shared() {
    static DocServices services;
    return services;
}

void setRepresentedFile(QWidget* window, const fw::FileRef& file) {
    // A null file is ignored rather than clearing the tie the window already has.
    if (!window || !file)
        return;
    if (DocServices::shared().setRepresentedFile) {
        DocServices::shared().setRepresentedFile(window, file);
        return;
    }
    TW_Sandbox_Kit::setFolderitem(window, file);
}

fw::FileRef representedFile(QWidget* window) {
    if (!window)
        return nullptr;
    if (DocServices::shared().representedFile)
        return DocServices::shared().representedFile(window);
    return TW_Sandbox_Kit::folderitem(window);
}

void addToRecentMenu(const fw::FileRef& file) {
    if (!file)
        return;
    if (DocServices::shared().addToRecentMenu)
        DocServices::shared().addToRecentMenu(file);
    else
        TWRecentItems::addToRecentMenu(file);
}

void storeOpenWindows() {
    if (DocServices::shared().storeOpenWindows)
        DocServices::shared().storeOpenWindows();
    else
        TWWindowRestoration::storeOpenWindows(false);
}

bool quitAlwaysKeepsWindows() {
    if (DocServices::shared().quitAlwaysKeepsWindows)
        return DocServices::shared().quitAlwaysKeepsWindows();
    return TW_Sandbox_Kit::NSQuitAlwaysKeepsWindows();
}

bool closeAlwaysConfirmsChanges() {
    if (DocServices::shared().closeAlwaysConfirmsChanges)
        return DocServices::shared().closeAlwaysConfirmsChanges();
    return TW_Sandbox_Kit::NSCloseAlwaysConfirmsChanges();
}

QAction* menuItem(const QString& name) {
    if (DocServices::shared().menuItem)
        return DocServices::shared().menuItem(name);
    TWDocBasedApplication* app = TWDocBasedApplication::instance();
    if (!app || !app->menuBar())
        return nullptr;
    return findIn(app->menuBar()->actions(), name);
}

namespace {
void resetIn(const QList<QAction*>& actions, QWidget* front) {
    for (QAction* action : actions) {
        const QVariant automatic = action->property("autoEnabled");
        // An item that never had "autoEnabled" set gives an invalid value and keeps its state. Its
        // submenu is still walked below.
        if (automatic.isValid() && !action->property("tillersetManaged").toBool() && !action->isSeparator()) {
            if (!automatic.toBool())
                action->setEnabled(false);
            else if (!action->property("answeredWithoutHandler").toBool())
                action->setEnabled(hasMenuHandler(front, action->objectName()));
        }
        if (QMenu* sub = action->menu())
            resetIn(sub->actions(), front);
    }
}

// The window whose items were set last, so that a change of the focus that
// leaves the front window as it was (a menu or a popup opening) costs nothing.
QPointer<QWidget>& lastFront() {
    // A QPointer goes null when the window is deleted, so a new window at the same address isn't
    // mistaken for the old one.
    static QPointer<QWidget> front;
    return front;
}
} // namespace

void resetMenuItems() {
    QMenuBar* bar = nullptr;
    if (DocServices::shared().menuBar)
        bar = DocServices::shared().menuBar();
    else if (TWDocBasedApplication* app = TWDocBasedApplication::instance())
        bar = app->menuBar();
    if (bar)
        resetIn(bar->actions(), frontWindow());
}

void refreshMenuItems() {
    QWidget* front = frontWindow();
    // Noted before the steps below, so a focus change during them that keeps this window in front
    // starts no second refresh.
    lastFront() = front;
    // The reset has to come first: run after the enabling steps, it would switch off again the
    // items that only they turn on.
    resetMenuItems();
    if (auto* window = qobject_cast<TWDocBasedWindow*>(front))
        window->enableMenuItems();
    if (TWDocBasedApplication* app = TWDocBasedApplication::instance())
        app->Event_EnableMenuItems();
}

void watchFrontWindow() {
    static bool watching = false;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (watching || !gui)
        return;
    // Set only once a GUI application exists, so a call made too early does nothing and a later
    // one can still connect.
    watching = true;
    QObject::connect(gui, &QGuiApplication::focusWindowChanged, gui, [] {
        if (frontWindow() != lastFront())
            refreshMenuItems();
    });
}

void quitCancelled() {
    // Only the default store is told of the stopped quit; when a registered function did the
    // storing, nothing happens here.
    if (!DocServices::shared().storeOpenWindows)
        TWWindowRestoration::quitCancelled();
}

namespace {
// Atomic, so the code can be set on one thread and read on another without a lock.
std::atomic<int> g_exitCode{0};
} // namespace

void setExitCode(int code) { g_exitCode = code; }

int exitCode() { return g_exitCode; }

void endApplication() {
    if (DocServices::shared().endApplication) {
        DocServices::shared().endApplication();
        return;
    }
    // This only asks the event loop to end, so control comes back to the caller first.
    QCoreApplication::quit();
}

} // namespace docframework
