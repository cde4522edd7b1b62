// Rounded outlines, control snapshots and toolbar item controls.
#include <QAction>
#include <QBackingStore>
#include <QTest>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolBar>
#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "macos/CoreGraphics.h"
#include "nativeui/ControlSnapshots.h"
#include "nativeui/SegmentedControl.h"
#include "nativeui/ToolbarControls.h"
#include "support/Screenshots.h"

namespace {

// The outline's points and curve controls, as the path holds them.
std::vector<QPointF> points(const QPainterPath& path) {
    std::vector<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.push_back(path.elementAt(i));
    return out;
}

} // namespace

TEST(RoundRect, TheOutlineOfTheBanner) {
    QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    macos::CGContextRef context = macos::CGContextForPainter(&painter);
    macos::CGContextBeginPath(context);
    // Only appends to the current path, so the order is begin, add, close, fill. With radius 24
    // the straight edges run from x 24 to 376 (400 - 24) and from y 24 to 76 (100 - 24), which
    // gives the corner points looked for below.
    CoreGraphics::CGContextAddRoundRect(context, Halyard2014::CGRectMake(0, 0, 400, 100), 24);
    // One sub-path, neither closed nor painted: quadratic corners are kept as cubic elements by Qt.
    const QPainterPath path = context->path();
    const std::vector<QPointF> p = points(path);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), QPointF(0, 24));
    // The outline comes back to its start by drawing, since nothing has closed the path at this
    // point. A path that relied on the later close would end elsewhere.
    EXPECT_EQ(p.back(), QPointF(0, 24));
    for (QPointF corner : {QPointF(24, 0), QPointF(376, 0), QPointF(400, 24), QPointF(400, 76), QPointF(376, 100),
                           QPointF(24, 100), QPointF(0, 76)})
        EXPECT_NE(std::find(p.begin(), p.end(), corner), p.end()) << corner.x() << "," << corner.y();
    EXPECT_EQ(image.pixelColor(200, 50), QColor(Qt::white)); // nothing painted yet

    macos::CGContextClosePath(context);
    macos::CGColorRef shade = macos::CGColorCreateGenericGray(0, 0.3);
    macos::CGContextSetFillColorWithColor(context, shade);
    // The shade is released before the fill that uses it, so the context must not depend on the
    // caller's reference.
    macos::CGColorRelease(shade);
    macos::CGContextFillPath(context);
    // Ended before `again` begins on the same image, because a paint device takes one active
    // painter at a time.
    painter.end();
    // Black at 0.3 over white leaves about 255 * 0.7 = 178, well under the limit of 220.
    EXPECT_LT(image.pixelColor(200, 50).lightness(), 220);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white)); // the corner is rounded off
    image.save(testsupport::screenshotPath(QStringLiteral("rounded-path-filled")));

    // Radius 0: the plain rectangle from (x, y) round to it.
    QPainter again(&image);
    macos::CGContextRef c2 = macos::CGContextForPainter(&again);
    macos::CGContextBeginPath(c2);
    CoreGraphics::CGContextAddRoundRect(c2, Halyard2014::CGRectMake(10, 10, 50, 20), 0);
    EXPECT_EQ(c2->path().boundingRect(), QRectF(10, 10, 50, 20));
    // The outline starts at (x, y + radius): (0, 24) for the banner, and the rectangle's own
    // corner here.
    EXPECT_EQ(points(c2->path()).front(), QPointF(10, 10));
}

TEST(ControlSnapshot, WhatTheControlShowsNow) {
    QLabel label(QStringLiteral("General"));
    label.resize(80, 20);
    macos::CGImageRef shot = CoreGraphics::CGImage(&label);
    ASSERT_TRUE(shot);
    EXPECT_EQ(macos::CGImageGetWidth(shot), 80u);
    QLabel empty;
    empty.resize(0, 0);
    EXPECT_EQ(CoreGraphics::CGImage(&empty), nullptr);
    // A control without area gives a null image, while no control at all throws, so callers can
    // tell the two apart.
    EXPECT_THROW(CoreGraphics::CGImage(nullptr), fw::NilObjectException);
}

// What the window shows at the control, painted afresh.
QImage shownAt(QWidget* window, QWidget* control) {
    // The rectangle is the control's origin mapped into window coordinates plus its size. Grabbing
    // renders the widgets again instead of reading the backing store, so the result is right even
    // while a repaint is pending.
    return window->grab(QRect(control->mapTo(window, QPoint()), control->size()))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Two QImages of different formats compare unequal whatever their pixels look like, so both sides
// of a comparison are brought to one format.
QImage same(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// The result of `snapshot` says which way was taken: true for pixels copied from the window, false
// for a control rendered on its own. False is therefore no failure, and the picture is filled in
// both cases unless the control is empty.
TEST(ControlSnapshot, TheWindowsPixelsWhenTheyAreTheControlsAndARenderElse) {
    QWidget window;
    window.resize(300, 200);
    auto* area = new QWidget(&window);
    area->setGeometry(20, 30, 200, 120);
    auto* text = new QLineEdit(QStringLiteral("Painted"), area);
    text->setGeometry(10, 10, 150, 24);
    // No text cursor: a focused field blinks between the pictures.
    text->setFocusPolicy(Qt::NoFocus);
    auto* label = new QLabel(QStringLiteral("A label"), area);
    label->setGeometry(10, 50, 150, 24);

    // Not on screen: rendered over the window's background.
    QImage pixels;
    EXPECT_FALSE(CoreGraphics::snapshot(area, pixels));
    const QImage unshown = same(pixels);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lets the first painting finish, so that the window's pixels are there to be copied.
    QCoreApplication::processEvents();
    EXPECT_TRUE(CoreGraphics::snapshot(area, pixels));
    EXPECT_EQ(pixels.size(), area->size());
    EXPECT_TRUE(same(pixels) == shownAt(&window, area));
    EXPECT_TRUE(same(pixels) == unshown) << "both ways give the same picture";
    pixels.save(testsupport::screenshotPath(QStringLiteral("snapshot-copied")));

    // Changed and not painted yet: the window's pixels are stale until the
    // snapshot paints what is pending.
    text->setText(QStringLiteral("Changed since"));
    // The cast holds only where the window is painted through a raster QImage. The copy below uses
    // widget coordinates as pixel coordinates, which agree at a pixel ratio of 1.
    const QImage* store = static_cast<QImage*>(window.backingStore()->paintDevice());
    const QRect at(area->mapTo(&window, QPoint()), area->size());
    const QImage expected = shownAt(&window, area);
    // Secures the premise: the store still shows the old text, so the match that follows can come
    // only from the snapshot painting what is pending.
    ASSERT_FALSE(same(store->copy(at)) == expected);
    const uchar* memory = pixels.constBits();
    EXPECT_TRUE(CoreGraphics::snapshot(area, pixels));
    EXPECT_TRUE(same(pixels) == expected);
    EXPECT_EQ(pixels.constBits(), memory) << "the pixels are reused";
    // Pixels held elsewhere are left alone.
    const QImage held = pixels;
    // `held` shares the buffer, so writing the new snapshot has to move `pixels` to other memory.
    // As `held` keeps the old buffer alive, its address cannot be handed out again and the
    // comparison is sound.
    CoreGraphics::snapshot(area, pixels);
    EXPECT_NE(pixels.constBits(), held.constBits());

    // Where the window's pixels are not the control's alone, it is rendered.
    struct Case {
        const char* what;
        std::function<void()> make, undo;
    };
    auto* cover = new QLabel(QStringLiteral("In front"), &window);
    cover->setAutoFillBackground(true);
    // Covers x 150 to 249 and y 100 to 129, which overlaps the lower right of the area (x 20 to
    // 219, y 30 to 149). Being created later, it is stacked in front.
    cover->setGeometry(150, 100, 100, 30);
    cover->hide();
    const Case cases[] = {
        {"a widget in front overlaps it", [&] { cover->show(); }, [&] { cover->hide(); }},
        {"its parent clips it", [&] { area->move(200, 30); }, [&] { area->move(20, 30); }},
        {"its window is hidden", [&] { window.hide(); }, [&] { window.show(); }},
    };
    for (const Case& c : cases) {
        c.make();
        QCoreApplication::processEvents();
        EXPECT_FALSE(CoreGraphics::snapshot(area, pixels)) << c.what;
        // One expected picture serves all cases: the render must leave out the cover, include the
        // part cut off by the window (x 300 to 399 after the move) and work while hidden.
        EXPECT_TRUE(same(pixels) == expected) << c.what;
        c.undo();
        QCoreApplication::processEvents();
    }
    // The last undo showed the window again, and copying is possible only once it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(CoreGraphics::snapshot(area, pixels));

    QWidget empty;
    empty.resize(0, 10);
    EXPECT_FALSE(CoreGraphics::snapshot(&empty, pixels));
    // The picture left from the earlier call is cleared, so a caller cannot mistake it for the
    // empty control's.
    EXPECT_TRUE(pixels.isNull());
}

TEST(ToolbarControls, DisplayModesAndItemControls) {
    QToolBar bar;
    for (const char* t : {"Segments", "Space", "Search", "Share"})
        bar.addAction(QString::fromLatin1(t));
    struct Mode {
        int mode;
        Qt::ToolButtonStyle style;
    } modes[] = {{0, Qt::ToolButtonFollowStyle}, {1, Qt::ToolButtonTextUnderIcon}, {2, Qt::ToolButtonIconOnly},
                 {3, Qt::ToolButtonTextOnly}};
    for (const Mode& m : modes) {
        tillerset::setDisplayMode(&bar, m.mode);
        EXPECT_EQ(bar.toolButtonStyle(), m.style);
    }
    tillerset::setDisplayMode(nullptr, 2); // nothing, and no failure

    auto* segments = new SegmentedControl;
    segments->resize(120, 24);
    // The control is pinned to the size it has at this moment, as minimum and maximum, so it must
    // be resized before the call. The control replaces the item in place: the count stays 4 and
    // the later indexes stay valid.
    tillerset::setItemControl(&bar, 0, segments);
    EXPECT_EQ(segments->minimumSize(), QSize(120, 24));
    EXPECT_EQ(segments->maximumSize(), QSize(120, 24));
    EXPECT_EQ(bar.actions().size(), 4);
    EXPECT_EQ(bar.widgetForAction(bar.actions().at(0)), segments);

    auto* search = new QLineEdit;
    search->resize(150, 22);
    tillerset::setItemView(&bar, 2, search);
    EXPECT_EQ(bar.widgetForAction(bar.actions().at(2)), search);
    EXPECT_EQ(search->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); // sizes untouched

    auto* late = new QLineEdit;
    // Four items make 0 to 3 the valid indexes, so 4 is the first one outside. The index must be
    // checked before the size is pinned, and the refused control still belongs to the test, which
    // deletes it.
    EXPECT_THROW(tillerset::setItemControl(&bar, 4, late), fw::ObjCException);
    EXPECT_EQ(late->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); // nothing changed
    delete late;
    EXPECT_THROW(tillerset::setItemControl(&bar, 1, nullptr), fw::NilObjectException);
}
