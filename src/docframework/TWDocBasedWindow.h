#pragma once
// The base of every window that shows one document. It refers to its
// document weakly (the document owns the window), answers the File and View
// items for it (Close, Duplicate, Save, Save As, Full Screen, Show or Hide
// Toolbar), keeps those items' state while it is in front, asks its document
// before it closes, and repaints its canvas controls just after activation.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "docframework/MenuHandlers.h"

class TWDocument;
class QToolBar;

class TWDocBasedWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TWDocBasedWindow(QWidget* parent = nullptr);
    ~TWDocBasedWindow() override;

    std::shared_ptr<TWDocument> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<TWDocument>& document) { m_document = document; }

    // The edited mark of the window.
    bool contentsChanged() const { return m_contentsChanged; }
    void setContentsChanged(bool changed);

    // Menu handlers; each reports the item handled.
    bool FileClose();
    bool FileDuplicate();
    bool FileSave();
    bool FileSaveAs();
    bool ViewFullScreen();
    bool ViewShowToolbar();
    bool Untitled() { return true; }
    // Runs the handler bound to the item's name (letter case ignored): the
    // window's own (AddMenuHandlers) before the base's above; false when
    // none of them handled it, and the application's table is asked next.
    bool handleMenuItem(const QString& name);
    // Whether the window's own handlers or the base's bind the name.
    bool hasMenuHandler(const QString& name);
    // The window's own handlers, which AddMenuHandlers fills.
    docframework::MenuHandlerTable& menuHandlers() { return docframework::menuHandlers(this); }

    // Sets the File and View items for this window; docframework::refreshMenuItems
    // runs it, after the reset, whenever this window comes to the front.
    void enableMenuItems();

    void fireUpdateTimer();
    virtual void updateControlActiveStatus();
    void updatePreview() { previewUpdate(); }

    // Whether the window offers a close and a full-screen button.
    bool hasCloseButton() const;
    bool hasFullScreenButton() const;
    // The window's toolbar; nullptr when it has none.
    QToolBar* toolbar() const;

    // Hooks for the windows built on this one. A canvas control draws its
    // own active look, so it is repainted just after the window's activation
    // changes (other controls follow by themselves). A toolbar that allows
    // user customization enables View > Customize Toolbar while its window is
    // in front. Both are kept as properties of the widget, so a control or
    // toolbar made elsewhere can be marked before it is placed.
    static void setCanvasControl(QWidget* control, bool canvas = true);
    static bool isCanvasControl(const QWidget* control);
    static void setAllowsUserCustomization(QToolBar* bar, bool allows = true);
    static bool allowsUserCustomization(const QToolBar* bar);
    bool hasPendingControlUpdate() const { return m_controlUpdateTimer != nullptr; }

    // The framework's own full-screen mode, apart from the desktop's full
    // screen that View > Full Screen toggles: the window fills the screen,
    // the menu bar is hidden and comes back while the mouse is near the top.
    bool frameworkFullScreen() const { return m_frameworkFullScreen; }
    void setFrameworkFullScreen(bool on);
    // The menu bar that the full-screen mode shows and hides: the one at the
    // top of the window (the desktop has no menu bar of its own); nullptr
    // when the window has none.
    QWidget* fullScreenMenuBar() const;

protected:
    // Binds the window's own menu handlers into menuHandlers(); called once,
    // before the window first shows or handles a command.
    virtual void AddMenuHandlers() {}

    // Events for subclasses.
    virtual void EnableMenuItems() {}
    virtual void Activate() {}
    virtual void Deactivate() {}
    virtual void previewUpdate() {}
    virtual void changedScreen(bool) {}
    virtual void Resized() {}
    virtual void moved() {}

    // The mouse is at y (window coordinates) with these buttons down; x is not used.
    void MouseMove(int x, int y, Qt::MouseButtons buttons);
    bool eventFilter(QObject* watched, QEvent* event) override;

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void addMenuHandlersOnce();

    docframework::MenuHandlerTable m_baseHandlers;
    bool m_menuHandlersAdded = false;
    std::weak_ptr<TWDocument> m_document;
    QPointer<QTimer> m_controlUpdateTimer;
    bool m_wasFullScreen = false;
    bool m_contentsChanged = false;
    bool m_frameworkFullScreen = false;
};
