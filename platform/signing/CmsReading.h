#pragma once
// The check of the detached CMS signature over a CodeDirectory, on the C++
// library and libcrypto alone: the signing library's check and codesign's
// light road both run this one. Also the taking apart of a signed-data
// structure where its certificate set lies, which the signer uses to carry
// fewer certificates.
#include "signing/CertificateReading.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signing::reading {

// The signed attribute naming the CDHashes in a property list.
inline constexpr const char* kCdHashesPlistOid = "1.2.840.113635.100.9.1";

// A DER element's tag and definite length, for content of that length.
std::string derHeader(unsigned char tag, size_t length);

// A signed-data ContentInfo taken apart where its certificate set lies:
// the content type, the SignedData's other elements in their order, and the
// certificates it carries. None when it is not laid out as expected.
struct SignedDataParts {
    std::string type;
    std::vector<std::string> elements; // the SignedData's, the certificate set left out
    size_t certificatesAt = 0;         // where in `elements` the set stood
    std::vector<std::string> certificates;
};
std::optional<SignedDataParts> signedDataParts(std::string_view bytes);
// The ContentInfo of parts again, carrying `certificates` (none: no set).
std::string assembledSignedData(const SignedDataParts& parts, const std::vector<std::string>& certificates);

struct CmsCheck {
    bool valid = false;
    std::string problem;
    bool libraryText = false; // the problem carries OpenSSL's own error text
    Certificate signer;
    std::vector<Certificate> certificates; // the CMS certificate set
    std::optional<int64_t> signingTime;    // seconds since the epoch
};
// Checks the signature over codeDirectoryBlob and that its CDHash attribute
// names that CodeDirectory. Trust in the signer is the caller's question.
CmsCheck verifyCodeDirectorySignature(std::string_view cms, std::string_view codeDirectoryBlob);

} // namespace signing::reading
