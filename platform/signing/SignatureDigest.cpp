// The readers' one use of libcrypto, in a source of its own: a tool that
// links the readers but hashes nothing (spctl's front, which rejects
// unsigned code) then neither needs libcrypto nor loads it at its start.
#include "signing/SignatureReading.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace signing::reading {

std::string sha256(std::string_view bytes) {
    // The digest's own functions: fetching it through the providers costs
    // a short-lived process more than the hashing.
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256_Final(reinterpret_cast<unsigned char*>(out.data()), &context);
    return out;
}

} // namespace signing::reading
