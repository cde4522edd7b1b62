#pragma once
// The program's binding of the Security framework: keychain queries for
// identities and certificates, a certificate's fields and status checked up
// its issuer chain, and code objects with their validity and signing
// information. Each object holds one framework reference (CocoaObject).
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/CocoaObject.h"
#include "framework/Variant.h"

namespace signing {
class Certificate;
}

namespace Security {

class SecCertificate;
class SecIdentity;
using SecCertificateRef = std::shared_ptr<SecCertificate>;
using SecIdentityRef = std::shared_ptr<SecIdentity>;

// The keychain certificate labelled name, or nullptr with the framework's
// message in error (emptied on entry). Several bearing the label: the one
// the framework answers first.
SecCertificateRef certificateNamed(const QString& name, QString& error);
// Every certificate bearing the label (the issuer walk chooses among them).
std::vector<SecCertificateRef> certificatesNamed(const QString& name);
// The keychain identity (a certificate with its private key) labelled name;
// of several, a valid one first. nullptr with the framework's message in
// error (emptied on entry).
SecIdentityRef identityNamed(const QString& name, QString& error);
// One of the intermediate authorities that signing relies on ("Apple
// Worldwide Developer Relations Certification Authority", "Developer ID
// Certification Authority"), looked up where signing finds it: the
// certificates bearing its label and the authorities of the keychains
// (identities' chains, key-less certificates, the trust store) that carry
// its marker; of several, a valid one first. nullptr with "<name> is
// missing" in error (emptied on entry) when there is none.
SecCertificateRef authorityNamed(const QString& name, QString& error);
// Every identity / certificate of the keychains; nullopt when there is none.
std::optional<std::vector<SecIdentityRef>> codesigningIdentities(const QString& unused = {});
std::optional<std::vector<SecCertificateRef>> codesigningCertificates(const QString& unused = {});
QString SecCopyErrorMessageString(int32_t status);
// The text of a string constant the framework exports; empty when none.
QString keyID(const QString& symbolName);

class SecCertificate : public CocoaObject {
public:
    enum certificateKind : int32_t { rootAuthority = 1, intermediateAuthority = 2, notAnAuthority = 3, noBasicConstraints = 4 };

    SecCertificate(macos::id reference, bool retain);
    ~SecCertificate() override;

    static QString kStatusAllGood(const QString& language = {});
    static QString kStatusExpired(const QString& language = {});
    static QString kStatusInvalid(const QString& language = {});
    static QString kStatusAuthorityInvalid(const QString& language = {});

    QString lastError;
    // The issuer's common name when the status found no certificate of the
    // issuer anywhere (the status is then "Invalid issuer"); empty otherwise.
    QString missingAuthority;
    bool missingPrivateKey = false;
    bool isDuplicate = false;

    // The property record of the field named by an OID constant, as a
    // framework dictionary; nil when missing or unreadable.
    fw::Variant getValue(const QString& oidName);
    // The value of the first nested record with that label, as text.
    static QString extractValue(const fw::Variant& record, const QString& label);

    QString longDescription();
    QString subjectSummary();
    QString authorityKeyIdentifier();
    QString subjectKeyIdentifier();
    certificateKind kind();
    QString issuedBy();
    QString subjectOrganizationalUnit();
    bool isCodesigning();
    QString subjectOrganization();
    QString status();
    std::optional<QDateTime> expiryDate();
    std::optional<QDateTime> startDate();
    bool isAppStore();
    QString shortName();
    QString serialNumber();
    bool hasPublicKey();

    // The issuer's certificate: of those bearing the issuer's label, the
    // one whose subject key identifier is this one's authority key identifier.
    SecCertificateRef authorityCertificate(QString& error);
    void startDateTest();

    // The SHA-1 of the certificate (telling certificates apart on a walk).
    QByteArray fingerprint() const;

private:
    QString textOf(const QString& oid, const QString& label);
    QString computeStatus(std::vector<QByteArray>& walked);
    void judgeSigning(const signing::Certificate& leaf);
    std::optional<QDateTime> dateOf(const char* oidName, double* raw = nullptr);

    macos::id iValues = nullptr;
    QString iStatus;
};

class SecIdentity : public CocoaObject {
public:
    using CocoaObject::CocoaObject;
    SecCertificateRef certificate();

private:
    SecCertificateRef iCertificate;
};

class SecCode : public CocoaObject {
public:
    using CocoaObject::CocoaObject;
    ~SecCode() override;
    static std::shared_ptr<SecCode> copySelf();
    bool validate(bool nested, bool strict, QString& message);
    std::optional<std::vector<SecCertificateRef>> certificates();
    virtual int32_t checkValidity(uint32_t flags);
    macos::id iValues();
    std::optional<QDateTime> unsecureSignedTimeStamp();
    QString teamIdentifier();
    std::optional<QDateTime> secureSignedTimeStamp();
    QString requirements();
    fw::Variant entitlements();
    QString format();
    QString identifier();
    macos::id trust();

private:
    macos::id entry(const char* constantName);
    QString textEntry(const char* constantName);
    macos::id miValues = nullptr;
};

class SecStaticCode : public SecCode {
public:
    using SecCode::SecCode;
    static std::shared_ptr<SecStaticCode> createWithPath(const QString& path);
    int32_t checkValidity(uint32_t flags) override;
};

} // namespace Security
