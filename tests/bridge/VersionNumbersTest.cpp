/*
 * Checks how version text is parsed and compared, how a number of seconds is worded, and how the
 * system version follows an environment variable. The first tests are plain tables of input and
 * expected output. The last two change CRATELOOM_SYSTEM_VERSION: one puts the earlier value back,
 * the other works in child processes, because the answer it tests is kept for the life of a
 * process.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include "bridge/VersionNumbers.h"
#include "macos/SystemVersion.h"

using namespace Halyard2014;

TEST(VersionNumbers, MadeFromText) {
    struct Case {
        QString text;
        int32_t major, minor, bug;
    };
    // Each part between dots is read by itself. "x.5" has no number in front, so major is 0, yet
    // minor is still 5. "11.0b3" stops at the letter, a fourth part is dropped, and a number too
    // large for 32 bits becomes INT32_MAX.
    const std::vector<Case> cases{
        {"10", 10, 0, 0},     {"10.12", 10, 12, 0}, {"10.12.3.4", 10, 12, 3}, {"x.5", 0, 5, 0},
        {"", 0, 0, 0},        {"11.0b3", 11, 0, 0}, {" 12 . 1", 12, 1, 0},    {"99999999999.1", INT32_MAX, 1, 0},
        {"-3.2.1", -3, 2, 1},
    };
    for (const Case& c : cases) {
        const TWVersionNumber v = TWVersionNumberMake(c.text);
        EXPECT_EQ(v.major, c.major) << c.text.toStdString();
        EXPECT_EQ(v.minor, c.minor) << c.text.toStdString();
        EXPECT_EQ(v.bug, c.bug) << c.text.toStdString();
    }
}

TEST(VersionNumbers, ComparedInOrderOfSignificance) {
    const auto v = [](int32_t a, int32_t b, int32_t c) { return TWVersionNumber{a, b, c}; };
    // Parts are compared as numbers: 12 beats 7 here, though "12" sorts before "7" as text.
    EXPECT_EQ(compareWith(v(10, 12, 0), v(10, 7, 5)), 1);
    EXPECT_EQ(compareWith(v(10, 7, 5), v(10, 12, 0)), -1);
    EXPECT_EQ(compareWith(v(10, 7, 5), v(10, 7, 5)), 0);
    EXPECT_EQ(compareWith(v(11, 0, 0), v(10, 15, 9)), 1);
    EXPECT_EQ(compareWith(v(10, 7, 4), v(10, 7, 5)), -1);
}

TEST(VersionNumbers, TimeTexts) {
    struct Case {
        double seconds;
        timeFormat format;
        QString text;
    };
    // Clock parts are not padded: 3725 is 3600 + 2 * 60 + 5, so "1:2:5". In words, "an hour" lasts
    // through 3659 and decimals start at 3660, where 3660 / 3600 rounds to 1.02. 1e300 is held at
    // INT32_MAX seconds, which is 596523 hours, 14 minutes and 7 seconds. A format outside the
    // enum gives empty text.
    const std::vector<Case> cases{
        {0.9, timeFormat::clock, "0 seconds"},     {59.9, timeFormat::clock, "59 seconds"},
        {1, timeFormat::clock, "1 seconds"},       {60, timeFormat::clock, "1:0"},
        {90, timeFormat::clock, "1:30"},           {3599, timeFormat::clock, "59:59"},
        {3600, timeFormat::clock, "1:0:0"},        {3725, timeFormat::clock, "1:2:5"},
        {86400, timeFormat::clock, "24:0:0"},      {-5, timeFormat::clock, "-5 seconds"},
        {0.5, timeFormat::words, "less than a second"}, {1, timeFormat::words, "one second"},
        {45, timeFormat::words, "45 seconds"},     {60, timeFormat::words, "a min"},
        {119, timeFormat::words, "a min"},         {150, timeFormat::words, "2 mins"},
        {3600, timeFormat::words, "an hour"},      {3659, timeFormat::words, "an hour"},
        {3660, timeFormat::words, "1.02 hours"},   {3780, timeFormat::words, "1.05 hours"},
        {5400, timeFormat::words, "1.50 hours"},   {7200, timeFormat::words, "2.00 hours"},
        {-5, timeFormat::words, "less than a second"}, {60, timeFormat(2), ""},
        {1e300, timeFormat::clock, "596523:14:7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asTime(c.seconds, c.format), c.text) << c.seconds << " " << int(c.format);
}

TEST(VersionNumbers, CaptionsHaveEnglishDefaults) {
    EXPECT_EQ(khour(), QStringLiteral("an hour"));
    EXPECT_EQ(khours(), QStringLiteral("<x> hours"));
    EXPECT_EQ(kminute(), QStringLiteral("a min"));
    EXPECT_EQ(kminutes(), QStringLiteral("<x> mins"));
    EXPECT_EQ(ksecond(), QStringLiteral("one second"));
    EXPECT_EQ(kSeconds(), QStringLiteral("<x> seconds"));
    EXPECT_EQ(klessThanASecond(QStringLiteral("en")), QStringLiteral("less than a second"));
}

TEST(VersionNumbers, PlatformSystemVersionSetting) {
    const QByteArray saved = qgetenv("CRATELOOM_SYSTEM_VERSION");
    qunsetenv("CRATELOOM_SYSTEM_VERSION");
    EXPECT_EQ(macos::systemVersionText(), QStringLiteral("13.6.0"));
    qputenv("CRATELOOM_SYSTEM_VERSION", "10.11");
    const auto v = macos::operatingSystemVersion();
    EXPECT_EQ(v.majorVersion, 10);
    EXPECT_EQ(v.minorVersion, 11);
    EXPECT_EQ(v.patchVersion, 0);
    // The string keeps the setting as written, without the ".0" that the numeric form fills in.
    EXPECT_EQ(macos::operatingSystemVersionString(), QStringLiteral("Version 10.11"));
    // A null array means the variable was unset, which differs from set but empty, so the two need
    // different ways back.
    if (saved.isNull())
        qunsetenv("CRATELOOM_SYSTEM_VERSION");
    else
        qputenv("CRATELOOM_SYSTEM_VERSION", saved);
}

// The running version is cached per process, so each system version is
// tried in a fresh process of its own.
TEST(VersionNumbersDeathTest, AtLeastVersionOnSeveralSystems) {
    // This style starts the test program again for each child instead of only forking, so no child
    // inherits a version cached by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* system;
        bool atLeast10_11_5;
    };
    for (const Case c : {Case{"10.12.0", true}, Case{"10.11.4", false}, Case{"10.11.5", true}, Case{"13.6.0", true},
                         Case{"9.15.9", false}}) {
        // The child can report only through its exit code. The second call proves the caching in
        // the rows that expect true, since 1.0.0 would answer false.
        EXPECT_EXIT(
            {
                qputenv("CRATELOOM_SYSTEM_VERSION", c.system);
                const bool first = Halyard2015::operatingSystemIsAtLeastVersion(10, 11, 5);
                // A later change of the setting is not seen: the version is cached.
                qputenv("CRATELOOM_SYSTEM_VERSION", "1.0.0");
                const bool cached = Halyard2015::operatingSystemIsAtLeastVersion(10, 11, 5);
                std::exit(first == c.atLeast10_11_5 && cached == first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.system;
    }
}
