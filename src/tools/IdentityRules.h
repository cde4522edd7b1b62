#pragma once
// The rules behind the disk-image signer's identity button and its
// selector popover, as plain functions over certificates and texts so that
// they can be checked without a display: the button's verdict, the settings
// text, the teams, the certificates each destination requires with their
// status lines, the problem that blocks signing and the diagnostic report.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "identities/Security.h"

namespace identityRules {

// A certificate property of the button: a keychain certificate, the name of
// one that the keychain no longer holds, or nil (monostate).
using CertValue = std::variant<std::monostate, Security::SecCertificateRef, QString>;
Security::SecCertificateRef certificateOf(const CertValue& value);

// The selector's localisable texts ("IdentitySelector.<name>").
struct SelectorTexts {
    static QString kMacAppStoreSubmission(const QString& language = {});
    static QString kGateKeeper(const QString& language = {});
    static QString kErrorNewerOSX(const QString& language = {});
    static QString kDownloadXcode(const QString& language = {});
    static QString kOpenXcode(const QString& language = {});
    static QString kErrorXcode(const QString& language = {});
    static QString kMsgDownloadCertificates(const QString& language = {});
    // Where identities come from here, "%folder" the identities folder; and
    // the caption of the action that shows that folder.
    static QString kMsgInstallIdentities(const QString& language = {});
    static QString kShowIdentitiesFolder(const QString& language = {});
    static QString kAppStoreApplicationName(const QString& language = {});
    static QString kAppStoreInstallerCertName(const QString& language = {});
    static QString kDeveloperIDApplicationCertName(const QString& language = {});
    static QString kDeveloperIDInstallerCertName(const QString& language = {});
    static QString kCertAllGood(const QString& language = {});
    static QString kAppStoreDebuggingCert(const QString& language = {});
    static QString kOpenKeyChainAccess(const QString& language = {});
    static QString kReadIssuerArticle(const QString& language = {});
};

// The minimum system version, as the texts show it.
inline const QString kMinimumOS = QStringLiteral("10.9.0");

// --- The button's verdict -------------------------------------------------------------

struct ButtonVerdict {
    int status = 3; // toolbarCodesignButton::codesigningStatus
    QString caption;
};
ButtonVerdict buttonVerdict(bool osOkay, bool toolsInstalled, const CertValue& application, const CertValue& installer);

// --- The settings text ------------------------------------------------------------------

// The record texts, in record order (application, debugging, installer).
// A text longer than a record can hold is written as "[notSet]", with a
// system-log line naming the record.
QString encodeSettings(const std::array<QString, 3>& texts);
// nullopt when the text is empty or not Base64 (line breaks of any kind are
// skipped). A record that runs past the end, every record after it, a
// missing record and one that is not UTF-8 are nullopt.
std::optional<std::array<std::optional<QString>, 3>> decodeSettings(const QString& text);
inline const QString kNotSet = QStringLiteral("[notSet]");

// --- Teams and choices ------------------------------------------------------------------

// Organisation, " (", organisational unit, ")".
QString teamText(Security::SecCertificate& certificate);

struct Team {
    QString text;
    std::vector<Security::SecIdentityRef> identities; // keychain order
    bool namedByPerson = false; // text from a development certificate only so far
};
// The identities grouped by team identifier (the organisational unit,
// letter case ignored) in the order the teams were first met, each named by
// its team text; identities without a certificate or without an
// organisational unit are left out.
std::vector<Team> groupTeams(const std::vector<Security::SecIdentityRef>& identities);

struct Choice {
    Security::SecCertificateRef application, installer, debugging;
};
// The certificates of one team for the App Store (appStore) or the website;
// the last of each role wins.
Choice chooseCertificates(const std::vector<Security::SecIdentityRef>& identities, bool appStore);

enum class Destination { Unchanged, AppStore, Website };
// The destination a certificate's kind points at when the popover opens on it.
Destination destinationOf(Security::SecCertificate& certificate);

// --- Requirements ---------------------------------------------------------------------

inline const QString kWorldwideAuthority = QStringLiteral("Apple Worldwide Developer Relations Certification Authority");
inline const QString kDeveloperIDAuthority = QStringLiteral("Developer ID Certification Authority");

QStringList requiredList(int showIdentities);
QStringList coreList(int showIdentities);

// The one-line verdict of a certificate; true when it is valid.
bool validateCert(Security::SecCertificate& certificate, QString& info);

struct Requirements {
    QStringList appStoreLines;
    QStringList developerIdLines;
    QStringList missingCore;  // core-list order
    bool duplicates = false;
    bool somethingNotFound = false;
    bool certificateInvalid = false;
    bool issuerInvalid = false;
};
// hasTeam false: no team (teamCertificates unused). coreLookup answers a
// keychain label with its certificate, nullptr when absent.
Requirements certificateRequirements(int showIdentities, bool hasTeam,
                                     const std::vector<Security::SecCertificateRef>& teamCertificates,
                                     const std::function<Security::SecCertificateRef(const QString&)>& coreLookup);

struct Problem {
    QString title;
    QString message;
    QString action;
    bool hideChoices = false;
};
// The first problem of the table that applies; nullopt when none.
std::optional<Problem> problemFor(const Requirements& requirements, bool hasTeam);

// --- The diagnostic report ---------------------------------------------------------------

struct ReportInput {
    QDateTime when;
    QString applicationLine; // name, version, architecture, " - OS X ", system version
    bool teamsEnabled = false;
    QStringList teams;
    int selectedTeam = -1;
    QString selectedDestination; // the caption of the selected destination; empty: none
    QString appStoreInfo;
    QString developerIdInfo;
    bool problemVisible = false;
    QString problemTitle;
    QString problemMessage;
};
QString reportText(const ReportInput& input);

} // namespace identityRules
