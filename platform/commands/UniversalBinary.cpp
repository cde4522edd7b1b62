/*
 * Reads the big-endian table at the head of a universal file, picks the slices whose architecture
 * was asked for and builds a smaller file from them. The table is checked in full before a slice
 * is copied, and a file that fails a check is reported as NotUniversal. The output string is
 * written only when the result is Thinned, so callers must look at the result first. It must not
 * be the same string as the input, which is still read while the output grows.
 */
#include "UniversalBinary.h"

#include <cstdint>

namespace commands {

namespace {

constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;
// Java class files share the magic; their version field reads as a count of
// 45 or more, which no universal file reaches.
constexpr uint32_t kMaxSlices = 44;

constexpr uint32_t kArch64 = 0x01000000;
struct ArchName {
    const char* name;
    uint32_t cpuType;
    int32_t subType; // -1: any subtype not claimed by a more specific name
};
constexpr ArchName kArchitectures[] = {
    {"i386", 7, -1},           {"x86_64", 7 | kArch64, -1}, {"x86_64h", 7 | kArch64, 8},
    {"ppc", 18, -1},           {"ppc64", 18 | kArch64, -1}, {"arm64", 12 | kArch64, -1},
    {"arm64e", 12 | kArch64, 2}, {"armv7", 12, 9},
};

// Needs four bytes from at on; callers check the size first. The cast to uint8_t keeps bytes of
// 0x80 and above from being sign-extended into the higher bits.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}
uint64_t be64(const std::string& s, size_t at) {
    return uint64_t(be32(s, at)) << 32 | be32(s, at + 4);
}
void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((v >> shift) & 0xff);
}
void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v >> 32));
    put32(s, uint32_t(v));
}

struct Slice {
    uint32_t cpuType;
    uint32_t subType;
    uint64_t offset;
    uint64_t size;
    uint32_t align;
};

bool matches(const Slice& slice, const std::string& name) {
    // The top byte of the subtype is left out of the comparison: 0x80000002 counts as 2, so such
    // an arm64 slice is arm64e.
    const int32_t sub = int32_t(slice.subType & 0x00ffffff);
    // Exact subtypes are tried first, so an x86_64 slice of subtype 8 answers to "x86_64h" and not
    // to "x86_64". Only then does the -1 entry take what is left. armv7 has no such entry, so
    // other 32-bit ARM slices match no name.
    for (const auto& arch : kArchitectures) {
        if (slice.cpuType != arch.cpuType)
            continue;
        if (arch.subType >= 0 && sub == arch.subType)
            return name == arch.name;
    }
    for (const auto& arch : kArchitectures)
        if (slice.cpuType == arch.cpuType && arch.subType < 0)
            return name == arch.name;
    return false;
}

} // namespace

bool knownArchitecture(const std::string& name) {
    for (const auto& arch : kArchitectures)
        if (name == arch.name)
            return true;
    return false;
}

bool looksUniversal(const char* bytes, size_t size) {
    if (size < 8)
        return false;
    const std::string head(bytes, 8);
    const uint32_t magic = be32(head, 0);
    return (magic == kFatMagic || magic == kFatMagic64) && be32(head, 4) >= 1 && be32(head, 4) <= kMaxSlices;
}

Thinning thinUniversalBinary(const std::string& contents, const std::vector<std::string>& architectures,
                             std::string& thinned) {
    if (!looksUniversal(contents.data(), contents.size()))
        return Thinning::NotUniversal;
    const bool wide = be32(contents, 0) == kFatMagic64;
    const uint32_t count = be32(contents, 4);
    const size_t entrySize = wide ? 32 : 20;
    // The count is at most 44 here, so the table's end is at most 8 + 44 * 32 = 1416 and can't
    // overflow.
    if (8 + count * entrySize > contents.size())
        return Thinning::NotUniversal;
    std::vector<Slice> slices;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 8 + i * entrySize;
        Slice s{be32(contents, at), be32(contents, at + 4), 0, 0, 0};
        if (wide) {
            s.offset = be64(contents, at + 8);
            s.size = be64(contents, at + 16);
            s.align = be32(contents, at + 24);
        } else {
            s.offset = be32(contents, at + 8);
            s.size = be32(contents, at + 12);
            s.align = be32(contents, at + 16);
        }
        // The size is compared with what remains after the offset, because offset + size could
        // wrap around in a wide file. The limit on align also keeps the shift below in range.
        if (s.offset > contents.size() || s.size > contents.size() - s.offset || s.align > 30)
            return Thinning::NotUniversal; // damaged: copied as it is
        slices.push_back(s);
    }
    std::vector<Slice> kept;
    for (const auto& s : slices)
        for (const auto& name : architectures)
            if (matches(s, name)) {
                kept.push_back(s);
                // One matching name is enough; going on would keep the slice twice if a name were
                // repeated.
                break;
            }
    if (kept.empty() || kept.size() == slices.size())
        return Thinning::Unchanged;
    if (kept.size() == 1) {
        thinned = contents.substr(size_t(kept[0].offset), size_t(kept[0].size));
        return Thinning::Thinned;
    }
    std::string header;
    put32(header, wide ? kFatMagic64 : kFatMagic);
    put32(header, uint32_t(kept.size()));
    uint64_t offset = 8 + kept.size() * entrySize;
    std::vector<uint64_t> offsets;
    for (const auto& s : kept) {
        const uint64_t alignment = uint64_t(1) << s.align;
        // Rounds up to the slice's alignment. With two narrow slices of align 12 the table ends at
        // 8 + 2 * 20 = 48, so the first slice starts at 4096; if it holds 5000 bytes it ends at
        // 9096 and the second starts at 12288.
        offset = (offset + alignment - 1) / alignment * alignment;
        offsets.push_back(offset);
        offset += s.size;
    }
    // The narrow table has 32-bit offsets, so a result that outgrows them is not built.
    if (!wide && offset > UINT32_MAX)
        return Thinning::Unchanged;
    for (size_t i = 0; i < kept.size(); ++i) {
        put32(header, kept[i].cpuType);
        put32(header, kept[i].subType);
        if (wide) {
            put64(header, offsets[i]);
            put64(header, kept[i].size);
            put32(header, kept[i].align);
            // A wide entry ends in a fourth 32-bit word, which brings it to the 32 bytes of
            // entrySize.
            put32(header, 0);
        } else {
            put32(header, uint32_t(offsets[i]));
            put32(header, uint32_t(kept[i].size));
            put32(header, kept[i].align);
        }
    }
    thinned = header;
    for (size_t i = 0; i < kept.size(); ++i) {
        // Fills the gap up to the slice's offset with zeros. The offsets never lie before the end
        // of what is already written, so this can't cut anything off.
        thinned.resize(size_t(offsets[i]), '\0');
        thinned.append(contents, size_t(kept[i].offset), size_t(kept[i].size));
    }
    return Thinning::Thinned;
}

} // namespace commands
