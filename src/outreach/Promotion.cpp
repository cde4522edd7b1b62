#include "outreach/Promotion.h"

#include <QMenu>
#include <QTimer>

#include "bridge/MakerAddresses.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "outreach/TWSocialMedia.h"
#include "outreach/errorReporter2016r1.h"
#include "outreach/menuAdvertisement.h"
#include "outreach/subscribe.h"
#include "outreach/whatsNewLite.h"
#include "shell/App.h"
#include "shell/ShellServices.h"

namespace outreach {

namespace {

// The review sites' pictures, by page: the rows show them in the social
// popover.
const std::pair<const QString*, const char*> kReviewPictures[] = {{&MakerAddresses::kReviewSite1Page, "reviewSite1"},
                                                                   {&MakerAddresses::kReviewSite2Page, "reviewSite2"}};

// The promotion's pictures are decoded when the Help menu or the social
// popover first shows, not while the first window is on its way (the
// first picture a start decodes also sets up the image reader).
void loadPromotionPictures() {
    for (TWSocialMedia::ReviewLink& link : TWSocialMedia::reviewLinks)
        for (const auto& [page, picture] : kReviewPictures)
            if (!link.picture && link.address == *page)
                link.picture = Dotwell::imageNamed(QLatin1String(picture));
    if (!menuAdvertisement::image)
        menuAdvertisement::image = Dotwell::imageNamed(QStringLiteral("pictavelAdvert"));
}

} // namespace

void addPromotionItems(QMenu* help) {
    if (!help)
        return;
    TWSocialMedia::message = QStringLiteral("Crateloom - Simplifies Mac App Store & web site deployment");
    if (TWSocialMedia::reviewLinks.empty()) {
        const std::pair<const QString*, const QString*> sites[] = {
            {&MakerAddresses::kReviewSite1Title, &MakerAddresses::kReviewSite1Page},
            {&MakerAddresses::kReviewSite2Title, &MakerAddresses::kReviewSite2Page}};
        for (const auto& [site, page] : sites) {
            const QString title = TWSocialMedia::kWriteAReviewOfAppnameOnSitename()
                                      .replace(QStringLiteral("<appName>"), tillerset::localizedAppName())
                                      .replace(QStringLiteral("<siteName>"), *site);
            TWSocialMedia::AddReviewLink(title, std::nullopt, *page);
        }
    }
    TWSocialMedia::subscriptionAction = [] {
        if (App* app = App::instance())
            app->showSubscriptionWindow();
        else
            subscribe::showSubscribeWindowNotSilent();
    };

    subscribe::isDeveloper = true;
    subscribe::message = QStringLiteral("\u270F\uFE0F Sign up to hear about other Developer tools");
    subscribe::addToMenu(help);

    whatsNewLite& news = whatsNewLite::shared();
    news.category = QStringLiteral("developer");
    // The items are made during the launch: the check, which may start the
    // network's threads, waits for the next turn of the event loop, after
    // the first window has been shown.
    QTimer::singleShot(0, &news, [&news] { news.check(false); });
    news.addToMenu(help);

    help->addSeparator();
    menuAdvertisement::URL = MakerAddresses::kAdvertisedPage;
    menuAdvertisement::helpTag = QStringLiteral("View more information on Pictavel at ") + MakerAddresses::kAdvertisedPage;
    menuAdvertisement::addToMenu(help);
    QObject::connect(help, &QMenu::aboutToShow, help, loadPromotionPictures);

    errorReporter2016r1::addToMenu(help);
}

void registerPromotion() {
    shell::ShellServices& s = shell::services();
    s.addPromotionItems = addPromotionItems;
    s.showSubscribeWindow = [] { subscribe::showSubscribeWindowNotSilent(); };
    s.whatsNewWaiting = [] { return whatsNewLite::shared().displayButton(); };
    s.whatsNewShowPage = [] { whatsNewLite::shared().showPage(); };
    s.showSocialMedia = [](QWidget* control, const QRect& rect, int edge) {
        loadPromotionPictures();
        TWSocialMedia::shared()->ShowFromControl(control, rect.isNull() ? std::nullopt : std::optional<QRect>(rect), edge);
    };
}

} // namespace outreach
