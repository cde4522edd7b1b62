// The promotion popover and the Help menu's advertisement, offscreen.
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <QWidgetAction>

#include "PromotionFixture.h"
#include "bridge/MakerAddresses.h"
#include "nativeui/Dotwell.h"
#include "nativeui/SegmentedControl.h"
#include "outreach/Promotion.h"
#include "outreach/TWSocialMedia.h"
#include "outreach/errorReporter2016r1.h"
#include "outreach/menuAdvertisement.h"
#include "outreach/whatsNewLite.h"

namespace {

// These tests drive the promotion popover, the advertisement panel and the Help menu's promotion
// items as real widgets, recording opened addresses and dialogs instead of letting them out. What
// the popover shows comes from static fields (message, review links, subscription action, store
// mode), so a test sets them before the popover is shown, and the fixture resets them on both
// sides of the test. The popover is anchored to a button in a small window the fixture makes.
// Clicks on its rows are then compared with the recorded addresses. The later tests run the same
// popover through the shell's hook and through clicks sent to the window.
class SocialMedia : public PromotionFixture {
protected:
    void SetUp() override {
        PromotionFixture::SetUp();
        TWSocialMedia::message.clear();
        TWSocialMedia::reviewLinks.clear();
        TWSocialMedia::subscriptionAction = nullptr;
        TWSocialMedia::appStoreMode = false;
        window = new QWidget;
        window->resize(400, 300);
        button = new QPushButton(QStringLiteral("social"), window);
        button->setGeometry(300, 10, 40, 24);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override {
        // The popover is closed before the window is deleted, because it was shown from a button
        // which that window owns and which is deleted along with it.
        if (TWSocialMedia* p = TWSocialMedia::shared())
            p->closePopover();
        delete window;
        TWSocialMedia::reviewLinks.clear();
        TWSocialMedia::subscriptionAction = nullptr;
        TWSocialMedia::appStoreMode = false;
        PromotionFixture::TearDown();
    }
    // Fetches the shared popover anew on every call, since one that was closed is replaced by
    // another. The static fields have to be filled before this call: changes made while the
    // popover is shown do not reach it.
    TWSocialMedia* showPopover() {
        TWSocialMedia* popover = TWSocialMedia::shared();
        popover->ShowFromControl(button, std::nullopt, 3);
        settle();
        return popover;
    }
    QWidget* window = nullptr;
    QPushButton* button = nullptr;
};

// The plain popover is 118 high and each optional row adds 29: one row gives 118 + 29 = 147,
// whichever row it is, and both give 118 + 58 = 176. The width stays at 190 throughout.
TEST_F(SocialMedia, TheHeightFollowsTheSubscribeRowAndTheReviewSites) {
    struct Case {
        bool subscription;
        bool reviews;
        int height;
        // Null where no picture is wanted; the case with the subscribe row but no review sites is
        // measured without being saved.
        const char* picture;
    } cases[] = {{true, true, 176, "popover-full"}, {false, true, 147, "popover-without-subscribe"},
                 {true, false, 147, nullptr}, {false, false, 118, "popover-plain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // The links are static and would pile up from case to case, so a case without reviews
        // would still find the site added by the one before.
        TWSocialMedia::reviewLinks.clear();
        TWSocialMedia::subscriptionAction = c.subscription ? TWSocialMedia::showSubscribeDelegate([] {}) : nullptr;
        if (c.reviews)
            TWSocialMedia::AddReviewLink(QStringLiteral("Site A"), std::nullopt, QStringLiteral("https://a.example/"));
        TWSocialMedia* popover = showPopover();
        ASSERT_TRUE(popover->shown());
        EXPECT_EQ(popover->contentSize(), QSize(190, c.height));
        // An empty subscription action is what hides the subscribe row, and an empty list of links
        // what hides the review menu.
        EXPECT_EQ(popover->subscribeButton->isHidden(), !c.subscription);
        EXPECT_EQ(popover->reviewMenu->isHidden(), !c.reviews);
        // The menu's place is worked out even while it is hidden: its top lies 40 above the bottom
        // edge in all four cases, for example at 78 when the height is 118 and at 136 when it is
        // 176.
        EXPECT_EQ(popover->reviewMenu->y() + 20 + 20, c.height);
        if (c.picture)
            popover->popoverFrame()->grab().save(testsupport::screenshotPath(QString::fromLatin1(c.picture)));
        // Closed and settled within the loop, so that the next case gets a popover built from its
        // own settings and not the one still on the screen.
        popover->closePopover();
        settle();
    }
}

// Showing a popover that is already up must change nothing in it. The second half uses a new
// popover that has not been shown, because one already shown would return before the product
// address mattered.
TEST_F(SocialMedia, AShownPopoverIsLeftAloneAndAnEmptyProductAddressShowsNone) {
    TWSocialMedia::AddReviewLink(QStringLiteral("Site A"), std::nullopt, QStringLiteral("https://a.example/"));
    TWSocialMedia* popover = showPopover();
    ASSERT_TRUE(popover->shown());
    // Taken before the settings change. Had the second call filled the popover again, the
    // subscription action set below would have added a row and made it 29 higher.
    const QSize size = popover->contentSize();
    TWSocialMedia::AddReviewLink(QStringLiteral("Site B"), std::nullopt, QStringLiteral("https://b.example/"));
    TWSocialMedia::subscriptionAction = [] {};
    popover->ShowFromControl(button, std::nullopt, 3);
    EXPECT_EQ(popover->contentSize(), size);
    // The two entries are the title row and Site A. Site B was added to the static list after the
    // menu was filled, so it is absent here.
    EXPECT_EQ(popover->reviewMenu->menu()->actions().size(), 2);
    EXPECT_EQ(TWSocialMedia::shared(), popover);
    popover->closePopover();
    settle();
    // A closed popover is gone; the next one is filled afresh.
    TWSocialMedia* next = TWSocialMedia::shared();
    EXPECT_NE(next, popover);

    // Without a product address there is nothing to share, so the popover stays hidden and one
    // dialog names the missing setting.
    Halyard2015::productURL.clear();
    next->ShowFromControl(button, std::nullopt, 3);
    EXPECT_FALSE(next->shown());
    EXPECT_EQ(dialogs.boxes(), QStringList{QStringLiteral("No product URL specified in halyard2015.productURL")});
}

TEST_F(SocialMedia, EachRowOpensItsAddressWithTheSharedTextEncoded) {
    // The address holds a blank, an ampersand, an accented letter and a hash sign. Put unencoded
    // into another address, the ampersand would end the query value and the hash would start a
    // fragment, so part of the address would be lost.
    Halyard2015::productURL = QStringLiteral("https://www.example.com/crate loom/?a=1&b=\u00e9#x");
    TWSocialMedia::AddReviewLink(QStringLiteral("Site A"), std::nullopt, QStringLiteral("https://a.example/review?id=7"));
    int subscribed = 0;
    TWSocialMedia::subscriptionAction = [&] { ++subscribed; };
    TWSocialMedia* popover = showPopover();
    // toPercentEncoding leaves only letters, digits and a few marks as they are, so here the blank
    // becomes %20, the ampersand %26, the hash %23 and the accented letter %C3%A9.
    const QString encodedProduct = QString::fromLatin1(QUrl::toPercentEncoding(Halyard2015::productURL));

    // The order of these clicks is the order of the expected list below; a click added here needs
    // its address at the same place there.
    popover->facebookControl->segment(0)->click();
    popover->facebookControl->segment(1)->click();
    popover->twitterControl->segment(0)->click();
    popover->twitterControl->segment(1)->click(); // no message: the address alone, the blank trimmed
    // Set while the popover is already shown: the message is read when the segment is clicked,
    // unlike the rows, which are fixed when the popover is filled. Its ampersand must arrive as
    // %26.
    TWSocialMedia::message = QStringLiteral("Crateloom & more");
    popover->twitterControl->segment(1)->click();
    popover->moreAppsButton->segment(0)->click();
    popover->subscribeButton->segment(0)->click();
    QMenu* rows = popover->reviewMenu->menu();
    // One title row plus the single review link.
    ASSERT_EQ(rows->actions().size(), 2);
    // Qt takes a single ampersand in a menu text as the mark of a shortcut key, so it is doubled
    // to be drawn as one.
    EXPECT_EQ(rows->actions()[0]->text(), QStringLiteral("\U0001F31FRate && Review"));
    rows->actions()[1]->trigger();
    rows->actions()[0]->trigger(); // the title row opens nothing

    const QStringList expected{
        MakerAddresses::kFacebookPage,
        MakerAddresses::kFacebookShare + encodedProduct,
        MakerAddresses::kTwitterPage,
        MakerAddresses::kTwitterStatus + encodedProduct,
        MakerAddresses::kTwitterStatus + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Crateloom & more ") +
                                                                                      Halyard2015::productURL)),
        MakerAddresses::kWebsite,
        QStringLiteral("https://a.example/review?id=7"),
    };
    // Nine clicks and triggers give seven addresses, because the subscribe button runs the action
    // instead of opening a page and the title row does nothing. Comparing the whole list also
    // catches an extra or misplaced address.
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(subscribed, 1);
    // The share value is one query value: it decodes to the whole address.
    EXPECT_EQ(QUrlQuery(QUrl(opened[1])).queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded), Halyard2015::productURL);
    EXPECT_TRUE(MakerAddresses::kFacebookShare.startsWith(QStringLiteral("https://")));
    EXPECT_EQ(QUrl(MakerAddresses::kFacebookShare).path(), QStringLiteral("/sharer.php"));
    EXPECT_EQ(popover->facebookControl->helpTag(0), QStringLiteral("Like Tallowick on Facebook"));
    EXPECT_TRUE(popover->facebookControl->helpTag(1).endsWith(QStringLiteral("\" on Facebook")));
    EXPECT_EQ(popover->twitterControl->segmentWidth(0), 85);
    EXPECT_EQ(popover->twitterControl->segmentWidth(1), 65);
}

// In store mode the popover puts its own App Store row ahead of the links that the program added.
// That row goes into the same static list, so showing the popover again must not insert it a
// second time.
TEST_F(SocialMedia, TheStoreEditionPutsTheStoreFirstOnce) {
    TWSocialMedia::appStoreMode = true;
    TWSocialMedia::AddReviewLink(QStringLiteral("Site A"), std::nullopt, QStringLiteral("https://a.example/"));
    TWSocialMedia::AddReviewLink(QStringLiteral("Site B"), std::nullopt, QStringLiteral("https://b.example/"));
    TWSocialMedia* popover = showPopover();
    QStringList rows;
    for (QAction* row : popover->reviewMenu->menu()->actions())
        rows << row->text();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("\U0001F31FRate && Review"), QStringLiteral("App Store"),
                                 QStringLiteral("Site A"), QStringLiteral("Site B")}));
    EXPECT_EQ(popover->moreAppsButton->helpTag(0), QStringLiteral("See other Tallowick apps on the App Store"));
    popover->moreAppsButton->segment(0)->click();
    // The more-apps button leads to the store's page here, where the ordinary edition opens the
    // website.
    EXPECT_EQ(opened, QStringList{MakerAddresses::kStoreArtistPage});
    popover->closePopover();
    settle();
    showPopover();
    // Two added sites and one store row. A count of 4 would mean that the second showing had
    // inserted the store again.
    EXPECT_EQ(TWSocialMedia::reviewLinks.size(), 3u);
}

TEST_F(SocialMedia, TheSharingHooksStayIdle) {
    // The fixture itself is passed as a target that is not known: the call answers null and leaves
    // a line in the log rather than failing.
    EXPECT_EQ(TWSocialMedia::dispatchCollectWindow(this), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("TWSocialMedia.dispatchCollectWindow target not found")));
    EXPECT_TRUE(TWSocialMedia::socialMediaIcon().has_value());
}

TEST_F(SocialMedia, AMissingLikePictureIsNamedAndTheRestGoesOn) {
    // The main bundle is pointed at a folder that does not exist, so the picture can't be found.
    // This has to come before the popover is made, since it looks for the picture then.
    macos::NSBundle::setMainBundlePath(temp.filePath(QStringLiteral("no bundle")));
    TWSocialMedia* popover = showPopover();
    EXPECT_EQ(dialogs.boxes(), QStringList{QStringLiteral("Missing the graphic \"FacebookLikeButton\"")});
    // The segment is left without an icon, and the popover is shown all the same after the one
    // dialog.
    EXPECT_FALSE(Dotwell::segmentIcon(popover->facebookControl, 0).has_value());
    EXPECT_TRUE(popover->shown());
}

TEST_F(SocialMedia, TheShellShowsThePopoverFromTheSocialButtons) {
    // Registering connects the shell's hook to the popover; without it the shell call below would
    // have nothing to show.
    outreach::registerPromotion();
    shell::showSocialMedia(button, QRect(), 3);
    settle();
    EXPECT_TRUE(TWSocialMedia::shared()->shown());
}

// --- The advertisement ------------------------------------------------------------------

class Advertisement : public PromotionFixture {};

TEST_F(Advertisement, ThePanelLightsUnderTheMouseAndAClickOpensThePage) {
    menuAdvertisement::URL = QStringLiteral("https://www.example.com/pictavel/");
    menuAdvertisement::helpTag = QStringLiteral("View more information on Pictavel at https://www.example.com/pictavel/");
    menuAdvertisement::image = std::nullopt;
    QMenu menu;
    menuAdvertisement::addToMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    auto* item = qobject_cast<QWidgetAction*>(menu.actions()[0]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item, menuAdvertisement::myMenuItem);
    EXPECT_EQ(item->text(), QStringLiteral("Tallowick advertisement"));
    auto* canvas = qobject_cast<menuAdvertisement*>(item->defaultWidget());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->size(), QSize(305, 32));
    EXPECT_EQ(canvas->toolTip(), menuAdvertisement::helpTag);

    // Draws the panel as it is at this moment and saves it when a name is given; null keeps the
    // picture for comparison only.
    const auto look = [&](const char* name) {
        QImage picture = canvas->grab().toImage();
        if (name)
            picture.save(testsupport::screenshotPath(QString::fromLatin1(name)));
        return picture;
    };
    // Without a picture: the panel alone, nothing in the first 55 points.
    const QImage bare = look(nullptr);
    // The panel is 32 high, so both points lie at half its height: x 20 falls in the empty first
    // 55 points and must be fully transparent, x 180 falls in the panel and must be clearly
    // painted.
    EXPECT_EQ(qAlpha(bare.pixel(20, 16)), 0);
    EXPECT_GT(qAlpha(bare.pixel(180, 16)), 100);

    menuAdvertisement::image = Dotwell::imageNamed(QStringLiteral("pictavelAdvert"));
    ASSERT_TRUE(menuAdvertisement::image.has_value());
    const QImage plain = look("advertisement-plain");
    // The event is sent straight to the panel, so the test does not depend on where the pointer
    // is.
    QEnterEvent enter(QPointF(100, 10), QPointF(100, 10), QPointF(100, 10));
    QApplication::sendEvent(canvas, &enter);
    EXPECT_TRUE(canvas->mouseIn);
    const QImage lit = look("advertisement-lit");
    // A corner of the panel clear of the picture: grey frame and white, then the selection colour.
    const QColor highlight = canvas->palette().color(QPalette::Active, QPalette::Highlight);
    // Two points to the right of the 55 where the panel begins. The tolerance of 40 per channel
    // below allows for shading and blending at the edge.
    const QColor plainEdge = plain.pixelColor(57, 16), litEdge = lit.pixelColor(57, 16);
    EXPECT_NEAR(litEdge.red(), highlight.red(), 40);
    EXPECT_NEAR(litEdge.blue(), highlight.blue(), 40);
    EXPECT_NE(plainEdge.rgb(), litEdge.rgb());
    EXPECT_EQ(qAlpha(lit.pixel(20, 16)), 0);

    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(150, 16));
    EXPECT_EQ(opened, QStringList{menuAdvertisement::URL});
    // A click opens the page but does not put the panel out; that takes the leave event below.
    EXPECT_TRUE(canvas->mouseIn);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    EXPECT_FALSE(canvas->mouseIn);
    // The picture is static and outlives this test, so it is dropped here for the ones that check
    // the panel without it.
    menuAdvertisement::image = std::nullopt;
}

// --- The Help menu ------------------------------------------------------------------------

TEST_F(Advertisement, TheHelpItemsComeInTheirOrderWithTheSupportItemLast) {
    // The check the items start asks a local port nobody listens on.
    whatsNewLite::shared().site = QStringLiteral("https://127.0.0.1:1/");
    TWSocialMedia::reviewLinks.clear();
    menuAdvertisement::image = std::nullopt;
    QMenu help;
    outreach::addPromotionItems(&help);
    QStringList items;
    // Separators are told apart first, then the advertisement by its type, and the rest by their
    // texts, so that the whole order can be compared as one list.
    for (QAction* a : help.actions())
        items << (a->isSeparator() ? QStringLiteral("-") : qobject_cast<QWidgetAction*>(a) ? QStringLiteral("[advert]") : a->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("@ Subscribe to our mailing list"), QStringLiteral("-"),
                                  QStringLiteral("\U0001F31F What's New"), QStringLiteral("-"), QStringLiteral("[advert]"),
                                  QStringLiteral("-"), errorReporter2016r1::kEmailSupport()}));
    EXPECT_EQ(TWSocialMedia::message, QStringLiteral("Crateloom - Simplifies Mac App Store & web site deployment"));
    ASSERT_EQ(TWSocialMedia::reviewLinks.size(), 2u);
    EXPECT_TRUE(TWSocialMedia::reviewLinks[0].title.startsWith(QStringLiteral("Review \"")));
    // The pictures wait for the menu to show: the first window's start
    // decodes none of them.
    EXPECT_FALSE(TWSocialMedia::reviewLinks[0].picture.has_value());
    EXPECT_FALSE(menuAdvertisement::image.has_value());
    // Index 4 follows from the list above: subscribe, separator, what's new, separator,
    // advertisement.
    auto* advert = qobject_cast<QWidgetAction*>(help.actions()[4]);
    ASSERT_NE(advert, nullptr);
    // Grabbed before the menu is shown, while the panel has no picture, to be compared with the
    // panel afterwards.
    const QImage bare = advert->defaultWidget()->grab().toImage();
    help.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_TRUE(TWSocialMedia::reviewLinks[0].picture.has_value());
    EXPECT_TRUE(TWSocialMedia::reviewLinks[1].picture.has_value());
    ASSERT_TRUE(menuAdvertisement::image.has_value());
    help.grab().save(testsupport::screenshotPath(QStringLiteral("help-menu-with-advertisement")));
    EXPECT_NE(advert->defaultWidget()->grab().toImage(), bare);
    help.hide();
    menuAdvertisement::image = std::nullopt;
    EXPECT_TRUE(bool(TWSocialMedia::subscriptionAction));
    EXPECT_EQ(whatsNewLite::shared().category, QStringLiteral("developer"));
    EXPECT_EQ(menuAdvertisement::helpTag, QStringLiteral("View more information on Pictavel at ") + MakerAddresses::kAdvertisedPage);
    for (const QString& address : {MakerAddresses::kMailingListSite, MakerAddresses::kWhatsNewSite,
                                   MakerAddresses::kAdvertisedPage, MakerAddresses::kTwitterPage})
        EXPECT_TRUE(address.startsWith(QStringLiteral("https://"))) << address.toStdString();
    // Let the refused request end before the menu goes.
    for (int i = 0; i < 500 && whatsNewLite::shared().status() == whatsNewLite::Checking; ++i)
        QTest::qWait(10);
    TWSocialMedia::reviewLinks.clear();
    TWSocialMedia::subscriptionAction = nullptr;
}

namespace socialPopoverClicks {
// The shared popover when it is on the screen.
bool socialShown() {
    // A widget given to deleteLater goes only when its event is delivered. Delivering those events
    // first keeps a popover that is already closed from being found among the widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QWidget*> windows = QApplication::allWidgets();
    // All widgets are searched instead of asking shared(), which hands out a popover even when
    // none is on the screen.
    for (QWidget* w : windows)
        if (auto* popover = dynamic_cast<TWSocialMedia*>(w); popover && popover->shown())
            return true;
    return false;
}
} // namespace socialPopoverClicks

TEST_F(SocialMedia, ItsButtonOpensAndClosesThePopoverAndAClickElsewhereClosesIt) {
    outreach::registerPromotion();
    QObject::connect(button, &QPushButton::clicked, button, [this] { shell::showSocialMedia(button, QRect(), 3); });
    const QPoint onButton = button->geometry().center();
    // The click goes to the native window and not to the button, so that it takes the usual way
    // through the application and the popover gets the chance to react to a press outside itself.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onButton);
    ASSERT_TRUE(socialPopoverClicks::socialShown());
    // The same click both lies outside the popover and lands on the button that opens it. It must
    // only close it; closing and opening again would leave it shown.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_FALSE(socialPopoverClicks::socialShown());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onButton);
    ASSERT_TRUE(socialPopoverClicks::socialShown());
    // Inside the 400 by 300 window but far from the button, which covers x 300 to 340 and y 10 to
    // 34.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(20, 250));
    EXPECT_FALSE(socialPopoverClicks::socialShown());

    // Another social button while it is shown: the click that closes it opens it there.
    auto* other = new QPushButton(QStringLiteral("other"), window);
    other->setGeometry(20, 10, 40, 24);
    other->show();
    QObject::connect(other, &QPushButton::clicked, other, [other] { shell::showSocialMedia(other, QRect(), 3); });
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onButton);
    ASSERT_TRUE(socialPopoverClicks::socialShown());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, other->geometry().center());
    EXPECT_TRUE(socialPopoverClicks::socialShown());
    // Being shown is not enough, as the popover could have stayed where it was. Its centre must
    // lie to the left of the first button, since the other one starts at x 20.
    EXPECT_LT(TWSocialMedia::shared()->popoverFrame()->geometry().center().x(), window->mapToGlobal(onButton).x());
}

TEST_F(SocialMedia, ItsReviewRowsShowTheirPicturesBeforeTheHelpMenuWasOpened) {
    // The check the items start asks a local port nobody listens on.
    whatsNewLite::shared().site = QStringLiteral("https://127.0.0.1:1/");
    QMenu help;
    // The menu is filled but not popped up, so the pictures that its showing would fetch have to
    // come by way of the popover.
    outreach::addPromotionItems(&help);
    outreach::registerPromotion();
    QObject::connect(button, &QPushButton::clicked, button, [this] { shell::showSocialMedia(button, QRect(), 3); });
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    ASSERT_TRUE(socialPopoverClicks::socialShown());
    int withPicture = 0;
    // The rows are recognised by the address they carry, which leaves out the title row and makes
    // the check independent of captions and order.
    for (QAction* row : TWSocialMedia::shared()->reviewMenu->menu()->actions())
        if (row->data().toString() == MakerAddresses::kReviewSite1Page ||
            row->data().toString() == MakerAddresses::kReviewSite2Page)
            withPicture += row->icon().isNull() ? 0 : 1;
    EXPECT_EQ(withPicture, 2);
    // Gives the refused request up to about five seconds to end, so that it does not run on into
    // the next test.
    for (int i = 0; i < 500 && whatsNewLite::shared().status() == whatsNewLite::Checking; ++i)
        QTest::qWait(10);
}

} // namespace
