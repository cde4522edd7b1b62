#pragma once
// The disk-image signer's identity button, the first item of its toolbar.
// In one line it tells whether code signing can work here and which
// identity is chosen; a click opens the identity selector popover, whose
// choices come back through setIdentity. The three certificates are kept as
// one settings text in a keychain item that the owner names through
// createKeyChainItem. Main thread only.
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "identities/Security.h"
#include "macos/KeychainItems.h"
#include "tools/IdentityRules.h"

class IdentitySelector;

class toolbarCodesignButton : public QPushButton {
    Q_OBJECT
public:
    // The verdict of the last updateDisplay.
    enum codesigningStatus : int {
        kRequiresNewerOS = 1,  // the system is older than 10.9.0
        kToolsMissing = 2,     // Xcode or a signing tool is missing
        kNoIdentity = 3,       // no application identity chosen
        kIdentityMissing = 4,  // only a name, or an App Store identity without installer
        kIdentityInvalid = 5,  // a certificate is not valid, or the installer doesn't match
        kReady = 6,
    };

    // A certificate property: a keychain certificate, the name of one that
    // the keychain no longer holds, or nil (monostate).
    using CertValue = identityRules::CertValue;
    // The certificate a value holds; nullptr for a name or nil.
    static Security::SecCertificateRef certificateOf(const CertValue& value) {
        return identityRules::certificateOf(value);
    }

    explicit toolbarCodesignButton(QWidget* parent = nullptr);
    ~toolbarCodesignButton() override;

    const CertValue& applicationCert() const { return m_applicationCert; }
    const CertValue& installerCert() const { return m_installerCert; }
    const CertValue& debuggingCert() const { return m_debuggingCert; }
    codesigningStatus status() const { return m_status; }
    // Set by setIdentity; the owner saves the settings on closing when set.
    bool needsSaving() const { return m_needsSaving; }
    // Which destinations the popover offers: 0 both, 1 the website one only.
    int showIdentities() const { return m_showIdentities; }
    void setShowIdentities(int value) { m_showIdentities = value; }

    // The three certificates as Base64 text of three length-prefixed records
    // (application, debugging, installer). Writing an empty text or one that
    // is not Base64 changes nothing; otherwise the properties are set from
    // it and the button refreshed (no certSet, needsSaving unchanged).
    QString settings() const;
    void setSettings(const QString& text);
    // The identity's full name for the signing tool: the certificate's long
    // description, the name text, or "" for nil.
    QString applicationCertLongName() const;

    // Stores the popover's choice, refreshes, raises certSet, needs saving.
    void setIdentity(const CertValue& application, const CertValue& installer, const CertValue& debugging);
    // Recomputes status, caption and image.
    void updateDisplay();
    // Writes / reads the settings text as the password of the owner's
    // keychain item. A failed write keeps the stored choice and tells the user.
    void saveSettings();
    void loadSettings();

    // Whether the system is at least 10.9.0, and whether Xcode and the four
    // signing tools are installed. Usable without a button.
    static bool OSVersionOkay();
    static bool toolsAreInstalled();

    // The button's own Open handling: shows the state, sets the bezel and
    // alignment, raises Open. Runs once: when the owner calls it, else when
    // the button is first shown.
    void Event_Open();
    // A click: makes, fills and shows a new identity selector popover, which
    // is returned (the button keeps no reference to it).
    IdentitySelector* Event_Action();

    static QString kErrorIdentityInvalidClickForInfo(const QString& language = {});
    static QString kErrorInstallerNotValidClickForInfo(const QString& language = {});
    static QString kErrorRequiresMinOS(const QString& language = {});

    // Raised by saveSettings and loadSettings: the keychain item where the
    // settings are kept. Not set, or nullopt: nothing is read or written.
    std::function<std::optional<macos::KeychainItem>()> createKeyChainItem;

signals:
    // setIdentity changed the certificates.
    void certSet();
    // The end of the button's Open handling.
    void Open();

protected:
    void showEvent(QShowEvent* event) override;

private:
    CertValue m_applicationCert;
    CertValue m_installerCert;
    codesigningStatus m_status = kNoIdentity;
    CertValue m_debuggingCert;
    bool m_needsSaving = false;
    int m_showIdentities = 0;
    bool m_opened = false;
};
