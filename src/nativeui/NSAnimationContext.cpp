#include "nativeui/NSAnimationContext.h"

#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <optional>

namespace {

std::atomic<double> g_duration{0.25};
std::optional<bool> g_enabled; // unset: decided by the platform

} // namespace

NSAnimationContext* NSAnimationContext::make() { return new NSAnimationContext(); }

NSAnimationContext::NSAnimationContext() : m_duration(currentDuration()) {
    QTimer::singleShot(0, this, &NSAnimationContext::start);
}

NSAnimationContext::~NSAnimationContext() = default;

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

void NSAnimationContext::setDuration(double seconds) {
    if (std::isfinite(seconds))
        m_duration = std::max(0.0, seconds);
}

void NSAnimationContext::setCompletionHandler(std::function<void()> handler) { m_completion = std::move(handler); }

void NSAnimationContext::alter(QWidget* target, int left, int top, int width, int height) {
    if (!target)
        return;
    const QRect frame(left, top, std::max(0, width), std::max(0, height));
    if (m_started || !animationsEnabled() || m_duration <= 0) {
        target->setGeometry(frame);
        return;
    }
    m_changes.push_back({target, frame});
}

void NSAnimationContext::start() {
    m_started = true;
    m_group = new QParallelAnimationGroup(this);
    for (const Change& change : m_changes) {
        if (!change.target)
            continue;
        auto* animation = new QPropertyAnimation(change.target, "geometry", m_group);
        animation->setStartValue(change.target->geometry());
        animation->setEndValue(change.frame);
        animation->setDuration(int(std::lround(m_duration * 1000)));
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        m_group->addAnimation(animation);
    }
    if (m_group->animationCount() == 0) {
        finish();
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
    m_finished = true;
    for (const Change& change : m_changes)
        if (change.target)
            change.target->setGeometry(change.frame);
    if (m_completion)
        m_completion();
    deleteLater();
}
