#pragma once
// The promotion popover of the launcher's and the disk-image signer's
// social buttons: like or share on Facebook, follow or tweet, the maker's
// other applications, the mailing list and the review sites. It opens
// addresses in the browser when the user presses a row; it sends nothing
// itself. One shared popover; closing it deletes it. Main thread.
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/NativeServices.h"
#include "nativeui/NSPopover.h"

class QToolButton;
class SegmentedControl;

class TWSocialMedia : public NSPopover {
    Q_OBJECT
public:
    // The shared popover, made hidden on first use and after each close.
    static TWSocialMedia* shared();

    explicit TWSocialMedia(QWidget* parent = nullptr);
    ~TWSocialMedia() override;

    // Prepares the rows for the control's window and shows the popover on
    // edge (AppKit's numbering); a null rect anchors it to the whole control.
    void ShowFromControl(QWidget* control, const std::optional<QRect>& rectangle, int edge);

    // --- Shared -----------------------------------------------------------------------
    using showSubscribeDelegate = std::function<void()>;
    struct ReviewLink {
        QString title;
        std::optional<DWPicture> picture;
        QString address;
    };
    static QString message;
    static showSubscribeDelegate subscriptionAction;
    static std::vector<ReviewLink> reviewLinks;
    static bool appStoreMode;
    static void AddReviewLink(const QString& title, const std::optional<DWPicture>& picture, const QString& address);
    static std::optional<DWPicture> appStoreIcon();
    static std::optional<DWPicture> socialMediaIcon();
    // Hooks for a system sharing service; nothing here puts an entry in the map.
    static QHash<const void*, QPointer<TWSocialMedia>>& dispatchMap();
    static QWidget* dispatchCollectWindow(const void* receiver);
    static std::optional<DWPicture> dispatchCollectURLIcon();

    static QString kAppStoreName(const QString& language = {});
    static QString kWriteAReviewOfAppnameOnSitename(const QString& language = {});

    static constexpr int kWidth = 190;

    QPointer<QWidget> parentWindow;
    SegmentedControl* facebookControl = nullptr;
    SegmentedControl* twitterControl = nullptr;
    SegmentedControl* moreAppsButton = nullptr;
    SegmentedControl* subscribeButton = nullptr;
    QToolButton* reviewMenu = nullptr;

    void facebookAction(int segment);
    void twitterAction(int segment);
    void moreAppsAction();
    void subscribeAction();
    void reviewAction(const QString& address);

private:
    void openControls();
};
