#include "signing/IdentityStore.h"

#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace signing {

namespace {

// A PKCS#12 export or a CA certificate is a few kilobytes; anything much
// larger is not one.
constexpr qint64 kMaxCredentialFile = 1 << 20;
constexpr int kMaxFilesPerFolder = 4096;

QStringList regularFiles(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (names.size() > kMaxFilesPerFolder)
        names = names.mid(0, kMaxFilesPerFolder);
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    return paths;
}

bool isIdentityFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("p12") || suffix == QLatin1String("pfx");
}

// Apple marks some certificate-kind extensions critical; OpenSSL knows none
// of them. Only those are forgiven, any other unknown critical extension
// still fails the chain.
int forgiveAppleCriticalExtensions(int ok, X509_STORE_CTX* ctx) {
    if (ok || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION)
        return ok;
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    if (!cert)
        return ok;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert, i);
        if (!X509_EXTENSION_get_critical(ext) || X509_supported_extension(ext))
            continue;
        char text[80];
        OBJ_obj2txt(text, sizeof text, X509_EXTENSION_get_object(ext), 1);
        if (!QByteArray(text).startsWith("1.2.840.113635.100."))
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

std::variant<Identity, QString> readPkcs12(const QByteArray& bytes, const QString& password, const QString& file) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(bytes.size()));
    if (!p12) {
        ERR_clear_error();
        return QStringLiteral("%1: not a PKCS#12 file").arg(file);
    }
    const QByteArray pass = password.toUtf8();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // An empty password may have been written as no password at all.
    bool parsed = PKCS12_parse(p12, pass.constData(), &key, &cert, &ca) == 1;
    if (!parsed && pass.isEmpty()) {
        ERR_clear_error();
        parsed = PKCS12_parse(p12, nullptr, &key, &cert, &ca) == 1;
    }
    PKCS12_free(p12);
    if (!parsed) {
        ERR_clear_error();
        return QStringLiteral("%1: wrong password or damaged file").arg(file);
    }
    Identity identity;
    identity.file = file;
    if (cert)
        identity.certificate = Certificate(cert);
    if (key)
        identity.key = PrivateKey(key);
    if (ca) {
        for (int i = 0; i < sk_X509_num(ca); ++i) {
            X509* extra = sk_X509_value(ca, i);
            X509_up_ref(extra);
            identity.extraCertificates.emplace_back(extra);
        }
        sk_X509_pop_free(ca, X509_free);
    }
    // Without a key the certificate lands among the extra ones.
    if (identity.key.isNull())
        return QStringLiteral("%1: holds no private key").arg(file);
    if (identity.certificate.isNull())
        return QStringLiteral("%1: holds no certificate").arg(file);
    if (!identity.key.matches(identity.certificate))
        return QStringLiteral("%1: the private key does not belong to the certificate").arg(file);
    identity.label = identity.certificate.commonName();
    identity.sha1 = identity.certificate.sha1Hex();
    identity.teamIdentifier = identity.certificate.organizationalUnit();
    identity.notBefore = identity.certificate.notBefore();
    identity.notAfter = identity.certificate.notAfter();
    identity.kind = kindOf(identity.certificate);
    return identity;
}

QString IdentityStore::defaultIdentitiesFolder() {
    const QString set = qEnvironmentVariable("CRATELOOM_IDENTITIES");
    return set.isEmpty() ? macos::platformPath(QStringLiteral("/Library/Keychains/Identities")) : set;
}

QString IdentityStore::defaultTrustFolder() {
    const QString set = qEnvironmentVariable("CRATELOOM_TRUST_STORE");
    return set.isEmpty() ? macos::platformPath(QStringLiteral("/Library/Keychains/TrustStore")) : set;
}

IdentityStore IdentityStore::open() { return IdentityStore(defaultIdentitiesFolder(), defaultTrustFolder()); }

IdentityStore::IdentityStore(QString identitiesFolder, QString trustFolder) {
    loadAnchors(trustFolder);
    loadIdentities(identitiesFolder);
}

void IdentityStore::loadAnchors(const QString& folder) {
    for (const QString& path : regularFiles(folder)) {
        const fw::CheckedRead read = fw::readRegularFile(path, kMaxCredentialFile);
        if (read.error) {
            problems_ << read.error->message;
            continue;
        }
        std::optional<Certificate> cert = read.data.contains("-----BEGIN") ? Certificate::fromPem(read.data)
                                                                            : Certificate::fromDer(read.data);
        if (!cert) {
            if (!isIdentityFile(path))
                problems_ << QStringLiteral("%1: not a certificate").arg(path);
            continue;
        }
        appendUnique(anchors_, *cert);
    }
}

void IdentityStore::loadIdentities(const QString& folder) {
    const QString password = qEnvironmentVariable("CRATELOOM_IDENTITY_PASSWORD");
    QStringList files;
    if (QFileInfo(folder).isDir())
        files = regularFiles(folder);
    else if (QFileInfo(folder).isFile())
        files << folder;
    for (const QString& path : files) {
        if (!isIdentityFile(path))
            continue;
        const fw::CheckedRead read = fw::readRegularFile(path, kMaxCredentialFile);
        if (read.error) {
            problems_ << read.error->message;
            continue;
        }
        auto parsed = readPkcs12(read.data, password, path);
        if (auto* why = std::get_if<QString>(&parsed)) {
            problems_ << *why;
            continue;
        }
        identities_.push_back(std::get<Identity>(std::move(parsed)));
    }
    // Trust is evaluated once every identity's chain is known, since one
    // file may carry the intermediate that another's leaf needs.
    for (Identity& identity : identities_)
        identity = finish(std::move(identity));
}

Identity IdentityStore::finish(Identity identity) const {
    const ChainResult result = evaluate(identity.certificate, identity.extraCertificates);
    identity.trusted = result.trusted;
    identity.trustProblem = result.problem;
    return identity;
}

std::vector<Certificate> IdentityStore::certificates() const {
    std::vector<Certificate> all;
    for (const Identity& identity : identities_) {
        appendUnique(all, identity.certificate);
        for (const Certificate& extra : identity.extraCertificates)
            appendUnique(all, extra);
    }
    for (const Certificate& anchor : anchors_)
        appendUnique(all, anchor);
    return all;
}

bool IdentityStore::isAnchor(const Certificate& cert) const {
    return std::find(anchors_.begin(), anchors_.end(), cert) != anchors_.end();
}

std::vector<Identity> IdentityStore::find(const IdentityQuery& query) const {
    std::vector<Identity> found;
    const QDateTime when = query.validOn && query.validOn->isValid() ? *query.validOn : QDateTime::currentDateTimeUtc();
    QStringList searched;
    for (const QString& entry : query.searchList)
        searched << QFileInfo(entry).absoluteFilePath();
    for (const Identity& identity : identities_) {
        if (!searched.isEmpty()) {
            const QString file = QFileInfo(identity.file).absoluteFilePath();
            const QString folder = QFileInfo(identity.file).absolutePath();
            if (!searched.contains(file) && !searched.contains(folder))
                continue;
        }
        if (query.codeSigningOnly && !identity.certificate.hasCodeSigningUsage() &&
            identity.kind == CertificateKind::Other)
            continue;
        if (query.validOn && !identity.certificate.validOn(when))
            continue;
        if (query.trustedOnly) {
            const bool trustedThen = query.validOn ? evaluate(identity.certificate, identity.extraCertificates, when).trusted
                                                   : identity.trusted;
            if (!trustedThen)
                continue;
        }
        found.push_back(identity);
    }
    return found;
}

std::variant<Identity, QString> IdentityStore::match(const QString& name) const {
    if (name.isEmpty())
        return QStringLiteral("no identity found");
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    if (hex.match(name).hasMatch()) {
        for (const Identity& identity : identities_)
            if (identity.sha1.compare(name, Qt::CaseInsensitive) == 0)
                return identity;
        return QStringLiteral("%1: no identity found").arg(name);
    }
    std::vector<const Identity*> exact, prefixed;
    for (const Identity& identity : identities_) {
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
    exact = distinct(exact);
    prefixed = distinct(prefixed);
    const std::vector<const Identity*>& chosen = !exact.empty() ? exact : prefixed;
    if (chosen.empty())
        return QStringLiteral("%1: no identity found").arg(name);
    if (chosen.size() > 1)
        return QStringLiteral("%1: ambiguous (matches \"%2\" and \"%3\")")
            .arg(name, chosen[0]->label, chosen[1]->label);
    return *chosen.front();
}

ChainResult IdentityStore::evaluate(const Certificate& leaf, const std::vector<Certificate>& extra,
                                    const QDateTime& when) const {
    ChainResult result;
    if (leaf.isNull()) {
        result.problem = QStringLiteral("no certificate");
        return result;
    }
    X509_STORE* store = X509_STORE_new();
    for (const Certificate& anchor : anchors_)
        X509_STORE_add_cert(store, anchor.get());
    X509_STORE_set_verify_cb(store, forgiveAppleCriticalExtensions);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    std::vector<Certificate> pool = extra;
    for (const Identity& identity : identities_)
        for (const Certificate& cert : identity.extraCertificates)
            appendUnique(pool, cert);
    for (const Certificate& cert : pool)
        sk_X509_push(untrusted, cert.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_time(param, when.toSecsSinceEpoch());
    const int ok = X509_verify_cert(ctx);
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx)) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* cert = sk_X509_value(chain, i);
            X509_up_ref(cert);
            result.chain.emplace_back(cert);
        }
    }
    if (result.chain.empty())
        result.chain.push_back(leaf);
    result.trusted = ok == 1;
    if (!result.trusted) {
        result.error = X509_STORE_CTX_get_error(ctx);
        result.problem = QString::fromLatin1(X509_verify_cert_error_string(result.error));
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    ERR_clear_error();
    // Without a chain built by the verifier (it stops at the first failure)
    // the chain still lists what the pool holds above the leaf.
    if (!result.trusted && result.chain.size() == 1) {
        Certificate current = leaf;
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

} // namespace signing
