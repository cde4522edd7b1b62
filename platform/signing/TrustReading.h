#pragma once
// The trust store on the C++ library and libcrypto alone: a folder of CA
// certificates (PEM or DER) and certificate revocation lists (".crl"), and
// the evaluation of a signer's chain against them. The identity store of
// the signing library keeps its trust store in one of these, and
// codesign's light road evaluates a signature's chain with the trust
// folder alone, as the identity store's first road does, without Qt.
#include "signing/CertificateReading.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_store_st X509_STORE;
typedef struct X509_crl_st X509_CRL;

namespace signing::reading {

// A credential file's kind, by its suffix (any letter case).
bool isIdentityFile(const std::string& path);    // .p12, .pfx
bool isCertificateFile(const std::string& path); // .cer, .crt, .pem, .der
bool isRevocationList(const std::string& path);  // .crl

// The entries of a credentials folder, by name (at most kMaxFilesPerFolder;
// a problem line says when there were more). Links are followed only when
// they stay inside the folder; what is not a regular file is left to the
// checked read, which names it. Paths and problems carry the native bytes.
inline constexpr size_t kMaxFilesPerFolder = 8192;
struct FolderEntries {
    std::vector<std::string> paths;
    std::vector<std::string> problems;
};
FolderEntries folderEntries(const std::string& folder);

// The caller's checked read of a file of at most maxBytes: its bytes, or
// none with the problem line in `problem`.
using ReadFile = std::function<std::optional<std::string>(const std::string& path, uint64_t maxBytes, std::string& problem)>;

// What building and evaluating a chain gave.
struct ChainOutcome {
    std::vector<Certificate> chain; // leaf first, up to the anchor (or as far as it went)
    bool trusted = false;
    std::string problem;            // a sentence when not trusted
    int error = 0;                  // the OpenSSL X509_V_ERR_* code
};

class TrustStore {
public:
    // The folder's CA certificates; answers the revocation lists' files, which
    // loadRevocationLists reads once every issuer is known.
    std::vector<std::string> loadAnchorsAndLists(const std::string& folder, const ReadFile& read);
    // The lists an issuer among `issuers` signed; each other is a problem.
    void loadRevocationLists(const std::vector<std::string>& files, const std::vector<Certificate>& issuers,
                             const ReadFile& read);
    // Makes the verifier's store of the anchors and lists (after loading).
    void prepare();
    // The trust folder alone, read and prepared.
    static TrustStore ofFolder(const std::string& folder, const ReadFile& read);

    const std::vector<Certificate>& anchors() const { return m_anchors; }
    size_t revocationListCount() const { return m_crls.size(); }
    // Files that could not be read, each with its reason.
    const std::vector<std::string>& problems() const { return m_problems; }
    bool isAnchor(const Certificate& cert) const;

    // Builds the chain of leaf from the untrusted certificates (in their
    // order, the caller's first) and the anchors, and evaluates it at `when`
    // (seconds since the epoch). Revocation is checked where a list is held
    // for an issuer (an out-of-date list still counts for what it names); an
    // issuer without a list is not checked.
    ChainOutcome evaluate(const Certificate& leaf, const std::vector<Certificate>& untrusted, int64_t when) const;
    // Whether a failed evaluation of leaf with the caller's certificates
    // alone is the one with more untrusted certificates after them (the
    // identity store's pool): its chain ends at an anchor or a self-signed
    // certificate, and every issuer in it is an anchor or one of the
    // caller's valid at `when`. The verifier takes an anchor first, then the
    // first untrusted issuer valid at that time, so certificates after the
    // caller's could not have changed any link; a chain that stops short or
    // leans on an issuer out of its validity could have been another.
    bool settledWithoutPool(const ChainOutcome& outcome, const Certificate& leaf,
                            const std::vector<Certificate>& callers, int64_t when) const;

private:
    std::vector<Certificate> m_anchors;
    std::vector<std::shared_ptr<X509_CRL>> m_crls;
    std::vector<std::string> m_problems;
    // Which OpenSSL lets several threads verify against at once.
    std::shared_ptr<X509_STORE> m_store;
};

} // namespace signing::reading
