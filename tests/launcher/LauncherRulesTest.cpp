// The launcher's decisions, tabled without a window.
#include <gtest/gtest.h>

#include "launcher/LauncherRules.h"

using namespace launcher;

// The table calls runningEntryListed directly with plain values, so neither a window nor a running
// process is needed. A row is listed only if its path, its identifier under the filter, and the
// search all let it through.
TEST(LauncherRules, RunningFilter) {
    // The program leaves itself out of the list by this path, compared without regard to case:
    // "/applications/crateloom.APP" is dropped too.
    const QString own = QStringLiteral("/Applications/Crateloom.app");
    struct Case {
        const char* name;
        const char* identifier;
        // An empty or blank path is never listed. /System, /Library and /usr rule a row out only
        // at the start of the path, in either case, so "/home/u/Library/Mine.app" stays.
        const char* path;
        // Matched against the start of the name, ignoring case: "TOO" finds Tool, "ool" does not.
        // Empty lets each row through.
        const char* search;
        // Two bits: 1 admits com.apple identifiers, 2 admits com.adobe ones, 3 both. Other
        // identifiers, the empty one included, need neither bit.
        int filter;
        bool listed;
    } cases[] = {
        {"Mail", "com.apple.mail", "/Applications/Mail.app", "", 0, false},
        {"Mail", "COM.APPLE.mail", "/Applications/Mail.app", "", 0, false},
        {"Mail", "com.apple.mail", "/Applications/Mail.app", "", 1, true},
        {"Photoshop", "com.adobe.Photoshop", "/Applications/Photoshop.app", "", 1, false},
        {"Photoshop", "com.adobe.Photoshop", "/Applications/Photoshop.app", "", 3, true},
        {"Photoshop", "com.adobe.Photoshop", "/Applications/Photoshop.app", "", 2, true},
        {"Finder", "com.apple.finder", "/System/Library/CoreServices/Finder.app", "", 3, false},
        {"Helper", "org.example.helper", "/Library/Helpers/Helper.app", "", 3, false},
        {"Helper", "org.example.helper", "/usr/libexec/Helper.app", "", 3, false},
        {"Helper", "org.example.helper", "/library/Helper.app", "", 3, false},
        {"Mine", "org.example.mine", "~/Library/Mine.app", "", 0, true},
        {"Mine", "org.example.mine", "/home/u/Library/Mine.app", "", 0, true},
        {"Crateloom", "com.crateloom.Crateloom", "/Applications/Crateloom.app", "", 3, false},
        {"Crateloom", "com.crateloom.Crateloom", "/applications/crateloom.APP", "", 3, false},
        {"Nowhere", "org.example.x", "", "", 3, false},
        {"Blank", "org.example.x", "   ", "", 3, false},
        {"Tool", "", "/Applications/Tool.app", "", 0, true},
        {"Tool", "", "/Applications/Tool.app", "to", 0, true},
        {"Tool", "", "/Applications/Tool.app", "TOO", 0, true},
        {"Tool", "", "/Applications/Tool.app", "ool", 0, false},
        {"O'Brien", "", "/Applications/O'Brien.app", "o'", 0, true},
    };
    for (const Case& c : cases) {
        const RunningEntry e{QString::fromUtf8(c.name), QString::fromUtf8(c.identifier), QString::fromUtf8(c.path)};
        EXPECT_EQ(runningEntryListed(e, QString::fromUtf8(c.search), c.filter, own), c.listed)
            << c.name << " " << c.path << " filter " << c.filter << " search " << c.search;
    }
}

TEST(LauncherRules, RecentNamesAndSearch) {
    // Only one final ".app" is cut, in either case, and only with its dot: "app" stays whole while
    // ".app" leaves an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"Mail.app", "Mail"},
        {"My.application.app", "My.application"},
        {"Tool.APP", "Tool"},
        {"Settings.crateloomData", "Settings.crateloomData"},
        {"app", "app"},
        {".app", ""},
        {"Mail.app.zip", "Mail.app.zip"},
    };
    for (const auto& [file, shown] : names)
        EXPECT_EQ(recentRowName(QString::fromUtf8(file)), QString::fromUtf8(shown)) << file;
    // The search sees the whole file name, its extension included.
    EXPECT_TRUE(recentMatches(QStringLiteral("Mail.app"), QStringLiteral("mail.a")));
    EXPECT_TRUE(recentMatches(QStringLiteral("Mail.app"), QString()));
    // The search must match from the first letter, so a hit inside the name does not count.
    EXPECT_FALSE(recentMatches(QStringLiteral("Mail.app"), QStringLiteral("ail")));
    EXPECT_FALSE(recentMatches(QStringLiteral("Mail.app"), QStringLiteral("Mail.app.x")));
}

TEST(LauncherRules, SegmentTransitions) {
    struct Case {
        // Mode 0 is the drop zone, and segment i shows list mode i + 1. Choosing the segment
        // already shown returns to 0: mode 2 with index 1 gives 0, but mode 1 with index 1 gives
        // 2.
        int mode, index;
        SegmentStep step;
        int after;
    } cases[] = {
        {0, 0, SegmentStep::FromDropZone, 1},  {0, 1, SegmentStep::FromDropZone, 2},
        {1, 0, SegmentStep::BackToDropZone, 0}, {2, 1, SegmentStep::BackToDropZone, 0},
        {1, 1, SegmentStep::SwitchLists, 2},    {2, 0, SegmentStep::SwitchLists, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentStep(c.mode, c.index), c.step) << c.mode << "," << c.index;
        EXPECT_EQ(modeAfterSegment(c.mode, c.index), c.after) << c.mode << "," << c.index;
    }
}

TEST(LauncherRules, PulseSwingsBetweenZeroAndFortyFive) {
    float size = 0, step = 2.5f;
    std::vector<float> seen;
    // 72 ticks make two full swings, so both turning points are passed and the second climb is
    // checked as well.
    for (int i = 0; i < 72; ++i) {
        pulseTick(size, step);
        seen.push_back(size);
        ASSERT_GE(size, 0.0f);
        ASSERT_LE(size, 45.0f);
    }
    // Up in 18 ticks, down in 18: a full swing is 36 ticks.
    EXPECT_FLOAT_EQ(seen[17], 45.0f);
    // The top value is held for one tick only: 45 at the 18th, already 42.5 at the 19th.
    EXPECT_FLOAT_EQ(seen[18], 42.5f);
    EXPECT_FLOAT_EQ(seen[35], 0.0f);
    EXPECT_FLOAT_EQ(seen[36], 2.5f);
    EXPECT_FLOAT_EQ(seen[53], 45.0f);
    // A pulse that stops and starts again goes on from where it was.
    float resumed = 20, up = 2.5f;
    // The size lives with the caller, so a pulse begun at 20 moves to 22.5 and does not restart
    // from 0.
    pulseTick(resumed, up);
    EXPECT_FLOAT_EQ(resumed, 22.5f);
}

TEST(LauncherRules, CrossFadeEndsAfterTenTicks) {
    int blend = 1;
    std::vector<int> seen;
    bool over = false;
    int ticks = 0;
    // The cap of 50 makes a fade that never ends fail on the tick count below instead of hanging
    // the test.
    while (!over && ticks < 50) {
        over = blendTick(blend);
        ++ticks;
        seen.push_back(blend);
    }
    EXPECT_EQ(ticks, 10);
    // From 1 the blend grows by ten a tick: 11 after the first, 91 after the ninth. The tenth
    // reports the end and leaves 0, not 101.
    EXPECT_EQ(blend, 0);
    EXPECT_EQ(seen.front(), 11);
    EXPECT_EQ(seen[8], 91);
}
