#pragma once
// The identity survey: everything code signing depends on in the keychains
// (Apple's two intermediate authorities, the signing tools, the signing
// certificates by destination with their teams), as one ordered list for
// the diagnostics window. Recomputed from nothing on every call.
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "identities/Security.h"

namespace csIdentities {

enum identityFunction : int32_t {
    appStoreApplication = 0,
    appStoreInstaller = 1,
    developerIDApplication = 2,
    developerIDInstaller = 3,
    macDeveloper = 4,
    iOSDeveloper = 5,
    iOSDistribution = 6,
    unrecognised = 7,
};

// One team's application and installer certificates for one destination.
class codesigningCollection {
public:
    explicit codesigningCollection(QString identifier) : Identifier(std::move(identifier)) {}
    // Records the pair's first problem (nothing once one is recorded).
    void checkForErrors(bool installerRequired);
    bool hasError() const { return !errorMessage.isEmpty(); }

    // Takes a certificate of the team's application or installer role: the
    // role keeps every one (a renewal beside the certificate it replaces)
    // and shows its best, a valid one before the others and, of those, the
    // one valid longest.
    void addApplication(const Security::SecCertificateRef& certificate);
    void addInstaller(const Security::SecCertificateRef& certificate);

    Security::SecCertificateRef appSigning;
    Security::SecCertificateRef installerSigning;
    std::vector<Security::SecCertificateRef> applicationCertificates;
    std::vector<Security::SecCertificateRef> installerCertificates;
    QString errorMessage;
    QString Identifier;
};
using CollectionRef = std::shared_ptr<codesigningCollection>;

// A team collection, a certificate, or a text (a heading "# ...", the
// separator "-", or a message line).
using Item = std::variant<CollectionRef, Security::SecCertificateRef, QString>;

std::optional<std::vector<Item>> buildList();
// Of certificates of one role (a renewal beside the one it replaces), the
// one that signs: valid before not valid, with its key before without,
// then the one valid longest; a tie keeps the earlier. nullptr for none.
Security::SecCertificateRef signingCertificate(const std::vector<Security::SecCertificateRef>& certificates);
// The team a certificate belongs to, as every window names it: its label
// without the kind ("Direct (DIRECT1234)").
QString teamName(Security::SecCertificate& certificate);
identityFunction purpose(const Security::SecCertificateRef& certificate);
// nameStyle: 0 the summary, 1 the kind, 2 the organization, 3 the summary
// with the serial number.
QString certificateSummary(const Security::SecCertificateRef& certificate, int nameStyle);
QString kErrorNoValidItenties(const QString& language = {});

CollectionRef findCollection(const std::vector<CollectionRef>* collections, const QString& identifier);
void updateCollectionStatus(const std::vector<CollectionRef>* collections, bool installerRequired);

// The display switches (memory only, off at launch); set on the main
// thread, read by the diagnostics window's survey thread too.
extern std::atomic<bool> showSerialNumbers;
extern std::atomic<bool> showValidUntil;

} // namespace csIdentities
