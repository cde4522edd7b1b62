#include "outreach/Promotion.h"

#include <QMenu>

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

void addPromotionItems(QMenu* help) {
    if (!help)
        return;
    TWSocialMedia::message = QStringLiteral("Crateloom - Simplifies Mac App Store & web site deployment");
    if (TWSocialMedia::reviewLinks.empty()) {
        const std::pair<const QString*, const QString*> sites[] = {
            {&MakerAddresses::kReviewSite1Title, &MakerAddresses::kReviewSite1Page},
            {&MakerAddresses::kReviewSite2Title, &MakerAddresses::kReviewSite2Page}};
        const char* pictures[] = {"reviewSite1", "reviewSite2"};
        for (int i = 0; i < 2; ++i) {
            const QString title = TWSocialMedia::kWriteAReviewOfAppnameOnSitename()
                                      .replace(QStringLiteral("<appName>"), tillerset::localizedAppName())
                                      .replace(QStringLiteral("<siteName>"), *sites[i].first);
            TWSocialMedia::AddReviewLink(title, Dotwell::imageNamed(QLatin1String(pictures[i])), *sites[i].second);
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
    news.check(false);
    news.addToMenu(help);

    help->addSeparator();
    menuAdvertisement::URL = MakerAddresses::kAdvertisedPage;
    menuAdvertisement::helpTag = QStringLiteral("View more information on Pictavel at ") + MakerAddresses::kAdvertisedPage;
    menuAdvertisement::image = Dotwell::imageNamed(QStringLiteral("pictavelAdvert"));
    menuAdvertisement::addToMenu(help);

    errorReporter2016r1::addToMenu(help);
}

void registerPromotion() {
    shell::ShellServices& s = shell::services();
    s.addPromotionItems = addPromotionItems;
    s.showSubscribeWindow = [] { subscribe::showSubscribeWindowNotSilent(); };
    s.whatsNewWaiting = [] { return whatsNewLite::shared().displayButton(); };
    s.whatsNewShowPage = [] { whatsNewLite::shared().showPage(); };
    s.showSocialMedia = [](QWidget* control, const QRect& rect, int edge) {
        TWSocialMedia::shared()->ShowFromControl(control, rect.isNull() ? std::nullopt : std::optional<QRect>(rect), edge);
    };
}

} // namespace outreach
