// Banners: posting from any thread, one delivery, the side-by-side layout,
// the width rule, the fade, the dark box on any desktop and the line art.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "controls/blackNotification.h"
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/UserDefaults.h"
#include "support/Screenshots.h"
#include "controls/OwnDefaults.h"

namespace {

// Builds the dictionary that post takes. The default of 30 seconds keeps a banner up for longer
// than a test needs it; 0 lets it fade at once, and a negative number leaves the key out.
std::shared_ptr<fw::Dictionary> entry(const QString& title, const QString& sub, int seconds = 30) {
    auto e = fw::Dictionary::make();
    e->setValue(fw::Variant("title"), fw::Variant(title));
    e->setValue(fw::Variant("SUBTITLE"), fw::Variant(sub)); // keys match in any letter case
    if (seconds >= 0)
        e->setValue(fw::Variant("displayTime"), fw::Variant(int32_t(seconds)));
    return e;
}

// Closes what an earlier test may have left and delivers pending deferred deletions now, because
// the banners are kept in one list for the whole process and a leftover would spoil counts and
// positions.
void closeAll() {
    for (blackNotification* b : blackNotification::openNotification())
        b->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until exactly n banners are open or 3 seconds have passed. A post only
// becomes a banner once the loop runs, so tests must wait here before they read the list.
bool waitForBanners(int n) {
    return QTest::qWaitFor([n] { return blackNotification::openNotification().size() == n; }, 3000);
}

// Replaces the whole global domain instead of changing one key. An empty style therefore stores a
// dictionary without AppleInterfaceStyle, which is also how the tests tidy up after themselves.
void setInterfaceStyle(const QString& style) {
    macos::AutoreleasePool pool;
    auto* defaults = macos::NSUserDefaults::standardUserDefaults();
    auto* global = macos::NSMutableDictionary::make();
    if (!style.isEmpty()) {
        macos::id value = macos::NSString::make(style);
        global->setObject(value, QStringLiteral("AppleInterfaceStyle"));
        value->release();
    }
    defaults->setPersistentDomain(global, macos::NSUserDefaults::NSGlobalDomain);
    global->release();
}

QImage drawnIcon() {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setBrush(QColor(40, 90, 200));
    p.setPen(QPen(Qt::black, 6));
    p.drawRoundedRect(QRect(16, 16, 96, 96), 20, 20);
    p.end();
    return image;
}

} // namespace

TEST(blackNotification, PostsFromAWorkerMakeBannersSideBySideCentred) {
    closeAll();
    std::thread worker([] {
        blackNotification::post(entry("First", "Wrapped Up"));
        blackNotification::post(entry("Second", "Verified"));
    });
    // Joined before any waiting, so both posts are in, First before Second, when this thread
    // starts to run its event loop and makes the widgets.
    worker.join();
    ASSERT_TRUE(waitForBanners(2));
    const auto banners = blackNotification::openNotification();
    EXPECT_EQ(banners[0]->subTitle(), "Wrapped Up");
    EXPECT_EQ(banners[1]->subTitle(), "Verified");
    // 211 is the least width of a banner, and these short texts do not reach beyond it.
    EXPECT_EQ(banners[0]->width(), 211);
    EXPECT_EQ(banners[1]->x(), banners[0]->x() + banners[0]->width() + blackNotification::kGap);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int total = banners[0]->width() + banners[1]->width() + blackNotification::kGap;
    // The row is centred as a whole: two banners of 211 take 422 plus one gap, and half of what is
    // left of the screen's width lies before the first.
    EXPECT_EQ(banners[0]->x(), area.left() + (area.width() - total) / 2);
    EXPECT_EQ(banners[0]->y(), area.top() + int((area.height() - blackNotification::kHeight) * 0.9));
    // An opacity stored in 8 bits cannot be exactly 0.99: 0.99 * 255 is 252.45, and 252 / 255
    // gives about 0.988, which is inside the tolerance.
    EXPECT_NEAR(banners[0]->alphaValue(), 0.99, 0.005); // kept in 8 bits

    // A third one: the others move aside; closing the middle one centres the rest exactly.
    blackNotification::post(entry("Third", "Failed to wrap"));
    ASSERT_TRUE(waitForBanners(3));
    auto three = blackNotification::openNotification();
    // The list is fetched again after this, since the pointer to the closed banner must not be
    // used any more.
    three[1]->close();
    ASSERT_TRUE(waitForBanners(2));
    const auto two = blackNotification::openNotification();
    const int both = two[0]->width() + two[1]->width() + blackNotification::kGap;
    EXPECT_EQ(two[0]->x(), area.left() + (area.width() - both) / 2);
    EXPECT_EQ(two[1]->x(), two[0]->x() + two[0]->width() + blackNotification::kGap);
    closeAll();
}

TEST(blackNotification, WidthFollowsTheLongerLineUpToTheScreen) {
    closeAll();
    const QString title = "An application whose name is rather long";
    blackNotification::post(entry(title, "Wrapped Up"));
    // Five thousand wide letters are broader than any usual screen, so this banner meets the upper
    // limit while the first one follows its title.
    blackNotification::post(entry(QString(5000, QLatin1Char('W')), "Verified"));
    ASSERT_TRUE(waitForBanners(2));
    const auto banners = blackNotification::openNotification();
    QFont font = QApplication::font();
    font.setPointSize(16);
    // The title is measured in the 16 point font, with 40 pixels added for the margins; "Wrapped
    // Up" is shorter and has no say in the width.
    EXPECT_EQ(banners[0]->width(), std::max(211, QFontMetrics(font).horizontalAdvance(title) + 40));
    EXPECT_LE(banners[1]->width(), QGuiApplication::primaryScreen()->availableGeometry().width());
    closeAll();
}

TEST(blackNotification, TheEntryIsCopiedAndABannerFadesAfterItsTime) {
    closeAll();
    auto e = entry("App", "Wrapped Up", 0);
    // An icon entry that holds text must leave the banner without a picture and not keep it from
    // appearing.
    e->setValue(fw::Variant("icon"), fw::Variant("not an image"));
    blackNotification::post(e);
    // Changed before the event loop has run, so the banner does not exist yet. It can show "App"
    // only if post took a copy of the entry.
    e->setValue(fw::Variant("title"), fw::Variant("changed after posting"));
    ASSERT_TRUE(waitForBanners(1));
    blackNotification* banner = blackNotification::openNotification().first();
    EXPECT_EQ(banner->title(), "App");
    EXPECT_TRUE(banner->iconImage().isNull());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitForBanners(0));
    // The full fade takes about 200 ms, but the clock starts only after the banner was found, when
    // some steps may be over; hence the lower bound of 150.
    EXPECT_GE(clock.elapsed(), 150); // ten 20 ms steps down from 0.99
}

// A 512-pixel picture of one-pixel squares, half of them white: shrunk to
// the banner's icon, every pixel of it covers many squares and is mid-grey.
QImage finePattern() {
    QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 0));
    return image;
}

TEST(blackNotification, OnALightDesktopTheBannerIsDarkWithASmoothIcon) {
    closeAll();
    // The palette belongs to the whole application, so it is kept here and put back at the end, as
    // is the interface style.
    const QPalette saved = QGuiApplication::palette();
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);
    for (const char* style : {"", "Light", "Dark"}) {
        setInterfaceStyle(QString::fromLatin1(style));
        EXPECT_FALSE(blackNotification::useLightTheme()) << style;
    }
    setInterfaceStyle("Light");
    auto e = entry("Crateloom", "Wrapped Up");
    e->setValue(fw::Variant("icon"), fw::Variant(std::make_shared<blackNotification::Picture>(finePattern())));
    blackNotification::post(e);
    ASSERT_TRUE(waitForBanners(1));
    blackNotification* banner = blackNotification::openNotification().first();
    EXPECT_FALSE(banner->isLight());
    const QImage shot = banner->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    shot.save(testsupport::screenshotPath("blackNotification_lightDesktop"));
    const int W = shot.width(), H = shot.height();
    // The box: black at 30 %, its corners quadratic curves over the
    // rectangle's corners (an arc of radius 24 would leave (6, 6) clear).
    const QRgb box = shot.pixel(10, H / 2);
    EXPECT_EQ(qRed(box) + qGreen(box) + qBlue(box), 0);
    // 30 % of 255 is 76.5, so 77 is expected, give or take the rounding of the drawing.
    EXPECT_NEAR(qAlpha(box), 77, 2);
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(shot.pixel(W - 1, H - 1)), 0);
    // An arc of radius 24 would have its centre at (24, 24), and (6, 6) is about 25.5 away from
    // that, just outside. Some paint at this pixel therefore tells the fuller curve from an arc.
    EXPECT_GT(qAlpha(shot.pixel(6, 6)), 20);
    // The window has the box's shape, for a desktop that shows clear pixels black.
    EXPECT_FALSE(banner->mask().contains(QPoint(1, 1)));
    EXPECT_FALSE(banner->mask().contains(QPoint(W - 2, H - 2)));
    EXPECT_TRUE(banner->mask().contains(QPoint(W / 2, H / 2)));
    EXPECT_TRUE(banner->mask().contains(QPoint(8, 8)));
    // The icon: the pattern's average, not a sample of its squares.
    QFont font = QApplication::font();
    font.setPointSize(16);
    // What remains of the height for the icon: 20 above it, two lines of text and 30 for the
    // spaces around them are taken off. If the banner's layout changes, this sum has to follow, or
    // the samples below are taken beside the icon.
    const int iconSize = H - 20 - 2 * QFontMetrics(font).height() - 30;
    // The samples cover a square of 40 pixels round the icon's centre, so more than 60 keeps them
    // at least 10 pixels away from its edges.
    ASSERT_GT(iconSize, 60);
    int darkest = 255, lightest = 0;
    for (int y = 20 + iconSize / 2 - 20; y < 20 + iconSize / 2 + 20; ++y)
        for (int x = W / 2 - 20; x < W / 2 + 20; ++x) {
            darkest = std::min(darkest, qRed(shot.pixel(x, y)));
            lightest = std::max(lightest, qRed(shot.pixel(x, y)));
        }
    // Half the squares are white and half are clear, so averaging gives a red of about 127.
    // Picking single squares would give values near 0 or 255, which these two limits reject.
    EXPECT_GT(darkest, 90);
    EXPECT_LT(lightest, 170);
    // White text with its shadow.
    bool white = false;
    // Looks for one nearly white, nearly opaque pixel in the lower part, where the text is; both
    // loops stop at the first hit.
    for (int x = 20; x < W - 20 && !white; ++x)
        for (int y = H - 60; y < H - 10 && !white; ++y)
            white = qRed(shot.pixel(x, y)) > 240 && qAlpha(shot.pixel(x, y)) > 240;
    EXPECT_TRUE(white);
    closeAll();
    QApplication::setPalette(saved);
    setInterfaceStyle({});
}

TEST(blackNotification, LineArtIconsAreLightWhateverTheStyle) {
    closeAll();
    macos::NSImage* source = macos::NSImage::make(drawnIcon());
    // No icon in, no icon out: a null must be passed through and not turned into an empty picture.
    EXPECT_EQ(blackNotification::convertIcon(nullptr), nullptr);
    QImage shots[2];
    const char* styles[] = {"Dark", "Light"};
    for (int i = 0; i < 2; ++i) {
        setInterfaceStyle(styles[i]);
        macos::id art = blackNotification::convertIcon(source);
        ASSERT_NE(art, nullptr);
        auto* image = dynamic_cast<macos::NSImage*>(art);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->image().isNull());
        // Its lines are light, for the dark box, whatever the style says.
        QRgb strongest = 0;
        const QImage lines = image->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < lines.height(); ++y)
            for (int x = 0; x < lines.width(); ++x)
                if (qAlpha(lines.pixel(x, y)) > qAlpha(strongest))
                    strongest = lines.pixel(x, y);
        // The most opaque pixel is judged because faint edge pixels lose their colour to rounding.
        // Dividing by alpha brings the real colour back: a red of 100 at alpha 100 is full white's
        // 255. A picture without any lines leaves strongest at 0 and fails here.
        EXPECT_GT(qRed(qUnpremultiply(strongest)), 200) << styles[i];
        auto e = entry("Crateloom", i == 0 ? "Wrapped Up" : "Verified");
        e->setValue(fw::Variant("icon"), fw::Variant(fw::Pointer{art}));
        blackNotification::post(e);
        // The test gives up its reference before the banner exists, so the posted entry has to
        // keep the picture alive by itself; the icon check below would fail otherwise.
        art->release();
        // The first banner is still up when the second is posted, so one is expected in the first
        // round and two in the second, with the newest at the end of the list.
        ASSERT_TRUE(waitForBanners(i + 1));
        blackNotification* banner = blackNotification::openNotification().last();
        EXPECT_FALSE(banner->isLight());
        EXPECT_FALSE(banner->iconImage().isNull());
        shots[i] = banner->grab().toImage();
    }
    EXPECT_EQ(source->size().width, source->image().width() / source->image().devicePixelRatio()); // left as it was
    source->release();
    // Both on a light desktop, side by side as they are shown.
    QImage desktop(shots[0].width() + shots[1].width() + 3 * blackNotification::kGap, shots[0].height() + 40,
                   QImage::Format_ARGB32_Premultiplied);
    desktop.fill(QColor(0xEC, 0xEC, 0xEE));
    QPainter p(&desktop);
    p.drawImage(blackNotification::kGap, 20, shots[0]);
    p.drawImage(2 * blackNotification::kGap + shots[0].width(), 20, shots[1]);
    p.end();
    desktop.save(testsupport::screenshotPath("blackNotification_twoStyles"));
    closeAll();
    setInterfaceStyle({});
}
