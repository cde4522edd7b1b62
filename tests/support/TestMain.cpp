// Runs every test inside a Qt application on the offscreen platform, with an
// autorelease pool around each test and the system log kept off the console.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/HandOver.h"
#include "framework/SystemLog.h"

namespace {

// What the threads of Qt's global pool are called here (at most the 15
// characters a thread's name keeps), so that they can be told apart from the
// threads of the program's own pools, which may outlive the application.
const QByteArray kGlobalPoolName = QByteArrayLiteral("Qt global pool");

int globalPoolThreads() {
    int count = 0;
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kGlobalPoolName)
            ++count;
    }
    return count;
}

// The application's end waits for the global pool's threads and deletes
// them, but Qt's threads are detached: the wait ends with the thread's Qt
// side, and the thread itself goes on to run its thread-local cleanup, which
// is where its per-thread data (held by it alone by then) is freed. The leak
// check at exit would race that cleanup, and lose now and then on a busy
// machine. So the program ends once those threads are gone, as a join would
// have it; the limit is for a hang only.
void waitForGlobalPoolThreadsToEnd() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (globalPoolThreads() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char** argv) {
    fw::watchQtHandOvers();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef CRATELOOM_STAGED_ROOT_DEFAULT
    if (qEnvironmentVariableIsEmpty("CRATELOOM_STAGED_ROOT"))
        qputenv("CRATELOOM_STAGED_ROOT", CRATELOOM_STAGED_ROOT_DEFAULT);
#endif
    if (qEnvironmentVariableIsEmpty("CRATELOOM_LOG_ECHO"))
        fw::setSystemLogEcho(false);
    int result = 0;
    {
        QApplication app(argc, argv);
        QThreadPool::globalInstance()->setObjectName(QString::fromLatin1(kGlobalPoolName));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    waitForGlobalPoolThreadsToEnd();
    return result;
}
