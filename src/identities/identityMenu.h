#pragma once
// The identity pop-up: one code-signing identity with its icon, short name
// and coloured status line, and on a click a menu of the catalogue's
// identities. Setting its identity classifies it against the catalogue and
// tells the owner through changed(); the owner stores it. Main thread.
#include <QString>
#include <optional>

#include "bridge/NativeServices.h"
#include "document/SigningServices.h"

class QMenu;
class QAction;

namespace identities {

class identityMenu : public IdentityPopup, public ::identityMenu {
    Q_OBJECT
public:
    enum kIdentityType { otherIdentity = 0, appStoreIdentity = 1, developerIDIdentity = 2, macDeveloperIdentity = 3 };
    enum kIdentityStatus {
        noIdentity = 0,
        codeAndInstallerSigning = 1,
        installerCertificateMissing = 2,
        codeSigningOnly = 4,
        identityNotValid = 5,
        installerNotApplication = 6,
    };

    explicit identityMenu(int showMacDeveloperCertificates = 0, QWidget* parent = nullptr);

    QString signingIdentity() const override { return mcodeSignIdentity; }
    void setSigningIdentity(const QString& identity) override;
    void setTransparent(bool on) override;
    bool transparent() const override { return mTransparent; }
    int status() const override { return mStatus; }
    QString statusMessage() const override { return mStatusMessage; }
    QString shortName() const { return mShortName; }
    kIdentityType type() const { return mType; }
    bool mouseWithin() const { return mMouseWithin; }
    int showMacDeveloperCertificates() const { return mFilter; }
    void setShowMacDeveloperCertificates(int filter) { mFilter = filter; }
    // The help tag as plain text (the tool tip shows it as such).
    QString helpTag() const { return mHelpTag; }

    // Pops the menu up at the control and acts on the choice.
    void Push();
    // The menu Push shows (the caller owns it); each identity item's data is its full name.
    QMenu* buildMenu();
    // What choosing an item of that menu does.
    void choose(const QAction* item);

    // The icon of an identity's kind; nullopt when there is no picture.
    static std::optional<DWPicture> icon(const QString& name);
    static const DWPicture& stopIcon();
    static const DWPicture& cautionIcon();

    static QString kNone();
    static QString kDidYouMean();
    static QString kNoCodeSigningIdentitySelected();
    static QString kClickToSelectAValidCodeSigningIdentity();
    static QString kIdentityDoesntExistInKeychainAccess();
    static QString kGoodForCodeInstallerSigning();
    static QString kThisIdentityCanBeUsedToCodeSignApplicationsAndSignInstallers();
    static QString kMissingInstallerCertificate();
    static QString kInstallersCannotBeSigned();
    static QString kCodeSigningOnlyCertificate();
    static QString kThisIdentityDoesNotIncludeAInstallerCertificateThereforeNoInstallersCanBeSigned();

    QSize sizeHint() const override;

    // The one catalogue name that contains a name missing from the
    // catalogue; offered, never taken for it. Empty when none.
    QString suggestion() const { return mSuggestion; }

signals:
    void Open();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString line1() const;
    // Whether the menu lists the name (the filter applies while show-all is off).
    bool listed(const QString& name) const;
    QFont smallFont() const;
    void setHelpTag(const QString& text);

    QString mcodeSignIdentity;
    QString mShortName;
    kIdentityType mType = otherIdentity;
    int mStatus = noIdentity;
    QString mStatusMessage;
    QString mHelpTag;
    QString mSuggestion;
    bool mMouseWithin = false;
    bool mTransparent = false;
    bool mOpened = false;
    int mFilter = 0;
};

// Registers with the document layer: the catalogue's keychain scan (the
// trusted identities of the identity store, valid now) and the pop-up maker.
void registerIdentityServices();

} // namespace identities
