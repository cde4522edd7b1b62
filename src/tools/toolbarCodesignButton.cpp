/*
 * Keeps three signing choices, for application, debugging and installer, and shows on a button
 * whether code signing can go ahead. A choice is unset, a certificate, or a bare name whose
 * identity couldn't be found. New choices arrive through setSettings or setIdentity, and both end
 * in updateDisplay, which gets the status and caption from identityRules. The choices travel to
 * and from the keychain as one encoded text. A click opens an IdentitySelector popover tied to
 * this button.
 */
#include "tools/toolbarCodesignButton.h"

#include <QFileInfo>
#include <QShowEvent>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/VersionNumbers.h"
#include "docframework/DialogService.h"
#include "docframework/Localized.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/WindowAppearance.h"
#include "tools/IdentitySelector.h"

namespace {

// The text is both what settings stores and what setSettings later searches identities by, so
// changing its form would stop stored choices from being found again.
QString recordText(const toolbarCodesignButton::CertValue& value) {
    if (const auto certificate = toolbarCodesignButton::certificateOf(value))
        return certificate->longDescription();
    if (const auto* name = std::get_if<QString>(&value))
        return *name;
    return identityRules::kNotSet;
}

} // namespace

toolbarCodesignButton::toolbarCodesignButton(QWidget* parent) : QPushButton(parent) {
    // The lambda drops the checked flag of clicked and the popover that Event_Action returns.
    connect(this, &QPushButton::clicked, this, [this] { Event_Action(); });
}

toolbarCodesignButton::~toolbarCodesignButton() = default;

DOCFRAMEWORK_CONSTANT(toolbarCodesignButton::, "toolbarCodesignButton", kErrorIdentityInvalidClickForInfo,
                      QStringLiteral("⚠️ Code sign identity invalid"))
DOCFRAMEWORK_CONSTANT(toolbarCodesignButton::, "toolbarCodesignButton", kErrorInstallerNotValidClickForInfo,
                      QStringLiteral("⚠️ Installer identity not valid"))
DOCFRAMEWORK_CONSTANT(toolbarCodesignButton::, "toolbarCodesignButton", kErrorRequiresMinOS,
                      QStringLiteral("🚫 Code sign requires OS X %OS or newer"))

QString toolbarCodesignButton::settings() const {
    // The order is application, debugging, installer, and setSettings must read it back the same
    // way. setIdentity takes its arguments in another order.
    return identityRules::encodeSettings(
        {recordText(m_applicationCert), recordText(m_debuggingCert), recordText(m_installerCert)});
}

// Text that can't be decoded leaves the present choices and the display as they were. Unlike
// setIdentity, this neither emits certSet nor marks the choices as needing saving.
void toolbarCodesignButton::setSettings(const QString& text) {
    const auto records = identityRules::decodeSettings(text);
    if (!records)
        return;
    CertValue* properties[3] = {&m_applicationCert, &m_debuggingCert, &m_installerCert};
    for (size_t position = 0; position < 3; ++position) {
        const std::optional<QString>& record = (*records)[position];
        CertValue& property = *properties[position];
        // A missing record and the "not set" text, in whatever letter case, both clear the choice,
        // so an earlier value can't linger.
        if (!record || record->compare(identityRules::kNotSet, Qt::CaseInsensitive) == 0) {
            property = std::monostate{};
            continue;
        }
        // An identity signs, a certificate alone doesn't: one whose private
        // key is gone stays a name, shown as not valid, rather than ready.
        QString error;
        Security::SecIdentityRef identity = Security::identityNamed(*record, error);
        if (Security::SecCertificateRef certificate = identity ? identity->certificate() : nullptr) {
            property = certificate;
        } else {
            fw::systemLog(QStringLiteral("toolbarCodesignButton.settings.Set security.certificateNamed:") + error);
            // Keeping the name lets settings write the same record back, so the choice survives
            // and can resolve once its identity is available again.
            property = *record;
        }
    }
    updateDisplay();
}

// Empty means no choice was made. A name without a usable identity is still returned, so a
// non-empty result doesn't prove that signing can work.
QString toolbarCodesignButton::applicationCertLongName() const {
    if (std::holds_alternative<std::monostate>(m_applicationCert))
        return {};
    return recordText(m_applicationCert);
}

// Takes the installer before the debugging choice. The keychain isn't written here; the change is
// only marked as unsaved.
void toolbarCodesignButton::setIdentity(const CertValue& application, const CertValue& installer,
                                        const CertValue& debugging) {
    m_applicationCert = application;
    m_debuggingCert = debugging;
    m_installerCert = installer;
    updateDisplay();
    emit certSet();
    m_needsSaving = true;
}

// The debugging choice isn't passed to the verdict, so an invalid one changes neither icon nor
// caption.
void toolbarCodesignButton::updateDisplay() {
    const identityRules::ButtonVerdict verdict =
        identityRules::buttonVerdict(OSVersionOkay(), toolsAreInstalled(), m_applicationCert, m_installerCert);
    m_status = codesigningStatus(verdict.status);
    if (m_status == kReady) {
        Dotwell::setIcon(this, Dotwell::imageNamed(QStringLiteral("NSImageNameMenuOnStateTemplate")));
        Dotwell::setImagePosition(this, 2);
    } else if (m_status != kRequiresNewerOS) {
        std::optional<DWPicture> more = Dotwell::imageNamed(QStringLiteral("moreIconTemplate"));
        // Without the picture there is nothing to size, and the empty optional goes on to setIcon.
        if (more)
            Dotwell::setSize(*more, 14, 14);
        Dotwell::setIcon(this, more);
        Dotwell::setImagePosition(this, 3);
    } else {
        // Removes an icon that an earlier status may have left.
        Dotwell::setIcon(this, std::nullopt);
    }
    setText(verdict.caption);
}

void toolbarCodesignButton::saveSettings() {
    const QString text = settings();
    const std::optional<macos::KeychainItem> item = createKeyChainItem ? createKeyChainItem() : std::nullopt;
    if (!item)
        return;
    // The stored choice is changed in place, never deleted first, so a
    // failing write can't lose it.
    bool exists = false;
    // The password read is thrown away; only whether the call throws counts, and that picks
    // between changing and adding the item below.
    try {
        macos::keychainFindPassword(*item);
        exists = true;
    } catch (const fw::KeychainException&) {
        fw::systemLog(QStringLiteral("toolbarCodesignButton.saveSettings no existing settings."));
    }
    try {
        if (exists)
            macos::keychainChangePassword(*item, text);
        else
            macos::keychainAddPassword(*item, text);
    } catch (const fw::KeychainException&) {
        fw::systemLog(QStringLiteral("toolbarCodesignButton.saveSettings failed to write the settings."));
        const QString name = tillerset::localizedAppName();
        docframework::dialogs().showMessageBox(
            name + QStringLiteral(" was unable to write the settings to the keychain.") + QStringLiteral("\n\n") +
                QStringLiteral("Please ensure when asked, that ") + name +
                QStringLiteral(" is granted access to the keychain. It uses ") +
                QStringLiteral("the keychain to securly store and retreive it's settings. Preventing other "
                               "applications from ") +
                QStringLiteral("stealing personal information from this application."),
            window());
    }
}

// When there is no item or it can't be read, the choices stay as they are and the user sees no
// message.
void toolbarCodesignButton::loadSettings() {
    const std::optional<macos::KeychainItem> item = createKeyChainItem ? createKeyChainItem() : std::nullopt;
    if (!item)
        return;
    try {
        setSettings(macos::keychainFindPassword(*item));
    } catch (const fw::KeychainException&) {
    }
}

// Parts missing from the version text count as 0: "10.9" would be asked for as 10, 9, 0.
bool toolbarCodesignButton::OSVersionOkay() {
    const QStringList parts = identityRules::kMinimumOS.split(QLatin1Char('.'));
    return Halyard2015::operatingSystemIsAtLeastVersion(parts.value(0).toInt(), parts.value(1).toInt(),
                                                        parts.value(2).toInt());
}

// Xcode and all four tools must be present. updateDisplay asks afresh each time, so newly
// installed tools show at its next call.
bool toolbarCodesignButton::toolsAreInstalled() {
    if (Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(QStringLiteral("com.apple.dt.Xcode")).isEmpty())
        return false;
    for (const char* tool : {"/usr/bin/codesign", "/usr/bin/codesign_allocate", "/usr/sbin/spctl", "/usr/bin/productbuild"})
        if (!QFileInfo::exists(macos::platformPath(QString::fromLatin1(tool))))
            return false;
    return true;
}

// showEvent calls this at every showing, but the work is done once. The flag is set first, so a
// slot of Open that shows the button again can't repeat it.
void toolbarCodesignButton::Event_Open() {
    if (m_opened)
        return;
    m_opened = true;
    updateDisplay();
    tillerset::setBezelStyle(this, 11);
    tillerset::setAlignment(this, 0);
    emit Open();
}

IdentitySelector* toolbarCodesignButton::Event_Action() {
    auto* popover = new IdentitySelector();
    popover->setBehavior(Halyard2015::NSPopoverBehavior::Transient);
    popover->setAnimates(true);
    popover->setAppearance(tillerset::appearance(window()));
    popover->maButton = this;
    popover->updateDisplay();
    // Of the three choices, only the application's is preselected here.
    popover->selectCertificate(certificateOf(m_applicationCert));
    popover->showPopover(this, Halyard2015::NSPopoverEdge::MaxY);
    return popover;
}

void toolbarCodesignButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    Event_Open();
}
