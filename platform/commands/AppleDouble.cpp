/*
 * Packs extended attributes into one AppleDouble block and unpacks such a block again, over byte
 * strings held in memory. The encoder sorts the attributes into Finder info, resource fork and the
 * rest, adds up the sizes, then writes each field at a fixed or running offset in a zero-filled
 * buffer and appends the fork. The decoder walks the entry table and, inside the Finder info
 * entry, the attribute area. The get and put helpers do no bounds checks of their own, so a size
 * check has to come before each use.
 */
#include "AppleDouble.h"

#include <cstdint>
#include <limits>

namespace commands {

namespace {

// All numbers are big-endian.
constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
constexpr uint32_t kAttributesMagic = 0x41545452; // "ATTR"
constexpr size_t kHeaderSize = 26;                 // magic, version, filler, entry count
constexpr size_t kEntrySize = 12;                  // id, offset, length
constexpr size_t kFinderInfoOffset = kHeaderSize + 2 * kEntrySize;
constexpr size_t kFinderInfoSize = 32;
// Two bytes of padding keep the attribute header aligned.
constexpr size_t kAttributesHeaderOffset = kFinderInfoOffset + kFinderInfoSize + 2;
constexpr size_t kAttributesHeaderSize = 36;
constexpr size_t kAttributeEntryFixed = 11; // offset, length, flags, name length

void put16(std::string& out, size_t at, uint32_t v) {
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}
void put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = char(v >> (24 - 8 * i));
}
// The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise widen to a
// negative number and set the upper bits.
uint32_t get16(std::string_view in, size_t at) {
    return uint32_t(uint8_t(in[at])) << 8 | uint8_t(in[at + 1]);
}
uint32_t get32(std::string_view in, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | uint8_t(in[at + i]);
    return v;
}
// Rounds up to a multiple of 4: 17 gives 20, and 20 stays 20.
size_t aligned4(size_t n) {
    return (n + 3) & ~size_t(3);
}
// Whether [offset, offset + length) lies inside data of this size.
bool inside(uint64_t offset, uint64_t length, size_t size) {
    // The first test keeps size - offset from wrapping below zero. For offset 90, length 20 and
    // size 100 the second test compares 20 with 10 and refuses.
    return offset <= size && length <= size - offset;
}

} // namespace

bool encodeAppleDouble(const std::vector<NamedValue>& attributes, std::string& out, std::string& problem) {
    std::string finderInfo(kFinderInfoSize, '\0');
    std::string resourceFork;
    // Pointers into the caller's vector, which spare a copy of each value.
    std::vector<const NamedValue*> others;
    for (const auto& attribute : attributes) {
        // Finder info of another size than 32 bytes doesn't fit the fixed slot and is carried as
        // an ordinary named attribute. When a fixed attribute is given twice, the last one wins.
        if (attribute.name == kFinderInfo && attribute.value.size() == kFinderInfoSize)
            finderInfo = attribute.value;
        else if (attribute.name == kResourceFork)
            resourceFork = attribute.value;
        else
            others.push_back(&attribute);
    }

    // First pass: finds where the entry table ends and the values begin. One 5-byte name needs 11
    // + 5 + 1 = 17 bytes, rounded to 20, so the values start at 120 + 20 = 140.
    size_t entriesEnd = kAttributesHeaderOffset + kAttributesHeaderSize;
    for (const NamedValue* attribute : others) {
        if (attribute->name.empty() || attribute->name.size() > kMaxAttributeNameLength) {
            problem = "the attribute name \"" + attribute->name + "\" cannot be archived (1 to " +
                      std::to_string(kMaxAttributeNameLength) + " bytes)";
            return false;
        }
        entriesEnd += aligned4(kAttributeEntryFixed + attribute->name.size() + 1);
    }
    uint64_t total = entriesEnd;
    for (const NamedValue* attribute : others)
        total += attribute->value.size();
    // Summed in 64 bits. The offsets and lengths written below are no larger than this sum, so
    // their casts to uint32_t lose nothing.
    if (total + resourceFork.size() > std::numeric_limits<uint32_t>::max()) {
        problem = "the extended attributes are too large to archive";
        return false;
    }

    // The zeros serve as the padding, the fields not written below, and the NUL after each name.
    out.assign(size_t(total), '\0');
    put32(out, 0, kMagic);
    put32(out, 4, kVersion);
    // Exactly 16 characters replace 16 bytes; a text of another length would shift everything
    // behind it.
    out.replace(8, 16, "Mac OS X        ");
    // Both entries are written even when the fork is empty; its length is then 0 and the decoder
    // skips it.
    put16(out, 24, 2);
    put32(out, kHeaderSize, kFinderInfoId);
    put32(out, kHeaderSize + 4, uint32_t(kFinderInfoOffset));
    // This entry spans the attribute area and its values as well as the 32 bytes. Without named
    // attributes total is 120 and the length 70.
    put32(out, kHeaderSize + 8, uint32_t(total - kFinderInfoOffset));
    put32(out, kHeaderSize + kEntrySize, kResourceForkId);
    put32(out, kHeaderSize + kEntrySize + 4, uint32_t(total));
    put32(out, kHeaderSize + kEntrySize + 8, uint32_t(resourceFork.size()));
    out.replace(kFinderInfoOffset, kFinderInfoSize, finderInfo);

    const size_t h = kAttributesHeaderOffset;
    put32(out, h, kAttributesMagic);
    put32(out, h + 8, uint32_t(total));                         // total size
    put32(out, h + 12, uint32_t(entriesEnd));                   // data start
    put32(out, h + 16, uint32_t(total - entriesEnd));           // data length
    put16(out, h + 34, uint32_t(others.size()));                // attribute count
    // Two cursors advance together: entry through the table, data through the values.
    size_t entry = h + kAttributesHeaderSize;
    size_t data = entriesEnd;
    for (const NamedValue* attribute : others) {
        put32(out, entry, uint32_t(data));
        put32(out, entry + 4, uint32_t(attribute->value.size()));
        // The stored length counts the NUL, so the longest name, 127 bytes, is stored as 128.
        out[entry + 10] = char(attribute->name.size() + 1);
        out.replace(entry + kAttributeEntryFixed, attribute->name.size(), attribute->name);
        // Has to be the same step as in the sizing pass, or the table would run into the values.
        entry += aligned4(kAttributeEntryFixed + attribute->name.size() + 1);
        out.replace(data, attribute->value.size(), attribute->value);
        data += attribute->value.size();
    }
    // Appended last, so that it starts at total, the offset its entry names.
    out += resourceFork;
    return true;
}

bool decodeAppleDouble(std::string_view data, std::vector<NamedValue>& attributes, std::string& problem) {
    // A failure further on can leave attributes partly filled, so the result counts only when true
    // is returned.
    attributes.clear();
    // The size is tested first because get32 would read past the end of shorter data.
    if (data.size() < kHeaderSize || get32(data, 0) != kMagic || get32(data, 4) != kVersion) {
        problem = "not AppleDouble data";
        return false;
    }
    const size_t count = get16(data, 24);
    // Ensures that the whole entry table can be read in the loop: 50 bytes of data have room for
    // (50 - 26) / 12 = 2 entries.
    if (count > (data.size() - kHeaderSize) / kEntrySize) {
        problem = "more AppleDouble entries than the data holds";
        return false;
    }
    std::vector<NamedValue> listed;
    // The parts of a well-formed file never overlap, so what is read back
    // never exceeds the data: entries pointing at one region many times
    // can't make it grow.
    uint64_t decoded = 0;
    auto claim = [&](size_t bytes) {
        decoded += bytes;
        if (decoded <= data.size())
            return true;
        problem = "AppleDouble entries overlap";
        return false;
    };
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kHeaderSize + i * kEntrySize;
        const uint32_t id = get32(data, at);
        const uint32_t offset = get32(data, at + 4);
        const uint32_t length = get32(data, at + 8);
        // Applies to entries of unknown kinds too, although their contents are then ignored.
        if (!inside(offset, length, data.size())) {
            problem = "an AppleDouble entry lies outside the data";
            return false;
        }
        const std::string_view body = data.substr(offset, length);
        // Finder info is charged only its 32 bytes, since the attribute values inside the same
        // entry are charged one by one below.
        if ((id == kResourceForkId || id == kFinderInfoId) && !claim(id == kResourceForkId ? body.size() : kFinderInfoSize))
            return false;
        if (id == kResourceForkId) {
            if (!body.empty())
                attributes.push_back({std::string(kResourceFork), std::string(body)});
            continue;
        }
        if (id != kFinderInfoId)
            continue;
        if (body.size() < kFinderInfoSize) {
            problem = "the Finder info is too short";
            return false;
        }
        const std::string_view info = body.substr(0, kFinderInfoSize);
        if (info.find_first_not_of('\0') != std::string_view::npos)
            attributes.push_back({std::string(kFinderInfo), std::string(info)});
        // The attribute area, when there is one, follows the Finder info and
        // its padding; its offsets count from the start of the data.
        const size_t h = offset + kFinderInfoSize + 2;
        // Plain Finder info without an attribute area is valid, so this moves on instead of
        // failing. The size test also keeps the header reads inside the data.
        if (body.size() < kFinderInfoSize + 2 + kAttributesHeaderSize || get32(data, h) != kAttributesMagic)
            continue;
        const size_t attributeCount = get16(data, h + 34);
        size_t entry = h + kAttributesHeaderSize;
        for (size_t n = 0; n < attributeCount; ++n) {
            if (!inside(entry, kAttributeEntryFixed, data.size())) {
                problem = "an attribute entry lies outside the data";
                return false;
            }
            const uint32_t valueOffset = get32(data, entry);
            const uint32_t valueLength = get32(data, entry + 4);
            // Read as unsigned, since a stored length of 128 or more would be negative in a signed
            // char.
            const size_t nameLength = uint8_t(data[entry + 10]); // with its NUL
            // The shortest name is one byte and its NUL.
            if (nameLength < 2 || !inside(entry + kAttributeEntryFixed, nameLength, data.size()) ||
                !inside(valueOffset, valueLength, data.size())) {
                problem = "an attribute entry lies outside the data";
                return false;
            }
            std::string_view name = data.substr(entry + kAttributeEntryFixed, nameLength);
            // The only NUL has to be the last byte, so a name with one in its middle is refused.
            if (name.back() != '\0' || name.find('\0') != nameLength - 1) {
                problem = "an attribute name is not terminated";
                return false;
            }
            name.remove_suffix(1);
            // Charged before the copy, so that repeated references to one large value stop before
            // they use up memory.
            if (!claim(valueLength))
                return false;
            listed.push_back({std::string(name), std::string(data.substr(valueOffset, valueLength))});
            // The encoder's step again; nameLength already includes the NUL, hence no + 1.
            entry += aligned4(kAttributeEntryFixed + nameLength);
        }
    }
    // Named attributes come after the two fixed ones, so that a stray
    // "com.apple.FinderInfo" entry of the area cannot be shadowed silently.
    for (auto& attribute : listed)
        attributes.push_back(std::move(attribute));
    return true;
}

} // namespace commands
