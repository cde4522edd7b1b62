/*
 * Puts the facts of a signature into the wording shown to the user. displayLines builds the lines
 * from a filled DisplayFacts, with flagsText and hexNumber for the numeric fields, and
 * entitlementsXml passes stored entitlements through libplist. No state is kept and no file is
 * read here, so the caller gathers the facts first.
 */
#include "signing/SignatureTexts.h"

#include "signing/SignatureReading.h"

#include <plist/plist.h>

#include <cstdio>
#include <memory>

namespace signing::reading {

namespace {
// Lower-case digits without prefix or leading zeros: 0x20500 gives 20500. A 64-bit value needs at
// most 16 digits and the terminator, which fit in text.
std::string hexNumber(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}
} // namespace

// A bit without a name here still shows in the number: 0x4 gives 0x4(none), and 0x20002 gives
// 0x20002(adhoc,linker-signed).
std::string flagsText(uint32_t flags) {
    std::string names;
    auto add = [&names](const char* name) { names += (names.empty() ? "" : ",") + std::string(name); };
    if (flags & 0x1)
        add("host");
    if (flags & kFlagAdhoc)
        add("adhoc");
    if (flags & kFlagRuntime)
        add("runtime");
    if (flags & kFlagLinkerSigned)
        add("linker-signed");
    return "0x" + hexNumber(flags) + "(" + (names.empty() ? "none" : names) + ")";
}

std::vector<std::string> displayLines(const DisplayFacts& f, int verbose) {
    std::vector<std::string> lines;
    lines.push_back("Executable=" + f.executable);
    // The levels add up: 2 prints these lines too, and 0 leaves just the Executable line.
    if (verbose >= 1) {
        lines.push_back("Identifier=" + f.identifier);
        lines.push_back("Format=" + f.format);
        lines.push_back("CodeDirectory v=" + hexNumber(f.version) + " size=" + std::to_string(f.codeDirectorySize) +
                        " flags=" + flagsText(f.flags) + " hashes=" + std::to_string(f.codeSlots) + "+" +
                        std::to_string(f.specialSlots) + " location=" + f.location);
    }
    if (verbose >= 2) {
        // The CDHash is the first 20 bytes of the full hash, so 40 hex digits; substr takes a
        // shorter hash as it is.
        const std::string cdHash = hex(f.cdHashFull.substr(0, 20));
        lines.push_back("Hash type=sha256 size=32");
        lines.push_back("CandidateCDHash sha256=" + cdHash);
        lines.push_back("CandidateCDHashFull sha256=" + hex(f.cdHashFull));
        lines.push_back("Hash choices=sha256");
        lines.push_back("CDHash=" + cdHash);
        if (f.adhoc) {
            lines.push_back("Signature=adhoc");
        } else {
            lines.push_back("Signature size=" + std::to_string(f.signatureSize));
            for (const std::string& name : f.authorities)
                lines.push_back("Authority=" + name);
            if (f.signedTime)
                lines.push_back("Signed Time=" + *f.signedTime);
        }
        // Zero entries still means bound; a negative count stands for not bound.
        if (f.infoPlistEntries >= 0)
            lines.push_back("Info.plist entries=" + std::to_string(f.infoPlistEntries));
        else
            lines.push_back("Info.plist=not bound");
        lines.push_back("TeamIdentifier=" + (f.teamIdentifier.empty() ? std::string("not set") : f.teamIdentifier));
        // The runtime version is packed as major, minor and patch: 0x000d0300 prints 13.3.0.
        if (f.version >= kCodeDirectoryRuntimeVersion)
            lines.push_back("Runtime Version=" + std::to_string(f.runtime >> 16) + "." +
                            std::to_string((f.runtime >> 8) & 0xff) + "." + std::to_string(f.runtime & 0xff));
        if (f.seal)
            lines.push_back("Sealed Resources version=2 rules=" + std::to_string(f.seal->first) +
                            " files=" + std::to_string(f.seal->second));
        else
            lines.push_back("Sealed Resources=none");
        lines.push_back("Internal requirements count=" + std::to_string(f.requirementCount) +
                        " size=" + std::to_string(f.requirementsSize));
    }
    return lines;
}

std::string entitlementsXml(std::string_view stored) {
    plist_t root = nullptr;
    // A failed parse leaves root null, which selects the fallback of returning the stored bytes.
    plist_from_memory(stored.data(), uint32_t(stored.size()), &root);
    if (!root)
        return std::string(stored);
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    // The text is copied by its length before libplist's buffer is freed; owner frees the tree on
    // return.
    std::string xml = text ? std::string(text, length) : std::string();
    plist_to_xml_free(text);
    return xml;
}

} // namespace signing::reading
