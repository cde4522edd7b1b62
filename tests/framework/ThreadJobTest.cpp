#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "framework/ThreadJob.h"

namespace {

// Work that holds its thread until the test lets it go.
struct Gate {
    std::binary_semaphore open{0};
    std::atomic<bool> ended{false};
    int pass(int value) {
        open.acquire();
        ended = true;
        return value;
    }
};

} // namespace

TEST(ThreadJob, TheResultIsAnsweredOnTheReceiversThreadOnce) {
    QObject receiver;
    fw::ThreadJob<int> job;
    QThread* workThread = nullptr;
    QThread* answerThread = nullptr;
    int answers = 0, answered = 0;
    job.start(&receiver, [&] {
        workThread = QThread::currentThread();
        return 42;
    }, [&](int value) {
        answerThread = QThread::currentThread();
        ++answers;
        answered = value;
        EXPECT_FALSE(job.running()); // over before its answer: the answer may start the next
    });
    EXPECT_TRUE(job.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answered, 42);
    EXPECT_EQ(answerThread, receiver.thread());
    EXPECT_NE(workThread, receiver.thread());
    EXPECT_FALSE(job.running());
    EXPECT_FALSE(job.join()); // nothing left to take
}

// A job joined early, destroyed, or whose receiver went, answers nothing,
// even when its thread ended before and its delivery is already queued.
TEST(ThreadJob, NoAnswerAfterAnEarlyJoinTheJobsEndOrTheReceiversEnd) {
    enum class End { Join, Job, Receiver };
    for (End end : {End::Join, End::Job, End::Receiver}) {
        SCOPED_TRACE(int(end));
        auto receiver = std::make_unique<QObject>();
        auto job = std::make_unique<fw::ThreadJob<int>>();
        std::atomic<bool> ended{false};
        bool answered = false;
        job->start(receiver.get(), [&] {
            ended = true;
            return 7;
        }, [&](int) { answered = true; });
        // No events handled meanwhile: the thread's end queues its delivery,
        // as a rule, and nothing takes it yet.
        while (!ended)
            QThread::msleep(1);
        QThread::msleep(20);
        switch (end) {
        case End::Join:
            EXPECT_EQ(job->join(), 7);
            EXPECT_FALSE(job->running());
            break;
        case End::Job:
            job.reset();
            break;
        case End::Receiver:
            receiver.reset();
            break;
        }
        QCoreApplication::processEvents();
        QTest::qWait(50);
        EXPECT_FALSE(answered);
    }
}

TEST(ThreadJob, TheDestructorWaitsForTheWork) {
    QObject receiver;
    Gate gate;
    auto job = std::make_unique<fw::ThreadJob<int>>();
    job->start(&receiver, [&] { return gate.pass(1); }, [](int) {});
    // Let the work go only once the destructor has begun to wait.
    std::thread releaser([&] {
        QThread::msleep(100);
        gate.open.release();
    });
    job.reset();
    EXPECT_TRUE(gate.ended.load());
    releaser.join();
}

// A second start replaces the first: the first is joined, only the second answers.
TEST(ThreadJob, ASecondStartDropsTheFirstsAnswer) {
    QObject receiver;
    fw::ThreadJob<int> job;
    std::vector<int> answers;
    job.start(&receiver, [] { return 1; }, [&](int v) { answers.push_back(v); });
    job.start(&receiver, [] { return 2; }, [&](int v) { answers.push_back(v); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(answers, std::vector<int>{2});
}

// The survey asks again from its answer; a window may close itself in one.
TEST(ThreadJob, AnAnswerMayStartTheNextJobOrEndItsOwnJob) {
    QObject receiver;
    auto job = std::make_unique<fw::ThreadJob<int>>();
    std::vector<int> answers;
    job->start(&receiver, [] { return 1; }, [&](int v) {
        answers.push_back(v);
        job->start(&receiver, [] { return 2; }, [&](int w) {
            answers.push_back(w);
            job.reset();
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job; }, 10000));
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
}
