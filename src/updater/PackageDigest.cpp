/*
 * Keeps a running SHA-256 in an OpenSSL context that the object owns and starts in its
 * constructor, while readFile, which uses none of that state, reads a file and hands its pieces to
 * a sink.
 */
#include "updater/PackageDigest.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

#include <openssl/evp.h>

#include "framework/SafeFiles.h"

struct PackageDigest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

PackageDigest::PackageDigest() : m_ctx(std::make_unique<Context>()) { reset(); }
PackageDigest::~PackageDigest() = default;

void PackageDigest::reset() { EVP_DigestInit_ex(m_ctx->md, EVP_sha256(), nullptr); }

void PackageDigest::add(const char* data, qsizetype size) { EVP_DigestUpdate(m_ctx->md, data, size_t(size)); }

QString PackageDigest::hex() const {
    // A copy finishes, so more may still be added to the running digest.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    // length receives the number of bytes written, 32 for SHA-256, so the text has 64 digits.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX_copy_ex(copy, m_ctx->md);
    EVP_DigestFinal_ex(copy, out, &length);
    EVP_MD_CTX_free(copy);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex());
}

bool PackageDigest::readFile(const QString& path, const std::function<void(const char*, qsizetype)>& sink) {
    const fw::CheckedOpen file = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (file.error)
        return false;
    constexpr size_t kPiece = 1024 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (;;) {
        const ssize_t got = fw::readFully(file.fd.get(), buffer.get(), kPiece);
        if (got < 0)
            return false;
        if (got > 0)
            sink(buffer.get(), qsizetype(got));
        // A short piece is taken as the end of the file. At exactly 2 MiB, two full pieces are
        // followed by a read of 0 bytes, which ends the loop without calling sink.
        if (size_t(got) < kPiece)
            return true;
    }
}
