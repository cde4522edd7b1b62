#pragma once
// Short self-dismissing banners near the bottom of the main screen: a title,
// a subtitle and an optional icon drawn as line art. Any thread may post;
// the banners are made on the main thread, laid out side by side and
// centred with 40-pixel gaps, and each fades out after its display time.
//
// Entry keys (letter case ignored): "title" and "subTitle" (text), "icon"
// (a native image as an fw::Pointer, or a blackNotification::Picture),
// "displayTime" (seconds, 3 when absent). The entry is copied at post: the
// poster may change or drop it afterwards.
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "framework/Dictionary.h"
#include "framework/Object.h"
#include "macos/Runtime.h"

class blackNotification : public QWidget {
    Q_OBJECT
public:
    // A framework picture as an entry's icon.
    struct Picture : fw::Object {
        explicit Picture(QImage i) : image(std::move(i)) {}
        QImage image;
    };

    static void post(const std::shared_ptr<fw::Dictionary>& entry);
    // The line-art form of an image for a banner (+1, the caller releases
    // it): its lines, light for the dark theme and dark for the light one.
    // nil for nil or an image that can't be read.
    static macos::id convertIcon(macos::id image);
    // Whether banners use the light theme now: only over a visual-effect
    // view, when the user's global "AppleInterfaceStyle" is not "Dark".
    // Without one (this desktop) banners are always dark. Any thread.
    static bool useLightTheme();

    // The banners open now, in the order shown.
    static QList<blackNotification*> openNotification();

    QString title() const { return windowTitle(); }
    QString subTitle() const { return m_subTitle; }
    bool isLight() const { return m_isLight; }
    int targetLeft() const { return m_targetLeft; }
    const QImage& iconImage() const { return m_icon; }
    double alphaValue() const { return windowOpacity(); }

    // A posted entry as the queue keeps it.
    struct Entry;

    static constexpr int kHeight = 211;
    static constexpr int kGap = 40;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    blackNotification();
    static void deliver();
    static void centerBanner();
    void displayWindow();
    void fadeStep();

    QString m_subTitle;
    QImage m_icon;
    QTimer m_animationTimer;
    int m_targetLeft = 0;
    bool m_isLight = false;
};
