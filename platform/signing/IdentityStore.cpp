/*
 * Builds a store of signing identities, loose certificates, trust anchors and revocation lists
 * from two folders, then answers which identity a name means and whether a certificate chain is
 * trusted. Credential bytes go through a checked read and, for PKCS#12, a parser that caps entries
 * and key-derivation rounds before the expensive work; a file that fails adds a problem line and
 * loading goes on. Opening a store compares a fingerprint of both folders and the password with
 * the last one, so unchanged folders are not read again, and a pin fixes one store for a thread.
 * Encrypted private keys stay encrypted through loading and are unlocked when one identity has
 * been matched. Chain results are cached per store behind a mutex, so everything must be loaded
 * and prepared before the first evaluation.
 */
#include "signing/IdentityStore.h"

#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"
#include "signing/Requirements.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <tuple>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace signing {

namespace {

// A PKCS#12 export is a few kilobytes; anything much larger is not one.
constexpr qint64 kMaxCredentialFile = 1 << 20;
// Exports use a few thousand rounds; a file asking for more than this would
// hold the program for minutes before it could say the password is wrong.
constexpr long kMaxIterations = 1000000;
// Counted over a whole file, nested entries included: readPkcs12 hands one budget to each
// collectBags call. The 256th entry brings the budget to 0 and passes; the 257th makes it negative
// and ends the parse.
constexpr int kMaxBags = 256;

// The reading code takes paths as std::string in the file-name encoding, Qt code as QString; these
// two convert in each direction.
std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString fromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

bool isIdentityFile(const QString& path) { return reading::isIdentityFile(native(path)); }
bool isCertificateFile(const QString& path) { return reading::isCertificateFile(native(path)); }

// The trust store's files are read as every credential is: through the
// checked read, whose sentence is the problem line.
std::optional<std::string> checkedRead(const std::string& path, uint64_t maxBytes, std::string& problem) {
    // The reading code calls this back for each file it wants, so a failure must come back as
    // nullopt with the sentence in problem. The message is put in the file-name encoding because
    // appendProblems decodes it from that.
    const fw::CheckedRead read = fw::readRegularFile(fromNative(path), qint64(maxBytes));
    if (read.error) {
        problem = QFile::encodeName(read.error->message).toStdString();
        return std::nullopt;
    }
    return read.data.toStdString();
}

// Problem lines may quote file names, so each one is decoded and has its unprintable characters
// replaced before it is shown.
void appendProblems(QStringList& to, const std::vector<std::string>& problems) {
    for (const std::string& problem : problems)
        to << printablePath(fromNative(problem));
}

// Keeps the first copy and the order of arrival, and ignores null certificates. Each call searches
// the whole list, which suits the few certificates of one file; UniqueCertificates serves the
// larger collections.
void appendUnique(std::vector<Certificate>& list, const Certificate& cert) {
    if (cert.isNull())
        return;
    if (std::find(list.begin(), list.end(), cert) == list.end())
        list.push_back(cert);
}

// A list without duplicates, built in one pass: certificates are told apart
// by their DER's digest rather than compared with every one kept so far.
struct UniqueCertificates {
    std::vector<Certificate> list;
    // Holds the digest of each entry of list and nothing else; add changes both together, and a
    // push to list that bypassed it would let a duplicate in later.
    QSet<QByteArray> digests;
    void add(const Certificate& cert) {
        if (cert.isNull())
            return;
        const QByteArray digest = cert.sha256();
        if (!digests.contains(digest)) {
            digests.insert(digest);
            list.push_back(cert);
        }
    }
};

// Order matters to readers of the list: each identity's leaf and then its extras, next the loose
// certificates, last the anchors. A certificate found in several places stays at its first
// position.
std::vector<Certificate> collectCertificates(const std::vector<Identity>& identities, const std::vector<Certificate>& loose,
                                             const std::vector<Certificate>& anchors) {
    UniqueCertificates all;
    for (const Identity& identity : identities) {
        all.add(identity.certificate);
        for (const Certificate& extra : identity.extraCertificates)
            all.add(extra);
    }
    for (const Certificate& cert : loose)
        all.add(cert);
    for (const Certificate& anchor : anchors)
        all.add(anchor);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the whole vector would be copied.
    return std::move(all.list);
}

// A missing value reads as 1, the count PKCS#12 assumes when the field is left out. A value that
// does not fit comes back as 1000001, so a caller's test against kMaxIterations rejects it without
// a separate error path.
long integerValue(const ASN1_INTEGER* value) {
    if (!value)
        return 1;
    long n = 0;
    // Out of range (or negative) counts as too many.
    if (ASN1_INTEGER_get_int64(reinterpret_cast<int64_t*>(&n), value) != 1 || n < 0)
        return kMaxIterations + 1;
    return n;
}

// The iteration count of a password-based algorithm (PKCS#12 PBE or PBES2
// with PBKDF2); 0 when the algorithm is none of those (then OpenSSL refuses it).
long iterationsOf(const X509_ALGOR* algorithm) {
    if (!algorithm)
        return 0;
    const ASN1_OBJECT* object = nullptr;
    int type = 0;
    const void* value = nullptr;
    // The get0 call lends pointers into the algorithm, so object and value are not freed here.
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE || !value)
        return 0;
    const ASN1_STRING* params = static_cast<const ASN1_STRING*>(value);
    const unsigned char* p = ASN1_STRING_get0_data(params);
    const long length = ASN1_STRING_length(params);
    // PBES2 nests the count one level deeper: its parameters name a key-derivation function, whose
    // own parameters hold the iterations. The older schemes carry the count directly and are
    // handled below.
    if (OBJ_obj2nid(object) == NID_pbes2) {
        PBE2PARAM* pbe2 = d2i_PBE2PARAM(nullptr, &p, length);
        if (!pbe2)
            return 0;
        long iterations = 0;
        if (pbe2->keyfunc && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2 && pbe2->keyfunc->parameter &&
            pbe2->keyfunc->parameter->type == V_ASN1_SEQUENCE) {
            const ASN1_STRING* kdf = pbe2->keyfunc->parameter->value.sequence;
            // The d2i functions advance the pointer they are given, so a copy is passed and the
            // string's own data pointer stays untouched.
            const unsigned char* q = ASN1_STRING_get0_data(kdf);
            if (PBKDF2PARAM* pbkdf2 = d2i_PBKDF2PARAM(nullptr, &q, ASN1_STRING_length(kdf))) {
                iterations = integerValue(pbkdf2->iter);
                PBKDF2PARAM_free(pbkdf2);
            }
        }
        // Reached whether or not the inner parameters parsed, so the outer structure is freed on
        // both ways; iterations is still 0 when the function is not PBKDF2.
        PBE2PARAM_free(pbe2);
        return iterations;
    }
    PBEPARAM* pbe = d2i_PBEPARAM(nullptr, &p, length);
    if (!pbe)
        return 0;
    const long iterations = integerValue(pbe->iter);
    PBEPARAM_free(pbe);
    return iterations;
}

// The identifier that ties a key to its certificate within one file. Absent or of another type, it
// is empty, which readPkcs12 treats as no identifier at all.
QByteArray localKeyId(const PKCS12_SAFEBAG* bag) {
    const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (!id || id->type != V_ASN1_OCTET_STRING)
        return {};
    // The bytes are binary and may contain zeros, so the length is passed rather than relying on a
    // terminator.
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                      ASN1_STRING_length(id->value.octet_string));
}

// What the entries of one file yield, in file order and not yet paired. That order counts:
// readPkcs12 takes the first key, and falls back to the first suitable certificate.
struct Bags {
    struct Key {
        PrivateKey key;
        QByteArray id;
    };
    struct Cert {
        Certificate cert;
        QByteArray id;
    };
    std::vector<Key> keys;
    std::vector<Cert> certs;
    // Doubles as the stop signal: once it is set, the loops in collectBags and readPkcs12 end, and
    // the file gives no identity.
    QString problem;
};

// Walks one list of entries and appends to out, calling itself for nested lists. Each nested list
// costs an entry of the shared budget before it is entered, so the budget bounds the depth of
// recursion as well as the total.
void collectBags(const STACK_OF(PKCS12_SAFEBAG)* bags, const QByteArray& pass, Bags& out, int& budget) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags) && out.problem.isEmpty(); ++i) {
        if (--budget < 0) {
            out.problem = QStringLiteral("too many entries");
            return;
        }
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        // A key stored without its own encryption is converted at once; one that OpenSSL cannot
        // convert is skipped, and readPkcs12 later reports a missing key if no other was found.
        case NID_keyBag:
            if (EVP_PKEY* key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)))
                out.keys.push_back({PrivateKey(key), localKeyId(bag)});
            break;
        case NID_pkcs8ShroudedKeyBag: {
            const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(sig, &algorithm, nullptr);
            // The rounds would be spent later, when the key is unlocked, but the count is checked
            // now so that the file is refused while loading.
            if (iterationsOf(algorithm) > kMaxIterations) {
                out.problem = QStringLiteral("the private key asks for more than %1 key-derivation rounds")
                                  .arg(kMaxIterations);
                return;
            }
            // With a null pointer, i2d allocates the buffer itself, hence the OPENSSL_free below.
            // The QByteArray constructor copies the bytes, so freeing them afterwards leaves the
            // stored key intact.
            unsigned char* der = nullptr;
            const int size = i2d_X509_SIG(sig, &der);
            if (size <= 0)
                break;
            // The key is stored still encrypted, together with the password. No derivation runs
            // here, so a folder of many identities loads without paying for each key; match
            // unlocks the one it needs.
            out.keys.push_back({PrivateKey::encrypted(QByteArray(reinterpret_cast<const char*>(der), size), pass),
                                localKeyId(bag)});
            OPENSSL_free(der);
            break;
        }
        case NID_certBag:
            // Other certificate types are passed over without a problem. The get1 call returns an
            // object of its own, so the result outlives the list of entries freed by readPkcs12.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate)
                if (X509* cert = PKCS12_SAFEBAG_get1_cert(bag))
                    out.certs.push_back({Certificate(cert), localKeyId(bag)});
            break;
        case NID_safeContentsBag:
            collectBags(PKCS12_SAFEBAG_get0_safes(bag), pass, out, budget);
            break;
        default:
            break;
        }
    }
}

} // namespace

// Replaces one character by one, so the length stays the same: a name made of a, a newline and b
// comes out as a?b and cannot split a problem line in two.
QString printablePath(const QString& path) {
    QString out;
    out.reserve(path.size());
    for (QChar c : path)
        out += c.isPrint() || c == QLatin1Char(' ') ? c : QLatin1Char('?');
    return out;
}

// Has three outcomes: an identity with certificates left empty, certificates with a problem when
// the file has no key, or a problem alone. Checks run from cheap to costly: structure, round
// count, password, then contents.
Pkcs12Contents readPkcs12(const QByteArray& bytes, const QString& password, const QString& file) {
    Pkcs12Contents out;
    const QString name = printablePath(file);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Parsing advances p, not the data pointer of bytes. The unique_ptr frees the structure on
    // each of the early returns below.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, long(bytes.size())), PKCS12_free);
    if (!p12) {
        // OpenSSL queues errors per thread; an entry left behind could be taken by a later,
        // unrelated call for its own failure.
        ERR_clear_error();
        out.problem = QStringLiteral("%1: not a PKCS#12 file").arg(name);
        return out;
    }
    QByteArray pass = password.toUtf8();
    if (PKCS12_mac_present(p12.get())) {
        // Checked before PKCS12_verify_mac, because verifying is what runs the rounds. The pointer
        // is borrowed from the file's structure and is not freed.
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
        if (iterations && integerValue(iterations) > kMaxIterations) {
            out.problem = QStringLiteral("%1: asks for more than %2 key-derivation rounds").arg(name).arg(kMaxIterations);
            return out;
        }
        // An empty password may have been written as no password at all.
        bool verified = PKCS12_verify_mac(p12.get(), pass.constData(), int(pass.size())) == 1;
        // The two attempts differ: PKCS#12 derives from the password with a two-byte terminator,
        // so an empty string feeds in two zero bytes while a null password feeds in none.
        if (!verified && pass.isEmpty()) {
            ERR_clear_error();
            verified = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
        }
        if (!verified) {
            ERR_clear_error();
            out.problem = QStringLiteral("%1: wrong password or damaged file").arg(name);
            return out;
        }
    }
    // The list is owned here and freed after the loop, which is why a failure inside the loop sets
    // bags.problem and breaks instead of returning.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12.get());
    if (!safes) {
        ERR_clear_error();
        out.problem = QStringLiteral("%1: damaged file").arg(name);
        return out;
    }
    Bags bags;
    int budget = kMaxBags;
    for (int i = 0; i < sk_PKCS7_num(safes) && bags.problem.isEmpty(); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* contents = nullptr;
        const int nid = OBJ_obj2nid(safe->type);
        // Plain sections are unpacked directly, encrypted ones need the password; a section of
        // another type leaves contents null and is passed over.
        if (nid == NID_pkcs7_data) {
            contents = PKCS12_unpack_p7data(safe);
        } else if (nid == NID_pkcs7_encrypted) {
            const X509_ALGOR* algorithm =
                safe->d.encrypted && safe->d.encrypted->enc_data ? safe->d.encrypted->enc_data->algorithm : nullptr;
            // The section has an iteration count of its own, independent of the one of the
            // integrity check, so the limit is tested again before decrypting.
            if (iterationsOf(algorithm) > kMaxIterations) {
                bags.problem = QStringLiteral("asks for more than %1 key-derivation rounds").arg(kMaxIterations);
                break;
            }
            contents = PKCS12_unpack_p7encdata(safe, pass.constData(), int(pass.size()));
            // The same two readings of an empty password as for the integrity check, tried
            // separately since this section is decrypted on its own.
            if (!contents && pass.isEmpty()) {
                ERR_clear_error();
                contents = PKCS12_unpack_p7encdata(safe, nullptr, 0);
            }
            if (!contents) {
                bags.problem = QStringLiteral("wrong password or damaged file");
                break;
            }
        }
        if (contents) {
            collectBags(contents, pass, bags, budget);
            sk_PKCS12_SAFEBAG_pop_free(contents, PKCS12_SAFEBAG_free);
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
    if (!bags.problem.isEmpty()) {
        out.problem = QStringLiteral("%1: %2").arg(name, bags.problem);
        return out;
    }
    // Filled before the key is looked for, so that a file of certificates alone still gives them
    // to loadIdentities, which keeps them as loose ones.
    for (const Bags::Cert& c : bags.certs)
        appendUnique(out.certificates, c.cert);
    if (bags.keys.empty()) {
        out.problem = out.certificates.empty() ? QStringLiteral("%1: holds no certificate").arg(name)
                                               : QStringLiteral("%1: holds no private key").arg(name);
        return out;
    }
    // The key's certificate: the one of the same local key identifier, else
    // (a file without identifiers) the first that is no authority.
    const Bags::Key& key = bags.keys.front();
    const Bags::Cert* leaf = nullptr;
    // An empty identifier must not be compared: it would equal that of any certificate without one
    // and pair the key with the first of those.
    if (!key.id.isEmpty())
        for (const Bags::Cert& c : bags.certs)
            if (c.id == key.id) {
                leaf = &c;
                break;
            }
    // Also reached when the key has an identifier that no certificate shares. With an authority
    // first and a signer second, the signer is taken.
    if (!leaf)
        for (const Bags::Cert& c : bags.certs)
            if (!c.cert.isCertificateAuthority()) {
                leaf = &c;
                break;
            }
    // Every certificate is an authority here, as with a single self-signed one marked so; the
    // first is taken. Whether it really belongs to the key is tested in match.
    if (!leaf && !bags.certs.empty())
        leaf = &bags.certs.front();
    if (!leaf) {
        out.problem = QStringLiteral("%1: holds no certificate").arg(name);
        return out;
    }
    Identity identity;
    identity.file = file;
    identity.certificate = leaf->cert;
    identity.key = key.key;
    // Everything but the leaf is kept with the identity, as candidates for building its chain.
    for (const Bags::Cert& c : bags.certs)
        if (!(c.cert == leaf->cert))
            appendUnique(identity.extraCertificates, c.cert);
    // These copies let candidates, chosen and find compare identities by plain fields. The trust
    // fields are not set here; finish fills them once the whole store is loaded.
    identity.label = identity.certificate.commonName();
    identity.sha1 = identity.certificate.sha1Hex();
    identity.teamIdentifier = identity.certificate.organizationalUnit();
    identity.notBefore = identity.certificate.notBefore();
    identity.notAfter = identity.certificate.notAfter();
    identity.kind = kindOf(identity.certificate);
    // The identity now carries the certificates, so the list is emptied; otherwise loadIdentities
    // would add them to the loose ones as well.
    out.certificates.clear();
    out.identity = std::move(identity);
    return out;
}

// Unset and empty both mean the default folder. The variable is read on each call, so a change
// takes effect at the next open: the path is part of the fingerprint.
QString IdentityStore::defaultIdentitiesFolder() {
    const QString set = qEnvironmentVariable("CRATELOOM_IDENTITIES");
    return set.isEmpty() ? macos::platformPath(QStringLiteral("/Library/Keychains/Identities")) : set;
}

// Follows the same rule as the identities folder, with a variable of its own, so either can be
// redirected alone.
QString IdentityStore::defaultTrustFolder() {
    const QString set = qEnvironmentVariable("CRATELOOM_TRUST_STORE");
    return set.isEmpty() ? macos::platformPath(QStringLiteral("/Library/Keychains/TrustStore")) : set;
}

namespace {

// A file's size and times as open() compares them (from stat, in
// nanoseconds: no conversion to local time, which costs more than the call).
void appendStat(QByteArray& print, int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, 0) != 0) {
        print += "/-";
        return;
    }
    print += '/';
    print += QByteArray::number(qint64(st.st_size));
    print += '/';
    print += QByteArray::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    print += '/';
    print += QByteArray::number(qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
}

// What open() compares to know that a folder is as it was read.
QByteArray fingerprint(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    QByteArray print = native;
    appendStat(print, AT_FDCWD, native.constData());
    fw::UniqueFd dirFd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        return print;
    DIR* listing = ::fdopendir(dirFd.get());
    if (!listing)
        return print;
    // closedir closes the descriptor too, so keeping it in dirFd would close it twice.
    dirFd.release(); // the listing owns it now
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing, &::closedir);
    std::vector<QByteArray> names;
    while (const dirent* d = ::readdir(dir.get()))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.emplace_back(d->d_name);
    // readdir promises no order; without sorting, an unchanged folder could give a different
    // print.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        // A zero byte cannot occur in a file name, so it marks where the previous entry's numbers
        // end and the next name begins.
        print += '\0';
        print += name;
        appendStat(print, ::dirfd(dir.get()), name.constData());
    }
    return print;
}

// Null unless the current thread holds a Pin. Being per thread, it needs no lock, and a pin has no
// effect on open in other threads.
thread_local std::optional<IdentityStore>* pinnedStore = nullptr;

// The last store opened, with the fingerprint it was built from. Both are read and written under
// the mutex, and one entry is kept: opening with other folders replaces it.
struct StoreCache {
    std::mutex mutex;
    QByteArray key;
    std::optional<IdentityStore> store;
};

StoreCache& storeCache() {
    // Deliberately not freed, so it can still be used while other static objects are destroyed at
    // exit.
    static auto* cache = new StoreCache;
    return *cache;
}

} // namespace

IdentityStore::Pin::Pin() {
    // A pin inside another on the same thread does nothing and leaves m_owner unset, so the outer
    // store stays in force until the outer pin ends.
    if (pinnedStore)
        return;
    // open runs while pinnedStore is still null, so it takes the normal route through the cache;
    // setting the pointer first would make open return the store being built.
    auto* held = new std::optional<IdentityStore>(open());
    pinnedStore = held;
    m_owner = true;
}

// Must run on the thread that made the pin, since pinnedStore there is the one that holds the
// store.
IdentityStore::Pin::~Pin() {
    if (!m_owner)
        return;
    delete pinnedStore;
    pinnedStore = nullptr;
}

IdentityStore IdentityStore::open() {
    if (pinnedStore)
        return **pinnedStore;
    // The fingerprints are taken before the files are read. If a file changes during loading, the
    // key describes the earlier state, the next call sees a different one and loads again.
    const QString identities = defaultIdentitiesFolder();
    const QString trust = defaultTrustFolder();
    // The password takes part as a hash only: the key is kept in memory.
    const QByteArray key = fingerprint(identities) + '\1' + fingerprint(trust) + '\1' +
                           QCryptographicHash::hash(qgetenv("CRATELOOM_IDENTITY_PASSWORD"), QCryptographicHash::Sha256);
    StoreCache& cache = storeCache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.store && cache.key == key)
            return *cache.store;
    }
    // Built outside the lock, so a slow load does not hold up other threads. Two threads may
    // therefore load at once; each returns its own store and the later one stays in the cache.
    IdentityStore store(identities, trust);
    std::lock_guard lock(cache.mutex);
    cache.key = key;
    cache.store = store;
    return store;
}

// Opens nothing yet: get opens the full store and evaluate the trust folder alone, each at most
// once and each when first needed.
StoreSource StoreSource::onFirstUse() {
    StoreSource source;
    source.m_opened = std::make_shared<Opened>();
    return source;
}

const IdentityStore& StoreSource::get() const {
    if (m_given)
        return *m_given;
    // Concurrent first callers wait here for one open. The reference returned stays good as long
    // as the shared Opened object does, and later folder changes are not seen through it.
    std::call_once(m_opened->once, [this] { m_opened->store.emplace(IdentityStore::open()); });
    return *m_opened->store;
}

ChainResult StoreSource::evaluate(const Certificate& leaf, const std::vector<Certificate>& extra) const {
    if (m_given)
        return m_given->evaluate(leaf, extra);
    // No identities folder: the trust store's anchors and lists only.
    std::call_once(m_opened->trustOnce,
                   [this] { m_opened->trustOnly.emplace(QString(), IdentityStore::defaultTrustFolder()); });
    // A list left out is a problem of the store; so is any other file not read.
    const IdentityStore& trustOnly = *m_opened->trustOnly;
    // Only a positive answer from a trust store without problems is final. A chain may fail here
    // just because its intermediate lies in the identities folder, so anything else is evaluated
    // again with the full store.
    if (trustOnly.problems().isEmpty())
        if (ChainResult result = trustOnly.evaluate(leaf, extra); result.trusted)
            return result;
    return get().evaluate(leaf, extra);
}

// The steps depend on each other: loadRevocationLists takes possible issuers from m_all, which
// needs the anchors and identities, and finish needs the pool made by prepareEvaluation.
IdentityStore::IdentityStore(QString identitiesFolder, QString trustFolder) {
    const std::vector<std::string> revocationLists = loadAnchorsAndLists(trustFolder);
    // The problems in the order the files are read: the trust folder's,
    // the identities', then the revocation lists'.
    appendProblems(m_problems, m_trust.problems());
    // m_trust gathers problems in one growing list. With 2 after the anchors and 3 after the
    // revocation lists, the second append starts at index 2 and adds just the new one.
    const size_t trustProblems = m_trust.problems().size();
    loadIdentities(identitiesFolder);
    m_all = collectCertificates(m_identities, m_loose, m_anchors);
    loadRevocationLists(revocationLists);
    appendProblems(m_problems, std::vector<std::string>(m_trust.problems().begin() + std::ptrdiff_t(trustProblems),
                                                        m_trust.problems().end()));
    prepareEvaluation();
    // Trust is evaluated once every identity's chain and every list is
    // known, since one file may carry the intermediate that another's leaf needs.
    for (Identity& identity : m_identities)
        identity = finish(std::move(identity));
}

// Loads the anchors but returns the revocation lists' paths unread, because their issuers may be
// certificates found later among the identities.
std::vector<std::string> IdentityStore::loadAnchorsAndLists(const QString& folder) {
    std::vector<std::string> lists = m_trust.loadAnchorsAndLists(native(folder), checkedRead);
    for (const reading::Certificate& anchor : m_trust.anchors())
        m_anchors.emplace_back(anchor);
    return lists;
}

// Offers every certificate of the store as a possible issuer, so m_all must be filled before this
// runs.
void IdentityStore::loadRevocationLists(const std::vector<std::string>& files) {
    std::vector<reading::Certificate> issuers;
    for (const Certificate& cert : certificates())
        issuers.push_back(cert.plain());
    m_trust.loadRevocationLists(files, issuers, checkedRead);
}

// Accepts a folder or a single file; a path that is neither leaves the store without identities
// and without a problem line. One password from the environment is tried on each identity file.
void IdentityStore::loadIdentities(const QString& folder) {
    const QString password = qEnvironmentVariable("CRATELOOM_IDENTITY_PASSWORD");
    QStringList files;
    if (QFileInfo(folder).isDir()) {
        const reading::FolderEntries entries = reading::folderEntries(native(folder));
        appendProblems(m_problems, entries.problems);
        for (const std::string& path : entries.paths)
            files << fromNative(path);
    } else if (QFileInfo(folder).isFile()) {
        files << folder;
    }
    for (const QString& path : files) {
        const bool identityFile = isIdentityFile(path);
        // Files of other kinds are skipped silently; a folder may hold them without being
        // reported.
        if (!identityFile && !isCertificateFile(path))
            continue;
        const fw::CheckedRead read = fw::readRegularFile(path, kMaxCredentialFile);
        if (read.error) {
            m_problems << printablePath(read.error->message);
            continue;
        }
        if (!identityFile) {
            // The content decides between PEM and DER, not the file name.
            std::optional<Certificate> cert = read.data.contains("-----BEGIN") ? Certificate::fromPem(read.data)
                                                                                : Certificate::fromDer(read.data);
            if (cert)
                appendUnique(m_loose, *cert);
            else
                m_problems << QStringLiteral("%1: not a certificate").arg(printablePath(path));
            continue;
        }
        Pkcs12Contents parsed = readPkcs12(read.data, password, path);
        if (!parsed.problem.isEmpty())
            m_problems << parsed.problem;
        // Runs even when a problem was reported, since a file without a private key may still
        // carry an intermediate that another identity's chain needs.
        for (const Certificate& cert : parsed.certificates)
            appendUnique(m_loose, cert);
        if (parsed.identity)
            m_identities.push_back(std::move(*parsed.identity));
    }
}

namespace {
ChainResult chainResult(reading::ChainOutcome outcome) {
    ChainResult result;
    for (reading::Certificate& cert : outcome.chain)
        result.chain.emplace_back(std::move(cert));
    result.trusted = outcome.trusted;
    result.problem = QString::fromStdString(outcome.problem);
    result.error = outcome.error;
    return result;
}
} // namespace

// Evaluates at load time and stores the answer, which find and chosen then read without building
// the chain again.
Identity IdentityStore::finish(Identity identity) const {
    const ChainResult result = evaluate(identity.certificate, identity.extraCertificates);
    identity.trusted = result.trusted;
    identity.trustProblem = result.problem;
    return identity;
}

std::vector<Certificate> IdentityStore::certificates() const { return m_all; }

// The pool offers intermediates for chain building: the identities' extras and the loose
// certificates. Anchors stay out, as m_trust already holds them. Must run after loading and before
// the first evaluate.
void IdentityStore::prepareEvaluation() {
    UniqueCertificates pool;
    for (const Identity& identity : m_identities)
        for (const Certificate& cert : identity.extraCertificates)
            pool.add(cert);
    for (const Certificate& cert : m_loose)
        pool.add(cert);
    m_pool = std::move(pool.list);
    m_trust.prepare();
}

bool IdentityStore::isAnchor(const Certificate& cert) const {
    return std::find(m_anchors.begin(), m_anchors.end(), cert) != m_anchors.end();
}

// Each filter narrows the result, and an unset one lets everything through. The result holds
// copies, so it does not depend on the store's lifetime.
std::vector<Identity> IdentityStore::find(const IdentityQuery& query) const {
    std::vector<Identity> found;
    // A validOn that is set but holds no valid date means now; left out, validity dates are not
    // filtered on at all.
    const QDateTime when = query.validOn && query.validOn->isValid() ? *query.validOn : QDateTime::currentDateTimeUtc();
    QStringList searched;
    for (const QString& entry : query.searchList)
        searched << QFileInfo(entry).absoluteFilePath();
    for (const Identity& identity : m_identities) {
        // An entry may name the identity's file or the folder directly holding it. Both sides are
        // made absolute first, so relative entries match too.
        if (!searched.isEmpty()) {
            const QString file = QFileInfo(identity.file).absoluteFilePath();
            const QString folder = QFileInfo(identity.file).absolutePath();
            if (!searched.contains(file) && !searched.contains(folder))
                continue;
        }
        // Dropped only if both signs are missing: a certificate of a known kind stays even without
        // the code-signing usage.
        if (query.codeSigningOnly && !identity.certificate.hasCodeSigningUsage() &&
            identity.kind == CertificateKind::Other)
            continue;
        if (query.validOn && !identity.certificate.validOn(when))
            continue;
        if (query.trustedOnly) {
            // The stored flag was computed at load time, so a query for another date has to
            // evaluate the chain for that date.
            const bool trustedThen = query.validOn ? evaluate(identity.certificate, identity.extraCertificates, when).trusted
                                                   : identity.trusted;
            if (!trustedThen)
                continue;
        }
        found.push_back(identity);
    }
    return found;
}

// Matches by digest, else by whole label, else by label prefix. The pointers lead into
// m_identities and must not outlive the store.
std::vector<const Identity*> IdentityStore::candidates(const QString& name) const {
    std::vector<const Identity*> exact, prefixed;
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    if (name.isEmpty())
        return {};
    // Forty hexadecimal digits are taken as a SHA-1 and nothing else: without a match the result
    // is empty, and labels are not tried.
    if (hex.match(name).hasMatch()) {
        for (const Identity& identity : m_identities)
            if (identity.sha1.compare(name, Qt::CaseInsensitive) == 0)
                return {&identity};
        return {};
    }
    for (const Identity& identity : m_identities) {
        if (identity.label == name)
            exact.push_back(&identity);
        else if (identity.label.startsWith(name))
            prefixed.push_back(&identity);
    }
    // Two files holding one certificate are one identity.
    auto distinct = [](const std::vector<const Identity*>& list) {
        std::vector<const Identity*> out;
        for (const Identity* identity : list)
            if (std::none_of(out.begin(), out.end(), [&](const Identity* o) { return o->sha1 == identity->sha1; }))
                out.push_back(identity);
        return out;
    };
    // One exact label shuts out all prefix matches: Dev finds the identity labelled Dev and leaves
    // out Dev Two, which would otherwise make the name ambiguous.
    return !exact.empty() ? distinct(exact) : distinct(prefixed);
}

std::optional<Identity> IdentityStore::chosen(const QString& name) const {
    const std::vector<const Identity*> found = candidates(name);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Tuples compare from left to right, so a trusted and currently valid identity expiring in
    // 2026 beats an untrusted one lasting until 2030; the expiry date decides among equals. The
    // strict comparison below keeps the first on a tie.
    auto rank = [&](const Identity* identity) {
        return std::make_tuple(identity->trusted && identity->certificate.validOn(now), identity->notAfter);
    };
    const Identity* best = nullptr;
    for (const Identity* identity : found)
        if (!best || rank(identity) > rank(best))
            best = identity;
    return best ? std::optional<Identity>(*best) : std::nullopt;
}

// Turns an ambiguous name into a digest that candidates resolves to one identity, so that match
// accepts it. A name with one match or none is returned as it is.
QString IdentityStore::signingName(const QString& name, const QString& certificateSha1) const {
    const std::vector<const Identity*> found = candidates(name);
    if (found.size() < 2)
        return name;
    // A given certificate is preferred only if it is among the matches of the name; otherwise the
    // best-ranked one is used.
    for (const Identity* identity : found)
        if (!certificateSha1.isEmpty() && identity->sha1.compare(certificateSha1, Qt::CaseInsensitive) == 0)
            return identity->sha1;
    // chosen searches the same candidates, of which there are at least two here, so it has a value
    // to dereference.
    return chosen(name)->sha1;
}

fw::Expected<Identity> IdentityStore::match(const QString& name) const {
    if (name.isEmpty())
        return fw::failure(QStringLiteral("no identity found"));
    const std::vector<const Identity*> matched = candidates(name);
    // Duplicates are gone by now, so a second match means a different certificate. Two are named
    // in the message even if there are more.
    if (matched.empty())
        return fw::failure(QStringLiteral("%1: no identity found").arg(name));
    if (matched.size() > 1)
        return fw::failure(QStringLiteral("%1: ambiguous (matches \"%2\" and \"%3\")")
            .arg(name, matched[0]->label, matched[1]->label));
    // The one key that signs is the only one decrypted.
    const Identity& found = *matched.front();
    if (const fw::Expected<void> unlocked = found.key.unlock(); !unlocked)
        return fw::failure(QStringLiteral("%1: %2 (%3)").arg(name, unlocked.message(), printablePath(found.file)));
    // Tested after unlocking, since the pairing made while reading rested on identifiers or on
    // position and not on the key itself.
    if (!found.key.matches(found.certificate))
        return fw::failure(QStringLiteral("%1: the private key does not belong to the certificate (%2)")
            .arg(name, printablePath(found.file)));
    return found;
}

SigningVerdict IdentityStore::judgeSigning(const Certificate& leaf, const std::vector<Certificate>& extra,
                                           const QDateTime& when) const {
    SigningVerdict verdict;
    verdict.chain = evaluate(leaf, extra, when);
    // One fixed identifier goes into both the requirement and the context, so the verdict turns on
    // the certificates and not on the name of some program.
    RequirementContext context;
    context.identifier = QStringLiteral("signed.code");
    context.chain = verdict.chain.chain;
    context.anchorTrusted = verdict.chain.trusted;
    context.anchorProblem = verdict.chain.problem;
    verdict.unsatisfied = unsatisfiedReason(designatedRequirement(context.identifier, leaf), context);
    if (verdict.unsatisfied.isEmpty())
        return verdict;
    // The requirement of an Apple kind asks for the intermediate above the
    // leaf by its marker: name the one the chain lacks.
    const CertificateKind kind = kindOf(leaf);
    if (kind == CertificateKind::Other)
        return verdict;
    const bool developerId = kind == CertificateKind::DeveloperIdApplication || kind == CertificateKind::DeveloperIdInstaller;
    const char* marker = developerId ? oid::kDeveloperIdIntermediate : oid::kWorldwideDeveloperIntermediate;
    // Index 1 is the certificate directly above the leaf. A chain of the leaf alone, or one whose
    // second certificate lacks the marker, names the authority; if the marker is there, the cause
    // lies elsewhere and just unsatisfied is set.
    if (verdict.chain.chain.size() < 2 || !verdict.chain.chain[1].hasExtension(marker))
        verdict.missingAuthority = developerId ? QStringLiteral("Developer ID Certification Authority")
                                               : QStringLiteral("Apple Worldwide Developer Relations Certification Authority");
    return verdict;
}

// Looks in the cache, and computes without holding the lock on a miss. Two threads may compute the
// same result; both store it under the same key. Untrusted results are cached like trusted ones.
ChainResult IdentityStore::evaluate(const Certificate& leaf, const std::vector<Certificate>& extra,
                                    const QDateTime& when) const {
    ChainResult result;
    if (leaf.isNull()) {
        result.problem = QStringLiteral("no certificate");
        return result;
    }
    // Time counts by the minute: seconds 120 to 179 all give 2 and share a result. The extras are
    // part of the key in their given order, so the same ones in another order make a separate
    // entry.
    QByteArray key = leaf.sha256() + QByteArray::number(when.toSecsSinceEpoch() / 60);
    for (const Certificate& cert : extra)
        key += cert.sha256();
    {
        std::lock_guard lock(m_cache->mutex);
        auto found = m_cache->results.find(key);
        if (found != m_cache->results.end())
            return found->second;
    }
    result = evaluateUncached(leaf, extra, when);
    std::lock_guard lock(m_cache->mutex);
    // Emptied as a whole rather than by age. The test precedes the insertion, so the map can reach
    // 1025 entries before the next new result clears it.
    if (m_cache->results.size() > 1024)
        m_cache->results.clear();
    m_cache->results[key] = result;
    return result;
}

ChainResult IdentityStore::evaluateUncached(const Certificate& leaf, const std::vector<Certificate>& extra,
                                            const QDateTime& when) const {
    // The caller's certificates first, then the store's pool without them.
    std::vector<Certificate> pool;
    pool.reserve(extra.size() + m_pool.size());
    for (const Certificate& cert : extra)
        appendUnique(pool, cert);
    // m_pool has no duplicates of its own, so its entries are compared with the caller's first own
    // certificates and not with those added since, which keeps the work small for a large store.
    const size_t own = pool.size();
    for (const Certificate& cert : m_pool)
        if (std::find(pool.begin(), pool.begin() + std::ptrdiff_t(own), cert) == pool.begin() + std::ptrdiff_t(own))
            pool.push_back(cert);
    std::vector<reading::Certificate> untrusted;
    untrusted.reserve(pool.size());
    for (const Certificate& cert : pool)
        untrusted.push_back(cert.plain());
    return chainResult(m_trust.evaluate(leaf.plain(), untrusted, when.toSecsSinceEpoch()));
}

} // namespace signing
