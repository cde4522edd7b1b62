#pragma once
// One grouped animation: windows, containers and controls move, resize and
// fade together with one duration and one timing curve; at the end every
// final frame and visibility is applied in the order it was asked for, and
// the completion runs. A later animation of the same target takes it over:
// the earlier one stops then and leaves that target to it.
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>
#include <vector>

class QParallelAnimationGroup;
class QWidget;

class NSAnimationContext : public QObject {
public:
    // A new animation with the current duration. It owns itself: it starts
    // at the next turn of the event loop (or at endGrouping, when grouping),
    // with every change asked for until then, and deletes itself once it
    // has ended (at once when nothing was asked for). Keep it in a QPointer.
    static NSAnimationContext* make();

    // Between the two, changes are collected; endGrouping starts them.
    void beginGrouping();
    void endGrouping();

    // Animates the target from its present frame to this one, in its
    // parent's coordinates (a window: on the desktop, its content area),
    // top-left origin; a width or height of 0 keeps the present one. The
    // final frame is applied when the animation ends; without animations it
    // is applied now. A change asked for after the start is applied at once.
    // A nil target changes nothing.
    void alter(QWidget* target, int left, int top, int width, int height);
    // Fades the target (a window's opacity, a control's opacity effect) to
    // the alpha value, 0 to 1.
    void transparency(QWidget* target, float alpha);
    // Hides the control when the animation is over, after the frames asked
    // for before.
    void hideAtTheEnd(QWidget* control);

    // Called once, on the main thread, when the animation has ended or
    // stopped, every record applied.
    void setCompletionHandler(std::function<void()> handler);
    double duration() const { return m_duration; }
    // With Shift held the animation runs ten times as long (to watch it).
    // After the completion only the stored value changes.
    void setDuration(double seconds);
    // Core Animation's curves by name: "easeIn", "easeOut",
    // "easeInEaseOut", "default", "linear"; unknown names change nothing.
    void setTimingFunction(const QString& name);
    QEasingCurve timingCurve() const { return m_curve; }

    // The duration new animations get (0.25 seconds unless set).
    static double currentDuration();
    static void setCurrentDuration(double seconds);
    // Whether changes animate at all; off for the offscreen platform, where
    // nobody watches and a test should see the final frame at once.
    static bool animationsEnabled();
    static void setAnimationsEnabled(bool enabled);
    // The animations made and not yet completed.
    static int activeCount();

    ~NSAnimationContext() override;

private:
    NSAnimationContext();
    void start();
    void finish();
    void takeOver(QWidget* target);
    void letGoOfTargets();
    bool animating() const;

    struct Record {
        QPointer<QWidget> target;
        std::optional<QRect> frame; // else the final visibility (hidden)
        std::optional<float> alpha;  // a fade, applied at the end too
        QRect startFrame;
    };
    std::vector<Record> m_records;
    QParallelAnimationGroup* m_group = nullptr;
    std::function<void()> m_completion;
    QEasingCurve m_curve{QEasingCurve::InOutQuad};
    double m_duration;
    bool m_grouping = false;
    bool m_started = false;
    bool m_finished = false;
};
