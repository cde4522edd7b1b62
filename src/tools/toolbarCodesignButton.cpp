#include "tools/toolbarCodesignButton.h"

#include <QShowEvent>

Security::SecCertificateRef toolbarCodesignButton::certificateOf(const CertValue& value) {
    if (const auto* certificate = std::get_if<Security::SecCertificateRef>(&value))
        return *certificate;
    return nullptr;
}

toolbarCodesignButton::toolbarCodesignButton(QWidget* parent) : QPushButton(parent) {}
toolbarCodesignButton::~toolbarCodesignButton() = default;

QString toolbarCodesignButton::settings() const { return {}; }
void toolbarCodesignButton::setSettings(const QString&) {}
QString toolbarCodesignButton::applicationCertLongName() const { return {}; }
void toolbarCodesignButton::setIdentity(const CertValue& application, const CertValue& installer,
                                        const CertValue& debugging) {
    m_applicationCert = application;
    m_installerCert = installer;
    m_debuggingCert = debugging;
    updateDisplay();
    emit certSet();
    m_needsSaving = true;
}
void toolbarCodesignButton::updateDisplay() {}
void toolbarCodesignButton::saveSettings() {}
void toolbarCodesignButton::loadSettings() {}
bool toolbarCodesignButton::OSVersionOkay() { return true; }
bool toolbarCodesignButton::toolsAreInstalled() { return true; }
void toolbarCodesignButton::Event_Open() {
    if (m_opened)
        return;
    m_opened = true;
    updateDisplay();
    emit Open();
}
IdentitySelector* toolbarCodesignButton::Event_Action() { return nullptr; }
QString toolbarCodesignButton::kErrorIdentityInvalidClickForInfo() { return QStringLiteral("⚠️ Code sign identity invalid"); }
QString toolbarCodesignButton::kErrorInstallerNotValidClickForInfo() { return QStringLiteral("⚠️ Installer identity not valid"); }
QString toolbarCodesignButton::kErrorRequiresMinOS() { return QStringLiteral("🚫 Code sign requires OS X %OS or newer"); }
void toolbarCodesignButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    Event_Open();
}
