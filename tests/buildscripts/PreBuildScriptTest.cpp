/*
 * Runs updatedPreBuildScript over a table of script texts and flags and compares the result byte
 * for byte. An empty result means the text already agrees with both flags. Otherwise it is the
 * whole new text, with a constant changed in place or, where no line declares it, added at the
 * top.
 */
#include <gtest/gtest.h>

#include "buildscripts/PreBuildScript.h"

namespace {

using buildscripts::updatedPreBuildScript;

TEST(PreBuildScript, ConstantsFollowTheDocument) {
    struct Case {
        const char* content;
        bool appStore, sandboxed;
        const char* expected; // nullptr: left untouched
    };
    // The values compare without regard to case, so "true" and "false" already match the flags
    // true and false. Where isSandboxed is declared twice, only the first line turns to "True" and
    // the second keeps "False". Bytes such as 0xFF and 0x01 pass through unchanged.
    const Case cases[] = {
        {"", true, true, "const isSandboxed = \"True\"\nconst isAppStoreEdition = \"True\"\n"},
        {"const isAppStoreEdition = \"False\"\r\nconst isSandboxed = \"True\"\r\nmine\r\n", false, true, nullptr},
        {"const isAppStoreEdition = \"true\"\nconst isSandboxed = \"false\"\n", true, false, nullptr},
        {"  const isAppStoreEdition = \"True\" // note\nx\xff\x01y\nconst isSandboxed = \"False\"", false, false,
         "  const isAppStoreEdition = \"False\" // note\nx\xff\x01y\nconst isSandboxed = \"False\""},
        {"const isSandboxed = \"True\"\nuser\n", false, true, "const isAppStoreEdition = \"False\"\nconst isSandboxed = \"True\"\nuser\n"},
        {"const isSandboxed = \"False\"\nconst isSandboxed = \"False\"\nconst isAppStoreEdition = \"False\"", false, true,
         "const isSandboxed = \"True\"\nconst isSandboxed = \"False\"\nconst isAppStoreEdition = \"False\""},
        // In a comment or inside a longer line the constant does not count.
        {"// const isSandboxed = \"True\"\nx = 1 : const isAppStoreEdition = \"True\"\n", true, true,
         "const isSandboxed = \"True\"\nconst isAppStoreEdition = \"True\"\n// const isSandboxed = \"True\"\nx = 1 : const isAppStoreEdition = \"True\"\n"},
    };
    for (const Case& c : cases) {
        const QByteArray content(c.content);
        const auto out = updatedPreBuildScript(content, c.appStore, c.sandboxed);
        if (!c.expected) {
            EXPECT_FALSE(out) << c.content;
            continue;
        }
        ASSERT_TRUE(out) << c.content;
        EXPECT_EQ(*out, QByteArray(c.expected)) << c.content;
    }
}

} // namespace
