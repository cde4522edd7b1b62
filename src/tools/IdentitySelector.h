#pragma once
// The identity selector popover of the disk-image signer's identity button:
// the keychain's developer teams, the two destinations with the certificates
// each needs and their state, the first problem that blocks signing with
// the one action that fixes it, and a help menu that mails or saves a
// diagnostic report. It hands each choice straight back to its button.
#include <QPointer>
#include <QString>
#include <vector>

#include "framework/Object.h"
#include "identities/Security.h"
#include "nativeui/NSPopover.h"
#include "tools/IdentityRules.h"

class NSLabel;
class QComboBox;
class QPushButton;
class QRadioButton;
class QToolButton;
class toolbarCodesignButton;

// The identities of one team: the tag of a team row.
struct IdentityCollection : fw::Object {
    std::vector<Security::SecIdentityRef> items;
};

class IdentitySelector : public NSPopover, public identityRules::SelectorTexts {
public:
    explicit IdentitySelector(QWidget* parent = nullptr);
    ~IdentitySelector() override;

    // The button that opened the popover; set by the opener after construction.
    QPointer<toolbarCodesignButton> maButton;
    // The last report the help menu built (shared by every popover).
    static QString diagnosticsReport;

    // The destination blocks, the problem box and the size, for the chosen team.
    void updateDisplay();
    // Puts the team and destination on the certificate (nullptr: the button's default).
    void selectCertificate(const Security::SecCertificateRef& certificate);
    // The height the label's text needs wrapped to the label's width.
    double textHeight(NSLabel* field) const;

    // Handlers, as the controls call them.
    void teamSelector_Change();
    void destination_Action(int index);
    void problemAction_Action();
    void helpMenu_Change(int row);
    void helpMenu_Open();

    // The report as the help menu builds it now.
    QString buildReport() const;

    // The controls, by their names.
    QComboBox* teamSelector = nullptr;
    NSLabel* destinationInfo[2] = {nullptr, nullptr};
    QRadioButton* destination[2] = {nullptr, nullptr};
    QWidget* problem = nullptr;
    NSLabel* problemTitle = nullptr;
    NSLabel* problemMessage = nullptr;
    QPushButton* problemAction = nullptr;
    QToolButton* helpMenu = nullptr;

private:
    void CreateControls();
    void Event_Open();
    void setDestinationTitles();
    void hasProblem(const QString& title, const QString& message, const QString& action, bool hideChoices);
    void setCertificate();
    std::shared_ptr<IdentityCollection> selectedTeam() const;
    static QString getTeamID(Security::SecCertificate& certificate);
    static bool validateCert(Security::SecCertificate& certificate, QString& info);
    void saveReport();
    void sizeToContent();
};
