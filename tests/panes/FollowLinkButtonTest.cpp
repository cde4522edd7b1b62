// The follow-link button of the code-signing options, by its pixels: an
// arrow in the button's text colour inside a ring, not a filled disc.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <cmath>

#include "controls/SmallControls.h"
#include "editor/EditorFixture.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/OptionPopovers.h"

namespace follow_link_button_test {

// Judges the button by counting pixels in a grabbed image. The test opens the code-signing options
// with a click in the editor, grabs the button and walks the inner part of the icon's square,
// leaving the ring out. Each pixel there is compared with the button's background through
// distance(), which gives the share of drawn pixels, the strongest colour among them and whether
// the centre is drawn. A filled disc fails by its share, an empty ring by having none.
class FollowLinkButton : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
    }
};

// Sums the channel differences, from 0 for equal colours to 765 between black and white; alpha is
// left out.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST_F(FollowLinkButton, DrawsTheArrowInTheTextColour) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The user opens the options from the signing row's button.
    QTest::mouseClick(w->rightSideOptions(2), Qt::LeftButton);
    codeSigningOptionsWindow* options = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* o = dynamic_cast<codeSigningOptionsWindow*>(widget); o && o->isVisible())
            options = o;
    ASSERT_NE(options, nullptr) << "the button opened no options";
    QPushButton* button = options->prefsButton();
    ASSERT_NE(button, nullptr);
    QCoreApplication::processEvents();
    options->grab().save(testsupport::screenshotPath(QStringLiteral("follow-link-button-options")));
    const QImage shown = button->grab().toImage();
    shown.scaled(shown.size() * 4).save(testsupport::screenshotPath(QStringLiteral("follow-link-button")));

    // The icon's square, centred on the button.
    const QSize icon = button->iconSize();
    ASSERT_GE(icon.width(), 12);
    const QPoint centre = button->rect().center();
    const QRect area(centre - QPoint(icon.width() / 2, icon.height() / 2), icon);
    const QColor background = shown.pixelColor(1, 1);
    const QColor text = button->palette().color(QPalette::Active, QPalette::ButtonText);
    int ink = 0, inside = 0;
    QColor darkest = background;
    const double radius = icon.width() / 2.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Pixel centres lie at half coordinates, hence the 0.5. With a 16 pixel icon the
            // radius is 8, and pixels farther than 5.6 from the middle are skipped.
            if (std::hypot(x + 0.5 - (area.left() + radius), y + 0.5 - (area.top() + radius)) > radius * 0.7)
                continue; // the disc's inner part, where the arrow is
            ++inside;
            const QColor c = shown.pixelColor(x, y);
            // On a background of (240, 240, 240) a smoothed edge pixel of (215, 215, 215) differs
            // by 75 and is skipped, while (200, 200, 200) differs by 120 and counts.
            if (distance(c, background) < 90)
                continue;
            ++ink;
            // This keeps the colour farthest from the background, so with light text on a dark
            // button it is the lightest pixel.
            if (distance(c, background) > distance(darkest, background))
                darkest = c;
        }
    ASSERT_GT(inside, 0);
    EXPECT_GT(ink, 0) << "the button shows nothing";
    EXPECT_LT(ink * 2, inside) << "the inside is filled: a disc, not an arrow (" << ink << " of " << inside << ")";
    EXPECT_LT(distance(darkest, text), 60) << "the arrow is not in the text colour: " << darkest.name().toStdString();
    EXPECT_GE(distance(shown.pixelColor(centre), background), 90) << "no arrow at the centre";
    options->closePopover();
}

} // namespace follow_link_button_test
