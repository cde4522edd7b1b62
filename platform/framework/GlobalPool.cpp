/*
 * Tells the global pool's threads from others by their kernel name, then polls until none is left.
 * Naming must come before the threads start, or the count misses them.
 */
#include "framework/GlobalPool.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <thread>

namespace fw {

namespace {

// At most the 15 characters a thread's name keeps.
const QByteArray kGlobalPoolName = QByteArrayLiteral("Qt global pool");

int globalPoolThreads() {
    int count = 0;
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        // The kernel ends comm with a newline, hence the trim. A thread that ends after the
        // listing fails to open and is not counted.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kGlobalPoolName)
            ++count;
    }
    return count;
}

} // namespace

void nameGlobalPoolThreads() {
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->setObjectName(QString::fromLatin1(kGlobalPoolName));
}

void waitForGlobalPoolThreadsToEnd() {
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (globalPoolThreads() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace fw
