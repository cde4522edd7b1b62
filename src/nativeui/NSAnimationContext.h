#pragma once
// One animated change of frames: windows, containers and controls move and
// resize smoothly to where they are sent, all of one context together.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <vector>

class QParallelAnimationGroup;
class QWidget;

class NSAnimationContext : public QObject {
public:
    // A new animation with the current duration. It owns itself: it starts
    // at the next turn of the event loop, with every change asked for until
    // then, and deletes itself once it has ended (at once when nothing was
    // asked for).
    static NSAnimationContext* make();

    // Animates the target from its present frame to this one, in its
    // parent's coordinates (a window: on the desktop, its content area),
    // top-left origin. The final frame is applied when the animation ends;
    // without animations it is applied now. A change asked for after the
    // start is applied at once. A nil target changes nothing.
    void alter(QWidget* target, int left, int top, int width, int height);
    // Called once, on the main thread, when the animation has ended or
    // stopped, every final frame applied.
    void setCompletionHandler(std::function<void()> handler);
    double duration() const { return m_duration; }
    void setDuration(double seconds);

    // The duration new animations get (0.25 seconds unless set).
    static double currentDuration();
    static void setCurrentDuration(double seconds);
    // Whether changes animate at all; off for the offscreen platform, where
    // nobody watches and a test should see the final frame at once.
    static bool animationsEnabled();
    static void setAnimationsEnabled(bool enabled);

    ~NSAnimationContext() override;

private:
    NSAnimationContext();
    void start();
    void finish();

    struct Change {
        QPointer<QWidget> target;
        QRect frame;
    };
    std::vector<Change> m_changes;
    QParallelAnimationGroup* m_group = nullptr;
    std::function<void()> m_completion;
    double m_duration;
    bool m_started = false;
    bool m_finished = false;
};
