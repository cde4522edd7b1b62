/*
 * Sorts the code-signing certificates of the keychain into one ordered list of headings, teams,
 * certificates and messages. buildList asks for the identities and certificates afresh on each
 * call, marks those without a private key, sets repeats aside and gives the rest a role through
 * purpose. Application and installer certificates are grouped by teamName into collections, which
 * pick their best certificate as they are filled and are checked for errors only once all are in.
 * certificateSummary turns one certificate into a display line, using the flags buildList set on
 * it.
 */
#include "identities/csIdentities.h"

#include "docframework/Localized.h"
#include "document/SigningServices.h"
#include "signing/IdentityStore.h"

#include <QLocale>
#include <QSet>
#include <tuple>

namespace csIdentities {

std::atomic<bool> showSerialNumbers = false;
// Read again at each certificateSummary call, so a change shows in the next line made, without a
// new survey.
std::atomic<bool> showValidUntil = false;

namespace {

using Security::SecCertificate;
using Security::SecCertificateRef;

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Valid means the all-good status alone: expired, authority-invalid and unknown statuses all count
// as not valid. The private key plays no part in it, so code that needs one tests
// missingPrivateKey as well.
bool isValid(const SecCertificateRef& cert) { return same(cert->status(), SecCertificate::kStatusAllGood()); }

// A missing date gives an empty text; a present one follows the user's locale.
QString shortDate(const std::optional<QDateTime>& date) {
    return date ? QLocale().toString(date->date(), QLocale::ShortFormat) : QString();
}

} // namespace

SecCertificateRef signingCertificate(const std::vector<SecCertificateRef>& certificates) {
    SecCertificateRef chosen;
    // Tuples compare from the left, so a later field counts only when the earlier ones tie. A
    // valid certificate without its key ranks (true, false, ...) and beats an expired one with its
    // key, (false, true, ...). An unknown expiry counts as 0, the start of 1970.
    auto rank = [](const SecCertificateRef& c) {
        const std::optional<QDateTime> until = c->expiryDate();
        return std::make_tuple(isValid(c), !c->missingPrivateKey, until ? until->toSecsSinceEpoch() : qint64(0));
    };
    // The strict comparison is what keeps the earlier of two equals. Null entries are passed over
    // before rank reads them.
    for (const SecCertificateRef& cert : certificates)
        if (cert && (!chosen || rank(cert) > rank(chosen)))
            chosen = cert;
    return chosen;
}

QString teamName(Security::SecCertificate& certificate) {
    QString team = certificate.longDescription();
    // With the short name "Developer ID Application", the label "Developer ID Application: Direct
    // (DIRECT1234)" loses its first 26 characters and leaves "Direct (DIRECT1234)".
    const QString kindPrefix = certificate.shortName() + QStringLiteral(": ");
    if (const qsizetype at = team.indexOf(kindPrefix, 0, Qt::CaseInsensitive); at >= 0)
        team.remove(at, kindPrefix.size());
    // A development certificate's label names a person, not the team: its
    // team is named by the organisation then, as is one whose label doesn't
    // end with the team identifier.
    const QString unit = certificate.subjectOrganizationalUnit();
    const bool personal = ::identityMenu::isDevelopmentIdentity(certificate.shortName());
    // With the unit DIRECT1234, "Direct (DIRECT1234)" is kept, while a plain "Direct" gives way to
    // the organisation followed by " (DIRECT1234)". Without a unit there is nothing to build that
    // from, so the label stands, even for a development certificate.
    if (unit.isEmpty() || (!personal && team.endsWith(QStringLiteral(" (") + unit + QLatin1Char(')'), Qt::CaseInsensitive)))
        return team;
    return certificate.subjectOrganization() + QStringLiteral(" (") + unit + QLatin1Char(')');
}

// The choice is made again from the whole list at each addition, so the order of arrival matters
// only between equal ranks. missingPrivateKey must be set before the call: the ranking reads it
// and isn't repeated when the flag changes later.
void codesigningCollection::addApplication(const SecCertificateRef& certificate) {
    applicationCertificates.push_back(certificate);
    appSigning = signingCertificate(applicationCertificates);
}

void codesigningCollection::addInstaller(const SecCertificateRef& certificate) {
    installerCertificates.push_back(certificate);
    installerSigning = signingCertificate(installerCertificates);
}

void codesigningCollection::checkForErrors(bool installerRequired) {
    if (!errorMessage.isEmpty())
        return;
    // A certificate without its private key signs nothing: the team has
    // no signing identity.
    if (!appSigning || appSigning->missingPrivateKey) {
        errorMessage = QStringLiteral("Missing signing identity");
        return;
    }
    if (!isValid(appSigning)) {
        errorMessage = QStringLiteral("App signing error");
        return;
    }
    // Installer problems count only where an installer is required. A team with a good application
    // certificate and no installer passes as a Developer ID team but gets an error as an App Store
    // team.
    if ((!installerSigning || installerSigning->missingPrivateKey) && installerRequired) {
        errorMessage = QStringLiteral("Missing signing identity");
        return;
    }
    if (installerSigning && !isValid(installerSigning) && installerRequired)
        errorMessage = QStringLiteral("Installer signing error");
}

// A collection with a recorded error is passed over as if it weren't there. buildList therefore
// has to fill all teams before it checks them; checked in between, a failed team would get a
// second collection of the same name for its next certificate.
CollectionRef findCollection(const std::vector<CollectionRef>* collections, const QString& identifier) {
    if (!collections)
        return nullptr;
    for (const CollectionRef& c : *collections)
        if (same(c->Identifier, identifier) && c->errorMessage.isEmpty())
            return c;
    return nullptr;
}

void updateCollectionStatus(const std::vector<CollectionRef>* collections, bool installerRequired) {
    if (!collections)
        return;
    for (const CollectionRef& c : *collections)
        c->checkForErrors(installerRequired);
}

DOCFRAMEWORK_CONSTANT(, "csIdentities", kErrorNoValidItenties, QStringLiteral("⚠️ No valid identities found"))

identityFunction purpose(const SecCertificateRef& certificate) {
    const QString kind = certificate->shortName();
    struct Row {
        identityFunction value;
        const char* kinds[3];
    };
    // Places left over in kinds are null pointers, which the loop skips. A kind must match in
    // full, apart from case: "developer id installer" gives developerIDInstaller, but the same
    // words followed by a team name give unrecognised, and buildList leaves such a certificate
    // out.
    static const Row rows[] = {
        // "Apple Distribution" and "Apple Development" are today's names of
        // the store's application and development certificates.
        {appStoreApplication, {"3rd Party Mac Developer Application", "Mac App Distribution", "Apple Distribution"}},
        {appStoreInstaller, {"3rd Party Mac Developer Installer", "Mac Installer Distribution"}},
        {macDeveloper, {"Mac Developer", "Apple Development"}},
        {developerIDApplication, {"Developer ID Application", nullptr}},
        {developerIDInstaller, {"Developer ID Installer", nullptr}},
        {iOSDeveloper, {"iPhone Developer", nullptr}},
        {iOSDistribution, {"iPhone Distribution", nullptr}},
    };
    for (const Row& row : rows)
        for (const char* k : row.kinds)
            if (k && same(kind, QString::fromUtf8(k)))
                return row.value;
    return unrecognised;
}

QString certificateSummary(const SecCertificateRef& certificate, int nameStyle) {
    QString prefix;
    const QString status = certificate->status();
    // A missing key takes the place of the status: an expired certificate without its key reads
    // "Missing key", not "Expired on".
    if (certificate->missingPrivateKey) {
        prefix = (certificate->isDuplicate ? QStringLiteral("⚠️ Duplicate, ") : QString()) + QStringLiteral("🔑 Missing key - ");
    } else {
        if (certificate->isDuplicate)
            prefix = QStringLiteral("⚠️ Duplicate, ");
        // The status mark follows the duplicate mark, so a repeated, expired certificate carries
        // both. The authority status is tested twice, first for a known missingAuthority that can
        // be named, then in general. A status not listed here is shown in its own words behind a
        // question mark.
        if (same(status, SecCertificate::kStatusAllGood()))
            prefix += QStringLiteral("✓ ");
        else if (same(status, SecCertificate::kStatusExpired()))
            prefix += QStringLiteral("⏰ Expired on ") + shortDate(certificate->expiryDate()) + QStringLiteral(" - ");
        else if (same(status, SecCertificate::kStatusAuthorityInvalid()) && !certificate->missingAuthority.isEmpty())
            prefix += QStringLiteral("⛔️ ") + certificate->missingAuthority + QStringLiteral(" is missing - ");
        else if (same(status, SecCertificate::kStatusAuthorityInvalid()))
            prefix += QStringLiteral("⛔️ Authority invalid - ");
        else if (same(status, SecCertificate::kStatusInvalid()))
            prefix += QStringLiteral("⛔️ Invalid - ");
        else
            prefix += QStringLiteral("❓") + status + QStringLiteral(" - ");
    }
    QString name;
    // Style 0 and numbers outside 1 to 3 share the default, the plain summary.
    switch (nameStyle) {
    case 1: name = certificate->shortName(); break;
    case 2: name = certificate->subjectOrganization(); break;
    case 3: name = certificate->subjectSummary() + QStringLiteral(" [") + certificate->serialNumber() + QStringLiteral("]"); break;
    default: name = certificate->subjectSummary(); break;
    }
    QString suffix;
    // Only lines with the tick get the end date here; an expired certificate already has it in its
    // prefix.
    if (showValidUntil && !certificate->missingPrivateKey && same(status, SecCertificate::kStatusAllGood()))
        suffix = QStringLiteral(" valid till ") + shortDate(certificate->expiryDate());
    return prefix + name + suffix;
}

// The steps depend on their order: keys are collected before certificates are classified, and
// teams are complete before the assembly checks them. The result always holds a list. With no
// recognised certificates, valid authorities and all tools present it has eleven items: four
// headings, a notice under each, and three separators.
std::optional<std::vector<Item>> buildList() {
    // One keychain for the whole survey, however many questions it asks.
    const signing::IdentityStore::Pin pin;
    // 1. Which certificates have their private key: by issuer and serial
    // number, since two authorities may well hand out the same serial.
    QSet<QString> keyed;
    // The newline keeps the two parts apart: issuer "ab" with serial "c" and issuer "a" with
    // serial "bc" would otherwise give the same key.
    auto keyOf = [](const SecCertificateRef& c) { return c->issuedBy().toLower() + QLatin1Char('\n') + c->serialNumber().toLower(); };
    if (auto identities = Security::codesigningIdentities())
        for (const Security::SecIdentityRef& identity : *identities)
            if (SecCertificateRef cert = identity->certificate())
                keyed.insert(keyOf(cert));

    // 2. Classification. A duplicate is the same certificate met twice (its
    // fingerprint), not another certificate of the same name: a renewal
    // shares its name with the certificate it replaces.
    QSet<QByteArray> seen;
    std::vector<CollectionRef> appStoreTeams, developerIdTeams;
    std::vector<SecCertificateRef> development, iOS;
    // Repeats wait here until the assembly, so that each section lists them after its own teams or
    // certificates.
    std::vector<SecCertificateRef> appStoreDuplicates, developmentDuplicates, developerIdDuplicates, iOSDuplicates;
    const auto certificates = Security::codesigningCertificates();
    // No answer from the keychain counts as an empty list; the sections then show their notices.
    for (const SecCertificateRef& cert : certificates ? *certificates : std::vector<SecCertificateRef>{}) {
        const identityFunction role = purpose(cert);
        if (role == unrecognised)
            continue;
        // Has to come before addApplication and addInstaller, whose ranking reads this flag.
        // Repeats get it too, since their summary line shows a missing key as well.
        cert->missingPrivateKey = !keyed.contains(keyOf(cert));
        const QByteArray print = cert->fingerprint();
        if (seen.contains(print)) {
            switch (role) {
            case appStoreApplication:
            case appStoreInstaller: appStoreDuplicates.push_back(cert); break;
            case macDeveloper: developmentDuplicates.push_back(cert); break;
            case developerIDApplication:
            case developerIDInstaller: developerIdDuplicates.push_back(cert); break;
            // Only the two iOS roles arrive here, as unrecognised was skipped above. A role added
            // to the enumeration would also land among them unless it gets a case, here and in the
            // second switch.
            default: iOSDuplicates.push_back(cert); break;
            }
            continue;
        }
        seen.insert(print);
        const QString team = teamName(*cert);
        // Opens a team at its first certificate and finds it again for the later ones, so that the
        // application and installer certificates of "Direct (DIRECT1234)" meet in one collection.
        // Teams are listed in the order in which they were first met.
        auto teamOf = [&](std::vector<CollectionRef>& list) {
            CollectionRef c = findCollection(&list, team);
            if (!c) {
                c = std::make_shared<codesigningCollection>(team);
                list.push_back(c);
            }
            return c;
        };
        switch (role) {
        case appStoreApplication: teamOf(appStoreTeams)->addApplication(cert); break;
        case appStoreInstaller: teamOf(appStoreTeams)->addInstaller(cert); break;
        case developerIDApplication: teamOf(developerIdTeams)->addApplication(cert); break;
        case developerIDInstaller: teamOf(developerIdTeams)->addInstaller(cert); break;
        case macDeveloper: development.push_back(cert); break;
        default: iOS.push_back(cert); break;
        }
    }

    // 3. The two authorities.
    std::vector<Item> authorityIssues;
    for (const QString& label : {QStringLiteral("Apple Worldwide Developer Relations Certification Authority"),
                                QStringLiteral("Developer ID Certification Authority")}) {
        // Where signing finds it: a chain that verifies holds its authorities.
        QString error;
        // Adds at most one line for each authority: the error text if none is found, or the
        // certificate itself if it is found but not valid. With both valid the whole section is
        // left out.
        SecCertificateRef cert = Security::authorityNamed(label, error);
        if (!cert)
            authorityIssues.emplace_back(QStringLiteral("⚠️ ") + error);
        else if (!isValid(cert))
            authorityIssues.emplace_back(cert);
    }

    // 4. The tools.
    std::vector<Item> toolIssues;
    const std::pair<const char*, bool> tools[] = {
        {"/usr/bin/codesign", codeSigningFunctions::codesignAvailable()},
        {"/usr/bin/codesign_allocate", codeSigningFunctions::allocateAvailable()},
        {"/usr/bin/productbuild", codeSigningFunctions::productBuildAvailable()},
    };
    for (const auto& [path, present] : tools)
        if (!present)
            toolIssues.emplace_back(QStringLiteral("⛔️ Missing tool - ") + QString::fromLatin1(path));

    // 5. Assembly.
    std::vector<Item> items;
    const QString notice = kErrorNoValidItenties();
    auto text = [&](const QString& t) { items.emplace_back(t); };
    // Only repeats pass through here; the flag makes certificateSummary put "Duplicate" before
    // their names.
    auto duplicates = [&](const std::vector<SecCertificateRef>& list) {
        for (const SecCertificateRef& cert : list) {
            cert->isDuplicate = true;
            items.emplace_back(cert);
        }
    };
    auto certificatesOrNotice = [&](const std::vector<SecCertificateRef>& list) {
        if (list.empty())
            text(notice);
        for (const SecCertificateRef& cert : list)
            items.emplace_back(cert);
    };
    auto teamsOrNotice = [&](const std::vector<CollectionRef>& teams, bool installerRequired) {
        updateCollectionStatus(&teams, installerRequired);
        if (teams.empty())
            text(notice);
        for (const CollectionRef& team : teams)
            items.emplace_back(team);
    };
    if (!authorityIssues.empty()) {
        text(QStringLiteral("# Core certificate issue."));
        items.insert(items.end(), authorityIssues.begin(), authorityIssues.end());
        text(QStringLiteral("-"));
    }
    if (!toolIssues.empty()) {
        text(QStringLiteral("# Code sign tool issues."));
        items.insert(items.end(), toolIssues.begin(), toolIssues.end());
        text(QStringLiteral("-"));
    }
    text(QStringLiteral("# App Store submission"));
    teamsOrNotice(appStoreTeams, true);
    duplicates(appStoreDuplicates);
    text(QStringLiteral("-"));
    text(QStringLiteral("# App Store Debugging"));
    certificatesOrNotice(development);
    duplicates(developmentDuplicates);
    text(QStringLiteral("-"));
    text(QStringLiteral("# Website distribution"));
    teamsOrNotice(developerIdTeams, false);
    duplicates(developerIdDuplicates);
    text(QStringLiteral("-"));
    text(QStringLiteral("# iOS"));
    certificatesOrNotice(iOS);
    duplicates(iOSDuplicates);
    return items;
}

} // namespace csIdentities
