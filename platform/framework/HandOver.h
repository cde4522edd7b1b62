#pragma once
// Qt hands work from one thread to another under locks of its own (a thread
// pool's queue, the end of a QThread that another thread waits for). Qt is
// not built with ThreadSanitizer, which therefore sees no order between what
// one side wrote and the other reads. Where the project hands data over that
// way it names the hand-over here: the giving side hands over an address,
// the taking side takes it over, and what the giver did before is ordered
// before what the taker does after. Outside a ThreadSanitizer build both are
// nothing. (In that build HandOver.cpp also passes Qt's start of a process,
// a clone that shares the program's memory until its exec, straight to the
// C library: the checker would take the starting thread for a forked child.)
#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace fw {

inline void handOver(const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

inline void takeOver(const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

// Qt's event queues: what a thread did before it emitted a signal or posted
// a call to another thread's event loop is ordered before every event a
// thread delivers afterwards. Coarser than the queues themselves (one order
// for all of them), but it lets ThreadSanitizer follow a queued signal or
// call. watchQtHandOvers() installs the hooks that emitting and delivering
// go through; a test program's main calls it before the application starts.
void watchQtHandOvers();

#if defined(__SANITIZE_THREAD__)
// Qt copies a queued signal's arguments after the emit has begun and posts
// the call at once, so the receiving thread may deliver it before the emit
// is over. A type of ours that travels in queued signals calls this from its
// copy constructor (fw::Variant does): a copy made within an emit is handed
// over to every delivery after it.
void handOverQueuedCopy() noexcept;
#endif

// Runs work on one of the pool's threads; the work sees everything the
// calling thread did before, and waitForPool's caller what the work did.
inline void startOnPool(QThreadPool& pool, std::function<void()> work) {
    class Job final : public QRunnable {
    public:
        Job(QThreadPool& pool, std::function<void()> work) : m_pool(pool), m_work(std::move(work)) {}
        void run() override {
            // Before the first read of a member: the job itself is what
            // the starting thread handed over.
            takeOver(this);
            m_work();
            handOver(&m_pool);
        }

    private:
        QThreadPool& m_pool;
        std::function<void()> m_work;
    };
    auto* job = new Job(pool, std::move(work));
    handOver(job);
    pool.start(job);
}

// Waits until the pool has no work left (QThreadPool::waitForDone); what the
// work started with startOnPool did is then ordered before what follows.
inline void waitForPool(QThreadPool& pool) {
    pool.waitForDone();
    takeOver(&pool);
}

}  // namespace fw
