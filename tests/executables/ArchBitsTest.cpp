/*
 * Checks archBits, a wrapper around an integer of architecture flags, by reading a table of values
 * through its queries and then calling its setters in sequence. The expected rows give PowerPC the
 * weight 1, Intel 32-Bit 2, Intel 64-Bit 4, PowerPC 64-Bit 8 and ARM 64-Bit 16. Each setter step
 * starts from the value the step before it left, so their order matters.
 */
#include <gtest/gtest.h>

#include "executables/archBits.h"

namespace {

// One input with the answers expected for it. The value 0 counts as both PowerPC-only and
// Intel-only, because no bit of another family is set.
struct SetCase {
    qint32 value;
    int count;
    const char* names;
    bool powerPCOnly, intelOnly, universal, noValue, intel32Only;
};

TEST(ArchBits, ReadsEachValue) {
    const SetCase cases[] = {
        {0, 0, "", true, true, false, true, false},
        {2, 1, "Intel 32-Bit", false, true, false, false, true},
        {6, 2, "Intel 32-Bit, Intel 64-Bit", false, true, true, false, false},
        {9, 2, "PowerPC, PowerPC 64-Bit", true, false, true, false, false},
        {15, 4, "Intel 32-Bit, Intel 64-Bit, PowerPC, PowerPC 64-Bit", false, false, true, false, false},
        // arm64 is neither family: an arm64 or universal application is
        // not Intel-only, nor PowerPC-only.
        {16, 1, "ARM 64-Bit", false, false, false, false, false},
        {20, 2, "Intel 64-Bit, ARM 64-Bit", false, false, true, false, false},
        {31, 5, "Intel 32-Bit, Intel 64-Bit, PowerPC, PowerPC 64-Bit, ARM 64-Bit", false, false, true, false, false},
        // Bits above 16 are ignored by the bit tests but seen by whole-value tests.
        {34, 1, "Intel 32-Bit", false, true, false, false, false},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.value);
        const archBits bits(c.value);
        EXPECT_EQ(bits.count(), c.count);
        EXPECT_EQ(bits.stringValue(), QString::fromLatin1(c.names));
        EXPECT_EQ(bits.isPowerPCOnly(), c.powerPCOnly);
        EXPECT_EQ(bits.isIntelOnly(), c.intelOnly);
        EXPECT_EQ(bits.isUniversalBinary(), c.universal);
        EXPECT_EQ(bits.hasNoValue(), c.noValue);
        EXPECT_EQ(bits.isIntel32Only(), c.intel32Only);
        EXPECT_EQ(qint32(bits), c.value);
        EXPECT_TRUE(bits.sameAs(c.value));
    }
    EXPECT_TRUE(archBits(34).hasIntel32());
    EXPECT_TRUE(archBits(20).hasArm64());
    EXPECT_FALSE(archBits(15).hasArm64());
}

TEST(ArchBits, AssignmentsChangeOnlyWhatTheySay) {
    archBits bits(3);
    bits.setHasPowerPC(true);
    // The bit was already set, so 3 (1 + 2) stays 3. Clearing it twice below gives 2 both times,
    // which toggling would not.
    EXPECT_EQ(bits.integerValue, 3);
    bits.setHasPowerPC(false);
    EXPECT_EQ(bits.integerValue, 2);
    bits.setHasPowerPC(false);
    EXPECT_EQ(bits.integerValue, 2);

    archBits other(13);
    other.setIsIntelOnly(false);
    other.setIsIntel32Only(false);
    other.setIsIntel64Only(false);
    EXPECT_EQ(other.integerValue, 13);
    other.setIsIntelOnly(true);
    // Passing true replaces the whole value, so 13 (1 + 4 + 8) becomes 6 (2 + 4).
    EXPECT_EQ(other.integerValue, 6);
    other.setIsIntel32Only(true);
    EXPECT_EQ(other.integerValue, 2);
    other.setIsIntel64Only(true);
    EXPECT_EQ(other.integerValue, 4);
}

} // namespace
