#pragma once
// The Security framework of the stand-in platform: keychain items over the
// identity store, certificate values read with OpenSSL, trust evaluation by
// the store, and static code objects checked by the signature verifier.
// Objects are those of the platform runtime; a Copy or Create function hands
// the caller one reference. No private key, PKCS#12 content or store
// password ever reaches a dictionary or a description.
#include "macos/CoreFoundation.h"
#include "macos/Foundation.h"
#include "macos/KeychainItems.h"
#include "macos/NSURL.h"
#include "signing/IdentityStore.h"

#include <cstdint>

namespace macos {

using OSStatus = int32_t;
using SecCSFlags = uint32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecCertificateExpired = -67818;
inline constexpr OSStatus errSecCertificateNotValidYet = -67819;
inline constexpr OSStatus errSecCertificateRevoked = -67820;
inline constexpr OSStatus errSecNotTrusted = -67843;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSBadResource = -67054;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSBadObjectFormat = -67049;
inline constexpr OSStatus errSecCSWeakResourceRules = -67013;
inline constexpr OSStatus CSSMERR_TP_NOT_TRUSTED = -2147409622;
inline constexpr OSStatus CSSMERR_TP_CERT_EXPIRED = -2147409654;
inline constexpr OSStatus CSSMERR_TP_CERT_REVOKED = -2147409652;

class SecCertificate : public Object {
    MACOS_CLASS(SecCertificate)
public:
    explicit SecCertificate(signing::Certificate certificate) : m_cert(std::move(certificate)) {}
    const signing::Certificate& certificate() const { return m_cert; }
    // The keychain's label: the common name, else the first organization,
    // organizational unit or e-mail address of the subject.
    QString label() const;
    QString description() const override;
    bool isEqual(const Object* other) const override;

private:
    signing::Certificate m_cert;
};
using SecCertificateRef = SecCertificate*;

class SecIdentity : public Object {
    MACOS_CLASS(SecIdentity)
public:
    explicit SecIdentity(signing::Identity identity) : m_identity(std::move(identity)) {}
    const signing::Identity& identity() const { return m_identity; }
    QString description() const override; // the label only

private:
    signing::Identity m_identity;
};
using SecIdentityRef = SecIdentity*;

// A certificate's public key (its SubjectPublicKeyInfo).
class SecKey : public Object {
    MACOS_CLASS(SecKey)
public:
    explicit SecKey(QByteArray publicKeyInfo) : m_der(std::move(publicKeyInfo)) {}
    const QByteArray& publicKeyInfo() const { return m_der; }

private:
    QByteArray m_der;
};

// The chain evaluation of a certificate against the store.
class SecTrust : public Object {
    MACOS_CLASS(SecTrust)
public:
    explicit SecTrust(std::vector<signing::Certificate> certificates) : m_certs(std::move(certificates)) {}
    const std::vector<signing::Certificate>& certificates() const { return m_certs; }
    // Filled by the evaluation.
    signing::ChainResult result;
    bool evaluated = false;

private:
    std::vector<signing::Certificate> m_certs;
};
using SecTrustRef = SecTrust*;

// Code: of the running program (never signed here) or of a file or bundle.
class SecCode : public Object {
    MACOS_CLASS(SecCode)
public:
    SecCode() = default;
    explicit SecCode(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    QString description() const override;

private:
    QString m_path;
};
using SecCodeRef = SecCode*;

class SecStaticCode : public SecCode {
    MACOS_CLASS(SecStaticCode)
public:
    using SecCode::SecCode;
};
using SecStaticCodeRef = SecStaticCode*;

// Keychain search. The query's keys are the constants' values: "class"
// ("idnt": identities with a private key; "cert": every certificate the
// store holds), "labl" (an exact label), "m_Limit" ("m_LimitAll": an array
// of every match, else the first), "r_Ref" (references are all it returns).
OSStatus SecItemCopyMatching(const NSDictionary* query, id* result);
// +1 text of a status (the statuses these functions return).
NSString* SecCopyErrorMessageString(OSStatus status, void* reserved);

OSStatus SecIdentityCopyCertificate(SecIdentityRef identity, SecCertificateRef* certificate);

// +1 dictionary of every field, keyed by OID text; each entry a dictionary
// of "label", "type" and "value" (names: an array of entries labelled with
// the attribute's OID; dates: seconds since 2001 as a number; key
// identifiers: data; "Certificate Authority": "Yes" or "No"; extended key
// usages: an array of each OID's content bytes). `keys` is not used.
NSDictionary* SecCertificateCopyValues(SecCertificateRef certificate, const NSArray* keys, NSError** error);
NSString* SecCertificateCopyLongDescription(CFAllocatorRef allocator, SecCertificateRef certificate, NSError** error);
NSString* SecCertificateCopySubjectSummary(SecCertificateRef certificate);
// The serial number: the content of its DER INTEGER (a leading 00 kept).
NSData* SecCertificateCopySerialNumber(SecCertificateRef certificate, NSError** error);
OSStatus SecCertificateCopyPublicKey(SecCertificateRef certificate, SecKey** key);

// A certificate (or an array of them, the leaf first) to be evaluated.
OSStatus SecTrustCreateWithCertificates(const Object* certificates, const Object* policies, SecTrustRef* trust);
// Whether the chain ends in the trust store and nothing on it is revoked;
// on false the error (+1, may be nullptr) says why, in OpenSSL's words.
bool SecTrustEvaluateWithError(SecTrustRef trust, NSError** error);
// +1 array of the evaluated chain, leaf first.
NSArray* SecTrustCopyCertificateChain(SecTrustRef trust);

OSStatus SecStaticCodeCreateWithPath(const NSURL* path, SecCSFlags flags, SecStaticCodeRef* code);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef code, SecCSFlags flags, const Object* requirement);
OSStatus SecStaticCodeCheckValidityWithErrors(SecStaticCodeRef code, SecCSFlags flags, const Object* requirement,
                                              NSError** errors);
// The running program is not signed here: errSecCSUnsigned, no object.
OSStatus SecCodeCopySelf(SecCSFlags flags, SecCodeRef* self);
OSStatus SecCodeCheckValidity(SecCodeRef code, SecCSFlags flags, const Object* requirement);
// +1 signing information: identifier, team, format, certificates (leaf
// first), signing time, requirements, entitlements and trust, as present.
OSStatus SecCodeCopySigningInformation(SecCodeRef code, SecCSFlags flags, NSDictionary** information);

} // namespace macos
