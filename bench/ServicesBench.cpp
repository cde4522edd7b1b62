// Throughput of the application services on the paths that carry the most
// traffic: run messages posted by a worker thread and delivered on the main
// thread by the notification centre.
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>

#include "services/twNotificationCenter.h"

namespace {

// Adds its deliveries to a counter shared with the other listeners, and the delivery that reaches
// the target ends the event loop. It holds references so that each iteration can reset the count
// and swap the loop without registering again; the referenced variables must outlive it.
class CountingListener : public twNotificationListener {
public:
    CountingListener(std::atomic<qint64>& count, qint64& target, QEventLoop*& loop)
        : m_count(count), m_target(target), m_loop(loop) {}
    void notificationReceived(const QString&, const fw::Variant& payload, const fw::Variant&) override {
        benchmark::DoNotOptimize(payload);
        if (++m_count == m_target && m_loop)
            m_loop->quit();
    }

private:
    std::atomic<qint64>& m_count;
    qint64& m_target;
    QEventLoop*& m_loop;
};

void BM_NotificationCentreWorkerPosts(benchmark::State& state) {
    const int posts = int(state.range(0));
    constexpr int kListeners = 3;
    std::atomic<qint64> delivered{0};
    qint64 target = 0;
    QEventLoop* loop = nullptr;
    std::vector<std::shared_ptr<CountingListener>> listeners;
    for (int i = 0; i < kListeners; ++i) {
        listeners.push_back(std::make_shared<CountingListener>(delivered, target, loop));
        twNotificationCenter::listen(listeners.back(), QStringLiteral("wrappingWindowMessage"));
    }

    for (auto _ : state) {
        delivered = 0;
        // Each post counts once per listener: 100000 posts to 3 listeners make 300000 deliveries.
        target = qint64(posts) * kListeners;
        QEventLoop eventLoop;
        // Set before the worker starts, so that the last delivery finds a loop to quit.
        loop = &eventLoop;
        std::unique_ptr<QThread> worker(QThread::create([posts] {
            for (int i = 0; i < posts; ++i)
                twNotificationCenter::send(QStringLiteral("wrappingWindowMessage"), QStringLiteral("step done"),
                                           nullptr);
        }));
        worker->start();
        // With the loop as context, the timer dies with it at the iteration's end; if it does
        // fire, the count falls short and the check below reports it.
        QTimer::singleShot(60000, &eventLoop, &QEventLoop::quit); // never hang the run
        eventLoop.exec();
        // A QThread must have finished before it is destroyed.
        worker->wait();
        loop = nullptr;
        if (delivered != target)
            state.SkipWithError("not every notification was delivered");
    }
    // Counts posts, not deliveries.
    state.SetItemsProcessed(state.iterations() * posts);
    for (const auto& l : listeners)
        twNotificationCenter::stopListening(l.get());
}
// Real time, because the posting runs on the worker, outside the main thread's CPU time.
BENCHMARK(BM_NotificationCentreWorkerPosts)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
