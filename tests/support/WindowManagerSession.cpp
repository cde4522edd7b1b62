#include "support/WindowManagerSession.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Starts a program with its output discarded; 0 when it could not start.
pid_t spawnQuietly(const QList<QByteArray>& arguments, char** environment) {
    std::vector<char*> argv;
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// The process that holds an X display's lock file (it writes its number there).
pid_t lockHolder(const QByteArray& lock) {
    const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? pid_t(std::atol(text)) : 0;
}

bool hasEnded(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (hasEnded(pid)) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

} // namespace

WindowManagerSession::WindowManagerSession(int width, int height) {
    using namespace std::chrono;
    const QByteArray screen = QByteArray::number(width) + 'x' + QByteArray::number(height) + "x24";
    // Displays far above those people and other sessions use, spread by
    // process so that tests run side by side don't meet.
    const int base = 300 + int(::getpid() % 500) * 4;
    for (int attempt = 0; attempt < 24 && !m_server; ++attempt) {
        const int n = base + attempt;
        const QByteArray lock = "/tmp/.X" + QByteArray::number(n) + "-lock";
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(n);
        if (exists(lock) || exists(socket))
            continue;
        const QByteArray display = ':' + QByteArray::number(n);
        const pid_t server = spawnQuietly({"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, environ);
        if (!server) {
            m_problem = QStringLiteral("Xvfb could not be started (scripts/setup installs it)");
            return;
        }
        const auto deadline = steady_clock::now() + seconds(20);
        bool ready = false;
        while (steady_clock::now() < deadline) {
            // Ours, not a server another test started on the same number
            // a moment before: the lock names the process that holds it.
            if (exists(socket) && lockHolder(lock) == server) {
                ready = true;
                break;
            }
            if (hasEnded(server))
                break;
            std::this_thread::sleep_for(milliseconds(20));
        }
        if (!ready) {
            pid_t gone = server;
            stop(gone);
            continue; // taken meanwhile, or slow: the next display
        }
        m_server = server;
        m_display = QString::fromLatin1(display);
    }
    if (!m_server) {
        m_problem = QStringLiteral("no free display for Xvfb");
        return;
    }
    // The window manager gets the same environment but the new display.
    QList<QByteArray> environment;
    for (char** e = environ; *e; ++e)
        if (qstrncmp(*e, "DISPLAY=", 8) != 0)
            environment << QByteArray(*e);
    environment << "DISPLAY=" + m_display.toLatin1();
    std::vector<char*> envp;
    for (QByteArray& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    m_manager = spawnQuietly({"openbox", "--sm-disable"}, envp.data());
    if (!m_manager)
        m_problem = QStringLiteral("openbox could not be started (scripts/setup installs it)");
}

WindowManagerSession::~WindowManagerSession() {
    stop(m_manager);
    stop(m_server);
}

} // namespace testsupport
