/*
 * Checks the helpers that give Qt widgets the look and behaviour of native controls: borders,
 * opacity, pull-down menus, recorded sizes and styles, segment access and the application name.
 * The tests build their own widgets, call a setter and read the result back through the matching
 * getter, through the Qt property it should have changed, or both. The pull-down tests follow one
 * button through a chain of menu edits, so their steps depend on the order they run in. The main
 * bundle path is state of the whole process, so the application name test sets it for its cases
 * and resets it at the end.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QProgressBar>
#include <QSlider>
#include <QTextBrowser>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "macos/Bundle.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/ImageWell.h"
#include "nativeui/SegmentedControl.h"
#include "framework/Exceptions.h"
#include "support/BundleBuilder.h"
#include "support/Screenshots.h"

namespace {

TEST(NativeControls, BorderedButtons) {
    QPushButton push;
    QToolButton tool;
    QLabel label;
    // The same call maps to a different Qt property by widget kind: flat on a push button,
    // auto-raise on a tool button. Borderless therefore reads as true on both.
    tillerset::bordered(&push, false);
    tillerset::bordered(&tool, false);
    // A label has neither property, and a null widget is accepted too. These two calls pass simply
    // by returning.
    tillerset::bordered(&label, false);
    tillerset::bordered(nullptr, false);
    EXPECT_TRUE(push.isFlat());
    EXPECT_TRUE(tool.autoRaise());
    tillerset::bordered(&push, true);
    tillerset::bordered(&tool, true);
    EXPECT_FALSE(push.isFlat());
    EXPECT_FALSE(tool.autoRaise());
}

// A window takes its alpha as window opacity, while a control inside a window is drawn through a
// QGraphicsOpacityEffect. The test covers both routes, since a control's windowOpacity would have
// no visible effect.
TEST(NativeControls, AlphaOfWindowsAndControls) {
    QWidget window;
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::white));
    window.resize(40, 20);
    auto* swatch = new QFrame(&window);
    swatch->setAutoFillBackground(true);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    swatch->setPalette(red);
    swatch->setGeometry(0, 0, 20, 20);

    tillerset::alpha(&window, 0.8f);
    // Qt stores window opacity in steps of 1/255, so the value read back is compared with a
    // tolerance.
    EXPECT_NEAR(window.windowOpacity(), 0.8, 0.01);
    EXPECT_NEAR(tillerset::alpha(&window), 0.8, 0.01);

    // A control that was never given an alpha has no effect installed and reads as fully opaque.
    EXPECT_FLOAT_EQ(tillerset::alpha(swatch), 1.0f);
    tillerset::alpha(swatch, 0.5f);
    // Point (10, 10) lies in the 20 by 20 swatch, (30, 10) on the bare window beside it. At 0.5
    // the green channel is 0 * 0.5 + 255 * 0.5, about 128, and red stays 255 because both colours
    // have it full.
    const QColor blended = window.grab().toImage().pixelColor(10, 10);
    EXPECT_EQ(blended.red(), 255);
    EXPECT_NEAR(blended.green(), 128, 3); // half red over white
    EXPECT_EQ(window.grab().toImage().pixelColor(30, 10), QColor(Qt::white));

    // Values outside 0 to 1 are clamped, and a NaN is ignored. The last row depends on the one
    // before it: its 0.25 is the alpha left over from the third row, so the rows can't be
    // reordered freely.
    struct Case {
        float asked, kept;
    } cases[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}, {std::nanf(""), 0.25f}};
    for (const Case& c : cases) {
        tillerset::alpha(swatch, c.asked);
        EXPECT_FLOAT_EQ(tillerset::alpha(swatch), c.kept) << c.asked;
    }
    // One effect is reused, not stacked.
    EXPECT_EQ(swatch->findChildren<QGraphicsOpacityEffect*>().size(), 1);
    // Null is accepted by the setter and does nothing.
    tillerset::alpha(nullptr, 0.5f);
}

// A pop-up button over a menu of these rows.
struct PopUp {
    // The button is a member, so it already exists when the constructor body runs and can be the
    // parent of the menu. The menu is then destroyed with the button and needs no delete here.
    explicit PopUp(QStringList rows) {
        menu = new QMenu(&button);
        for (const QString& row : rows)
            menu->addAction(row);
        button.setMenu(menu);
    }
    // The index counts the menu's current actions, hidden ones included, so it shifts when a row
    // is removed: after row 0 goes, row(0) is the former row 1.
    QAction* row(int i) const { return menu->actions().at(i); }
    QToolButton button;
    QMenu* menu;
};

// In pull-down mode the first row serves as the button's face and is hidden in the menu; in pop-up
// mode the chosen row is the face and all rows are listed. The test switches from one to the other
// on the same menu.
TEST(NativeControls, PullDownKeepsItsFirstRowAsTitle) {
    PopUp p({QStringLiteral("Title"), QStringLiteral("Open"), QStringLiteral("Reveal")});
    EXPECT_FALSE(tillerset::pullsDown(&p.button));
    tillerset::setPullsDown(&p.button, true);
    EXPECT_TRUE(tillerset::pullsDown(&p.button));
    EXPECT_EQ(p.button.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(p.button.text(), QStringLiteral("Title"));
    // The title row is hidden but stays among the actions, so row numbers are the same in both
    // modes.
    EXPECT_FALSE(p.row(0)->isVisible());
    EXPECT_TRUE(p.row(1)->isVisible());

    p.row(2)->trigger();
    EXPECT_EQ(p.button.text(), QStringLiteral("Title")); // the title stays

    // The title row's image is the button's image, also when set later.
    DWPicture gear = *Dotwell::imageNamed(QStringLiteral("NSImageNameActionTemplate"));
    ASSERT_TRUE(Dotwell::setIcon(&p.button, 0, gear));
    EXPECT_FALSE(p.button.icon().isNull());

    // Rows added later do not take the title's place; a new first row does.
    p.menu->addAction(QStringLiteral("Mail"));
    EXPECT_EQ(p.button.text(), QStringLiteral("Title"));
    // Leaves Open, Reveal, Mail. Open moves up to row 0, so it gives the button its text and is
    // hidden in turn.
    p.menu->removeAction(p.row(0));
    EXPECT_EQ(p.button.text(), QStringLiteral("Open"));
    EXPECT_FALSE(p.row(0)->isVisible());

    // Popping up again: every row is in the menu and the chosen one shows.
    tillerset::setPullsDown(&p.button, false);
    EXPECT_FALSE(tillerset::pullsDown(&p.button));
    EXPECT_TRUE(p.row(0)->isVisible());
    EXPECT_EQ(p.button.text(), QStringLiteral("Open"));
    // Row 2 is Mail by now. In pop-up mode a triggered row becomes the face, unlike the trigger of
    // Reveal above, which left the title alone.
    p.row(2)->trigger();
    EXPECT_EQ(p.button.text(), QStringLiteral("Mail"));
    // Removing the row that is showing makes the button fall back to the first one left, Open.
    p.menu->removeAction(p.row(2));
    EXPECT_EQ(p.button.text(), QStringLiteral("Open"));
}

// A button without a menu gets one, with a title row in it, when it is made a pull-down. Row 0
// therefore exists from the start and can carry an image.
TEST(NativeControls, PullDownWithoutMenuOrRows) {
    QToolButton bare;
    tillerset::setPullsDown(&bare, true);
    ASSERT_NE(bare.menu(), nullptr);
    ASSERT_EQ(bare.menu()->actions().size(), 1); // an empty title row
    // The lookup also finds a picture under this shorter spelling; the icon check on the next line
    // would fail if it did not.
    EXPECT_TRUE(Dotwell::setIcon(&bare, 0, Dotwell::imageNamed(QStringLiteral("NSActionTemplate"))));
    EXPECT_FALSE(bare.icon().isNull());
    bare.menu()->addAction(QStringLiteral("Only row"));
    // Index 0 is the title row that setPullsDown made, so the first added row is number 1 and must
    // stay visible.
    EXPECT_TRUE(bare.menu()->actions().at(1)->isVisible());

    // A menu given afterwards is the one kept in step.
    PopUp p({QStringLiteral("First"), QStringLiteral("Second")});
    tillerset::setPullsDown(&p.button, true);
    auto* other = new QMenu(&p.button);
    other->addAction(QStringLiteral("Other title"));
    p.button.setMenu(other);
    // Repeating the call after setMenu moves the tracking to the new menu. From then on even a
    // rename of its first row reaches the button's text.
    tillerset::setPullsDown(&p.button, true);
    EXPECT_EQ(p.button.text(), QStringLiteral("Other title"));
    other->actions().first()->setText(QStringLiteral("Renamed"));
    EXPECT_EQ(p.button.text(), QStringLiteral("Renamed"));
    tillerset::setPullsDown(nullptr, true);
}

// The display name is preferred over the bundle name, which serves when no display name is there.
// The debug mark is removed whatever its letter case and wherever it stands: "Crate.DEBUG loom"
// becomes "Crate loom".
TEST(NativeControls, LocalizedAppNameLosesTheDebugMark) {
    QTemporaryDir temp;
    struct Case {
        QString displayName, name, expected;
    } cases[] = {
        {QStringLiteral("Crateloom.debug"), QStringLiteral("Other"), QStringLiteral("Crateloom")},
        {QStringLiteral("Crate.DEBUG loom"), QString(), QStringLiteral("Crate loom")},
        {QString(), QStringLiteral("Bundle Name.debug"), QStringLiteral("Bundle Name")},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case writes a bundle of its own, App0.app, App1.app and so on, so no case can read
        // a property list left by an earlier one.
        fixtures::BundleBuilder app(temp.filePath(QStringLiteral("App%1.app").arg(n++)));
        app.application(QStringLiteral("com.example.name"), QStringLiteral("App"));
        // An empty field means the key is left out of the property list altogether, not written
        // with an empty value.
        if (!c.displayName.isEmpty())
            app.string(QStringLiteral("CFBundleDisplayName"), c.displayName);
        if (!c.name.isEmpty())
            app.string(QStringLiteral("CFBundleName"), c.name);
        ASSERT_TRUE(app.write());
        // The name is looked up in the main bundle, so the bundle must be on disk and set as the
        // main one before localizedAppName is called.
        macos::NSBundle::setMainBundlePath(app.path());
        EXPECT_EQ(tillerset::localizedAppName(), c.expected) << c.displayName.toStdString();
    }
    // The temporary directory is deleted when the test ends, so the process must not go on using a
    // path inside it.
    macos::NSBundle::setMainBundlePath(QString());
}

// The run window's bottom strip in small: a pull-down action menu, borderless
// buttons with template images at 0.8 opacity, and a translucent label.
TEST(NativeControls, Screenshot) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Native controls"));
    auto* layout = new QHBoxLayout(&window);
    PopUp* actions = new PopUp({QString(), QStringLiteral("Test Application"), QStringLiteral("Email Zip File")});
    actions->button.setParent(&window);
    // Here the image goes on row 0 before the button becomes a pull-down, the reverse of the order
    // in the earlier test. The icon check at the end shows that the title's image is picked up
    // then as well.
    Dotwell::setIcon(&actions->button, 0, Dotwell::imageNamed(QStringLiteral("NSimageNameActionTemplate")));
    tillerset::setPullsDown(&actions->button, true);
    layout->addWidget(&actions->button);
    for (const char* name : {"NSImageNameQuickLookTemplate", "NSImageNameRevealFreestandingTemplate"}) {
        auto* button = new QPushButton(QStringLiteral("caption"), &window);
        auto picture = Dotwell::imageNamed(QString::fromLatin1(name));
        ASSERT_TRUE(picture) << name;
        Dotwell::setTemplate(*picture, true);
        Dotwell::setIcon(button, picture);
        tillerset::bordered(button, false);
        // With the caption cleared the button shows its image alone.
        button->setText(QString());
        tillerset::alpha(button, 0.8f);
        layout->addWidget(button);
    }
    auto* caution = new QPushButton(QStringLiteral("Caution"), &window);
    Dotwell::setIcon(caution, Dotwell::imageNamed(QStringLiteral("NSImageNameCaution")));
    layout->addWidget(caution);
    auto* faded = new QLabel(QStringLiteral("Translucent at 0.3"), &window);
    tillerset::alpha(faded, 0.3f);
    layout->addWidget(faded);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(shot.save(testsupport::screenshotPath(QStringLiteral("nativeui_controls"))));
    // The pull-down's face carries the action image, not an empty title.
    EXPECT_FALSE(actions->button.icon().isNull());
    // The button is a member of PopUp and not an allocation of its own, so the window must not
    // delete it as a child. It is detached first, and then deleting the PopUp destroys the button
    // together with its menu.
    actions->button.setParent(nullptr);
    delete actions;
}

} // namespace

// Some of these settings change the Qt widget, such as font, height and alignment. Others, such as
// the bezel and background style of a label, are checked just by reading back the number that was
// set.
TEST(ControlAppearance, SizesFontsAndRecordedStyles) {
    QWidget window;
    auto* check = new QCheckBox(QStringLiteral("Sign"), &window);
    auto* combo = new QComboBox(&window);
    auto* bar = new QProgressBar(&window);
    auto* slider = new QSlider(Qt::Horizontal, &window);
    slider->resize(150, 21);
    auto* segments = new SegmentedControl(&window);
    auto* label = new QLabel(&window);
    // Taken before any size is set, to show later that a progress bar keeps its font when its
    // control size changes.
    const QFont before = bar->font();

    // One call on the window reaches the controls inside it; none of them is sized by hand before
    // the loop checks them.
    tillerset::setControlSizes(&window, 1);
    for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(combo), static_cast<QWidget*>(segments)}) {
        EXPECT_EQ(tillerset::controlSize(w), 1);
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), tillerset::smallSystemFontSize());
    }
    tillerset::setControlSize(bar, 2); // the mini size: the indicator takes it, its font stays
    EXPECT_EQ(tillerset::controlSize(bar), 2);
    EXPECT_EQ(bar->font(), before);
    tillerset::setControlSize(label, 2);
    EXPECT_DOUBLE_EQ(label->font().pointSizeF(), tillerset::smallSystemFontSize()); // mini is the small font

    // Qt widgets have whole-pixel sizes, so 120.5 becomes a width of 120. The size as asked is
    // kept beside it, and frameSize returns it with its fraction.
    tillerset::setSize(label, 120.5, 24);
    EXPECT_EQ(label->width(), 120);
    EXPECT_EQ(tillerset::frameSize(label), QSizeF(120.5, 24));
    // Gives the check box its height of 18 and its layer flag, but leaves the slider at the 150 by
    // 21 set above.
    tillerset::fixControls(&window);
    EXPECT_EQ(check->height(), 18);
    EXPECT_TRUE(tillerset::wantsLayer(check));
    EXPECT_EQ(slider->size(), QSize(150, 21));

    tillerset::setBezelStyle(label, 11);
    tillerset::setBackgroundStyle(label, 2);
    tillerset::setAlignment(label, 2);
    EXPECT_EQ(tillerset::bezelStyle(label), 11);
    EXPECT_EQ(tillerset::backgroundStyle(label), 2);
    EXPECT_EQ(tillerset::alignment(label), 2);
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    auto* well = new ImageWell(&window);
    tillerset::setImageScaling(well, 3);
    EXPECT_EQ(well->imageScaling(), 3);
    tillerset::setEditable(well, true);
    EXPECT_TRUE(well->acceptDrops());
    // Unlike bordered and alpha, which ignore a null control, this setter throws.
    EXPECT_THROW(tillerset::setControlSize(nullptr, 1), fw::NilObjectException);
}

TEST(ControlAppearance, SegmentHelpersAndPopUps) {
    SegmentedControl control;
    for (int i = 0; i < 3; ++i)
        control.addSegment(QStringLiteral("S%1").arg(i));
    // Needed for segments 1 and 2 to be selected together below. listindex then reports the lower
    // of the two, and -1 while nothing is selected.
    control.setSelectionType(SegmentedControl::SelectAny);
    EXPECT_EQ(tillerset::listindex(&control), -1);
    control.setSelected(1, true);
    control.setSelected(2, true);
    EXPECT_EQ(tillerset::listindex(&control), 1);
    tillerset::setSegmentWidth(&control, 0, 64);
    EXPECT_EQ(tillerset::segmentWidth(&control, 0), 64);
    tillerset::setSegmentHelpTag(&control, 2, QStringLiteral("Other"));
    EXPECT_EQ(control.helpTag(2), QStringLiteral("Other"));
    tillerset::setImageScaling(&control, 1, 0);
    EXPECT_EQ(control.imageScaling(1), 0);

    QComboBox empty;
    // The last index is the row count less one, so a combo box without rows and a button without a
    // menu both give -1. The title row of a pull-down counts as a row, which makes it 0.
    EXPECT_EQ(tillerset::lastIndex(&empty), -1);
    QToolButton popup;
    EXPECT_EQ(tillerset::lastIndex(&popup), -1);
    tillerset::setPullsDown(&popup, true); // an empty title row
    EXPECT_EQ(tillerset::lastIndex(&popup), 0);

    QTextBrowser viewer;
    tillerset::setDrawsBackground(&viewer, false);
    EXPECT_FALSE(viewer.viewport()->autoFillBackground());
    tillerset::setHasScrollbars(&viewer, false);
    EXPECT_EQ(viewer.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}
