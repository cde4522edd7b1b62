#pragma once
// The longest gap between the ticks of a 1 ms timer on the main thread, in
// milliseconds, while it is running: how long the window's thread went
// without turning its event loop.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class StallWatch {
public:
    StallWatch() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    double longestMs() {
        tick();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_longest = 0;
};
