// A program whose work on Qt's global pool still reaches the notification
// centre while the pool's thread ends after the application object has gone,
// ending as the program does: for the test that such an end is clean.
#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "framework/GlobalPool.h"
#include "services/twNotificationCenter.h"

namespace {

std::atomic<bool> centreReached{false};

// Made before the centre's state, so it goes after it: the end of the static
// objects lasts until the pool thread has reached the centre (or three
// seconds have passed), as a program's many statics may keep it going.
struct EndOfStatics {
    ~EndOfStatics() {
        for (int i = 0; i < 3000 && !centreReached; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// A pool thread's own object, released when the thread ends: as what it
// autoreleased outside a pool of its own. Its release posts to the centre.
struct ReleasedAtThreadEnd {
    ~ReleasedAtThreadEnd() {
        // Main has returned by now unless it waits for the thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        twNotificationCenter::send(QStringLiteral("poolEnd.threadEnded"), fw::Variant(QStringLiteral("ended")),
                                   fw::Variant());
        centreReached = true;
    }
};

class Listener final : public twNotificationListener {
public:
    void notificationReceived(const QString&, const fw::Variant&, const fw::Variant&) override {}
};

} // namespace

int main(int argc, char** argv) {
    static EndOfStatics endOfStatics;
    int exitCode = 0;
    {
        QCoreApplication app(argc, argv);
        fw::nameGlobalPoolThreads();
        const auto listener = std::make_shared<Listener>();
        twNotificationCenter::listen(listener, QStringLiteral("poolEnd.threadEnded"));
        QThreadPool::globalInstance()->start([] {
            thread_local ReleasedAtThreadEnd released;
            (void)released;
        });
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        exitCode = app.exec();
    }
    fw::waitForGlobalPoolThreadsToEnd();
    return exitCode;
}
