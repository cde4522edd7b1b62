#pragma once
// What codesign prints of a signature it shows, and of the property list
// of its entitlements: one wording for the signing module and for the
// light road that shows code without Qt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace signing::reading {

// The facts a display prints, as UTF-8.
struct DisplayFacts {
    std::string executable;   // the file holding the signature, or the path shown
    std::string identifier;
    std::string format;
    std::string location;
    uint32_t version = 0;
    uint32_t flags = 0;
    size_t codeDirectorySize = 0;
    size_t codeSlots = 0, specialSlots = 0;
    std::string cdHashFull;
    bool adhoc = false;
    size_t signatureSize = 0;              // the CMS signature's
    std::vector<std::string> authorities;  // the chain's common names, leaf first
    std::optional<std::string> signedTime; // as shown
    int infoPlistEntries = -1;             // -1: not bound
    std::string teamIdentifier;
    uint32_t runtime = 0;
    std::optional<std::pair<size_t, size_t>> seal; // its rules and files
    int requirementCount = 0;
    size_t requirementsSize = 0;
};

// "0x10002(adhoc,runtime)".
std::string flagsText(uint32_t flags);
// The lines a display at the verbosity prints (the first level names the
// code, the second its hashes, signer and seal), without their line ends.
std::vector<std::string> displayLines(const DisplayFacts& facts, int verbose);
// The entitlements as an XML property list, for printing: the stored bytes
// rewritten, or as stored when they are no property list.
std::string entitlementsXml(std::string_view stored);

} // namespace signing::reading
