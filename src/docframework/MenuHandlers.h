#pragma once
// Menu commands are bound by item name: the application binds its handlers
// once at start-up, and every window binds its own when it opens. A chosen
// item goes to the front window's handlers first (a document window's own
// before those of its base), then to the application's. Names are compared
// ignoring letter case. This is the one table of menu handlers; windows
// fill it, nothing else routes menu commands. Main thread only.
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QMenuBar;
class QWidget;

namespace docframework {

class MenuHandlerTable {
public:
    // True when the command was handled.
    using Handler = std::function<bool()>;

    // A later binding of the same name (in any letter case) replaces the earlier one.
    void bind(const QString& name, Handler handler);
    bool hasHandler(const QString& name) const;
    // The handler's answer; nullopt when nothing is bound to the name.
    std::optional<bool> run(const QString& name) const;

private:
    QHash<QString, Handler> m_handlers; // by lower-case name
};

// The table of a top-level window, made at the first call and gone with
// the window.
MenuHandlerTable& menuHandlers(QWidget* window);

// The window that menu commands act on: the active window, else nullptr.
QWidget* frontWindow();

// Whether the window (nullptr: none) or the application binds a handler
// to the name; a document window's own and base handlers both count.
bool hasMenuHandler(QWidget* window, const QString& name);

// Runs the command of the item: the front window's handlers, then the
// application's table. False when no handler took it.
bool dispatchMenuCommand(const QString& name);

// Gives the window a menu bar of its own showing the shared bar's menus
// (a window on this platform has no global bar to share), and answers it;
// nullptr when there is no shared bar yet. A main window gets it as its
// menu bar, another window at the top of its layout.
QMenuBar* attachMenuBar(QWidget* window, QMenuBar* shared = nullptr);

} // namespace docframework
