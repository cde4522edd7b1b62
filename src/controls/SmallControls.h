#pragma once
// Three small controls with one behaviour each.
//
// delayedTextField: its TextChange comes once the user has stopped typing
// for Period milliseconds, not at every keystroke.
// cacheCanvas: shows a snapshot image while one is set (an owner shows it in
// place of a pane it moves), else paints through its Paint signal.
// warningMessage: a one- or two-line warning in a light-red capsule with a
// small icon at its left.
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "bridge/NativeServices.h"

class delayedTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit delayedTextField(QWidget* parent = nullptr);
    // Read at every change: a new value applies from the next keystroke.
    int Period = 1000;

signals:
    void TextChange();

private:
    QTimer m_updateTimer;
};

class cacheCanvas : public QWidget {
    Q_OBJECT
public:
    explicit cacheCanvas(QWidget* parent = nullptr);
    const QImage& CGImageCache() const { return mCGImageRef; }
    // A null image goes back to painting through Paint.
    void setCGImageCache(const QImage& image);

signals:
    void Paint(QPainter& g, const QRegion& areas);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage mCGImageRef;
};

class warningMessage : public QWidget {
    Q_OBJECT
public:
    explicit warningMessage(QWidget* parent = nullptr);
    QString message() const { return mmessage; }
    void setMessage(const QString& text);
    // Drawn into 16 x 16 points; the system's stop icon when none is set.
    std::optional<DWPicture> icon;
    // Whether the text shows on one line at the present height.
    bool isOneLine() const;
    QSize sizeHint() const override { return {202, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString mmessage;
};
