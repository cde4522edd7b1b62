/*
 * Turns signing certificates into decisions and texts: the toolbar button's verdict, the teams of
 * an identity list, the certificates picked for a destination, and the list of what is missing or
 * invalid. certificateRequirements gathers the facts into a Requirements value, problemFor reduces
 * that value to the first problem worth showing, and reportText lays out a report from texts
 * handed in ready-made. encodeSettings and decodeSettings are a pair and must agree on one byte
 * layout. The functions share no changing state; what they know comes from their arguments and
 * from the certificates asked. Certificate kinds are compared without regard to letter case.
 */
#include "tools/IdentityRules.h"

#include <QDir>
#include <QHash>
#include <QStringDecoder>

#include "bridge/MenuItems.h"
#include "docframework/Localized.h"
#include "document/SigningServices.h"
#include "framework/SystemLog.h"
#include "identities/csIdentities.h"
#include "signing/IdentityStore.h"
#include "tools/toolbarCodesignButton.h"

namespace identityRules {

namespace {

using Security::SecCertificate;
using Security::SecCertificateRef;

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
bool oneOf(const QString& kind, std::initializer_list<QString> kinds) {
    for (const QString& k : kinds)
        if (same(kind, k))
            return true;
    return false;
}

// These spellings matter beyond classification: buttonVerdict builds the expected installer name
// from the two installer kinds and compares it with a certificate's summary, so a changed
// character would make matching pairs fail.
const QString kStoreApplication = QStringLiteral("3rd Party Mac Developer Application");
const QString kDistributionApplication = QStringLiteral("Mac App Distribution");
const QString kStoreInstaller = QStringLiteral("3rd Party Mac Developer Installer");
const QString kDistributionInstaller = QStringLiteral("Mac Installer Distribution");

// The program's one rule on store kinds, "Apple Distribution" and "Apple
// Development" (today's names) included.
bool isStoreApplication(const QString& kind) { return ::identityMenu::isAppStoreApplication(kind); }
bool isDebugging(const QString& kind) { return ::identityMenu::isDevelopmentIdentity(kind); }
bool isStoreInstaller(const QString& kind) { return oneOf(kind, {kStoreInstaller, kDistributionInstaller}); }

// Gives year, month and day, as in 2031-04-09, or an empty string for a certificate without a
// date, so callers can append the result unchecked.
QString sqlDate(const std::optional<QDateTime>& date) {
    return date ? date->toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

// Both placeholders are filled from the arguments. The leading warning sign also keeps such a line
// from passing the good-mark test in certificateRequirements.
QString warning(const QString& name, const QString& error) {
    return Halyard2015::localizeString(QStringLiteral("⚠️ %certName; %error"),
                                       {{QStringLiteral("%certName"), name}, {QStringLiteral("%error"), error}});
}

// Line breaks of every kind, as a settings text may carry them.
bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case '\n': case '\r': case '\v': case '\f': case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
    }
}

// A case-insensitive map of names that keeps its insertion order.
class NameMap {
public:
    // Null means the name was never inserted; callers here insert only certificates that exist, so
    // null cannot stand for a stored entry.
    SecCertificateRef value(const QString& key) const {
        const auto it = m_index.constFind(key.toCaseFolded());
        return it == m_index.constEnd() ? nullptr : m_values[size_t(*it)];
    }
    bool contains(const QString& key) const { return m_index.contains(key.toCaseFolded()); }
    // An existing name keeps its position and only its certificate is replaced, so the positions
    // held in the index stay correct. Nothing is ever removed, which the index also relies on.
    void insert(const QString& key, SecCertificateRef value) {
        const QString folded = key.toCaseFolded();
        const auto it = m_index.constFind(folded);
        if (it != m_index.constEnd()) {
            m_values[size_t(*it)] = std::move(value);
            return;
        }
        m_index.insert(folded, qsizetype(m_values.size()));
        m_values.push_back(std::move(value));
    }
    bool empty() const { return m_values.empty(); }

private:
    // Maps the case-folded name to a position in m_values. The two grow together, and each lookup
    // has to fold its key the same way.
    QHash<QString, qsizetype> m_index;
    std::vector<SecCertificateRef> m_values;
};

} // namespace

// Null covers two cases: the value holds something other than a certificate, or it holds a null
// reference. A caller that must tell "nothing chosen" from "chosen but without a certificate" has
// to look at the variant itself, as buttonVerdict does.
Security::SecCertificateRef certificateOf(const CertValue& value) {
    if (const auto* certificate = std::get_if<Security::SecCertificateRef>(&value))
        return *certificate;
    return nullptr;
}

DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kMacAppStoreSubmission, QStringLiteral("Mac App Store Submission"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kGateKeeper, QStringLiteral("Website Distribution, Developer ID or GateKeeper"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kErrorNewerOSX, QStringLiteral("In order to code sign apps, the computer needs to be running OS X %OS or "
                                             "newer. Apps signed with older OSes will be rejected."))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kDownloadXcode, QStringLiteral("⇣ Download Xcode"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kOpenXcode, QStringLiteral("Open Xcode"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kErrorXcode, QStringLiteral("Xcode contains all the tools that are required for code signing, it's a "
                                          "FREE download from the Mac App Store."))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kMsgDownloadCertificates,
              QStringLiteral("In Xcode, open \"Preferences...\" , select \"Accounts\", log-in, Click on \"View "
                             "Details\". Click on \"Create\" or \"Reset\" in the \"Signing Identities\" list."))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kMsgInstallIdentities,
              QStringLiteral("Signing certificates are read, with their private keys, from the identities folder "
                             "\"%folder\". Copy a .p12 file holding a certificate and its private key into it, or "
                             "make test identities with scripts/make-test-identity."))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kShowIdentitiesFolder, QStringLiteral("Show Identities Folder"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kAppStoreApplicationName, QStringLiteral("App Store Application"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kAppStoreInstallerCertName, QStringLiteral("App Store Installer"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kDeveloperIDApplicationCertName, QStringLiteral("Developer ID Application"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kDeveloperIDInstallerCertName, QStringLiteral("Developer ID Installer"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kCertAllGood, QStringLiteral("✔︎ %certName; expires %expire"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kAppStoreDebuggingCert, QStringLiteral("Mac Developer"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kOpenKeyChainAccess, QStringLiteral("Keychain Access"))
DOCFRAMEWORK_CONSTANT(SelectorTexts::, "IdentitySelector", kReadIssuerArticle, QStringLiteral("\"Invalid Issuer\" article"))

ButtonVerdict buttonVerdict(bool osOkay, bool toolsInstalled, const CertValue& application, const CertValue& installer) {
    // The checks run from the most basic condition to the most specific, and the first that fails
    // decides. Later steps rely on earlier ones: the application certificate is known to exist
    // before its status is read, and to be valid before the installer is considered.
    if (!osOkay)
        return {1, Halyard2015::localizeString(toolbarCodesignButton::kErrorRequiresMinOS(),
                                               {{QStringLiteral("%OS"), kMinimumOS}})};
    if (!toolsInstalled)
        return {2, QStringLiteral("⚠️ Requires Xcode installation")};
    // An empty selection gets its own verdict. A selection that yields no certificate is treated
    // below as an invalid identity instead.
    if (std::holds_alternative<std::monostate>(application))
        return {3, QStringLiteral("❕ No signing identity selected")};
    const SecCertificateRef app = certificateOf(application);
    if (!app)
        return {4, toolbarCodesignButton::kErrorIdentityInvalidClickForInfo()};
    if (app->status() != SecCertificate::kStatusAllGood())
        return {5, toolbarCodesignButton::kErrorIdentityInvalidClickForInfo()};
    // Website distribution ends here with a good verdict; the installer argument is not looked at.
    // Only a store application goes on to need a matching installer.
    if (!app->isAppStore())
        return {6, QStringLiteral("Website: ") + app->subjectOrganization()};
    const SecCertificateRef inst = certificateOf(installer);
    if (!inst)
        return {4, QStringLiteral("Installer identity missing")};
    if (inst->status() != SecCertificate::kStatusAllGood())
        return {5, toolbarCodesignButton::kErrorInstallerNotValidClickForInfo()};
    // The installer must carry the same holder text as the application and the installer kind that
    // goes with its prefix. For "Mac App Distribution: Acme (AB12)" the part before the colon
    // selects "Mac Installer Distribution: ", and the trimmed part after it completes "Mac
    // Installer Distribution: Acme (AB12)". Any other prefix expects "3rd Party Mac Developer
    // Installer: Acme (AB12)".
    const QString summary = app->subjectSummary();
    QString expected = same(summary.section(QLatin1Char(':'), 0, 0), kDistributionApplication)
                           ? kDistributionInstaller + QStringLiteral(": ")
                           : kStoreInstaller + QStringLiteral(": ");
    expected += summary.section(QLatin1Char(':'), 1, 1).trimmed();
    if (!same(inst->subjectSummary(), expected))
        return {5, toolbarCodesignButton::kErrorInstallerNotValidClickForInfo()};
    return {6, QStringLiteral("App Store: ") + app->subjectOrganization()};
}

// Each record is a four-byte header followed by the UTF-8 text: position, low length byte, high
// length byte, zero. The text "abc" at position 1 becomes 01 03 00 00 61 62 63; a text of 300
// bytes has the length bytes 2C 01. An empty text still writes its header, so the later records
// keep their places.
QString encodeSettings(const std::array<QString, 3>& texts) {
    QByteArray bytes;
    for (int position = 0; position < 3; ++position) {
        QByteArray text = texts[size_t(position)].toUtf8();
        // The length field has two bytes. A longer text would have its length cut to the low 16
        // bits, and decodeSettings would then take the middle of the text for the next header.
        if (text.size() > 0xFFFF) {
            fw::systemLog(QStringLiteral("toolbarCodesignButton.settings record %1 is longer than 65535 bytes; "
                                         "it is stored as %2.")
                              .arg(position)
                              .arg(kNotSet));
            text = kNotSet.toUtf8();
        }
        bytes.append(char(position));
        bytes.append(char(text.size() & 0xFF));
        bytes.append(char((text.size() >> 8) & 0xFF));
        bytes.append(char(0));
        bytes.append(text);
    }
    const QByteArray base64 = bytes.toBase64();
    QByteArray lines;
    // Breaks the Base64 text into lines of 76 characters, with a break between lines but none at
    // the end. With 100 characters the result is 76, a line feed and 24. decodeSettings drops the
    // breaks again.
    for (qsizetype at = 0; at < base64.size(); at += 76) {
        if (at)
            lines.append('\n');
        lines.append(base64.mid(at, 76));
    }
    return QString::fromLatin1(lines);
}

// There are two levels of absence. The outer nullopt means the text as a whole is empty or not
// Base64; an empty inner optional means that one record is cut off or is not valid UTF-8. A record
// of length zero is present and holds an empty string.
std::optional<std::array<std::optional<QString>, 3>> decodeSettings(const QString& text) {
    QByteArray compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        if (isLineBreak(c))
            continue;
        // This has to be tested before the narrowing to char: U+0141 would otherwise lose its high
        // bits, become "A" and pass as Base64.
        if (c.unicode() > 0x7F)
            return std::nullopt;
        compact.append(char(c.unicode()));
    }
    if (compact.isEmpty())
        return std::nullopt;
    // The abort flag makes a foreign character fail the decoding; by default Qt skips such
    // characters and would return shifted data.
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& bytes = *decoded;
    std::array<std::optional<QString>, 3> records;
    qsizetype at = 0;
    for (auto& record : records) {
        // Since at never passes the end, the difference is never negative. Stopping here, or at
        // the length test below, leaves this record and those after it empty while the ones
        // already read are kept.
        if (bytes.size() - at < 4)
            break;
        // The uchar casts keep bytes of 0x80 and above from becoming negative where char is
        // signed: 2C 01 gives 44 + 256 = 300. The first and fourth header bytes are not consulted,
        // so records are told apart by their order alone.
        const qsizetype length = qsizetype(uchar(bytes[at + 1])) | (qsizetype(uchar(bytes[at + 2])) << 8);
        at += 4;
        if (bytes.size() - at < length)
            break;
        // A fresh decoder for each record keeps an encoding error in one from marking the next as
        // faulty.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString value = utf8(QByteArrayView(bytes).sliced(at, length));
        // Moves on before the error test, so a record with bad UTF-8 is skipped and the one after
        // it is still read from the right place.
        at += length;
        if (!utf8.hasError())
            record = std::move(value);
    }
    return records;
}

QString teamText(Security::SecCertificate& certificate) { return csIdentities::teamName(certificate); }

// Teams come out in the order in which their first identity appears, and identities keep their
// order within a team. Null identities, those without a certificate and those whose certificate
// names no organizational unit are left out.
std::vector<Team> groupTeams(const std::vector<Security::SecIdentityRef>& identities) {
    std::vector<Team> teams;
    // Holds positions rather than pointers, because teams may move its elements when it grows.
    QHash<QString, size_t> index;
    for (const Security::SecIdentityRef& identity : identities) {
        const SecCertificateRef certificate = identity ? identity->certificate() : nullptr;
        if (!certificate || certificate->subjectOrganizationalUnit().isEmpty())
            continue;
        // A team is its identifier; it is named as the other windows name
        // it, by a certificate that is not a person's own where it has one.
        const QString key = certificate->subjectOrganizationalUnit().toCaseFolded();
        const bool personal = identityMenu::isDevelopmentIdentity(certificate->shortName());
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            // The position is taken before the push, when the size equals the index that the new
            // team is about to get.
            it = index.insert(key, teams.size());
            teams.push_back({teamText(*certificate), {}, personal});
        } else if (teams[*it].namedByPerson && !personal) {
            // Happens at most once for a team. If a development certificate comes first and a
            // Developer ID one second, the second renames the team; the cleared flag then keeps
            // later certificates from changing the name again.
            teams[*it].text = teamText(*certificate);
            teams[*it].namedByPerson = false;
        }
        teams[*it].identities.push_back(identity);
    }
    return teams;
}

// Roles without a matching certificate stay null. The debugging role is filled only for the App
// Store; for the website only the two Developer ID kinds are considered.
Choice chooseCertificates(const std::vector<Security::SecIdentityRef>& identities, bool appStore) {
    Choice choice;
    // Of several certificates of one role the later in keychain order, but
    // never an invalid one over a valid one (a renewal beside the expired
    // certificate it replaced).
    auto take = [](SecCertificateRef& chosen, const SecCertificateRef& candidate) {
        // With a valid certificate chosen, an expired one that follows is passed over. With an
        // expired one chosen, whatever follows replaces it, even another invalid one.
        auto valid = [](const SecCertificateRef& c) { return same(c->status(), SecCertificate::kStatusAllGood()); };
        if (!chosen || valid(candidate) || !valid(chosen))
            chosen = candidate;
    };
    for (const Security::SecIdentityRef& identity : identities) {
        const SecCertificateRef certificate = identity ? identity->certificate() : nullptr;
        if (!certificate)
            continue;
        const QString kind = certificate->shortName();
        if (appStore) {
            if (isStoreApplication(kind))
                take(choice.application, certificate);
            else if (isStoreInstaller(kind))
                take(choice.installer, certificate);
            else if (isDebugging(kind))
                take(choice.debugging, certificate);
        } else if (same(kind, SelectorTexts::kDeveloperIDApplicationCertName())) {
            take(choice.application, certificate);
        } else if (same(kind, SelectorTexts::kDeveloperIDInstallerCertName())) {
            take(choice.installer, certificate);
        }
    }
    return choice;
}

// Development certificates count towards the App Store, in line with chooseCertificates. Installer
// kinds and unknown kinds give Unchanged, so they express no destination of their own.
Destination destinationOf(Security::SecCertificate& certificate) {
    const QString kind = certificate.shortName();
    if (isStoreApplication(kind) || isDebugging(kind))
        return Destination::AppStore;
    if (same(kind, SelectorTexts::kDeveloperIDApplicationCertName()))
        return Destination::Website;
    return Destination::Unchanged;
}

// The order here is the order of the lines in the result. Zero asks for both destinations; any
// other value asks only for what signing a website application needs, without the installer.
QStringList requiredList(int showIdentities) {
    if (showIdentities == 0)
        return {kWorldwideAuthority,
                kDeveloperIDAuthority,
                SelectorTexts::kAppStoreApplicationName(),
                SelectorTexts::kAppStoreInstallerCertName(),
                SelectorTexts::kAppStoreDebuggingCert(),
                SelectorTexts::kDeveloperIDApplicationCertName(),
                SelectorTexts::kDeveloperIDInstallerCertName()};
    return {kDeveloperIDAuthority, SelectorTexts::kDeveloperIDApplicationCertName()};
}

// Every name here also has to be in requiredList for the same argument, since only the names in
// that list get a line and a validity check.
QStringList coreList(int showIdentities) {
    if (showIdentities == 0)
        return {kWorldwideAuthority, kDeveloperIDAuthority};
    return {kDeveloperIDAuthority};
}

// Fills info on success and on failure alike, so the caller can show it either way. The return
// value is true only for the all-good status. An expired certificate is described by its date, any
// other failure by the certificate's own lastError.
bool validateCert(Security::SecCertificate& certificate, QString& info) {
    const QString status = certificate.status();
    if (status == SecCertificate::kStatusAllGood()) {
        info = Halyard2015::localizeString(SelectorTexts::kCertAllGood(),
                                           {{QStringLiteral("%certName"), certificate.shortName()},
                                            {QStringLiteral("%expire"), sqlDate(certificate.expiryDate())}});
        return true;
    }
    if (status == SecCertificate::kStatusExpired())
        info = warning(certificate.shortName(), QStringLiteral("Expired: ") + sqlDate(certificate.expiryDate()));
    else
        info = warning(certificate.shortName(), certificate.lastError);
    return false;
}

// Works in two passes. The first files the certificates under the names that requiredList uses;
// the second walks that list and writes one line for each name, setting the flags that problemFor
// reads.
Requirements certificateRequirements(int showIdentities, bool hasTeam,
                                     const std::vector<Security::SecCertificateRef>& teamCertificates,
                                     const std::function<Security::SecCertificateRef(const QString&)>& coreLookup) {
    Requirements result;
    // found holds the latest certificate under each name, duplicates the one it displaced. Only
    // the two store kinds are entered in duplicates.
    NameMap found, duplicates;
    // A core certificate that is missing here is absent from found as well, so the second pass
    // also sets somethingNotFound. That is why problemFor has to test missingCore first to give
    // the more exact message.
    for (const QString& name : coreList(showIdentities)) {
        if (SecCertificateRef certificate = coreLookup ? coreLookup(name) : nullptr)
            found.insert(name, certificate);
        else
            result.missingCore << name;
    }
    if (!hasTeam) {
        result.somethingNotFound = true;
    } else {
        for (const SecCertificateRef& certificate : teamCertificates) {
            if (!certificate)
                continue;
            const QString kind = certificate->shortName();
            // Store kinds go by several names but fill one requirement: "3rd Party Mac Developer
            // Installer" and "Mac Installer Distribution" are both filed under
            // kAppStoreInstallerCertName, and so count as duplicates of each other. An empty key
            // marks any other kind.
            QString key;
            if (isStoreApplication(kind))
                key = SelectorTexts::kAppStoreApplicationName();
            else if (isStoreInstaller(kind))
                key = SelectorTexts::kAppStoreInstallerCertName();
            if (key.isEmpty()) {
                // Development kinds share the debugging name, and the rest are filed under their
                // own short name, which is how the Developer ID names are found later. A second
                // certificate of such a kind replaces the first without being reported.
                found.insert(isDebugging(kind) ? SelectorTexts::kAppStoreDebuggingCert() : kind, certificate);
                continue;
            }
            // Store certificates are not required in this mode; skipping them also keeps two of
            // them from raising the duplicates flag.
            if (showIdentities != 0)
                continue;
            // Must read the old entry before the insert below overwrites it. With three
            // certificates A, B and C, duplicates ends with B and found with C, so the line names
            // the last two.
            if (SecCertificateRef earlier = found.value(key))
                duplicates.insert(key, earlier);
            found.insert(key, certificate);
        }
    }
    result.duplicates = !duplicates.empty();

    // The first character of the good text serves as the test for a good line. The text must
    // therefore begin with a mark that no warning line begins with, or authorities would be listed
    // or hidden wrongly.
    const QString goodMark = SelectorTexts::kCertAllGood().left(1);
    for (const QString& name : requiredList(showIdentities)) {
        QString line;
        if (!found.contains(name)) {
            line = warning(name, QStringLiteral("Not Found"));
            result.somethingNotFound = true;
        } else if (SecCertificateRef superseded = duplicates.value(name)) {
            // Both certificates are described for the text only; their verdicts set no flag. The
            // duplicates flag already stands, and problemFor reports it ahead of invalid
            // certificates.
            QString earlier, kept;
            validateCert(*superseded, earlier);
            validateCert(*found.value(name), kept);
            const QString indent = QStringLiteral("\n    ");
            line = Halyard2015::localizeString(
                QStringLiteral("⚠️ %certName has duplicates {%certInfo}"),
                {{QStringLiteral("%certName"), name},
                 {QStringLiteral("%certInfo"), indent + earlier + indent + kept + QStringLiteral("\n")}});
        } else {
            // Cannot be null: the name was found, and both loops above insert only certificates
            // that exist.
            SecCertificateRef certificate = found.value(name);
            if (!validateCert(*certificate, line)) {
                if (certificate->status() == SecCertificate::kStatusAuthorityInvalid())
                    result.issuerInvalid = true;
                else
                    result.certificateInvalid = true;
            }
        }
        const bool good = line.startsWith(goodMark);
        // The two authorities appear only when something is wrong with them, while the other names
        // get a line in either state. Each line goes to exactly one of the two lists.
        if (same(name, kWorldwideAuthority)) {
            if (!good)
                result.appStoreLines << line;
        } else if (same(name, kDeveloperIDAuthority)) {
            if (!good)
                result.developerIdLines << line;
        } else if (same(name, SelectorTexts::kDeveloperIDApplicationCertName()) ||
                   same(name, SelectorTexts::kDeveloperIDInstallerCertName())) {
            result.developerIdLines << line;
        } else {
            result.appStoreLines << line;
        }
    }
    return result;
}

// Only the first problem that applies is returned, so the order of the tests is the order of
// importance. Nullopt means that none of the conditions holds.
std::optional<Problem> problemFor(const Requirements& requirements, bool hasTeam) {
    const QString needsInstalling = QStringLiteral("⚠️ Certificates need installing");
    // Here no developer tool downloads certificates: the advice says where
    // the store reads them from, and the action shows that folder.
    const QString install = Halyard2015::localizeString(
        SelectorTexts::kMsgInstallIdentities(),
        {{QStringLiteral("%folder"), QDir::toNativeSeparators(signing::IdentityStore::defaultIdentitiesFolder())}});
    // Has to come first: without a team, certificateRequirements always sets somethingNotFound,
    // and the last test would return the same texts but with false in the final field.
    if (!hasTeam)
        return Problem{needsInstalling, install, SelectorTexts::kShowIdentitiesFolder(), true};
    if (!requirements.missingCore.isEmpty()) {
        QStringList lines{QStringLiteral("The following core certificates are missing:")};
        for (const QString& name : requirements.missingCore)
            lines << QStringLiteral("• ") + name;
        return Problem{QStringLiteral("⚠️ Core Certificates are missing"), lines.join(QLatin1Char('\n')),
                       SelectorTexts::kReadIssuerArticle(), false};
    }
    // Comes before the validity tests because the flags for invalid certificates are not set for a
    // name that has duplicates.
    if (requirements.duplicates)
        return Problem{QStringLiteral("⚠️ Duplicate certificates"),
                       QStringLiteral("Please use \"Keychain Access\" to remove the duplicate certificates."),
                       SelectorTexts::kOpenKeyChainAccess(), false};
    if (requirements.issuerInvalid)
        return Problem{QStringLiteral("⚠️ Invalid core certificate"),
                       QStringLiteral("Please read and follow the directions within the linked article."),
                       SelectorTexts::kReadIssuerArticle(), false};
    if (requirements.certificateInvalid || requirements.somethingNotFound)
        return Problem{needsInstalling, install, SelectorTexts::kShowIdentitiesFolder(), false};
    return std::nullopt;
}

// Joins lines with line feeds and puts none at the end. With teams disabled, the team rows, the
// destination and both information texts give way to a single sentence; the problem is added in
// either case.
QString reportText(const ReportInput& input) {
    QStringList lines;
    lines << QStringLiteral("---------- Diagnostic Report: ") + input.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    lines << input.applicationLine;
    lines << QString();
    if (input.teamsEnabled) {
        // Marks the row whose index equals selectedTeam; an index outside the list, such as -1,
        // leaves every row as "( )".
        for (int row = 0; row < input.teams.size(); ++row)
            lines << (row == input.selectedTeam ? QStringLiteral("(✔︎)") : QStringLiteral("( )")) + QLatin1Char(' ') +
                         input.teams[row];
        lines << QString();
        // The blank line belongs to the destination, so leaving the destination out does not leave
        // two blank lines in a row.
        if (!input.selectedDestination.isEmpty())
            lines << QStringLiteral("(✔︎) ") + input.selectedDestination << QString();
        lines << input.appStoreInfo << input.developerIdInfo;
    } else {
        lines << QStringLiteral("No valid Team IDs");
    }
    if (input.problemVisible)
        lines << QString() << QStringLiteral("Error: ") + input.problemTitle << input.problemMessage;
    lines << QStringLiteral("----------");
    return lines.join(QLatin1Char('\n'));
}

} // namespace identityRules
