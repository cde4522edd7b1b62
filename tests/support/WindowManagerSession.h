#pragma once
// An X server of the test's own (Xvfb, on a display no one uses) with a
// window manager (openbox) on it, for the few tests whose subject is what a
// real window manager does: title bars, borders, placement. Both processes
// end with the object. Nothing here touches the display the user works on.
#include <QString>

#include <optional>
#include <sys/types.h>

namespace testsupport {

class WindowManagerSession {
public:
    // Starts both; problem() tells why when it could not. Bounded in time.
    WindowManagerSession(int width = 1280, int height = 800);
    ~WindowManagerSession();
    WindowManagerSession(const WindowManagerSession&) = delete;
    WindowManagerSession& operator=(const WindowManagerSession&) = delete;

    // ":N", for DISPLAY.
    QString display() const { return m_display; }
    std::optional<QString> problem() const { return m_problem; }

private:
    pid_t m_server = 0;
    pid_t m_manager = 0;
    QString m_display;
    std::optional<QString> m_problem;
};

} // namespace testsupport
