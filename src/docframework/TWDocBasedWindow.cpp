/*
 * Gives a document window its menu commands, toolbar state, closing rules and full-screen mode. A
 * command goes to the window's own handler table first and to the base table filled in the
 * constructor second; enableMenuItems sets the matching items for the window in front. Closing is
 * decided by the document, if there is one. Activation changes refresh the menus and start a short
 * timer that repaints canvas controls. In the framework's full-screen mode an application-wide
 * event filter follows the mouse to show and hide the menu bar.
 */
#include "docframework/TWDocBasedWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>

#include "bridge/WindowHelpers.h"
#include "docframework/DocServices.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocument.h"
#include "docframework/standardConstants.h"

TWDocBasedWindow::TWDocBasedWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowFlag(Qt::Window);
    Halyard2014::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::DocumentWindow);
    // Not restorable by the system until the window is given its file.
    Halyard2014::setRestorable(this, false);
    // No global menu bar here: every document window carries the shared menus.
    docframework::attachMenuBar(this);
    // The handlers capture this, which holds because the table is a member and goes with the
    // window. They are kept apart from menuHandlers() so that a handler bound there under the same
    // name is tried first.
    const std::pair<const char*, std::function<bool()>> rows[] = {
        {"FileClose", [this] { return FileClose(); }},
        {"FileDuplicate", [this] { return FileDuplicate(); }},
        {"FileSave", [this] { return FileSave(); }},
        {"FileSaveAs", [this] { return FileSaveAs(); }},
        {"ViewFullScreen", [this] { return ViewFullScreen(); }},
        {"ViewShowToolbar", [this] { return ViewShowToolbar(); }},
        {"Untitled", [this] { return Untitled(); }},
    };
    for (const auto& [name, handler] : rows)
        m_baseHandlers.bind(QString::fromLatin1(name), handler);
}

TWDocBasedWindow::~TWDocBasedWindow() {
    // Undoes the installation made by setFrameworkFullScreen when the window goes while still in
    // that mode.
    if (m_frameworkFullScreen)
        qApp->removeEventFilter(this);
    delete m_controlUpdateTimer;
}

void TWDocBasedWindow::setContentsChanged(bool changed) {
    // The state is kept even when the title cannot show it, so it does not depend on the title.
    m_contentsChanged = changed;
    // Qt shows the mark only where the title has its placeholder.
    if (windowTitle().contains(QLatin1String("[*]")))
        setWindowModified(changed);
}

// Without CustomizeWindowHint the window has its default frame and counts as having the button,
// whatever the other flags say. With that hint, the button's own flag decides. hasFullScreenButton
// follows the same rule with the maximize button.
bool TWDocBasedWindow::hasCloseButton() const { return windowFlags() & Qt::WindowCloseButtonHint || !(windowFlags() & Qt::CustomizeWindowHint); }

bool TWDocBasedWindow::hasFullScreenButton() const {
    return windowFlags() & Qt::WindowMaximizeButtonHint || !(windowFlags() & Qt::CustomizeWindowHint);
}

// Looks at direct children only, so a toolbar nested inside some panel is not taken for the
// window's own. Returns null when there is none.
QToolBar* TWDocBasedWindow::toolbar() const { return findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly); }

// --- Menus ----------------------------------------------------------------------

bool TWDocBasedWindow::FileClose() {
    close();
    return true;
}

bool TWDocBasedWindow::FileDuplicate() {
    if (auto doc = document())
        doc->duplicateDocument();
    return true;
}

bool TWDocBasedWindow::FileSave() {
    // A window without a document does nothing here, yet the command still counts as handled and
    // is not passed on.
    if (auto doc = document())
        doc->Save();
    return true;
}

bool TWDocBasedWindow::FileSaveAs() {
    if (auto doc = document())
        doc->saveAs();
    return true;
}

bool TWDocBasedWindow::ViewFullScreen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
    return true;
}

bool TWDocBasedWindow::ViewShowToolbar() {
    QToolBar* bar = toolbar();
    if (!bar)
        return true;
    if (TWDocBasedApplication* app = TWDocBasedApplication::instance()) {
        if (QAction* item = app->ViewHideShowToolbar)
            item->setEnabled(true);
    }
    // isHidden() tells whether the bar itself was hidden, while isVisible() would also be false
    // whenever the window is not showing; the toggle therefore works in either state.
    bar->setVisible(bar->isHidden());
    return true;
}

void TWDocBasedWindow::addMenuHandlersOnce() {
    if (m_menuHandlersAdded)
        return;
    // Set before the call, so that a call coming back in from AddMenuHandlers does not add the
    // handlers a second time.
    m_menuHandlersAdded = true;
    AddMenuHandlers();
}

bool TWDocBasedWindow::handleMenuItem(const QString& name) {
    addMenuHandlersOnce();
    // Held: a handler may close the window, and the tables go with it.
    QPointer<TWDocBasedWindow> self(this);
    // A missing handler and one that returns false are treated alike: both let the base table try.
    // If the first handler destroyed the window, self is null and the member table is not touched.
    if (menuHandlers().run(name).value_or(false))
        return true;
    return self && m_baseHandlers.run(name).value_or(false);
}

bool TWDocBasedWindow::hasMenuHandler(const QString& name) {
    // Adds the handlers first, so the answer is right even before the window has been shown.
    addMenuHandlersOnce();
    return menuHandlers().hasHandler(name) || m_baseHandlers.hasHandler(name);
}

void TWDocBasedWindow::enableMenuItems() {
    // The first two steps only ever enable.
    auto doc = document();
    // An empty or locked document does not enable Save; whatever state the item already has is
    // left as it is.
    if (doc && doc->status() != TWDocument::statusEmpty && doc->status() != TWDocument::statusLocked) {
        if (QAction* save = docframework::menuItem(QStringLiteral("FileSave")))
            save->setEnabled(true);
    }
    if (hasCloseButton()) {
        if (QAction* closeItem = docframework::menuItem(QStringLiteral("FileClose")))
            closeItem->setEnabled(true);
    }
    TWDocBasedApplication* app = TWDocBasedApplication::instance();
    if (QToolBar* bar = toolbar(); bar && app) {
        if (QAction* item = app->ViewHideShowToolbar) {
            item->setEnabled(true);
            // The title names what the next click does: "Hide Toolbar" while the bar is shown,
            // "Show Toolbar" while it is hidden.
            item->setText(!bar->isHidden() ? QStringLiteral("Hide Toolbar") : QStringLiteral("Show Toolbar"));
        }
        if (QAction* customize = app->ViewCustomizeToolbarMenuItem)
            customize->setEnabled(allowsUserCustomization(bar));
    }
    if (QAction* full = docframework::menuItem(QStringLiteral("ViewFullScreen"))) {
        // Unlike Save and Close above, this item is set both ways, so it can also be disabled
        // here.
        full->setEnabled(hasFullScreenButton());
        full->setText(isFullScreen() ? standardConstants::viewExitFullScreen() : standardConstants::viewEnterFullScreen());
    }
    // Runs last, so the subclass can override what was set above.
    EnableMenuItems();
}

namespace {
// Names of dynamic Qt properties, so any widget can carry the mark without a class of its own. A
// widget that was never marked has no such property and reads as false.
constexpr const char* kCanvasControl = "canvasControl";
constexpr const char* kAllowsUserCustomization = "allowsUserCustomization";
} // namespace

void TWDocBasedWindow::setCanvasControl(QWidget* control, bool canvas) {
    if (control)
        control->setProperty(kCanvasControl, canvas);
}

bool TWDocBasedWindow::isCanvasControl(const QWidget* control) {
    return control && control->property(kCanvasControl).toBool();
}

void TWDocBasedWindow::setAllowsUserCustomization(QToolBar* bar, bool allows) {
    if (bar)
        bar->setProperty(kAllowsUserCustomization, allows);
}

bool TWDocBasedWindow::allowsUserCustomization(const QToolBar* bar) {
    return bar && bar->property(kAllowsUserCustomization).toBool();
}

// --- The framework's full-screen mode ---------------------------------------------

QWidget* TWDocBasedWindow::fullScreenMenuBar() const { return menuWidget(); }

void TWDocBasedWindow::setFrameworkFullScreen(bool on) {
    // Keeps the filter's installation and removal in pairs: a repeated call with the same value
    // changes nothing.
    if (on == m_frameworkFullScreen)
        return;
    m_frameworkFullScreen = on;
    QWidget* bar = fullScreenMenuBar();
    if (on) {
        // Moves over the window's controls count as well as those over the
        // window itself, so they are watched where they arrive.
        qApp->installEventFilter(this);
        if (bar)
            bar->hide();
        showFullScreen();
    } else {
        qApp->removeEventFilter(this);
        if (bar)
            bar->show();
        showNormal();
    }
}

void TWDocBasedWindow::MouseMove(int, int y, Qt::MouseButtons buttons) {
    // With a button held down the bar stays as it is, so a drag across the top of the window does
    // not make it appear.
    if (!m_frameworkFullScreen || buttons != Qt::NoButton)
        return;
    QWidget* bar = fullScreenMenuBar();
    if (!bar)
        return;
    // Exactly at 30 the bar stays as it is.
    if (y < 30 && bar->isHidden())
        bar->show();
    else if (y > 30 && !bar->isHidden())
        bar->hide();
}

bool TWDocBasedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // The filter sits on the application and sees moves in every window; only those over this
        // window or its controls matter here.
        if (widget->window() == this) {
            auto* move = static_cast<QMouseEvent*>(event);
            // The position arrives relative to the widget under the mouse. For a control placed
            // 100 below the window's top, a move at y 5 becomes 105, which is what the limit of 30
            // is compared with.
            const QPoint at = widget->mapTo(this, move->position().toPoint());
            MouseMove(at.x(), at.y(), move->buttons());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Window events ---------------------------------------------------------------

void TWDocBasedWindow::closeEvent(QCloseEvent* event) {
    // Held for the length of the check: the document may leave the registry
    // in it, and it must outlive this handler.
    std::shared_ptr<TWDocument> doc = document();
    // A refusal ignores the event, which makes close() return false;
    // TWDocBasedApplication::terminate relies on that to stop a quit.
    if (doc && doc->cancelClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (!doc)
        deleteLater(); // nobody else owns a window without a document
}

void TWDocBasedWindow::showEvent(QShowEvent* event) {
    addMenuHandlersOnce();
    QMainWindow::showEvent(event);
}

void TWDocBasedWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // Runs on gaining and on losing activation, since the canvas controls look different in both
    // states.
    fireUpdateTimer();
    if (isActiveWindow()) {
        // What the window before this one enabled is not this window's to keep.
        docframework::refreshMenuItems();
        Activate();
    } else {
        Deactivate();
    }
}

void TWDocBasedWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Entering or leaving full screen is noticed by comparing with the last known state, so
    // changedScreen is called once per switch and not for each resize within the same mode.
    if (isFullScreen() != m_wasFullScreen) {
        changedScreen(false);
        m_wasFullScreen = isFullScreen();
    }
    Resized();
}

void TWDocBasedWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    moved();
}

void TWDocBasedWindow::fireUpdateTimer() {
    // A timer still waiting is replaced, so two activation changes in quick succession lead to one
    // repaint after the second.
    delete m_controlUpdateTimer;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(1);
    connect(timer, &QTimer::timeout, this, [this] { updateControlActiveStatus(); });
    m_controlUpdateTimer = timer;
    timer->start();
}

void TWDocBasedWindow::updateControlActiveStatus() {
    if (m_controlUpdateTimer)
        m_controlUpdateTimer->stop();
    // Canvas controls draw their own active look and must repaint when the
    // window's activation changes; other controls follow by themselves.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (isCanvasControl(child))
            child->update();
    }
    if (m_controlUpdateTimer) {
        m_controlUpdateTimer->disconnect(this);
        // This usually runs from the timer's own timeout signal, where deleting it at once would
        // destroy the sender in the middle of its call. The pointer is cleared so that the next
        // fireUpdateTimer does not delete the same timer again.
        m_controlUpdateTimer->deleteLater();
        m_controlUpdateTimer = nullptr;
    }
}
