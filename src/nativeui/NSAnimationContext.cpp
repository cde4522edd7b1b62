/*
 * Collects moves, fades and hidings of widgets and plays them together as one parallel animation,
 * then settles the end values, calls the completion handler and schedules its own deletion. A
 * context starts by itself when control returns to the event loop, unless beginGrouping holds it
 * back until endGrouping. Moves and fades therefore have to be asked for before that start;
 * afterwards, or with animations off or a zero duration, they take effect at once. A shared table
 * names the context that last claimed a widget, so that an overtaken one leaves that widget alone
 * when it finishes.
 */
#include "nativeui/NSAnimationContext.h"

#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cmath>

#include "nativeui/NativeControls.h"

namespace {

std::atomic<double> g_duration{0.25};
std::optional<bool> g_enabled; // unset: decided by the platform
int g_active = 0;              // main thread only

// The animation that last asked to move, fade or hide each target. A
// newer animation of a target stops the running one (the animation
// framework allows one per property), and the stopped one must not then put
// its own end on the target. Main thread only.
QHash<QWidget*, NSAnimationContext*>& latestAnimator() {
    static QHash<QWidget*, NSAnimationContext*> latest;
    return latest;
}

// The animations not yet finished. One that still runs when the application
// ends goes with it, not after it: its animations hold their targets'
// values and the animation timer. Main thread only.
QSet<NSAnimationContext*>& unfinishedAnimators() {
    static QSet<NSAnimationContext*> unfinished;
    return unfinished;
}

// The two points are the control points of one cubic segment running from (0, 0) to the fixed end
// (1, 1), so progress begins at 0 and ends at 1 whatever they are.
QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

NSAnimationContext* NSAnimationContext::make() {
    static const bool cleanedAtExit = [] {
        qAddPostRoutine([] {
            // Iterates over a copy, because the destructor removes the context from the shared set
            // during the loop.
            const QSet<NSAnimationContext*> left = unfinishedAnimators();
            for (NSAnimationContext* context : left)
                delete context;
        });
        return true;
    }();
    (void)cleanedAtExit;
    auto* context = new NSAnimationContext();
    unfinishedAnimators().insert(context);
    return context;
}

NSAnimationContext::NSAnimationContext() : m_curve(bezier(0.25, 0.1, 0.25, 1)), m_duration(currentDuration()) {
    ++g_active;
    // A zero timer lets the caller finish its requests in the current turn before anything starts.
    // If endGrouping has started the context by then, start() returns at its m_started check.
    QTimer::singleShot(0, this, [this] {
        if (!m_grouping)
            start();
    });
}

NSAnimationContext::~NSAnimationContext() {
    // A context deleted before its end still has to give back its place in the active count;
    // finish() has already done so for the others. The completion handler is not called from here.
    unfinishedAnimators().remove(this);
    if (!m_finished)
        --g_active;
    letGoOfTargets();
}

void NSAnimationContext::takeOver(QWidget* target) { latestAnimator().insert(target, this); }

void NSAnimationContext::letGoOfTargets() {
    auto& latest = latestAnimator();
    for (auto it = latest.begin(); it != latest.end();)
        it = it.value() == this ? latest.erase(it) : std::next(it);
}

int NSAnimationContext::activeCount() { return g_active; }

double NSAnimationContext::currentDuration() { return g_duration.load(); }

void NSAnimationContext::setCurrentDuration(double seconds) {
    if (std::isfinite(seconds))
        g_duration = std::max(0.0, seconds);
}

bool NSAnimationContext::animationsEnabled() {
    if (g_enabled)
        return *g_enabled;
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

void NSAnimationContext::setAnimationsEnabled(bool enabled) { g_enabled = enabled; }

bool NSAnimationContext::animating() const { return !m_started && animationsEnabled() && m_duration > 0; }

void NSAnimationContext::beginGrouping() { m_grouping = true; }

// Starts at once rather than through the event loop. Without a beginGrouping before it, the call
// does nothing and the timer does the starting.
void NSAnimationContext::endGrouping() {
    if (!m_grouping)
        return;
    m_grouping = false;
    if (!m_started)
        start();
}

void NSAnimationContext::setDuration(double seconds) {
    if (!std::isfinite(seconds))
        return;
    // Holding Shift slows the animation tenfold: 0.25 seconds becomes 2.5, which the animations
    // receive as 2500 ms.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)
        seconds *= 10;
    m_duration = std::max(0.0, seconds);
    if (m_finished || !m_group)
        return;
    for (int i = 0; i < m_group->animationCount(); ++i)
        if (auto* a = qobject_cast<QPropertyAnimation*>(m_group->animationAt(i)))
            a->setDuration(int(std::lround(m_duration * 1000)));
}

// An unknown name keeps the present curve. The curve is read in start(), so a change after that
// has no effect on the running animations.
void NSAnimationContext::setTimingFunction(const QString& name) {
    if (name == QLatin1String("easeIn"))
        m_curve = bezier(0.42, 0, 1, 1);
    else if (name == QLatin1String("easeOut"))
        m_curve = bezier(0, 0, 0.58, 1);
    else if (name == QLatin1String("easeInEaseOut"))
        m_curve = bezier(0.42, 0, 0.58, 1);
    else if (name == QLatin1String("default"))
        m_curve = bezier(0.25, 0.1, 0.25, 1);
    else if (name == QLatin1String("linear"))
        m_curve = QEasingCurve(QEasingCurve::Linear);
}

void NSAnimationContext::setCompletionHandler(std::function<void()> handler) { m_completion = std::move(handler); }

void NSAnimationContext::alter(QWidget* target, int left, int top, int width, int height) {
    if (!target)
        return;
    // A width or height of 0 keeps the target's present one, and a negative one becomes 0: for a
    // 200 by 80 target, width 0 and height -5 give 200 by 0.
    const QRect frame(left, top, width == 0 ? target->width() : std::max(0, width),
                      height == 0 ? target->height() : std::max(0, height));
    if (!animating()) {
        target->setGeometry(frame);
        return;
    }
    takeOver(target);
    m_records.push_back({target, frame, std::nullopt, target->geometry()});
}

void NSAnimationContext::transparency(QWidget* target, float alpha) {
    if (!target || std::isnan(alpha))
        return;
    if (!animating()) {
        tillerset::alpha(target, alpha);
        return;
    }
    takeOver(target);
    m_records.push_back({target, std::nullopt, std::clamp(alpha, 0.0f, 1.0f), {}});
}

void NSAnimationContext::hideAtTheEnd(QWidget* control) {
    if (!control)
        return;
    // Unlike moves and fades, a hiding is still recorded while the group runs, since finish()
    // walks the records and will reach it. After the end nothing would, so the control is hidden
    // directly.
    if (m_finished || (m_started && !m_group)) {
        control->hide();
        return;
    }
    takeOver(control);
    // A record with neither frame nor alpha means a hiding: start() makes no animation for it and
    // finish() hides the target.
    m_records.push_back({control, std::nullopt, std::nullopt, {}});
}

void NSAnimationContext::start() {
    if (m_started)
        return;
    m_started = true;
    m_group = new QParallelAnimationGroup(this);
    const int ms = int(std::lround(m_duration * 1000));
    for (const Record& r : m_records) {
        if (!r.target)
            continue;
        QPropertyAnimation* animation = nullptr;
        if (r.frame) {
            animation = new QPropertyAnimation(r.target, "geometry", m_group);
            animation->setStartValue(r.target->geometry());
            animation->setEndValue(*r.frame);
        } else if (r.alpha) {
            if (r.target->isWindow()) {
                animation = new QPropertyAnimation(r.target, "windowOpacity", m_group);
            } else {
                // The opacity effect that alpha reads and writes.
                tillerset::alpha(r.target, tillerset::alpha(r.target));
                animation = new QPropertyAnimation(r.target->graphicsEffect(), "opacity", m_group);
            }
            // No start value is set, so the fade begins from the opacity the target has when the
            // animation starts.
            animation->setEndValue(double(*r.alpha));
        }
        if (!animation)
            continue;
        animation->setDuration(ms);
        animation->setEasingCurve(m_curve);
        m_group->addAnimation(animation);
    }
    if (m_group->animationCount() == 0 && m_records.empty()) {
        finish();
        return;
    }
    // Also reached when the recorded targets are all gone. This timer keeps the duration read
    // above; a later setDuration finds no animations to retime and doesn't move the end.
    if (m_group->animationCount() == 0) {
        // Only hidings: they come at the end of the duration all the same.
        QTimer::singleShot(ms, this, &NSAnimationContext::finish);
        return;
    }
    // Stopped covers both the natural end and a target that went away.
    connect(m_group, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State now) {
        if (now == QAbstractAnimation::Stopped)
            finish();
    });
    m_group->start();
}

void NSAnimationContext::finish() {
    if (m_finished)
        return;
    // Set before anything else, so that a second call returns early and the active count drops
    // once.
    m_finished = true;
    --g_active;
    const auto& latest = latestAnimator();
    for (const Record& r : m_records) {
        // Skipping overtaken targets matters for hidings too: a widget that a newer context is
        // fading back in must not vanish when this one ends.
        if (!r.target || latest.value(r.target) != this)
            continue; // gone, or a later animation's now
        if (r.frame)
            r.target->setGeometry(*r.frame);
        else if (r.alpha)
            tillerset::alpha(r.target, *r.alpha);
        else
            r.target->hide();
    }
    m_records.clear();
    // The claims go before the handler runs, which may then start a new animation on the same
    // widgets without this context removing its claims.
    letGoOfTargets();
    if (m_completion)
        m_completion();
    // Deletion is deferred because finish() can be running inside a signal of m_group, which is a
    // child of this object.
    deleteLater();
}
