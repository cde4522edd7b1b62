/*
 * Checks how an NSAnimationContext moves, hides and fades widgets: at once when animations are off
 * or the duration is zero, otherwise over time, starting from the event loop or from endGrouping.
 * Contexts are held in a QPointer, whose turning null tells that the context has ended and is
 * gone. That needs a running event loop, which QTRY_VERIFY provides while it waits. The switch for
 * animations is static, so tests that turn it on do so through a guard object that sets it again
 * on leaving.
 */
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "nativeui/NSAnimationContext.h"
#include "nativeui/NativeControls.h"

namespace {

// Animations on (or off) for one test, back to the platform's choice after.
struct Animations {
    explicit Animations(bool on) { NSAnimationContext::setAnimationsEnabled(on); }
    // Works the value out from the platform and does not remember the earlier one, so guards
    // cannot be nested: the inner one's end would already reset the switch.
    ~Animations() { NSAnimationContext::setAnimationsEnabled(QGuiApplication::platformName() != "offscreen"); }
};

TEST(NSAnimationContext, OffscreenChangesAtOnceAndCompletesOnce) {
    // Holds on the offscreen platform, where animations are off unless a test turns them on.
    EXPECT_FALSE(NSAnimationContext::animationsEnabled());
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    int completions = 0;
    QPointer<NSAnimationContext> context = NSAnimationContext::make();
    EXPECT_DOUBLE_EQ(context->duration(), NSAnimationContext::currentDuration());
    context->setCompletionHandler([&] { ++completions; });
    context->alter(&window, 100, 100, 300, 414);
    EXPECT_EQ(window.geometry(), QRect(100, 100, 300, 414));
    EXPECT_EQ(completions, 0); // never from inside alter
    // Spins the event loop until the context is destroyed; the completion runs in these turns, not
    // in the calls above.
    QTRY_VERIFY(context.isNull());
    EXPECT_EQ(completions, 1);

    // A context that is given nothing to do still ends, and nil targets are ignored.
    int empty = 0;
    QPointer<NSAnimationContext> idle = NSAnimationContext::make();
    idle->alter(nullptr, 0, 0, 10, 10);
    // Set after the ignored alter, and still called once: the end of an idle context also waits
    // for the event loop.
    idle->setCompletionHandler([&] { ++empty; });
    QTRY_VERIFY(idle.isNull());
    EXPECT_EQ(empty, 1);
}

TEST(NSAnimationContext, AnimatesEveryTargetToItsFrame) {
    Animations on(true);
    QWidget window;
    window.resize(400, 300);
    auto* a = new QWidget(&window);
    auto* b = new QWidget(&window);
    a->setGeometry(0, 0, 100, 20);
    b->setGeometry(0, 50, 100, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int completions = 0;
    QList<QRect> seen;
    QPointer<NSAnimationContext> context = NSAnimationContext::make();
    context->setDuration(0.2);
    context->setCompletionHandler([&] {
        ++completions;
        // Recorded inside the handler, because frames read after the wait would not show whether
        // they were final when the completion ran.
        seen << a->geometry() << b->geometry();
    });
    context->alter(a, 10, 0, 100, 220);
    context->alter(b, 0, 250, 300, 20);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 20)); // nothing moves before the start
    // A height strictly between 20 and 220 can only be a frame on the way, so a jump straight to
    // the end would fail here.
    QTRY_VERIFY(a->height() > 20 && a->height() < 220);
    EXPECT_EQ(completions, 0);
    QTRY_VERIFY(context.isNull());
    EXPECT_EQ(completions, 1);
    // The final frames were in place when the completion ran.
    EXPECT_EQ(seen, (QList<QRect>{QRect(10, 0, 100, 220), QRect(0, 250, 300, 20)}));
}

TEST(NSAnimationContext, TargetGoneOrLateChanges) {
    Animations on(true);
    QWidget window;
    window.resize(200, 200);
    QPointer<QWidget> doomed = new QWidget(&window);
    doomed->setGeometry(0, 0, 10, 10);
    auto* late = new QWidget(&window);
    window.show();

    int completions = 0;
    QPointer<NSAnimationContext> context = NSAnimationContext::make();
    context->setDuration(0.3);
    context->setCompletionHandler([&] { ++completions; });
    context->alter(doomed, 0, 0, 150, 150);
    // Wait until the width has left 10, which proves the animation is running; before the start,
    // the next change would be recorded instead of made at once.
    QTRY_VERIFY(doomed->width() > 10);
    // Once running, further changes are made at once.
    context->alter(late, 5, 5, 30, 30);
    EXPECT_EQ(late->geometry(), QRect(5, 5, 30, 30));
    // Deleted in the middle of its animation: the context has to let go of the target and still
    // complete exactly once.
    delete doomed;
    QTRY_VERIFY(context.isNull());
    EXPECT_EQ(completions, 1);

    // A zero duration changes at once, as with animations off.
    QPointer<NSAnimationContext> instant = NSAnimationContext::make();
    // Must come before alter, which applies the frame during the call when the duration is zero.
    instant->setDuration(0);
    instant->alter(late, 1, 2, 3, 4);
    EXPECT_EQ(late->geometry(), QRect(1, 2, 3, 4));
    QTRY_VERIFY(instant.isNull());
}

TEST(NSAnimationContext, GroupedRecordsApplyInOrderAtTheEnd) {
    Animations on(true);
    QWidget window;
    window.resize(300, 300);
    auto* pane = new QWidget(&window);
    pane->setGeometry(0, 0, 100, 50);
    auto* button = new QWidget(&window);
    window.show();

    QPointer<NSAnimationContext> context = NSAnimationContext::make();
    context->beginGrouping();
    context->setDuration(0.15);
    context->setTimingFunction(QStringLiteral("easeInEaseOut"));
    // From (0, 0, 100, 50), x becomes 40, y stays 0 and the two zeros keep 100 by 50, giving the
    // (40, 0, 100, 50) checked below.
    context->alter(pane, 40, pane->y(), 0, 0); // 0: keeps the size
    context->hideAtTheEnd(pane);               // after the move
    context->transparency(button, 0.2f);
    bool visibleAtCompletion = true;
    QRect frameAtCompletion;
    // The context must still exist while its handler runs, since the handler calls back into it
    // through the QPointer.
    context->setCompletionHandler([&] {
        visibleAtCompletion = pane->isVisible();
        frameAtCompletion = pane->geometry();
        context->setDuration(2); // after the completion: stored only
    });
    // Nothing starts before endGrouping, even after turns of the event loop.
    QTest::qWait(30);
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 100, 50));
    // A context counts from its creation, not from its start: this one is still grouping.
    EXPECT_EQ(NSAnimationContext::activeCount(), 1);
    QPointer<NSAnimationContext> other = NSAnimationContext::make();
    // Counted too, though it has been given nothing to do; it ends by itself in the event loop.
    EXPECT_EQ(NSAnimationContext::activeCount(), 2);
    context->endGrouping();
    QTRY_VERIFY(context.isNull());
    EXPECT_EQ(frameAtCompletion, QRect(40, 0, 100, 50));
    EXPECT_FALSE(visibleAtCompletion);
    EXPECT_FLOAT_EQ(tillerset::alpha(button), 0.2f);
    QTRY_VERIFY(other.isNull());
    // The count covers all contexts in the process, so zero here also relies on earlier tests
    // having waited for theirs.
    EXPECT_EQ(NSAnimationContext::activeCount(), 0);
}

TEST(NSAnimationContext, ALaterAnimationOfATargetTakesItOver) {
    Animations on(true);
    QWidget window;
    window.resize(300, 300);
    auto* shot = new QWidget(&window);
    shot->setGeometry(0, 0, 100, 50);
    auto* other = new QWidget(&window);
    other->setGeometry(0, 100, 100, 50);
    window.show();

    bool firstCompleted = false;
    QPointer<NSAnimationContext> first = NSAnimationContext::make();
    first->beginGrouping();
    // Five seconds is far longer than this test needs, so the first context ends early only
    // because the second takes over its widget.
    first->setDuration(5);
    first->alter(shot, -200, 0, 0, 0);
    first->hideAtTheEnd(shot);
    // A target the second context does not touch, to show what happens to the rest of an animation
    // that is cut short.
    first->alter(other, 150, 100, 0, 0);
    first->setCompletionHandler([&] { firstCompleted = true; });
    first->endGrouping();

    // The second moves the same widget back: the first stops at once and
    // puts its end only on the target it still has.
    QPointer<NSAnimationContext> second = NSAnimationContext::make();
    second->beginGrouping();
    second->setDuration(0.1);
    second->alter(shot, 20, 0, 0, 0);
    second->endGrouping();
    // No event loop turn lies between endGrouping and this check, so the first context's
    // completion ran inside the second's calls.
    EXPECT_TRUE(firstCompleted);
    EXPECT_TRUE(shot->isVisible()) << "the first animation's hiding is not the second's";
    // The remaining target jumps to its final frame: x goes from 0 to 150, and the zeros keep its
    // size of 100 by 50.
    EXPECT_EQ(other->geometry(), QRect(150, 100, 100, 50));
    QTRY_VERIFY(second.isNull());
    EXPECT_EQ(shot->geometry(), QRect(20, 0, 100, 50));
    EXPECT_TRUE(shot->isVisible());
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(NSAnimationContext::activeCount(), 0);
}

TEST(NSAnimationContext, TimingFunctionsAreCoreAnimationCurves) {
    QPointer<NSAnimationContext> context = NSAnimationContext::make();
    struct Case {
        const char* name;
        double atQuarter; // the curve's progress at a quarter of the time
    } cases[] = {{"easeIn", 0.0935}, {"easeOut", 0.3746}, {"easeInEaseOut", 0.1291}, {"default", 0.4094}};
    for (const Case& c : cases) {
        context->setTimingFunction(QString::fromLatin1(c.name));
        EXPECT_NEAR(context->timingCurve().valueForProgress(0.25), c.atQuarter, 0.01) << c.name;
    }
    // The curve in force here is the one the loop set last, "default".
    const double before = context->timingCurve().valueForProgress(0.5);
    context->setTimingFunction(QStringLiteral("bouncy")); // unknown: unchanged
    EXPECT_DOUBLE_EQ(context->timingCurve().valueForProgress(0.5), before);
}

} // namespace
