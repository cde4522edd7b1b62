#pragma once
// Two small displays of the run window. The first shows the signing identity: its kind (the name up
// to the first ":"), the rest of its name, and whether the identities of
// this system include it. Display only: it offers no choice.
#include <QString>
#include <QWidget>

class QLabel;

namespace wrappingWindow {

class IdentityDisplay : public QWidget {
public:
    explicit IdentityDisplay(QWidget* parent = nullptr);

    // Shows the identity of that name and repaints.
    void signingIdentity(const QString& identity);
    QString signingIdentity() const { return m_identity; }
    // Without a background and border of its own.
    void transparent(bool on);
    bool transparent() const { return m_transparent; }

    QString kindText() const;
    QString nameText() const;
    QString statusText() const;

    // The status texts.
    static QString kAvailable();
    static QString kNotFound();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_identity;
    bool m_transparent = false;
    QLabel* m_kind;
    QLabel* m_name;
    QLabel* m_status;
};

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
