// The framework controls Qt lacks (image well, segmented control), the
// native label and the popover window, driven as a window would.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "nativeui/NSLabel.h"
#include "nativeui/NSPopover.h"
#include "nativeui/SegmentedControl.h"
#include "support/Screenshots.h"

using Halyard2015::NSPopoverBehavior;
using Halyard2015::NSPopoverEdge;

namespace {

QImage square(int pixels, QColor colour) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Draws the widget into a picture file for people to look at; nothing compares it.
void save(QWidget& w, const QString& name) { w.grab().save(testsupport::screenshotPath(name)); }

} // namespace

TEST(NSLabel, PlainTextWithoutBackgroundNeitherEditableNorSelectable) {
    // The text looks like HTML with an image on purpose. As rich text the label would interpret
    // the tags and try to load the image; as plain text it shows them as characters.
    NSLabel label(QStringLiteral("<img src=\"/dev/zero\"><b>bold</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_FALSE(label.autoFillBackground());
    EXPECT_EQ(label.textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_FALSE(label.multiline());
    // A new label sets no text colour of its own and takes the inherited one. The explicit colour
    // appears only once the vibrancy has been switched.
    EXPECT_FALSE(label.palette().isBrushSet(QPalette::Active, QPalette::WindowText));

    label.setSelectable(true);
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(label.textInteractionFlags() & Qt::TextEditable);

    // Not vibrant any more still sets the control text colour explicitly.
    label.setVibrant(true);
    label.setVibrant(false);
    EXPECT_TRUE(label.palette().isBrushSet(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), NSLabel::controlTextColor());

    // The wrapping reads the label as it is, whoever changed it.
    label.setWordWrap(true);
    EXPECT_TRUE(label.multiline());
}

TEST(NSLabel, WrapsLongTexts) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new NSLabel(QStringLiteral("The identity \"Developer ID Application: Example\" was found in the "
                                             "keychain, but its certificate expires in four days; renew it soon."),
                              &window);
    label->setMultiline(true);
    layout->addWidget(label);
    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The height is known only after the window has been shown and laid out. At a width of 240 the
    // text needs more than two lines.
    EXPECT_GT(label->height(), label->fontMetrics().height() * 2);
    save(window, QStringLiteral("nslabel-wrapping"));
}

TEST(ImageWell, ShowsScalesAndEmpties) {
    ImageWell well;
    well.resize(100, 60);
    // A picture made from no images counts as none, so the well stays empty.
    Dotwell::setImage(&well, Dotwell::pictureFrom(nullptr, nullptr));
    EXPECT_FALSE(Dotwell::picture(&well));

    const QImage red = square(32, Qt::red);
    const DWPicture picture = Dotwell::pictureFrom(&red, nullptr);
    Dotwell::setImage(&well, picture);
    ASSERT_TRUE(Dotwell::picture(&well));
    // Equal cache keys mean that the well shares the image data it was given and did not convert
    // or redraw it.
    EXPECT_EQ(Dotwell::picture(&well)->representations.front().cacheKey(), picture.representations.front().cacheKey());

    // The image is 32 × 32 and the well 100 × 60. Scaling down only leaves 32 × 32, independent
    // axes fill 100 × 60, and scaling up in proportion is limited by the height: 60 / 32 = 1.875,
    // which gives 60 × 60.
    struct Case {
        int scaling;
        QSizeF size;
    } cases[] = {{ImageWell::ProportionallyDown, {32, 32}},
                 {ImageWell::AxesIndependently, {100, 60}},
                 {ImageWell::None, {32, 32}},
                 {ImageWell::ProportionallyUpOrDown, {60, 60}}};
    for (const Case& c : cases) {
        well.setImageScaling(c.scaling);
        EXPECT_EQ(well.pictureRect().size(), c.size) << c.scaling;
        EXPECT_EQ(well.imageScaling(), c.scaling);
    }
    well.setImageFrameStyle(ImageWell::GrayBezel);
    EXPECT_EQ(well.imageFrameStyle(), ImageWell::GrayBezel);
    // The scaling is still the last one from the loop, which filled the height of 60. A smaller
    // value now shows that the frame takes its room from the picture.
    EXPECT_LT(well.pictureRect().height(), 60); // inside the frame

    // For an image well nullopt clears the picture. For a segment's icon, tested further down, it
    // leaves the old one in place.
    Dotwell::setImage(&well, std::nullopt);
    EXPECT_FALSE(Dotwell::picture(&well));
    EXPECT_THROW(Dotwell::setImage(static_cast<ImageWell*>(nullptr), picture), fw::NilObjectException);
}

TEST(ImageWell, EditableWellTakesAPastedImage) {
    ImageWell well;
    bool changed = false;
    // Called for a change that comes from the user, here by pasting. The flag is checked only
    // after the second paste.
    well.imageChangedByUser = [&] { changed = true; };
    QApplication::clipboard()->setImage(square(8, Qt::blue));
    QTest::keySequence(&well, QKeySequence::Paste);
    EXPECT_FALSE(Dotwell::picture(&well)); // not editable: nothing taken
    well.setEditable(true);
    QTest::keySequence(&well, QKeySequence::Paste);
    ASSERT_TRUE(Dotwell::picture(&well));
    EXPECT_TRUE(changed);
}

TEST(SegmentedControl, SelectionWidthsHelpTagsAndPictures) {
    SegmentedControl control;
    for (const char* t : {"General", "Info", "Other"})
        control.addSegment(QString::fromLatin1(t));
    EXPECT_EQ(control.count(), 3);

    control.setSelected(1, true);
    control.setSelected(2, true); // select-one: the other goes
    EXPECT_FALSE(control.isSelected(1));
    EXPECT_TRUE(control.isSelected(2));
    // Select-one also allows no selection at all: switching off the selected segment does not move
    // the selection to another.
    control.setSelected(2, false);
    EXPECT_FALSE(control.isSelected(2));

    control.setSelectionType(SegmentedControl::SelectAny);
    control.setSelected(0, true);
    control.setSelected(2, true);
    EXPECT_TRUE(control.isSelected(0) && control.isSelected(2));

    control.setSegmentWidth(1, 70);
    EXPECT_EQ(control.segmentWidth(1), 70);
    // The width must reach the button that draws the segment, not just the value the control
    // reports.
    EXPECT_EQ(control.segment(1)->width(), 70);
    control.setHelpTag(0, QStringLiteral("The general settings"));
    EXPECT_EQ(control.segment(0)->toolTip(), QStringLiteral("The general settings"));

    const QImage green = square(16, Qt::green);
    Dotwell::setIcon(&control, 0, Dotwell::pictureFrom(&green, nullptr));
    ASSERT_TRUE(Dotwell::segmentIcon(&control, 0));
    EXPECT_FALSE(control.segment(0)->icon().isNull());
    Dotwell::setIcon(&control, 0, std::nullopt); // nothing sent: the image stays
    EXPECT_TRUE(Dotwell::segmentIcon(&control, 0));
    EXPECT_FALSE(Dotwell::segmentIcon(&control, 1));
    // Segment 1 exists but has no icon, and index 9 is past the last segment. Both answer with
    // nothing; the bad index does not throw.
    EXPECT_FALSE(Dotwell::segmentIcon(&control, 9));

    int clicked = -1;
    QObject::connect(&control, &SegmentedControl::segmentClicked, [&](int i) { clicked = i; });
    control.setSelectionType(SegmentedControl::Momentary);
    // Segment 2 was selected above under select-any. In the momentary mode the click is reported,
    // and the segment must not be selected afterwards.
    QTest::mouseClick(control.segment(2), Qt::LeftButton);
    EXPECT_EQ(clicked, 2);
    EXPECT_FALSE(control.isSelected(2));
}

// --- popovers -----------------------------------------------------------------

namespace {

// A window with a button whose global position is about (350, 280). That leaves room on the left
// and above for the 220 × 80 popover, so each preferred edge can be used as asked.
struct PopoverScene {
    QWidget window;
    QPushButton* anchor;
    PopoverScene() {
        window.setGeometry(200, 150, 400, 300);
        anchor = new QPushButton(QStringLiteral("Options"), &window);
        anchor->setGeometry(150, 130, 100, 30);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// The popover is made without a parent. It is deleted once it has been closed, so callers hold it
// in a QPointer, which turns null at that moment.
NSPopover* makePopover(NSPopoverBehavior behavior) {
    auto* popover = new NSPopover();
    auto* layout = new QVBoxLayout(popover);
    layout->addWidget(new NSLabel(QStringLiteral("Sign with the hardened runtime")));
    layout->addWidget(new QPushButton(QStringLiteral("Done")));
    popover->setContentSize(QSize(220, 80));
    popover->setBehavior(behavior);
    return popover;
}

} // namespace

TEST(NSPopover, OpensOnThePreferredEdgeAndClosesWithItsWindow) {
    PopoverScene scene;
    // Converted to screen coordinates, because the popover is a window of its own and its frame is
    // measured on the screen.
    const QRect anchor(scene.anchor->mapToGlobal(QPoint()), scene.anchor->size());
    struct Case {
        NSPopoverEdge edge;
        const char* name;
    } cases[] = {{NSPopoverEdge::MinX, "left"}, {NSPopoverEdge::MaxY, "below"}, {NSPopoverEdge::MinY, "above"},
                 {NSPopoverEdge::MaxX, "right"}};
    for (const Case& c : cases) {
        QPointer<NSPopover> popover = makePopover(NSPopoverBehavior::ApplicationDefined);
        popover->showPopover(scene.anchor, c.edge);
        ASSERT_TRUE(popover->shown()) << c.name;
        const QRect frame = popover->popoverFrame()->frameGeometry();
        // MinX is left and MaxX right of the anchor; MinY is above and MaxY below, as y grows
        // downwards. The strict comparisons also rule out any overlap with the button.
        switch (c.edge) {
        case NSPopoverEdge::MinX:
            EXPECT_LT(frame.right(), anchor.left());
            break;
        case NSPopoverEdge::MaxX:
            EXPECT_GT(frame.left(), anchor.right());
            break;
        case NSPopoverEdge::MinY:
            EXPECT_LT(frame.bottom(), anchor.top());
            break;
        case NSPopoverEdge::MaxY:
            EXPECT_GT(frame.top(), anchor.bottom());
            break;
        }
        if (c.edge == NSPopoverEdge::MinX || c.edge == NSPopoverEdge::MaxY) {
            for (bool dark : {false, true}) {
                // The dark name is given in lower case and read back in its usual spelling, so
                // names are matched without regard to case.
                popover->setAppearance(dark ? QStringLiteral("nsappearancenamevibrantdark") : QStringLiteral("NSAppearanceNameAqua"));
                EXPECT_EQ(popover->appearance(),
                          dark ? QStringLiteral("NSAppearanceNameVibrantDark") : QStringLiteral("NSAppearanceNameAqua"));
                save(*popover->popoverFrame(), QStringLiteral("popover-%1-%2").arg(QLatin1String(c.name),
                                                                                dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
        // Application-defined: a click elsewhere leaves it open.
        QTest::mouseClick(&scene.window, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_TRUE(popover && popover->shown());
        popover->closePopover(false);
        QApplication::processEvents();
        // processEvents does not carry out deferred deletions, so they are sent explicitly.
        // Without this line the pointer would still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(popover) << "a closed popover's window is deleted";
    }
}

TEST(NSPopover, TakesTheOtherSideWhenTheScreenLacksRoom) {
    PopoverScene scene;
    // With window and button in the top left corner of the screen, there is no room for 220 pixels
    // on the left, so the popover has to open on the right.
    scene.window.move(0, 0);
    scene.anchor->move(0, 0);
    QApplication::processEvents();
    QPointer<NSPopover> popover = makePopover(NSPopoverBehavior::ApplicationDefined);
    popover->showPopover(scene.anchor, NSPopoverEdge::MinX);
    EXPECT_EQ(popover->shownEdge(), NSPopoverEdge::MaxX);
    popover->closePopover();
}

TEST(NSPopover, BehavioursCloseOnClicksAndEscapeUnlessVetoed) {
    PopoverScene scene;
    for (NSPopoverBehavior behavior : {NSPopoverBehavior::Transient, NSPopoverBehavior::SemiTransient}) {
        QPointer<NSPopover> popover = makePopover(behavior);
        bool keepOpen = true;
        int asked = 0;
        // As the checks below expect, an answer of true keeps the popover open and false lets it
        // close. The counter shows how often the popover asks.
        popover->shouldClose = [&] {
            ++asked;
            return keepOpen;
        };
        popover->showPopover(scene.anchor, NSPopoverEdge::MaxY);
        // A click inside the popover never closes it.
        QTest::mouseClick(popover.data(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(asked, 0);
        // The button belongs to the window behind, so this click counts as one outside the
        // popover. Both behaviours ask once, and the veto keeps the popover open.
        QTest::mouseClick(scene.anchor, Qt::LeftButton); // a control of another window
        EXPECT_EQ(asked, 1);
        ASSERT_TRUE(popover && popover->shown()) << "vetoed";
        // Escape takes the same path through shouldClose and can be vetoed too, which makes the
        // second question.
        QTest::keyClick(popover.data(), Qt::Key_Escape);
        EXPECT_EQ(asked, 2);
        keepOpen = false;
        QTest::keyClick(popover.data(), Qt::Key_Escape);
        // The closed popover is deleted later through the event queue, so the deletion is carried
        // out here before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(popover);
    }
}
