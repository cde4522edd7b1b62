/*
 * Builds the popover's rows once per instance, then fits them to the asking control's window each
 * time the popover is shown. The static settings are shared by all instances and are read at show
 * or click time, so callers can fill them before any popover exists. ShowFromControl works from
 * top to bottom: pictures first, then which rows stay, then the height, which depends on where the
 * last row ended up. A pressed segment or menu row goes to an action method, which hands an
 * address to shell::openURL or runs the subscription action.
 */
#include "outreach/TWSocialMedia.h"

#include <QMenu>
#include <QToolButton>
#include <QUrl>

#include "bridge/MakerAddresses.h"
#include "bridge/MenuItems.h"
#include "docframework/DialogService.h"
#include "docframework/Localized.h"
#include "framework/FileHandle.h"
#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/SegmentedControl.h"
#include "nativeui/WindowAppearance.h"
#include "shell/ShellServices.h"

// Opening words of a tweet; the product's address is added after it when "Tweet" is pressed.
QString TWSocialMedia::message;
// While this is empty, ShowFromControl hides the subscribe row and closes the gap.
TWSocialMedia::showSubscribeDelegate TWSocialMedia::subscriptionAction;
// Outlives each popover, so a link added once appears in later ones too. ShowFromControl may put
// the store's own entry in front.
std::vector<TWSocialMedia::ReviewLink> TWSocialMedia::reviewLinks;
bool TWSocialMedia::appStoreMode = false;

namespace {

// A guarded pointer: it turns null by itself when the popover is deleted, so shared() doesn't meet
// a dangling one.
QPointer<TWSocialMedia>& theWindow() {
    static QPointer<TWSocialMedia> window;
    return window;
}

// Makes text fit for a query value: "a b&c" becomes "a%20b%26c". The result is pure ASCII, so
// reading it as Latin-1 loses nothing.
QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Takes its text by value because replace() changes the string in place.
QString withAppName(QString text) { return text.replace(QStringLiteral("<appName>"), tillerset::localizedAppName()); }

// Passes an empty picture through unchanged, so a lookup can be handed in without a check of its
// own.
std::optional<DWPicture> sized(std::optional<DWPicture> picture, bool isTemplate) {
    if (picture) {
        Dotwell::setSize(*picture, 16, 16);
        Dotwell::setTemplate(*picture, isTemplate);
    }
    return picture;
}

// Makes one row of push-button-like segments, given as pairs of title and width. The parent owns
// the control.
SegmentedControl* segmented(QWidget* parent, const char* name, const QRect& frame, std::initializer_list<std::pair<QString, int>> segments) {
    auto* control = new SegmentedControl(parent);
    control->setObjectName(QLatin1String(name));
    control->setSelectionType(SegmentedControl::Momentary);
    for (const auto& [title, width] : segments)
        control->setSegmentWidth(control->addSegment(title), width);
    control->setGeometry(frame);
    return control;
}

} // namespace

// Doubles as the mark of the store's entry: ShowFromControl compares the first review link's title
// with it.
DOCFRAMEWORK_CONSTANT(TWSocialMedia::, "TWSocialMedia", kAppStoreName, QStringLiteral("App Store"))

DOCFRAMEWORK_CONSTANT(TWSocialMedia::, "TWSocialMedia", kWriteAReviewOfAppnameOnSitename,
                      QStringLiteral("Review \"<appName>\" on <siteName>..."))

TWSocialMedia* TWSocialMedia::shared() {
    // A click on another social button closes the shown popover just before
    // it asks for it: the closed one is on its way out, so a new one serves.
    if (!theWindow() || theWindow()->closed())
        theWindow() = new TWSocialMedia;
    return theWindow();
}

// Rows stand 29 points apart, at 20, 49, 78, 107 and 136. ShowFromControl relies on that spacing
// when it hides a row.
TWSocialMedia::TWSocialMedia(QWidget* parent) : NSPopover(parent) {
    setObjectName(QStringLiteral("TWSocialMedia"));
    resize(kWidth, 176);
    facebookControl = segmented(this, "facebookControl", QRect(18, 20, 150, 24), {{QStringLiteral("Like"), 75}, {QStringLiteral("Share"), 75}});
    twitterControl = segmented(this, "twitterControl", QRect(18, 49, 150, 24), {{QStringLiteral("Follow"), 75}, {QStringLiteral("Tweet"), 75}});
    moreAppsButton = segmented(this, "moreAppsButton", QRect(18, 78, 150, 24), {{QStringLiteral("Get more apps..."), 150}});
    subscribeButton = segmented(this, "subscribeButton", QRect(18, 107, 150, 24), {{QStringLiteral("@ Subscribe..."), 150}});
    reviewMenu = new QToolButton(this);
    reviewMenu->setObjectName(QStringLiteral("reviewMenu"));
    reviewMenu->setGeometry(20, 136, 150, 20);
    reviewMenu->setMenu(new QMenu(reviewMenu));
    // This first row serves as the button's title and carries no data. A menu holding just this
    // row counts as not yet filled.
    reviewMenu->menu()->addAction(QStringLiteral("\U0001F31FRate && Review"));
    reviewMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(facebookControl, &SegmentedControl::segmentClicked, this, &TWSocialMedia::facebookAction);
    connect(twitterControl, &SegmentedControl::segmentClicked, this, &TWSocialMedia::twitterAction);
    connect(moreAppsButton, &SegmentedControl::segmentClicked, this, [this] { moreAppsAction(); });
    connect(subscribeButton, &SegmentedControl::segmentClicked, this, [this] { subscribeAction(); });
    connect(reviewMenu->menu(), &QMenu::triggered, this, [this](QAction* row) {
        // The title row has no address, so choosing it does nothing.
        if (row->data().isValid())
            reviewAction(row->data().toString());
    });
    openControls();
}

// Drops this popover's entries from the map, and on the way those whose popover is already gone.
// erase() returns the next position, so the loop steps forward by hand only when it keeps an
// entry.
TWSocialMedia::~TWSocialMedia() {
    for (auto it = dispatchMap().begin(); it != dispatchMap().end();) {
        if (it.value() == this || !it.value())
            it = dispatchMap().erase(it);
        else
            ++it;
    }
}

// Sets what stays the same for the instance's whole life: pictures, help tags and the changed
// segment widths. What depends on the window or the shared settings waits for ShowFromControl.
void TWSocialMedia::openControls() {
    std::optional<DWPicture> like = Dotwell::imageNamed(QStringLiteral("FacebookLikeButton"));
    if (like)
        Dotwell::setIcon(facebookControl, 0, sized(like, false));
    else
        docframework::dialogs().showMessageBox(QStringLiteral("Missing the graphic \"FacebookLikeButton\""), nullptr);
    // Still holds <serviceName>; each use below fills in a copy, as replace() would otherwise
    // spoil the text for the second service.
    const QString share = withAppName(QStringLiteral("Share \"<appName>\" on <serviceName>"));
    facebookControl->setHelpTag(0, QStringLiteral("Like Tallowick on Facebook"));
    facebookControl->setHelpTag(1, QString(share).replace(QStringLiteral("<serviceName>"), QStringLiteral("Facebook")));
    tillerset::setImageScaling(facebookControl, 0, 0);

    Dotwell::setIcon(twitterControl, 0, sized(Dotwell::imageNamed(QStringLiteral("twitterTemplate16")), false));
    twitterControl->setHelpTag(0, QStringLiteral("Follow @") + MakerAddresses::kTwitterAccount + QStringLiteral(" on Twitter"));
    twitterControl->setHelpTag(1, QString(share).replace(QStringLiteral("<serviceName>"), QStringLiteral("Twitter")));
    tillerset::setImageScaling(twitterControl, 0, 0);
    // "Follow" carries the picture: it takes ten points from "Tweet".
    twitterControl->setSegmentWidth(0, twitterControl->segmentWidth(0) + 10);
    // 75 and 75 become 85 and 65, so the row keeps its total of 150. A second run on the same
    // instance would shift the widths again.
    twitterControl->setSegmentWidth(1, twitterControl->segmentWidth(1) - 10);

    tillerset::setImageScaling(moreAppsButton, 0, 0);
    subscribeButton->setHelpTag(0, QStringLiteral("Subscribe to the Tallowick mailing list."));

    reviewMenu->setToolTip(withAppName(QStringLiteral("Review \"<appName>\" on various sites")));
    tillerset::setPullsDown(reviewMenu, true);
    tillerset::setBezelStyle(reviewMenu, 11);
}

void TWSocialMedia::ShowFromControl(QWidget* control, const std::optional<QRect>& rectangle, int edge) {
    // A second request while the popover is up is ignored, not treated as a wish to close it.
    if (shown() || !control)
        return;
    parentWindow = control->window();
    const QString appearanceName = tillerset::appearance(parentWindow);
    setAppearance(appearanceName);
    // Both share actions append this address, so without it the popover stays closed and a message
    // says why.
    if (Halyard2015::productURL.isEmpty()) {
        docframework::dialogs().showMessageBox(QStringLiteral("No product URL specified in halyard2015.productURL"),
                                               parentWindow);
        return;
    }

    if (appStoreMode) {
        const std::optional<DWPicture> store = appStoreIcon();
        if (store)
            Dotwell::setIcon(moreAppsButton, 0, sized(Dotwell::softCopy(*store, -1, -1), false));
        // The list is shared, so the check on the first title keeps a later show from inserting
        // the store entry again. The entry goes in even when no icon was found.
        if (reviewLinks.empty() || reviewLinks.front().title.compare(kAppStoreName(), Qt::CaseInsensitive) != 0)
            reviewLinks.insert(reviewLinks.begin(), ReviewLink{kAppStoreName(), store, Halyard2015::productURL});
        moreAppsButton->setHelpTag(0, QStringLiteral("See other Tallowick apps on the App Store"));
    } else {
        Dotwell::setIcon(moreAppsButton, 0, sized(Dotwell::imageNamed(QStringLiteral("TallowickLogo")), true));
        moreAppsButton->setHelpTag(0, QStringLiteral("Visit ") + MakerAddresses::kWebsiteDomain);
    }

    // Coloured marks on the light look; on any other the system tints them.
    const bool tinted = appearanceName != QStringLiteral("NSAppearanceNameAqua");
    // Just the first segments carry a mark; a missing picture is skipped.
    for (SegmentedControl* row : {facebookControl, twitterControl}) {
        if (std::optional<DWPicture> mark = Dotwell::segmentIcon(row, 0)) {
            Dotwell::setTemplate(*mark, tinted);
            Dotwell::setIcon(row, 0, mark);
        }
    }

    // The review button moves up into the hidden row's place, from 136 to 107.
    if (!subscriptionAction) {
        subscribeButton->hide();
        reviewMenu->move(reviewMenu->x(), subscribeButton->y());
    }

    QMenu* rows = reviewMenu->menu();
    // One action means just the title row is there, so showing the same popover again doesn't add
    // the links twice.
    if (!reviewLinks.empty() && rows->actions().size() == 1) {
        for (const ReviewLink& link : reviewLinks) {
            QAction* row = rows->addAction(link.title);
            if (link.picture)
                Dotwell::setIcon(row, sized(link.picture, false));
            row->setData(link.address);
        }
    } else if (rows->actions().size() == 1 && !reviewMenu->isHidden()) {
        // Moving the hidden button up one row spacing makes the height below come out right. The
        // isHidden() test above keeps a repeated show from moving it again.
        reviewMenu->hide();
        reviewMenu->move(reviewMenu->x(), reviewMenu->y() - 29);
    }

    // With all rows this is 136 + 20 + 20 = 176; without review links 107 + 20 + 20 = 147; with
    // the subscribe row gone as well, 118.
    setContentSize(QSize(kWidth, reviewMenu->y() + reviewMenu->height() + 20));
    setAnimates(true);
    setBehavior(Halyard2015::NSPopoverBehavior::Transient);
    const auto side = Halyard2015::NSPopoverEdge(edge);
    if (rectangle && !rectangle->isNull())
        showRelativeToRect(control, *rectangle, side);
    else
        showPopover(control, side);
}

// Segment 0 is "Like", 1 is "Share"; other numbers are ignored.
void TWSocialMedia::facebookAction(int segment) {
    if (segment == 0)
        shell::openURL(QUrl(MakerAddresses::kFacebookPage));
    else if (segment == 1)
        shell::openURL(QUrl(MakerAddresses::kFacebookShare + encoded(Halyard2015::productURL)));
}

// The message and address are joined before encoding, so the space between them is encoded too.
// Trimming removes that space when the message is empty.
void TWSocialMedia::twitterAction(int segment) {
    if (segment == 0)
        shell::openURL(QUrl(MakerAddresses::kTwitterPage));
    else if (segment == 1)
        shell::openURL(QUrl(MakerAddresses::kTwitterStatus +
                            encoded((message + QLatin1Char(' ') + Halyard2015::productURL).trimmed())));
}

void TWSocialMedia::moreAppsAction() {
    shell::openURL(QUrl(appStoreMode ? MakerAddresses::kStoreArtistPage : MakerAddresses::kWebsite));
}

// Tests again, as the action is shared and could have been cleared since the row was shown.
void TWSocialMedia::subscribeAction() {
    if (subscriptionAction)
        subscriptionAction();
}

void TWSocialMedia::reviewAction(const QString& address) { shell::openURL(QUrl(address)); }

// Appends without looking for duplicates; callers who may run twice must check the list first.
void TWSocialMedia::AddReviewLink(const QString& title, const std::optional<DWPicture>& picture, const QString& address) {
    reviewLinks.push_back(ReviewLink{title, picture, address});
}

// Gives nothing when the store application isn't installed at the translated path; ShowFromControl
// then leaves the button's picture as it is.
std::optional<DWPicture> TWSocialMedia::appStoreIcon() {
    const fw::FileRef app = fw::FileHandle::make(macos::platformPath(QStringLiteral("/Applications/App Store.app")));
    if (!app || !app->exists())
        return std::nullopt;
    std::optional<DWPicture> icon = Dotwell::iconForFile(app);
    if (icon)
        Dotwell::setSize(*icon, 16, 16);
    return icon;
}

// The shell keeps the picture's lookup, as the buttons need it in builds
// without this popover too.
std::optional<DWPicture> TWSocialMedia::socialMediaIcon() { return shell::socialMediaIcon(); }

QHash<const void*, QPointer<TWSocialMedia>>& TWSocialMedia::dispatchMap() {
    static QHash<const void*, QPointer<TWSocialMedia>> map;
    return map;
}

// Null has two meanings here: an unknown receiver, which is logged, or a popover or parent window
// that no longer exists, which is not.
QWidget* TWSocialMedia::dispatchCollectWindow(const void* receiver) {
    const auto it = dispatchMap().constFind(receiver);
    if (it == dispatchMap().constEnd()) {
        fw::systemLog(QStringLiteral("TWSocialMedia.dispatchCollectWindow target not found"));
        return nullptr;
    }
    return it.value() ? it.value()->parentWindow.data() : nullptr;
}

std::optional<DWPicture> TWSocialMedia::dispatchCollectURLIcon() {
    return Dotwell::imageNamed(QStringLiteral("NSImageNameApplicationIcon"));
}
