// Popovers as a user meets them on a desktop: the bubble's pixels without a
// compositor, its place near the screen's edges, and clicks and Escape that
// arrive through the window, as the window system delivers them.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "nativeui/NSLabel.h"
#include "nativeui/NSPopover.h"
#include "support/Screenshots.h"

using Halyard2015::NSPopoverBehavior;
using Halyard2015::NSPopoverEdge;

namespace popoveronscreen {

NSPopover* makeBubble(NSPopoverBehavior behavior, QSize size = QSize(220, 80)) {
    auto* popover = new NSPopover();
    auto* layout = new QVBoxLayout(popover);
    layout->addWidget(new NSLabel(QStringLiteral("Sign with the hardened runtime")));
    layout->addWidget(new QPushButton(QStringLiteral("Done")));
    popover->setContentSize(size);
    popover->setBehavior(behavior);
    return popover;
}

QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// A window with a button to anchor to, at a place on the screen.
struct Scene {
    QWidget window;
    QPushButton* anchor;
    explicit Scene(QPoint at = QPoint(150, 120), QPoint anchorAt = QPoint(150, 130)) {
        window.setGeometry(QRect(at, QSize(400, 300)));
        anchor = new QPushButton(QStringLiteral("Options"), &window);
        anchor->setGeometry(QRect(anchorAt, QSize(100, 30)));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

void closeAndFlush(QPointer<NSPopover>& popover) {
    if (popover)
        popover->closePopover();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PopoverOnScreen, TheBubbleIsOpaqueAndShapedOnEveryEdge) {
    Scene scene(QPoint(150, 120), QPoint(150, 130));
    for (NSPopoverEdge edge : {NSPopoverEdge::MinX, NSPopoverEdge::MinY, NSPopoverEdge::MaxX, NSPopoverEdge::MaxY}) {
        QPointer<NSPopover> popover = makeBubble(NSPopoverBehavior::ApplicationDefined);
        popover->showPopover(scene.anchor, edge);
        QWidget* frame = popover->popoverFrame();
        ASSERT_TRUE(frame);
        QApplication::processEvents();
        const QImage pixels = frame->grab().toImage();
        const QRegion shape = frame->mask();
        ASSERT_FALSE(shape.isEmpty()) << "edge " << int(edge) << ": the window is cut to the bubble";
        // The corners and the band beside the arrow are no part of the window.
        for (const QPoint corner : {QPoint(0, 0), QPoint(frame->width() - 1, 0), QPoint(0, frame->height() - 1),
                                    QPoint(frame->width() - 1, frame->height() - 1)})
            EXPECT_FALSE(shape.contains(corner)) << "edge " << int(edge) << " corner " << corner.x() << "," << corner.y();
        // Whatever the window shows is opaque: no compositor needed to blend it.
        int clear = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                if (shape.contains(QPoint(x, y)) && qAlpha(pixels.pixel(x, y)) != 255)
                    ++clear;
        EXPECT_EQ(clear, 0) << "edge " << int(edge);
        EXPECT_FALSE(frame->testAttribute(Qt::WA_TranslucentBackground));
        if (edge == NSPopoverEdge::MaxY)
            pixels.save(testsupport::screenshotPath(QStringLiteral("popover-opaque-below")));
        closeAndFlush(popover);
    }
}

TEST(PopoverOnScreen, ABubbleStaysWhollyOnTheScreenFlippingOrSliding) {
    const QRect screen = screenArea();
    struct Case {
        const char* name;
        QPoint window;  // the window's place relative to the screen's top left
        QPoint anchor;  // the button's place in the window
        QSize size;
        NSPopoverEdge edge;
    } cases[] = {
        {"wide, anchored at the left edge", QPoint(0, 100), QPoint(0, 200), QSize(700, 177), NSPopoverEdge::MinY},
        {"wide, anchored at the right edge", QPoint(screen.width() - 400, 100), QPoint(300, 200), QSize(700, 177),
         NSPopoverEdge::MinY},
        {"right of a control at the right edge", QPoint(screen.width() - 400, 100), QPoint(300, 100), QSize(220, 80),
         NSPopoverEdge::MaxX},
        {"taller than the room above and below", QPoint(0, screen.height() / 2 - 150), QPoint(150, 135),
         QSize(220, screen.height() / 2 + 20), NSPopoverEdge::MinY},
        {"below a control at the bottom", QPoint(100, screen.height() - 300), QPoint(150, 260), QSize(220, 80),
         NSPopoverEdge::MaxY},
    };
    for (const Case& c : cases) {
        Scene scene(screen.topLeft() + c.window, c.anchor);
        QPointer<NSPopover> popover = makeBubble(NSPopoverBehavior::ApplicationDefined, c.size);
        popover->showPopover(scene.anchor, c.edge);
        ASSERT_TRUE(popover->popoverFrame()) << c.name;
        const QRect frame = popover->popoverFrame()->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << c.name << ": " << frame.x() << "," << frame.y() << " " << frame.width()
                                            << "x" << frame.height();
        closeAndFlush(popover);
    }
}

// Presses and keys sent to the window, as the window system sends them: the
// window sees each before its widgets do.
TEST(PopoverOnScreen, ClicksAndEscapeThroughTheWindowCloseByBehaviour) {
    Scene scene;
    QWidget other;
    other.setGeometry(600, 100, 150, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    struct Case {
        NSPopoverBehavior behavior;
        QWindow* clickedIn;
        bool closes;
        const char* name;
    } cases[] = {
        {NSPopoverBehavior::Transient, scene.window.windowHandle(), true, "transient, its own window"},
        {NSPopoverBehavior::Transient, other.windowHandle(), true, "transient, another window"},
        {NSPopoverBehavior::SemiTransient, scene.window.windowHandle(), true, "semi-transient, its own window"},
        {NSPopoverBehavior::SemiTransient, other.windowHandle(), false, "semi-transient, another window"},
        {NSPopoverBehavior::ApplicationDefined, scene.window.windowHandle(), false, "application-defined"},
    };
    for (const Case& c : cases) {
        QPointer<NSPopover> popover = makeBubble(c.behavior);
        popover->showPopover(scene.anchor, NSPopoverEdge::MaxY);
        ASSERT_TRUE(popover->shown()) << c.name;
        // A click inside the bubble never closes it.
        QWindow* bubble = popover->popoverFrame()->windowHandle();
        QTest::mouseClick(bubble, Qt::LeftButton, {}, popover->geometry().center());
        EXPECT_TRUE(popover && popover->shown()) << c.name;
        QTest::mouseClick(c.clickedIn, Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(!popover, c.closes) << c.name;
        closeAndFlush(popover);
    }
    // Escape closes it, from the popover or from the window whose keys it is shown over.
    for (bool inBubble : {true, false}) {
        QPointer<NSPopover> popover = makeBubble(NSPopoverBehavior::Transient);
        popover->showPopover(scene.anchor, NSPopoverEdge::MaxY);
        scene.anchor->setFocus();
        QTest::keyClick(inBubble ? popover->popoverFrame()->windowHandle() : scene.window.windowHandle(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(popover) << (inBubble ? "in the bubble" : "in its window");
        closeAndFlush(popover);
    }
}

TEST(PopoverOnScreen, AClickOnItsOwnButtonClosesItWithoutPressingTheButton) {
    Scene scene;
    int clicks = 0;
    QObject::connect(scene.anchor, &QPushButton::clicked, [&] { ++clicks; });
    const QPoint onAnchor = scene.anchor->geometry().center();
    struct Case {
        NSPopoverBehavior behavior;
        bool closes;
    } cases[] = {{NSPopoverBehavior::Transient, true}, {NSPopoverBehavior::SemiTransient, true},
                 {NSPopoverBehavior::ApplicationDefined, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.behavior));
        clicks = 0;
        QPointer<NSPopover> popover = makeBubble(c.behavior);
        popover->showPopover(scene.anchor, NSPopoverEdge::MaxY);
        QTest::mouseClick(scene.window.windowHandle(), Qt::LeftButton, {}, onAnchor);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(!popover, c.closes);
        // The button acts only where the popover leaves its clicks alone.
        EXPECT_EQ(clicks, c.closes ? 0 : 1);
        closeAndFlush(popover);
    }
    // A popover shown for a part of a view closes on a click there; a click
    // on the rest of the view is any click in the window and reaches it.
    QPointer<NSPopover> popover = makeBubble(NSPopoverBehavior::Transient);
    popover->showRelativeToRect(scene.anchor, QRect(0, 0, 20, 30), NSPopoverEdge::MaxY);
    clicks = 0;
    QTest::mouseClick(scene.window.windowHandle(), Qt::LeftButton, {}, scene.anchor->geometry().topLeft() + QPoint(80, 15));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(popover);
    EXPECT_EQ(clicks, 1);
    closeAndFlush(popover);
}

} // namespace popoveronscreen
