/*
 * Checks how versionNumberSettings rewrites a short version and a bundle version. A table of cases
 * feeds one parameterized test, which sets the options on a fresh object, runs process and
 * compares both halves of the pair it returns. The tests after it cover the defaults and stored
 * values, the alwaysApply switch, the pair used when no versions are given, and the year
 * placeholder.
 */
#include <gtest/gtest.h>

#include "document/versionNumberSettings.h"

namespace {

// The rows of the table fill this by position, so the order of the fields matters: options, then
// the two inputs, then the two expected outputs.
struct Case {
    const char* name;
    int format;
    bool includeStage;
    const char* additional;
    const char* shortIn;
    const char* bundleIn;
    const char* shortOut;
    const char* bundleOut;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VersionRules : public ::testing::TestWithParam<Case> {};

TEST_P(VersionRules, RewritesAsTheOptionsSay) {
    const Case& c = GetParam();
    versionNumberSettings v;
    v.format(c.format);
    v.includeStage(c.includeStage);
    v.additionalInfo(QString::fromUtf8(c.additional));
    const auto [s, b] = v.process(std::pair{QString::fromUtf8(c.shortIn), QString::fromUtf8(c.bundleIn)}, false);
    EXPECT_EQ(s, QString::fromUtf8(c.shortOut));
    EXPECT_EQ(b, QString::fromUtf8(c.bundleOut));
}

// In recommendedBeta, 2.1.0.2.15 splits into 2.1.0, stage 2 and build 15: the zero third field is
// dropped, the stage reads Beta, and the build alone becomes the bundle version. With a build of
// 0, as in finalBuildZero, both outputs are 1.5.3.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRules,
    ::testing::Values(
        Case{"recommendedNoStage", 1, false, "", "2.5", "2.5.1.3.42", "2.5", "42"},
        Case{"recommendedBeta", 1, true, "", "", "2.1.0.2.15", "2.1 Beta", "15"},
        Case{"alphaWithText", 1, true, "rc", "", "1.4.2.1.7", "1.4.2 Alpha rc", "7"},
        Case{"finalBuildZero", 1, true, "", "", "1.5.3.3.0", "1.5.3", "1.5.3"},
        Case{"trimToThree", 0, false, "", "", "2.1.0.2.15", "2.1.0", "2.1.0"},
        Case{"threePartsUntouched", 1, true, "", "1.0", "1.2.3", "1.0", "1.2.3"},
        Case{"threePartsFormat0", 0, false, "", "1.0", "1.2.3", "1.0", "1.2.3"},
        Case{"allEmpty", 1, false, "", "", "", "", ""},
        Case{"emptyBundleTakesShort", 1, false, "", "1.2.3.1.4", "", "1.2.3.1.4", "4"},
        Case{"fourPartsNoStage", 1, true, "", "", "1.2.3.4", "1.2.3", "4"},
        Case{"sixPartsBuildIsFourth", 1, false, "", "", "1.2.3.9.5.6", "1.2.3", "9"},
        Case{"unknownStageOwnText", 1, true, "", "", "1.2.0.7.3", "1.2 7", "3"},
        Case{"additionalWithoutStage", 1, false, "GM", "", "1.2.0.2.3", "1.2 GM", "3"},
        Case{"fieldWithTrailingText", 1, false, "", "", "1.2.3b.1.8", "1.2.3b", "8"},
        Case{"otherFormatUnchanged", 5, true, "", "", "1.2.3.4.5", "1.2.3.4.5", "1.2.3.4.5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionNumberSettings, DefaultsAndStoring) {
    versionNumberSettings v;
    EXPECT_EQ(v.format(), 0);
    EXPECT_FALSE(v.includeStage());
    EXPECT_TRUE(v.alwaysApply());
    EXPECT_EQ(v.additionalInfo(), QString());
    // Defaults are stored too.
    v.alwaysApply(true);
    v.format(0);
    EXPECT_TRUE(v.hasKey(QStringLiteral("alwaysApply")));
    EXPECT_TRUE(v.hasKey(QStringLiteral("format")));
    // A value of the wrong kind reads as the default and stays stored.
    v.value(QStringLiteral("format"), fw::Variant(QStringLiteral("one")));
    v.value(QStringLiteral("alwaysApply"), fw::Variant(QStringLiteral("no")));
    EXPECT_EQ(v.format(), 0);
    EXPECT_TRUE(v.alwaysApply());
    // lookup returns the raw stored value, which shows that reading format() as 0 did not
    // overwrite the text.
    EXPECT_EQ(v.lookup(QStringLiteral("format"), {}).toText(), QStringLiteral("one"));
}

TEST(VersionNumberSettings, AlwaysApplyOffOnlyForTheAppStore) {
    versionNumberSettings v;
    v.format(1);
    v.alwaysApply(false);
    const std::pair in{QStringLiteral("2.5"), QStringLiteral("2.5.1.3.42")};
    EXPECT_EQ(v.process(in, false), in);
    // With true as the second argument the rewriting happens although alwaysApply is off.
    EXPECT_EQ(v.process(in, true), (std::pair{QStringLiteral("2.5"), QStringLiteral("42")}));
}

TEST(VersionNumberSettings, NoBundleUsesTheExample) {
    versionNumberSettings v;
    v.format(1);
    // No pair at all differs from the allEmpty row: empty strings stay empty, while nullopt yields
    // a built-in example.
    EXPECT_EQ(v.process(std::nullopt, false), (std::pair{QStringLiteral("Example 1.0"), QStringLiteral("79")}));
}

TEST(VersionNumberSettings, YearPlaceholderFirstOnlyAnyCase) {
    // The date is passed in, so the expected year doesn't depend on the day of the run.
    const QDate d(2031, 5, 4);
    EXPECT_EQ(versionNumberSettings::replaceDynamicPlistVariables(QStringLiteral("(c) ${YEAR} and ${year}"), d),
              QStringLiteral("(c) 2031 and ${year}"));
    EXPECT_EQ(versionNumberSettings::replaceDynamicPlistVariables(QStringLiteral("no year"), d),
              QStringLiteral("no year"));
}

} // namespace
