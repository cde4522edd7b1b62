/*
 * Loads a folder of certificates and revocation lists into an OpenSSL store and judges certificate
 * chains against it at a given time. ofFolder runs the steps in the order they depend on: the
 * anchors are read first, the revocation lists are checked against them, and prepare then builds
 * m_store from both. evaluate works on that store, and settledWithoutPool examines an outcome of
 * evaluate. A file that can't be used adds a line to m_problems and is skipped, so one bad file
 * doesn't stop the loading.
 */
#include "signing/TrustReading.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace signing::reading {

namespace {

// A PKCS#12 export or a CA certificate is a few kilobytes; anything much
// larger is not one. A revocation list of a busy authority may be larger.
constexpr uint64_t kMaxCredentialFile = 1 << 20;
// Both limits, 1 MiB and 16 MiB, are handed to the ReadFile callback, which has to apply them; the
// size isn't checked again here.
constexpr uint64_t kMaxRevocationList = 16 << 20;

std::string suffixOf(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

// Resolves links and dot segments, and gives none when the path doesn't exist. realpath allocates
// the result, so it is copied and freed here.
std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Apple marks some certificate-kind extensions critical; OpenSSL knows none
// of them. Only those are forgiven, any other unknown critical extension
// still fails the chain. Revocation is checked where a list is at hand: an
// issuer without one is not held against the chain, and an out-of-date list
// still says what it revoked.
int verifyCallback(int ok, X509_STORE_CTX* ctx) {
    if (ok)
        return ok;
    const int error = X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_CRL_HAS_EXPIRED ||
        error == X509_V_ERR_CRL_NOT_YET_VALID) {
        // Returning 1 lets verification go on, and resetting the error keeps the forgiven one from
        // being reported at the end. A revoked certificate has an error code of its own, which
        // isn't among these and still fails the chain.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    if (error != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION)
        return ok;
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    if (!cert)
        return ok;
    // The error names the certificate, not the extension, so each critical extension OpenSSL
    // doesn't support has to be checked: one outside the prefix is enough to keep the failure.
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert, i);
        if (!X509_EXTENSION_get_critical(ext) || X509_supported_extension(ext))
            continue;
        char text[80];
        // The last argument asks for the dotted number instead of a name. The prefix compared
        // below ends in a dot, so an arc such as 1.2.840.113635.1000 doesn't match.
        OBJ_obj2txt(text, sizeof text, X509_EXTENSION_get_object(ext), 1);
        if (std::strncmp(text, "1.2.840.113635.100.", 19) != 0)
            return ok;
    }
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

void appendUnique(std::vector<Certificate>& list, const Certificate& cert) {
    if (cert.isNull())
        return;
    if (std::find(list.begin(), list.end(), cert) == list.end())
        list.push_back(cert);
}

} // namespace

bool isIdentityFile(const std::string& path) {
    const std::string suffix = suffixOf(path);
    return suffix == "p12" || suffix == "pfx";
}

bool isCertificateFile(const std::string& path) {
    const std::string suffix = suffixOf(path);
    return suffix == "cer" || suffix == "crt" || suffix == "pem" || suffix == "der";
}

bool isRevocationList(const std::string& path) { return suffixOf(path) == "crl"; }

// A folder that can't be opened gives an empty result without a problem line. Entries that aren't
// links are kept whatever their kind, subfolders included, so the reader has to cope with them.
FolderEntries folderEntries(const std::string& folder) {
    FolderEntries out;
    // An empty name is the working folder; a final slash is dropped.
    std::string dir = folder.empty() ? std::string(".") : folder;
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing)
        return out;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(listing.get()))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.emplace_back(d->d_name);
    // readdir gives no fixed order; sorting first makes the cut below drop the same names each
    // time.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxFilesPerFolder) {
        out.problems.push_back(folder + ": more than " + std::to_string(kMaxFilesPerFolder) +
                               " files, the rest were not read");
        names.resize(kMaxFilesPerFolder);
    }
    const std::string root = canonical(dir).value_or(std::string());
    for (const std::string& name : names) {
        const std::string path = dir == "/" ? dir + name : dir + "/" + name;
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it and never report one.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const std::optional<std::string> target = canonical(path);
            // The slash after root keeps sibling folders out: with root /a/certs, /a/certs/x
            // passes and /a/certs-old/x doesn't. A dangling link has no target and is dropped too.
            if (!target || target->compare(0, root.size() + 1, root + "/") != 0) {
                // Other links are dropped silently, since their names don't promise a credential.
                if (isIdentityFile(path) || isCertificateFile(path) || isRevocationList(path))
                    out.problems.push_back(path + ": a link leading outside the folder");
                continue;
            }
        }
        out.paths.push_back(path);
    }
    return out;
}

// Adds the anchors and returns the revocation lists' paths unread, because checking a list needs
// the issuers, which may sort after it. Files are tried as certificates whatever their suffix, so
// a stray text file earns a problem line.
std::vector<std::string> TrustStore::loadAnchorsAndLists(const std::string& folder, const ReadFile& read) {
    FolderEntries entries = folderEntries(folder);
    m_problems.insert(m_problems.end(), entries.problems.begin(), entries.problems.end());
    std::vector<std::string> lists;
    for (const std::string& path : entries.paths) {
        if (isRevocationList(path)) {
            lists.push_back(path);
            continue;
        }
        std::string problem;
        const std::optional<std::string> data = read(path, kMaxCredentialFile, problem);
        if (!data) {
            m_problems.push_back(problem);
            continue;
        }
        const std::optional<Certificate> cert = Certificate::fromFile(*data);
        if (!cert) {
            // An identity file that yields no certificate here is passed over without a complaint.
            if (!isIdentityFile(path))
                m_problems.push_back(path + ": not a certificate");
            continue;
        }
        appendUnique(m_anchors, *cert);
    }
    return lists;
}

void TrustStore::loadRevocationLists(const std::vector<std::string>& files, const std::vector<Certificate>& issuers,
                                     const ReadFile& read) {
    for (const std::string& path : files) {
        std::string problem;
        const std::optional<std::string> data = read(path, kMaxRevocationList, problem);
        if (!data) {
            m_problems.push_back(problem);
            continue;
        }
        X509_CRL* crl = nullptr;
        // PEM text is told from DER by its marker, which may follow other text in the file.
        if (data->find("-----BEGIN") != std::string::npos) {
            BIO* bio = BIO_new_mem_buf(data->data(), int(data->size()));
            crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        } else {
            // d2i_X509_CRL advances the pointer it is given, so it gets a separate one.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data->data());
            crl = d2i_X509_CRL(nullptr, &p, long(data->size()));
        }
        // A failed parse leaves entries in OpenSSL's per-thread error queue, where a later caller
        // could mistake them for its own.
        ERR_clear_error();
        if (!crl) {
            m_problems.push_back(path + ": not a revocation list");
            continue;
        }
        // From here the list is freed on each way out of this round, including when it is rejected
        // below.
        std::shared_ptr<X509_CRL> list(crl, X509_CRL_free);
        // A list counts only when an authority the store knows signed it.
        bool signedByIssuer = false;
        bool issuerKnown = false;
        for (const Certificate& issuer : issuers) {
            // Several authorities may share a name, for example after a renewal with a new key, so
            // a signature that fails under one doesn't end the search.
            if (X509_NAME_cmp(X509_get_subject_name(issuer.get()), X509_CRL_get_issuer(crl)) != 0)
                continue;
            issuerKnown = true;
            EVP_PKEY* key = X509_get0_pubkey(issuer.get());
            if (key && X509_CRL_verify(crl, key) == 1) {
                signedByIssuer = true;
                break;
            }
        }
        ERR_clear_error();
        if (!signedByIssuer) {
            m_problems.push_back(path + (issuerKnown ? ": the revocation list's signature does not hold"
                                                     : ": the revocation list's issuer is unknown"));
            continue;
        }
        m_crls.push_back(std::move(list));
    }
}

// Has to run after both loading steps: anchors or lists added to the members later don't reach the
// store. The store takes its own references, so it doesn't depend on the members staying alive.
void TrustStore::prepare() {
    X509_STORE* store = X509_STORE_new();
    for (const Certificate& anchor : m_anchors)
        X509_STORE_add_cert(store, anchor.get());
    X509_STORE_set_verify_cb(store, verifyCallback);
    for (const auto& crl : m_crls)
        X509_STORE_add_crl(store, crl.get());
    m_store.reset(store, X509_STORE_free);
}

TrustStore TrustStore::ofFolder(const std::string& folder, const ReadFile& read) {
    TrustStore trust;
    const std::vector<std::string> lists = trust.loadAnchorsAndLists(folder, read);
    // The anchors serve as the issuers, so a list signed by an intermediate that isn't in the
    // folder is reported as having an unknown issuer.
    trust.loadRevocationLists(lists, trust.anchors(), read);
    trust.prepare();
    return trust;
}

bool TrustStore::isAnchor(const Certificate& cert) const {
    return std::find(m_anchors.begin(), m_anchors.end(), cert) != m_anchors.end();
}

// The time is in seconds. The pool only helps to build the chain; a certificate in it doesn't
// become trusted by being there.
ChainOutcome TrustStore::evaluate(const Certificate& leaf, const std::vector<Certificate>& pool, int64_t when) const {
    ChainOutcome result;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // The push takes no reference, so the stack merely borrows from pool; that is why sk_X509_free
    // below frees the stack and not its certificates.
    for (const Certificate& cert : pool)
        sk_X509_push(untrusted, cert.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, m_store.get(), leaf.get(), untrusted);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_time(param, time_t(when));
    // CHECK_ALL extends the check from the leaf to the whole chain. Issuers without a list then
    // raise an error that verifyCallback forgives.
    if (!m_crls.empty())
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    const int ok = X509_verify_cert(ctx);
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx)) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* cert = sk_X509_value(chain, i);
            // The chain belongs to ctx and goes with it, so each certificate needs a reference of
            // its own to outlive it in the result.
            X509_up_ref(cert);
            result.chain.emplace_back(cert);
        }
    }
    if (result.chain.empty())
        result.chain.push_back(leaf);
    // X509_verify_cert may also return a negative value, which counts as untrusted.
    result.trusted = ok == 1;
    if (!result.trusted) {
        result.error = X509_STORE_CTX_get_error(ctx);
        result.problem = X509_verify_cert_error_string(result.error);
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    ERR_clear_error();
    // Without a chain built by the verifier (it stops at the first failure)
    // the chain still lists what the pool holds above the leaf.
    if (!result.trusted && result.chain.size() == 1) {
        Certificate current = leaf;
        // At most eight issuers are added, which also ends the walk when certificates name each
        // other in a circle. X509_check_issued compares names and key identifiers without
        // verifying signatures, and trusted stays false whatever is found.
        for (int depth = 0; depth < 8 && !current.selfSigned(); ++depth) {
            auto issuer = std::find_if(pool.begin(), pool.end(), [&](const Certificate& c) {
                return X509_check_issued(c.get(), current.get()) == X509_V_OK;
            });
            if (issuer == pool.end())
                break;
            result.chain.push_back(*issuer);
            current = *issuer;
        }
    }
    return result;
}

// True for an untrusted outcome whose chain starts at leaf and is complete from known
// certificates: leaf, a valid intermediate among callers, then an anchor passes, while the same
// chain with an expired intermediate doesn't.
bool TrustStore::settledWithoutPool(const ChainOutcome& outcome, const Certificate& leaf,
                                    const std::vector<Certificate>& callers, int64_t when) const {
    const std::vector<Certificate>& chain = outcome.chain;
    if (outcome.trusted || chain.empty() || !(chain.front() == leaf))
        return false;
    for (size_t i = 1; i < chain.size(); ++i) {
        const bool carried = std::find(callers.begin(), callers.end(), chain[i]) != callers.end();
        // validAt is given milliseconds, so 1700000000 becomes 1700000000000. An anchor passes
        // without this date check.
        if (!isAnchor(chain[i]) && !(carried && chain[i].validAt(when * 1000)))
            return false;
    }
    // A chain that breaks off at a certificate whose issuer wasn't found isn't settled; a lone
    // leaf skips the loop and is decided here.
    return chain.back().selfSigned() || isAnchor(chain.back());
}

} // namespace signing::reading
