#pragma once
// Fixtures of the updater's tests: Ed25519 keys for signing test update
// feeds, made with OpenSSL, and the program as a known build.
#include <QByteArray>
#include <QString>

#include "bridge/ApplicationObject.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace fixtures {

struct FeedKey {
    QByteArray privatePem;  // PKCS#8, for the feed's writer
    QString publicBase64;   // the raw 32 bytes, as the program carries them
};

inline FeedKey makeFeedKey() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        throw std::runtime_error("Ed25519 key");
    FeedKey out;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    out.privatePem = QByteArray(data, int(size));
    BIO_free(bio);
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    out.publicBase64 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64());
    EVP_PKEY_free(key);
    return out;
}

// The running program as build 100 of version "2.0".
class Build100Application : public DefaultApplicationObject {
public:
    ApplicationVersion version() const override {
        ApplicationVersion v;
        v.shortVersion = QStringLiteral("2.0");
        v.major = 2;
        v.nonRelease = 100;
        return v;
    }
};

} // namespace fixtures
