/*
 * Queues one-shot delayed calls and lets the event loop run them. The loop spins only inside the
 * QTRY macros and qWait, so a check made before those sees calls still waiting. Results come back
 * through locals captured by reference, which have to outlive the pending calls.
 */
#include <QObject>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "services/timerhacks.h"

TEST(DeferredCalls, CallsOnceEachLaterAndForgetsThem) {
    QStringList calls;
    const timerhacks::safeDelegate note = [&] { calls << QStringLiteral("note"); };
    timerhacks::safeCallLater(1, note);
    timerhacks::safeCallLater(1, note);
    // A call scheduled from inside a call gets its own timer.
    timerhacks::safeCallLater(1, [&] {
        calls << QStringLiteral("outer");
        timerhacks::safeCallLater(1, [&] { calls << QStringLiteral("inner"); });
    });
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(timerhacks::pendingCalls(), 3);
    // Three queued calls make four entries: note twice, outer, and the inner that outer queues
    // while it runs, which is why inner comes last.
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 4, 2000);
    EXPECT_EQ(calls.count(QStringLiteral("note")), 2);
    EXPECT_EQ(calls.last(), QStringLiteral("inner"));
    QTest::qWait(20);
    EXPECT_EQ(calls.size(), 4);
    EXPECT_EQ(timerhacks::pendingCalls(), 0);
}

TEST(DeferredCalls, ADelegateWhoseTargetIsGoneIsLoggedNotRaised) {
    fw::SystemLogCapture log;
    int called = 0;
    auto target = std::make_unique<QObject>();
    timerhacks::safeCallLater(1, timerhacks::bind(target.get(), [&] { ++called; }));
    timerhacks::safeCallLater(1, [] { throw fw::NilObjectException(QStringLiteral("inside")); });
    timerhacks::safeCallLater(1, {});
    // Destroyed before the loop spins, so the bound call finds its target gone and `called` stays
    // 0.
    target.reset();
    QTRY_COMPARE_WITH_TIMEOUT(timerhacks::pendingCalls(), 0, 2000);
    EXPECT_EQ(called, 0);
    // One line each for the dead target, the thrown exception and the empty delegate.
    EXPECT_EQ(log.lines().count(QStringLiteral("timerhacks.handleSafeCallLater delegate is no longer valid")), 3);
}

TEST(DeferredCalls, AWorkerThreadsCallRunsOnTheMainThread) {
    QThread* ranOn = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        timerhacks::safeCallLater(1, [&] { ranOn = QThread::currentThread(); });
    }));
    worker->start();
    worker->wait();
    QTRY_VERIFY_WITH_TIMEOUT(ranOn != nullptr, 2000);
    EXPECT_EQ(ranOn, QThread::currentThread());
}
