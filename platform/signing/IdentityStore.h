#pragma once
// The keychain of the stand-in platform: a folder of PKCS#12 identities
// (certificate, private key and the chain above it) and a trust-store folder
// of CA certificates (PEM or DER) and certificate revocation lists (".crl",
// PEM or DER). The identities folder may also hold certificates without a
// key (certificate files, key-less PKCS#12 files), which the keychain knows
// as certificates. Both folders are found through the platform root and can
// be moved by platform settings:
//   identities   CRATELOOM_IDENTITIES, else <root>/Library/Keychains/Identities
//   trust store  CRATELOOM_TRUST_STORE, else <root>/Library/Keychains/TrustStore
//   password     CRATELOOM_IDENTITY_PASSWORD for the PKCS#12 files, else empty
// The store is read when opened; it holds no state beyond that snapshot.
// open() keeps the parsed store of a pair of folders while their files
// (names, sizes, times) and the password are unchanged. A private key is
// decrypted only when it is first used (see PrivateKey).
#include "framework/Expected.h"
#include "signing/Certificate.h"
#include "signing/TrustReading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>


namespace signing {

// A certificate with its private key.
struct Identity {
    QString label;        // the leaf's common name, as the keychain labels it
    QString file;         // the PKCS#12 file it came from
    Certificate certificate;
    PrivateKey key;       // still encrypted until used
    std::vector<Certificate> extraCertificates; // the chain the file carried, in its order
    QString sha1;         // upper-case hex of the leaf
    QString teamIdentifier; // the leaf's organizational unit
    QDateTime notBefore, notAfter;
    CertificateKind kind = CertificateKind::Other;
    bool trusted = false; // its chain ends in the trust store (at load time, now)
    QString trustProblem; // why not, when not trusted
};

// The outcome of building and evaluating a chain.
struct ChainResult {
    std::vector<Certificate> chain; // leaf first, up to the anchor (or as far as it went)
    bool trusted = false;
    QString problem;                // a sentence when not trusted
    int error = 0;                  // the OpenSSL X509_V_ERR_* code
};

// How code signed with a leaf fares, as codesign, its verification and the
// assessment judge it (one judgement for the tools and for every window
// that calls an identity valid): the chain evaluated now, and why signed
// code fails its designated requirement (empty when it holds). Where that
// is because the chain lacks the intermediate authority the leaf's kind
// asks for, its name ("Developer ID Certification Authority").
struct SigningVerdict {
    ChainResult chain;
    QString unsatisfied;
    QString missingAuthority;
};

// An identity query like the keychain's: trusted only, valid on a date, and an
// optional search list of identity files or folders (only those are searched).
struct IdentityQuery {
    bool trustedOnly = false;
    std::optional<QDateTime> validOn; // an invalid QDateTime means now
    QStringList searchList;
    bool codeSigningOnly = true;     // leaves with the code-signing usage (or an Apple kind)
};

class IdentityStore {
public:
    // The store of the platform settings (see above).
    static IdentityStore open();
    // While one lives, open() on its thread answers the store it found on
    // creation without looking at the folders again: a survey that asks
    // the keychain once per certificate sees one keychain throughout, and
    // doesn't list both folders for every question. Pins nest.
    class Pin {
    public:
        Pin();
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        bool m_owner = false;
    };
    // A store of the given folders (tests, and the search list).
    IdentityStore(QString identitiesFolder, QString trustFolder);

    static QString defaultIdentitiesFolder();
    static QString defaultTrustFolder();

    const std::vector<Identity>& identities() const { return m_identities; }
    const std::vector<Certificate>& anchors() const { return m_anchors; }
    // The certificates of the identities folder that came without a key.
    const std::vector<Certificate>& looseCertificates() const { return m_loose; }
    // The revocation lists of the trust store whose signature holds.
    size_t revocationListCount() const { return m_trust.revocationListCount(); }
    // Every certificate the store knows: identities' leaves and chains, the
    // key-less ones, then the trust store, without duplicates.
    std::vector<Certificate> certificates() const;
    // Files that could not be read, each with its reason ("wrong password",
    // "no private key", ...).
    const QStringList& problems() const { return m_problems; }

    // The identities the query selects, in the store's order (sorted by file name).
    std::vector<Identity> find(const IdentityQuery& query) const;

    // codesign's matching of an identity name: a SHA-1 in hex (40 digits), the
    // full label, or a unique prefix of a label (letter case kept). Only
    // identities with a private key; the one matched has its key decrypted
    // and checked against its certificate (no other key is touched). Expired
    // ones are matched too, the caller decides. On failure the message
    // codesign prints.
    fw::Expected<Identity> match(const QString& name) const;

    // The identity the program means by a name where codesign's matching
    // finds several (a renewal keeps its expired certificate's label): one
    // trusted and valid now before the others, then the one valid longest,
    // a tie keeping the store's order. Nothing when no identity matches.
    // Keys are not touched.
    std::optional<Identity> chosen(const QString& name) const;
    // What codesign, productbuild and the disk-image signing are handed for
    // the identity a setting names: the name itself, or, where the name
    // matches more than one identity (codesign refuses an ambiguous name),
    // the SHA-1 of the certificate a window chose (certificateSha1, when it
    // is one of them) or else of the chosen one. Shown commands keep the name.
    QString signingName(const QString& name, const QString& certificateSha1 = {}) const;
    // The same over the store of the platform settings.
    static QString signingNameFor(const QString& name, const QString& certificateSha1 = {}) {
        return open().signingName(name, certificateSha1);
    }

    // Builds the chain of leaf from the extra certificates, the store's
    // identities' chains and the trust store, and evaluates it on `when`.
    // Revocation is checked where the trust store holds a list for an issuer
    // (an out-of-date list still counts for what it names); an issuer
    // without a list is not checked.
    ChainResult evaluate(const Certificate& leaf, const std::vector<Certificate>& extra,
                         const QDateTime& when = QDateTime::currentDateTimeUtc()) const;
    // The verdict on signing with leaf (see SigningVerdict); extra: the
    // certificates its identity file carries.
    SigningVerdict judgeSigning(const Certificate& leaf, const std::vector<Certificate>& extra,
                                const QDateTime& when = QDateTime::currentDateTimeUtc()) const;
    // Whether the certificate is one of the trust store's anchors.
    bool isAnchor(const Certificate& cert) const;

private:
    // The distinct identities codesign's matching finds for a name (see match).
    std::vector<const Identity*> candidates(const QString& name) const;
    void loadIdentities(const QString& folder);
    std::vector<std::string> loadAnchorsAndLists(const QString& folder); // answers the revocation lists' files
    void loadRevocationLists(const std::vector<std::string>& files);
    Identity finish(Identity identity) const;
    void prepareEvaluation();
    ChainResult evaluateUncached(const Certificate& leaf, const std::vector<Certificate>& extra, const QDateTime& when) const;

    std::vector<Identity> m_identities;
    std::vector<Certificate> m_anchors;
    std::vector<Certificate> m_loose;
    QStringList m_problems;
    // The trust folder's anchors and lists, and the verifier's store of them.
    reading::TrustStore m_trust;
    // Made once the store is read, since every evaluation and every query
    // needs them: every certificate without duplicates and the untrusted
    // pool (the identities' chains and the key-less certificates).
    std::vector<Certificate> m_all;
    std::vector<Certificate> m_pool;
    // Verifying a bundle evaluates one chain for each nested item; the
    // answers for a chain and a minute are kept.
    struct Cache {
        std::mutex mutex;
        std::map<QByteArray, ChainResult> results;
    };
    std::shared_ptr<Cache> m_cache = std::make_shared<Cache>();
};

// The store a reader of signatures evaluates signers' chains against: one
// the caller holds, or the store of the platform settings read when a chain
// is first evaluated. Reading the identities' files costs key derivations
// for each, which a call that meets only ad hoc code never needs, nor one
// whose signature carries its whole chain (see evaluate). Copies share what
// was read; any thread may ask.
class StoreSource {
public:
    StoreSource(const IdentityStore& store) : m_given(&store) {} // NOLINT: a held store is a source
    static StoreSource onFirstUse();
    // The whole store.
    const IdentityStore& get() const;
    // The store's evaluation of the chain. Read on first use, the chain is
    // first built from `extra` and the trust store alone: the verifier
    // takes an issuer from the caller's certificates before the store's
    // pool, so a chain trusted without the pool is the one it builds with
    // it, as long as the trust store alone counts each of its revocation
    // lists (one whose issuer only an identity file holds would be left
    // out). Otherwise, and for a chain that fails so, the whole store.
    ChainResult evaluate(const Certificate& leaf, const std::vector<Certificate>& extra) const;

private:
    StoreSource() = default;
    struct Opened {
        std::once_flag once, trustOnce;
        std::optional<IdentityStore> store, trustOnly;
    };
    const IdentityStore* m_given = nullptr;
    std::shared_ptr<Opened> m_opened;
};

// What one PKCS#12 file holds: the identity (certificate and still
// encrypted key) when it has one, the other certificates, and the problem
// line when it is not a usable identity. Certificates are read (decrypting
// their bag where the file encrypts it), the private key is not.
struct Pkcs12Contents {
    std::optional<Identity> identity;
    std::vector<Certificate> certificates; // without a key: every certificate it holds
    QString problem;
};
Pkcs12Contents readPkcs12(const QByteArray& bytes, const QString& password, const QString& file);

// A path made printable for a problem line (line ends and other controls shown as "?").
QString printablePath(const QString& path);

} // namespace signing
