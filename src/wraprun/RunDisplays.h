#pragma once
// A small display of the run window (its identity box is the identities
// subsystem's pop-up, see wrappingWindow).
#include <QString>
#include <QWidget>


namespace wrappingWindow {

// The indeterminate progress wheel: twelve spokes, the bright one going
// round while the wheel is shown.
class ProgressWheel : public QWidget {
public:
    explicit ProgressWheel(QWidget* parent = nullptr);
    int step() const { return m_step; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_timer = 0;
    int m_step = 0;
};

} // namespace wrappingWindow
