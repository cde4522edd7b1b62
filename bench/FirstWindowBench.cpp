// The program's first window on a real display: from the start of the
// process to the window manager mapping its first top-level window (the
// launcher), against a minimal Qt widgets window started the same way, the
// two starts taking turns in every iteration. Needs an X display with a window manager (DISPLAY); each
// start is a later start of a user whose settings folders already exist.
// Run it on all cores and with taskset -c 0,1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

#include "SameRun.h"

extern char** environ;

namespace {

// Watches the root window for top-level windows being mapped.
class MapWatcher {
public:
    MapWatcher() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~MapWatcher() {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
    }
    // Waits for a window that is not override-redirect to be mapped on the root.
    bool waitForMap(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (std::chrono::steady_clock::now() < end) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY &&
                                    !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (mapped)
                    return true;
            }
            ::poll(&fd, 1, 5);
        }
        return false;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

pid_t start(const char* program, const std::vector<std::string>& extraEnvironment) {
    // The bench's own variables replace inherited ones of the same name (a
    // shell's QT_QPA_PLATFORM=offscreen would otherwise come first and win).
    auto nameOf = [](const std::string& v) { return v.substr(0, v.find('=')); };
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string inherited = *e;
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                          [&](const std::string& v) { return nameOf(v) == nameOf(inherited); });
        if (!replaced)
            variables.push_back(inherited);
    }
    for (const std::string& v : extraEnvironment)
        variables.push_back(v);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::vector<std::string> userFolders();

// The processor time all threads of a process have had, in milliseconds.
double processorMs(pid_t pid) {
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* folder = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            if (FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
                unsigned long long onCpu = 0;
                if (std::fscanf(f, "%llu", &onCpu) == 1)
                    ns += double(onCpu);
                std::fclose(f);
            }
        }
        ::closedir(folder);
    }
    return ns / 1e6;
}

// One start: the milliseconds from the spawn to the map, or a negative
// number with the reason given to the state; cpuMs, the processor time the
// process had by then (other processes on a loaded machine change it less).
double timeToFirstWindow(benchmark::State& state, MapWatcher& watcher, const char* program,
                         const std::vector<std::string>& environment, double& cpuMs) {
    watcher.drain();
    const auto begun = std::chrono::steady_clock::now();
    const pid_t pid = start(program, environment);
    if (pid < 0) {
        state.SkipWithError("the program did not start");
        return -1;
    }
    const bool shown = watcher.waitForMap(30000);
    const auto ended = std::chrono::steady_clock::now();
    ::kill(pid, SIGSTOP);
    cpuMs = processorMs(pid);
    ::kill(pid, SIGCONT);
    stop(pid);
    // The window manager settles before the next start.
    ::usleep(100 * 1000);
    if (!shown) {
        state.SkipWithError("no window was mapped");
        return -1;
    }
    return std::chrono::duration<double, std::milli>(ended - begun).count();
}

// Each iteration starts the program and the minimal window, taking turns
// at going first, so that both meet the same load; the line shows the
// medians (own_ms, peer_ms) and their ratio (x_peer). The iteration's time
// is the program's.
void BM_FirstWindow(benchmark::State& state) {
    MapWatcher watcher;
    if (!watcher.ok()) {
        state.SkipWithError("no X display (DISPLAY)");
        return;
    }
    const std::vector<std::string> environment = userFolders();
    std::vector<double> own, peer, ownCpu, peerCpu;
    bool ownFirst = true;
    for (auto _ : state) {
        double ours = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runOwn = (turn == 0) == ownFirst;
            double cpu = 0;
            const double ms = timeToFirstWindow(state, watcher, runOwn ? CRATELOOM_PROGRAM : CRATELOOM_MINIMAL_WINDOW,
                                                environment, cpu);
            if (ms < 0)
                return;
            (runOwn ? own : peer).push_back(ms);
            (runOwn ? ownCpu : peerCpu).push_back(cpu);
            if (runOwn)
                ours = ms;
        }
        ownFirst = !ownFirst;
        state.SetIterationTime(ours / 1000);
    }
    samerun::showAgainstPeer(state, own, peer);
    samerun::showAgainstPeer(state, ownCpu, peerCpu, "_cpu");
}

// Folders of a user of the program's own, kept across the starts.
std::vector<std::string> userFolders() {
    static const std::string home = [] {
        char pattern[] = "/tmp/first-window-bench-XXXXXX";
        const char* folder = ::mkdtemp(pattern);
        if (!folder) {
            std::perror("first-window bench: a folder for the starts");
            std::exit(1);
        }
        std::string made = folder;
        for (const char* sub : {"/data", "/config", "/cache", "/state", "/runtime"})
            ::mkdir((made + sub).c_str(), 0700);
        // Gone when the benchmark ends, with what the starts wrote into it.
        static const std::string removeAtExit = made;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return made;
    }();
    return {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_CACHE_HOME=" + home + "/cache", "XDG_STATE_HOME=" + home + "/state",
            "XDG_RUNTIME_DIR=" + home + "/runtime", "QT_QPA_PLATFORM=xcb"};
}

} // namespace

BENCHMARK(BM_FirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

BENCHMARK_MAIN();
