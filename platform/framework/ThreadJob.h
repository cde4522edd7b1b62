#pragma once
// Work a window hands to a thread of its own, answered back on the window's
// thread: a digest of a large file, a tool run, a parse. The work starts on
// its own QThread; once it has ended, its result goes to the answer, queued
// to the receiver's thread. A job joined early (the window needs the result
// now) or destroyed, or whose receiver is gone, answers nothing later. The
// destructor waits for the work: no thread is left running behind its owner.
// What the starting thread did before is the work's to read (the thread's
// start orders it), and what the work made is the answer's or the joiner's
// (handed over here, so ThreadSanitizer sees the order Qt's wait keeps).
// Start, join and destroy it on the receiver's thread.
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "framework/HandOver.h"

namespace fw {

template <typename Result>
class ThreadJob {
public:
    using Answer = std::function<void(Result)>;

    ThreadJob() = default;
    ThreadJob(const ThreadJob&) = delete;
    ThreadJob& operator=(const ThreadJob&) = delete;
    ~ThreadJob() { join(); }

    // Starts work (a callable returning Result) on a thread of its own; its
    // result goes to answer on receiver's thread. A job still running is
    // joined first and its result dropped: one at a time.
    template <typename Work>
    void start(QObject* receiver, Work work, Answer answer) {
        static_assert(std::is_invocable_r_v<Result, Work&>, "the work returns the job's result");
        join();
        auto run = std::make_unique<Run>();
        Run* state = run.get();
        state->answer = std::move(answer);
        // A child of the receiver: its end, or the receiver's, takes a
        // delivery still queued with it.
        state->context = new QObject(receiver);
        state->thread.reset(QThread::create([state, work = std::move(work)]() mutable {
            state->result.emplace(work());
            handOver(state);
        }));
        QObject::connect(state->thread.get(), &QThread::finished, state->context, [this] { deliver(); },
                         Qt::QueuedConnection);
        m_run = std::move(run);
        state->thread->start();
    }

    // From the start until the result is answered or taken by a join.
    bool running() const { return bool(m_run); }

    // Waits for the work and takes its result, which is then answered to
    // nobody; nothing when no job runs.
    std::optional<Result> join() { return take(false); }

private:
    struct Run {
        std::optional<Result> result;
        Answer answer;
        std::unique_ptr<QThread> thread;
        QPointer<QObject> context;
    };

    std::optional<Result> take(bool delivering) {
        if (!m_run)
            return std::nullopt;
        const std::unique_ptr<Run> run = std::move(m_run);
        // A delivery already queued goes with its context; the one being
        // made lets its context go once it is over.
        if (delivering)
            run->context->deleteLater();
        else
            delete run->context.data();
        run->thread->wait();
        takeOver(run.get());
        return std::move(run->result);
    }

    void deliver() {
        Answer answer = std::move(m_run->answer);
        std::optional<Result> result = take(true);
        // The answer may start the next job, or end the owner and this job
        // with it: nothing of this one is touched after it.
        if (answer && result)
            answer(std::move(*result));
    }

    std::unique_ptr<Run> m_run;
};

}  // namespace fw
