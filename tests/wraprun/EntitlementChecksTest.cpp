/*
 * Checks how processEntitlements verifies and repairs a dictionary of App Sandbox entitlements and
 * what it reports on the way. The ProcessEntitlements tests wrap a property list in an
 * EntitlementRun, call process(), then look at the changed dictionary and the recorded messages.
 * Messages are told apart by their type number: 1 is an error, 3 a repair, 5 a warning, 6 the
 * readable name of an entitlement in use and 7 the request to save. The table of readable names is
 * shared between runs, so the test that replaces it has to withdraw its own table at the end.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include "wraprun/BundleChecks.h"

using namespace testsupport;

namespace {

const char* const kSandbox = "com.apple.security.app-sandbox";
const char* const kMach = "com.apple.security.temporary-exception.mach-lookup.global-name";

// One run over the given entitlements. The default system version 101000 reads as 10.10.0 (10 *
// 10000 + 10 * 100 + 0), new enough for the version rules tested below.
struct EntitlementRun {
    QTemporaryDir temp;
    RecordingRunContext run;
    explicit EntitlementRun(const PList& entitlements, int minSystemVersion = 101000, int developedWith = 0,
                            bool fileExists = true)
        : run(snapshotWith({}, entitlements)) {
        const QString path = temp.filePath("mainApplication.entitlements");
        if (fileExists) {
            // Opening for writing is enough to create an empty file. Its content plays no part,
            // since the entitlements come from the property list passed in.
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        // Set in both cases, so a missing file is a handle to a path that doesn't exist, not a
        // null handle.
        run.document->entitlementsMainFile = fw::FileHandle::make(path);
        run.document->developedWith = developedWith;
        run.minSystemVersion = minSystemVersion;
    }
    // Returns the run's live dictionary, so after process() the tests see the repaired values.
    NSDictionary& ents() { return *run.entitlements(); }
    void process() { wrappingWindow::processEntitlements(run); }
    // Gives an empty list for an absent key and also for a value that is not an array. A filled
    // result therefore proves that a single text was turned into a list.
    QStringList list(const char* key) {
        QStringList out;
        if (auto* a = dynamic_cast<macos::NSArray*>(ents().valueForKey(QString::fromLatin1(key))))
            for (qsizetype i = 0; i < a->count(); ++i)
                out << macos::toQString(a->objectAtIndex(i));
        return out;
    }
};

// The dictionary holds one key after the repair, and the warning about missing capabilities is
// still given: the added sandbox key does not count as a capability.
TEST(ProcessEntitlements, EmptyEntitlementsGainTheSandboxKey) {
    EntitlementRun r({});
    r.process();
    EXPECT_EQ(r.run.events, seq({sent(0, "Verifying the App Sandbox entitlements..."),
                                 sent(3, "Sandbox enabled key was added to the entitlements"),
                                 sent(5, "App Sandbox enabled, No capabilites specified, please double check."),
                                 sent(7, "Updating document after fixing the entitlements.")}));
    EXPECT_EQ(r.ents().valueForKey(kSandbox)->description(), QStringLiteral("1"));
}

TEST(ProcessEntitlements, FalseSandboxStaysAndAnExistingFileNeedsNoUpdate) {
    // The sandbox test looks for the key and not for its value, so an explicit false is kept. The
    // network key is there to keep the warning about missing capabilities away.
    EntitlementRun r({{kSandbox, false}, {"com.apple.security.network.client", true}});
    r.process();
    EXPECT_EQ(r.ents().valueForKey(kSandbox)->description(), QStringLiteral("0"));
    // Comparing the whole list also shows that no repair, warning or save request was sent.
    EXPECT_EQ(r.run.messages(), (std::vector<RunEvent>{msg(0, "Verifying the App Sandbox entitlements...")}));

    // A missing entitlements file asks for the save even without changes.
    EntitlementRun missing({{kSandbox, true}, {"com.apple.security.network.client", true}}, 101000, 0, false);
    missing.process();
    EXPECT_EQ(missing.run.texts(7), QStringList{"Updating document after fixing the entitlements."});
}

TEST(ProcessEntitlements, PythonApplicationsGetTheLaunchServicesLookup) {
    const QString service = QStringLiteral("com.apple.coreservices.launchservicesd");
    // The value 5 in developedWith turns the lookup on and 0 leaves it off. An existing list keeps
    // its entries and gets the service at its end. The service in another letter case counts as
    // present and keeps its spelling, and a single text becomes a list of two.
    struct Case {
        PList entitlements;
        int developedWith;
        QStringList result;
        bool added;
    } cases[] = {
        {{{kSandbox, true}}, 5, {service}, true},
        {{{kSandbox, true}, {kMach, PArray{"com.example.other"}}}, 5, {"com.example.other", service}, true},
        {{{kSandbox, true}, {kMach, PArray{"COM.APPLE.CORESERVICES.LAUNCHSERVICESD"}}}, 5, {"COM.APPLE.CORESERVICES.LAUNCHSERVICESD"}, false},
        {{{kSandbox, true}, {kMach, "com.example.one"}}, 5, {"com.example.one", service}, true},
        {{{kSandbox, true}}, 0, {}, false},
    };
    for (const Case& c : cases) {
        EntitlementRun r(c.entitlements, 101000, c.developedWith);
        r.process();
        EXPECT_EQ(r.list(kMach), c.result);
        EXPECT_EQ(r.run.texts(3).contains("Mach Sevice Lookup was added for py2app support"), c.added);
    }
    // Added: reported with its readable name after the fix, and two keys need no warning.
    EntitlementRun r({}, 101000, 5);
    r.process();
    EXPECT_EQ(r.run.messages(), (std::vector<RunEvent>{msg(0, "Verifying the App Sandbox entitlements..."),
                                                       msg(3, "Sandbox enabled key was added to the entitlements"),
                                                       msg(3, "Mach Sevice Lookup was added for py2app support"),
                                                       msg(6, "Temporary-Mach Lookups"),
                                                       msg(7, "Updating document after fixing the entitlements.")}));
}

TEST(ProcessEntitlements, MinimumSystemVersionRules) {
    const char* bookmarks = "Security-Scoped Bookmarks are only supported on OS X 10.7.3 or newer.";
    const char* groups = "Application Groups are supported on 10.7.5 or 10.8.3 or newer.";
    // Versions are major * 10000 + minor * 100 + patch, so 100703 is 10.7.3, the first that allows
    // bookmarks. Application groups have a gap: 10.7.5 up to 10.7.99 pass, 10.8.0 to 10.8.2 warn,
    // and 10.8.3 passes again. A plain "at least" comparison would get 100800 and 100802 wrong.
    const std::tuple<const char*, int, bool> cases[] = {
        {"com.apple.security.files.bookmarks.app-scope", 100702, true},
        {"com.apple.security.files.bookmarks.document-scope", 100703, false},
        {"com.apple.security.application-groups", 100704, true},  {"com.apple.security.application-groups", 100705, false},
        {"com.apple.security.application-groups", 100799, false}, {"com.apple.security.application-groups", 100800, true},
        {"com.apple.security.application-groups", 100802, true},  {"com.apple.security.application-groups", 100803, false},
    };
    for (const auto& [key, version, warns] : cases) {
        EntitlementRun r({{kSandbox, true}, {key, true}}, version);
        r.process();
        const QString expected = QString::fromLatin1(QString::fromLatin1(key).contains("bookmarks") ? bookmarks : groups);
        // Looks for this one warning only, so other type 5 messages would not disturb the result.
        EXPECT_EQ(r.run.texts(5).contains(expected), warns) << key << " " << version;
    }
}

TEST(ProcessEntitlements, TemporaryExceptionPaths) {
    // The root path stands twice in the list and is reported twice, while "/tmp/x" passes. The
    // second key holds a single text and goes through the same test. Nothing is repaired, so no
    // save request follows.
    EntitlementRun r({{kSandbox, true},
                      {"com.apple.security.temporary-exception.files.absolute-path.read-only", PArray{"/", "/tmp/x", "/"}},
                      {"com.apple.security.temporary-exception.files.home-relative-path.read-write", "/"}});
    r.process();
    EXPECT_EQ(r.run.messages(),
              (std::vector<RunEvent>{msg(0, "Verifying the App Sandbox entitlements..."),
                                     msg(6, "Temporary-Absolute Path: Read Only"),
                                     msg(1, "Temporary-Absolute Path: Read Only cannot use \"/\" as it's path."),
                                     msg(1, "Temporary-Absolute Path: Read Only cannot use \"/\" as it's path."),
                                     msg(6, "Temporary-Relative Path: Read & Write"),
                                     msg(1, "Temporary-Relative Path: Read & Write cannot use \"/\" as it's path.")}));
    EXPECT_TRUE(r.run.encounteredErrors);
    // A single text is read, not rewritten.
    EXPECT_TRUE(dynamic_cast<macos::NSString*>(
        r.ents().valueForKey("com.apple.security.temporary-exception.files.home-relative-path.read-write")));
}

TEST(ProcessEntitlements, AppleEventsRefuseSystemApplicationsAndCoverMail) {
    // Finder is refused with an error and stays a report only. Mail is listed twice, yet its
    // scripting target is added and announced once.
    EntitlementRun r({{kSandbox, true},
                      {"com.apple.security.temporary-exception.apple-events", PArray{"com.apple.Finder", "com.apple.mail", "com.apple.mail"}}});
    r.process();
    EXPECT_EQ(r.run.events, seq({sent(0, "Verifying the App Sandbox entitlements..."), sent(6, "Temporary-Apple Events"),
                                 sent(1, "com.apple.Finder is not allowed to be scripted."),
                                 sent(3, "Basic Scripting Targets have been added for Apple Mail."),
                                 sent(7, "Updating document after fixing the entitlements.")}));
    auto* targets = dynamic_cast<macos::NSDictionary*>(r.ents().valueForKey("com.apple.security.scripting-targets"));
    ASSERT_TRUE(targets);
    // The targets dictionary did not exist before; it is made with one access group for Mail.
    // Descriptions are compared because the two arrays are separate objects.
    EXPECT_EQ(targets->objectForKey("com.apple.mail")->description(), plistArray({"com.apple.mail.compose"})->description());

    // Mail already covered (whatever its groups): nothing added.
    EntitlementRun covered({{kSandbox, true},
                            {"com.apple.security.temporary-exception.apple-events", "com.apple.mail"},
                            {"com.apple.security.scripting-targets", PList{{"com.apple.mail", PArray{"other"}}}}});
    covered.process();
    // Here Mail is given as a single text and already has a target, so neither a repair nor a save
    // request may appear.
    EXPECT_TRUE(covered.run.texts(3).isEmpty());
    EXPECT_TRUE(covered.run.texts(7).isEmpty());
}

TEST(ProcessEntitlements, KeysDifferingInCaseAreReportedButNotFound) {
    EntitlementRun r({{"COM.APPLE.SECURITY.APP-SANDBOX", true}, {"Com.Apple.Security.Personal-Information.Location", true}});
    r.process();
    // The sandbox key is added (the presence test is exact); step 7 reports the location key.
    EXPECT_EQ(r.run.texts(3), QStringList{"Sandbox enabled key was added to the entitlements"});
    // The lookup of readable names ignores letter case, unlike the presence test. The list has
    // just this entry, so the sandbox key gets no readable line in either spelling.
    EXPECT_EQ(r.run.texts(6), QStringList{"Computers physical location"});
}

TEST(ProcessEntitlements, MalformedValuesAreReportedAndLeftAlone) {
    // Each value would normally lead to a change: developedWith 5 asks for the lookup service, and
    // Mail asks for a scripting target. Both are held back because the value to extend has the
    // wrong type. Entries are counted from 0, so the number 3 is reported as entry 1.
    EntitlementRun r({{kSandbox, true},
                      {kMach, 12},
                      {"com.apple.security.temporary-exception.apple-events", PArray{"com.apple.mail", 3}},
                      {"com.apple.security.scripting-targets", PArray{"x"}}},
                     101000, 5);
    r.process();
    EXPECT_EQ(r.run.texts(5), (QStringList{
                                  "\"" + QString::fromLatin1(kMach) + "\" is neither a text nor a list and was left as it is.",
                                  "Entry 1 of \"com.apple.security.temporary-exception.apple-events\" is not a text and was skipped.",
                                  "\"com.apple.security.scripting-targets\" is not a dictionary and was left as it is.",
                              }));
    // Still the original array: a value of the wrong type must not be replaced by a new
    // dictionary.
    EXPECT_TRUE(dynamic_cast<macos::NSArray*>(r.ents().valueForKey("com.apple.security.scripting-targets")));
}

TEST(HumanReadableKeys, DefaultTableIgnoresCaseAndARegisteredOneReplacesIt) {
    auto table = sandboxEntitlements::HumanReadableKeys();
    EXPECT_EQ(table->count(), 11);
    EXPECT_EQ(table->lookup(QStringLiteral("COM.APPLE.SECURITY.TEMPORARY-EXCEPTION.APPLE-EVENTS"), {}).toText(),
              QStringLiteral("Temporary-Apple Events"));
    // The registered function builds a whole new table that takes the place of the default one.
    // The location key now reads "Location", where the default gives "Computers physical
    // location".
    sandboxEntitlements::registerHumanReadableKeys([] {
        auto d = fw::Dictionary::make();
        d->setValue(QStringLiteral("com.apple.security.personal-information.location"), QStringLiteral("Location"));
        return d;
    });
    EntitlementRun r({{kSandbox, true}, {"com.apple.security.personal-information.location", true}});
    r.process();
    EXPECT_EQ(r.run.texts(6), QStringList{"Location"});
    // Withdraws the function. Left in place, it would give later tests a table with a single name.
    sandboxEntitlements::registerHumanReadableKeys(nullptr);
}

} // namespace
