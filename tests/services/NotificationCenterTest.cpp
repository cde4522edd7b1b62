/*
 * Posts named notifications to a notification centre and checks who receives them, in what order
 * and on which thread. A test registers Recorder listeners, posts, then calls deliver() to run the
 * event loop, since a post arrives only while that loop runs. The recorders append to one log, so
 * its sequence shows the order across listeners. The centre is shared by the whole program and
 * only the first test resets it; the others keep apart by using notification names of their own.
 */
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "services/twNotificationCenter.h"

namespace {

struct Delivery {
    QString listener;
    QString name;
    QString payload;
    bool onMainThread;
    // Compares all four fields, which lets a test check a whole log against an expected vector in
    // one step, order and thread included.
    bool operator==(const Delivery&) const = default;
};

// Records what it receives in a log shared by the listeners of one test; an
// optional hook runs inside notificationReceived.
class Recorder : public twNotificationListener {
public:
    // Keeps a reference to the log, so the log must outlive the recorder. The tests declare the
    // log before their recorders, and locals are destroyed in reverse order.
    Recorder(QString tag, std::vector<Delivery>& log) : m_tag(std::move(tag)), m_log(log) {}
    void notificationReceived(const QString& name, const fw::Variant& payload, const fw::Variant&) override {
        m_log.push_back({m_tag, name, payload.toText(), QThread::currentThread() == qApp->thread()});
        // Runs after the entry is logged, so a delivery counts even when the hook throws, and a
        // hook that reads the log already finds its own delivery there.
        if (hook)
            hook(name);
    }
    std::function<void(const QString&)> hook;

private:
    QString m_tag;
    std::vector<Delivery>& m_log;
};

std::shared_ptr<Recorder> recorder(const QString& tag, std::vector<Delivery>& log) {
    return std::make_shared<Recorder>(tag, log);
}

// Lets the event loop run until the log holds `count` deliveries (and a
// little longer, so that extra deliveries would show).
void deliver(const std::vector<Delivery>& log, size_t count) {
    (void)QTest::qWaitFor([&] { return log.size() >= count; }, 5000);
    QTest::qWait(20);
}

} // namespace

// It needs a centre at which nobody has registered yet: the program's start.
TEST(NotificationCenter, PostBeforeAnyRegistrationIsDropped) {
    twNotificationCenter::reset();
    std::vector<Delivery> log;
    // Posted before the listener exists but under the name it registers next, so a post that was
    // kept for later would end up in the log.
    twNotificationCenter::send(QStringLiteral("early"), QStringLiteral("lost"), nullptr);
    auto late = recorder(QStringLiteral("late"), log);
    twNotificationCenter::listen(late, QStringLiteral("early"));
    // A fixed wait, because success here means that nothing arrives and there is no count to wait
    // for.
    QTest::qWait(50);
    EXPECT_TRUE(log.empty());
}

TEST(NotificationCenter, DeliversInPostingOrderToListenersInRegistrationOrder) {
    std::vector<Delivery> log;
    auto a = recorder(QStringLiteral("a"), log);
    auto b = recorder(QStringLiteral("b"), log);
    twNotificationCenter::listen(a, QStringList{QStringLiteral("order.one"), QStringLiteral("order.two")});
    twNotificationCenter::listen(b, QStringLiteral("order.one"));
    twNotificationCenter::listen(a, QStringLiteral("ORDER.ONE")); // the same name again: no second entry

    fw::SystemLogCapture capture;
    twNotificationCenter::send(QStringLiteral("order.one"), QStringLiteral("1"), nullptr);
    twNotificationCenter::send(QStringLiteral("order.two"), QStringLiteral("2"), nullptr);
    // Names match without regard to case, yet the listener is given the poster's spelling: the
    // expected entries for payload 3 carry "Order.One".
    twNotificationCenter::send(QStringLiteral("Order.One"), QStringLiteral("3"), nullptr);
    twNotificationCenter::send(QStringLiteral("order.nobody"), QStringLiteral("4"), nullptr);
    // Five in all: two for order.one, one for order.two, which only a listens to, two for
    // Order.One and none for order.nobody. A second entry for a would make the log longer.
    deliver(log, 5);

    const std::vector<Delivery> expected{
        {"a", "order.one", "1", true}, {"b", "order.one", "1", true}, {"a", "order.two", "2", true},
        {"a", "Order.One", "3", true}, {"b", "Order.One", "3", true},
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(capture.count(), 0) << "a name nobody listens to is dropped silently";
}

TEST(NotificationCenter, SkipsListenersThatAreGone) {
    std::vector<Delivery> log;
    auto gone = recorder(QStringLiteral("gone"), log);
    auto stays = recorder(QStringLiteral("stays"), log);
    twNotificationCenter::listen(gone, QStringLiteral("gone.name"));
    twNotificationCenter::listen(stays, QStringLiteral("gone.name"));
    // Drops the test's only reference. If the centre kept its listeners alive, gone would still
    // record the post and the log would hold two entries.
    gone.reset();
    twNotificationCenter::send(QStringLiteral("gone.name"), QStringLiteral("x"), nullptr);
    deliver(log, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, QStringLiteral("stays"));
}

TEST(NotificationCenter, ListenerThatStopsListeningMidDeliveryDoesNotMakeOthersMiss) {
    std::vector<Delivery> log;
    auto quitter = recorder(QStringLiteral("quitter"), log);
    auto second = recorder(QStringLiteral("second"), log);
    auto third = recorder(QStringLiteral("third"), log);
    // Captures a raw pointer because a shared one, stored in the recorder's own hook, would make
    // the recorder own itself and never be freed.
    quitter->hook = [raw = quitter.get()](const QString&) { twNotificationCenter::stopListening(raw); };
    for (const auto& l : {quitter, second, third})
        twNotificationCenter::listen(l, QStringLiteral("quit.name"));

    fw::SystemLogCapture capture;
    twNotificationCenter::send(QStringLiteral("quit.name"), QStringLiteral("1"), nullptr);
    twNotificationCenter::send(QStringLiteral("quit.name"), QStringLiteral("2"), nullptr);
    // Three deliveries for the first post and two for the second. The quitter leaves while the
    // first post is still being handed out, so a removal that shifted the remaining listeners
    // under a running loop would skip "second".
    deliver(log, 5);

    const std::vector<Delivery> expected{
        {"quitter", "quit.name", "1", true}, {"second", "quit.name", "1", true}, {"third", "quit.name", "1", true},
        {"second", "quit.name", "2", true},  {"third", "quit.name", "2", true},
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(capture.count(), 0);
}

TEST(NotificationCenter, ListenerRemovedByAnotherDuringDeliveryIsNotCalled) {
    std::vector<Delivery> log;
    auto first = recorder(QStringLiteral("first"), log);
    auto removed = recorder(QStringLiteral("removed"), log);
    // The first listener registers first and so is called first; its hook takes out the next one
    // before that one's turn in the same delivery.
    first->hook = [raw = removed.get()](const QString&) { twNotificationCenter::stopListening(raw); };
    twNotificationCenter::listen(first, QStringLiteral("remove.other"));
    twNotificationCenter::listen(removed, QStringLiteral("remove.other"));
    twNotificationCenter::send(QStringLiteral("remove.other"), QStringLiteral("1"), nullptr);
    deliver(log, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, QStringLiteral("first"));
}

TEST(NotificationCenter, ThrowingListenerIsLoggedAndOthersStillReceive) {
    std::vector<Delivery> log;
    auto thrower = recorder(QStringLiteral("thrower"), log);
    auto outOfBounds = recorder(QStringLiteral("outOfBounds"), log);
    auto after = recorder(QStringLiteral("after"), log);
    thrower->hook = [](const QString&) { throw std::runtime_error("handler failed"); };
    // Uses the framework's exception type beside the standard one above, as listeners may throw
    // either and both must be caught for each listener separately.
    outOfBounds->hook = [](const QString&) { throw fw::OutOfBoundsException(QStringLiteral("index 7")); };
    for (const auto& l : {thrower, outOfBounds, after})
        twNotificationCenter::listen(l, QStringLiteral("throw.name"));

    fw::SystemLogCapture capture;
    twNotificationCenter::send(QStringLiteral("throw.name"), QStringLiteral("1"), nullptr);
    twNotificationCenter::send(QStringLiteral("throw.name"), QStringLiteral("2"), nullptr);
    // Three listeners times two posts. The throwing ones count as well, since a Recorder logs
    // before it runs its hook.
    deliver(log, 6);

    EXPECT_EQ(log.size(), 6u);
    EXPECT_EQ(log.back(), (Delivery{"after", "throw.name", "2", true}));
    const QStringList lines = capture.lines();
    // Two throwing listeners times two posts. The first two lines belong to the first post and
    // follow the order of registration.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("twNotificationCenter.timerFired error while distributing mail: handler failed"));
    EXPECT_EQ(lines[1], QStringLiteral("twNotificationCenter.timerFired error while distributing mail: index 7"));
}

TEST(NotificationCenter, RegistrationAndPostsFromInsideAHandler) {
    std::vector<Delivery> log;
    auto newcomer = recorder(QStringLiteral("newcomer"), log);
    auto host = recorder(QStringLiteral("host"), log);
    host->hook = [&](const QString& name) {
        // The size is 1 only during the very first delivery. When "echo" reaches the host the log
        // already holds two entries, so the hook doesn't post again and the exchange ends.
        if (name == QStringLiteral("inside.name") && log.size() == 1) {
            twNotificationCenter::listen(newcomer, QStringLiteral("inside.name"));
            twNotificationCenter::send(QStringLiteral("inside.name"), QStringLiteral("echo"), nullptr);
        }
    };
    twNotificationCenter::listen(host, QStringLiteral("inside.name"));
    twNotificationCenter::send(QStringLiteral("inside.name"), QStringLiteral("first"), nullptr);
    deliver(log, 3);

    // The newcomer gets "echo" but not "first": a listener registered during a delivery joins from
    // the next post on.
    const std::vector<Delivery> expected{
        {"host", "inside.name", "first", true},
        {"host", "inside.name", "echo", true},
        {"newcomer", "inside.name", "echo", true},
    };
    EXPECT_EQ(log, expected);
}

TEST(NotificationCenter, StopListeningForAStrangerChangesNothing) {
    std::vector<Delivery> log;
    auto member = recorder(QStringLiteral("member"), log);
    auto stranger = recorder(QStringLiteral("stranger"), log);
    twNotificationCenter::listen(member, QStringLiteral("stranger.name"));
    twNotificationCenter::stopListening(stranger.get());
    twNotificationCenter::send(QStringLiteral("stranger.name"), QStringLiteral("1"), nullptr);
    deliver(log, 1);
    EXPECT_EQ(log.size(), 1u);
}

TEST(NotificationCenter, BurstFromWorkerThreadArrivesInOrderOnMainThread) {
    std::vector<Delivery> log;
    auto a = recorder(QStringLiteral("a"), log);
    twNotificationCenter::listen(a, QStringLiteral("worker.burst"));
    constexpr int kPosts = 5000;
    std::unique_ptr<QThread> worker(QThread::create([] {
        for (int i = 0; i < kPosts; ++i)
            twNotificationCenter::send(QStringLiteral("worker.burst"), QString::number(i), nullptr);
    }));
    worker->start();
    deliver(log, kPosts);
    // The thread has to finish before its QThread object is destroyed, as Qt aborts the program
    // when a running one is deleted.
    worker->wait();
    QTest::qWait(20);

    // Stops the test on a wrong count, because the loop below indexes the log up to kPosts - 1.
    ASSERT_EQ(log.size(), size_t(kPosts));
    for (int i = 0; i < kPosts; ++i) {
        // The payload is the loop index at posting time, so a lost, doubled or swapped post shows
        // at the first position where it differs.
        ASSERT_EQ(log[size_t(i)].payload, QString::number(i));
        ASSERT_TRUE(log[size_t(i)].onMainThread);
    }
}

TEST(NotificationCenter, LongDeliveryLetsTheEventLoopRunAndRearms) {
    std::vector<Delivery> log;
    auto slow = recorder(QStringLiteral("slow"), log);
    // Six deliveries of 15 ms take at least 90 ms, enough for the centre to break off and continue
    // in a later pass.
    slow->hook = [](const QString&) { QThread::msleep(15); };
    twNotificationCenter::listen(slow, QStringLiteral("slow.name"));
    constexpr int kPosts = 6;
    for (int i = 0; i < kPosts; ++i)
        twNotificationCenter::send(QStringLiteral("slow.name"), QString::number(i), nullptr);
    // Sees a partly delivered queue only if a pass hands control back to
    // the event loop before the queue is empty.
    bool loopRanMidway = false;
    QTimer watcher;
    // True once the timer has fired with one to five of the six deliveries logged. The flag is
    // only ever raised, so later ticks can't undo it.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        loopRanMidway = loopRanMidway || (!log.empty() && log.size() < size_t(kPosts));
    });
    // An interval of zero makes the timer fire whenever the event loop gets a turn, so even a
    // short gap between two passes is noticed.
    watcher.start(0);
    deliver(log, kPosts);
    watcher.stop();

    ASSERT_EQ(log.size(), size_t(kPosts));
    for (int i = 0; i < kPosts; ++i)
        EXPECT_EQ(log[size_t(i)].payload, QString::number(i));
    EXPECT_TRUE(loopRanMidway);
}
