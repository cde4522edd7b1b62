#pragma once
// Test identities made with OpenSSL: a stand-in root authority, the
// Developer ID and developer-relations intermediates under it, and leaf
// identities of each kind (code-signing usage and the certificate-kind
// extension), written as PKCS#12 files into an identities folder, with the
// root into a trust-store folder. Keys are RSA 2048 and made once per
// process, so many tests can afford a fresh set of files.
#include <QByteArray>
#include <openssl/types.h>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace fixtures {

// A certificate in PEM form.
QByteArray pemOf(X509* cert);

enum class IdentityKind {
    DeveloperIdApplication,
    DeveloperIdInstaller,
    AppleDevelopment,
    AppleDistribution,
    StoreInstaller,           // "3rd Party Mac Developer Installer: …"
    MacAppDistribution,       // "Mac App Distribution: …"
    StoreApplication,         // "3rd Party Mac Developer Application: …"
    MacInstallerDistribution, // "Mac Installer Distribution: …"
    MacDeveloper,             // "Mac Developer: …"
    Plain, // code-signing usage, no kind extension (a company's own CA)
};

struct IdentitySpec {
    IdentityKind kind = IdentityKind::DeveloperIdApplication;
    QString commonName;      // the label; a default per kind when empty
    QString team = QStringLiteral("TEAM123456"); // the subject's unit; empty: none
    QString organization = QStringLiteral("Test Maker"); // empty: the subject has none
    bool expired = false;    // validity ended a year ago
    bool untrusted = false;  // issued under a root the trust store lacks
    bool withoutKey = false; // the PKCS#12 holds the certificate only
    QString password;        // the file's password
    bool withChain = true;   // the intermediate and root ride along in the file
    bool issuedByRoot = false; // signed straight by the root, without the intermediate its kind needs
    bool notYetValid = false; // validity starts in a year
    bool revoked = false;    // listed by the next writeRevocationList()
    bool foreignKey = false; // the file's key belongs to another certificate
    bool wrongAuthorityKeyId = false; // the authority key identifier names no issuer
    bool selfSigned = false; // its own issuer (no authority above it)
    QString fileName;        // the file's name without ".p12"; from the label when empty
    int iterations = 0;      // key-derivation rounds of the key and certificates; OpenSSL's default when 0
    int macIterations = 0;   // rounds of the file's MAC; OpenSSL's default when 0
};

// The default label of a kind: "Developer ID Application: Test Maker (TEAM123456)" and so on.
QString defaultLabel(IdentityKind kind, const QString& team = QStringLiteral("TEAM123456"));

class TestIdentities {
public:
    // identitiesFolder and trustFolder are made when missing.
    TestIdentities(QString identitiesFolder, QString trustFolder);
    ~TestIdentities();

    // Writes the trust store (the stand-in root) once.
    void writeTrustStore();
    // Writes one identity; returns the PKCS#12 path.
    QString add(const IdentitySpec& spec);
    // The usual set: one valid identity of every kind, an expired and an
    // untrusted Developer ID Application; returns their labels.
    QStringList addStandardSet();
    // A renewal: the identity of spec and, under the same label, the expired
    // one it replaced, whose file sorts first (the store's order). Returns
    // the label.
    QString addRenewal(IdentitySpec spec);

    // Writes the Developer ID authority's revocation list, naming the
    // identities added with `revoked`, into the trust store.
    enum class ListState { Current, OutOfDate, BadSignature };
    QString writeRevocationList(ListState state = ListState::Current, int extraEntries = 0);
    // The two core authorities as the keychain labels them ("Developer ID
    // Certification Authority", "Apple Worldwide Developer Relations
    // Certification Authority"), written as certificates into the
    // identities folder when asked for; an authority not asked for is absent.
    void addCoreAuthorities(bool worldwide = true, bool developerId = true);
    // Writes a certificate file (PEM) into the identities folder: the
    // authorities by name ("root", "developerId", "worldwide", "otherRoot"),
    // or a pair that name each other as issuer ("cycleA", "cycleB", and a
    // leaf "cycleLeaf" under them).
    QString addCertificate(const QString& which, const QString& fileName);
    // The serial number of the last identity added, in upper-case hex.
    QString lastSerial() const { return m_lastSerial; }

    // The stand-in root certificate in PEM, for openssl commands and trust stores.
    QByteArray rootPem() const;
    QString rootPemPath() const; // written beside the trust store's copy
    QString identitiesFolder() const { return m_identities; }
    QString trustFolder() const { return m_trust; }

private:
    QString m_identities;
    QString m_trust;
    QString m_lastSerial;
    std::vector<long> m_revoked;
};

// What one call of scripts/make-test-identity gave: its exit code (-1 when
// it did not run or crashed) and its two output streams.
struct ScriptOutcome {
    int exitCode = -1;
    QString output;
    QString error;
};
ScriptOutcome runMakeTestIdentityWith(const QStringList& arguments);

// Runs scripts/make-test-identity, as a user would, for a name and team
// into a platform root; the script's output and error text when it fails,
// else nothing.
std::optional<QString> runMakeTestIdentity(const QString& platformRoot, const QString& name, const QString& team);

// Points the identity store's platform settings (CRATELOOM_IDENTITIES,
// CRATELOOM_TRUST_STORE) at the folders for the life of the object, for the
// process and the tools it starts.
class IdentityEnvironment {
public:
    IdentityEnvironment(const QString& identitiesFolder, const QString& trustFolder);
    ~IdentityEnvironment();

private:
    QByteArray m_oldIdentities, m_oldTrust;
    bool m_hadIdentities, m_hadTrust;
};

} // namespace fixtures
