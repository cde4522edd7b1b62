/*
 * Runs the property-list step on small hand-written Info.plist values and compares the edited
 * plist, the messages by type and, where order matters, the full list of events. PlistRun puts the
 * same values into the snapshot's bundle and the working plist, a test may then adjust the public
 * run, and process() applies the step once. Apart from the bare application, the tests start from
 * kComplete, which produces no finding outside the store, so a reported finding can be traced to
 * the change made through with() or to the settings. Flags, request keys and a shared document
 * must be in place before process().
 */
#include <QDate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include "support/IconFixtures.h"
#include "wraprun/BundleChecks.h"

using namespace testsupport;

namespace {

QString text(const NSDictionary& d, const char* key) { return macos::toQString(d.valueForKey(QString::fromLatin1(key))); }

// A run over an application whose Info.plist (and bundle) hold these values.
struct PlistRun {
    RecordingRunContext run;
    // The settings become the document snapshot, the info becomes what the application itself
    // holds. Keeping them apart lets a test show which of the two sources wins.
    explicit PlistRun(const PList& info, const PList& settings = {}, bool forMAS = false)
        : run(snapshotWith(settings)) {
        // Both places get the same values, because the run takes its version numbers from the
        // bundle and edits applicationPropertyList. If only one were filled, the two would
        // disagree before the step began.
        setBundleInfo(*run.document, info);
        run.applicationPropertyList = plistDictionary(info);
        run.buildingForMAS = forMAS;
        // The recording context's constructor turns this on. It is turned off again so that
        // reports about orphaned identifiers stay out of the exact lists compared below.
        run.displayOrphanedUTIs = false;
    }
    NSDictionary& plist() { return *run.applicationPropertyList; }
    void process() { wrappingWindow::processPropertyList(run); }
};

const PList kComplete = {{"CFBundleShortVersionString", "1.0"},  {"CFBundleVersion", "7"},
                         {"LSMinimumSystemVersion", "10.9"},     {"CFBundleInfoDictionaryVersion", "6.0"},
                         {"CFBundleSignature", "ABCD"},          {"CFBundleSupportedPlatforms", PArray{"MacOSX"}},
                         {"LSApplicationCategoryType", "public.app-category.utilities"},
                         {"NSHumanReadableCopyright", "(c)"},    {"CFBundleIconFile", "App.icns"}};

// Removals come first and changes second, so a key named in both ends up present with its changed
// value. A changed key moves to the end of the list.
PList with(PList base, const PList& changes, const QStringList& removed = {}) {
    for (const QString& key : removed)
        std::erase_if(base, [&key](const auto& e) { return e.first == key; });
    for (const auto& change : changes) {
        // Dropping the old entry before appending keeps one entry per key. Changing
        // CFBundleVersion in kComplete still gives nine entries, and for a new key the erase does
        // nothing.
        std::erase_if(base, [&change](const auto& e) { return e.first == change.first; });
        base.push_back(change);
    }
    return base;
}

TEST(ProcessPropertyList, BareApplicationGetsTheFixedRulesInOrder) {
    PlistRun r(PList{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "7"}});
    r.process();
    // The whole event list is compared, so an extra, missing or reordered line fails. Every sent()
    // piece stands for a log line followed by its message, while bare logLine() entries are lines
    // written without a message.
    EXPECT_EQ(r.run.events,
              seq({sent(0, "Compiling && Verifying the Application Property List..."),
                   {logLine("Updated version number \"1.0\" and \"7\""), logLine("// --- Adding custom property list keys"),
                    logLine("CFBundleSupportedPlatforms was added")},
                   sent(3, "Added \"LSMinimumSystemVersion\" with value of \"10.6.6\""),
                   sent(3, "CFBundleInfoDictionaryVersion was set to \"6.0\""),
                   sent(5, "OS Creator Code should be a unique 4 letter string, not \"\""),
                   {logLine("Checking Universal Type Identifiers"), logLine("Comparing list to availableUTIs")},
                   sent(7, "Updated the document property list values.")}));
    // sent() takes its log line from RunContext::logLine, the same code the run uses. This check
    // spells out the single ampersand, so a mistake shared by both sides would still show.
    EXPECT_EQ(r.run.events.front(), logLine("Compiling & Verifying the Application Property List..."));
    // Major, minor and patch take two decimal digits each: 10 * 10000 + 6 * 100 + 6 = 100606.
    EXPECT_EQ(r.run.minSystemVersion, 100606);
    EXPECT_EQ(text(*r.run.plistValues(), "LSMinimumSystemVersion"), QStringLiteral("10.6.6"));

    // The next run of the same document finds the value among the document's own.
    PlistRun again(PList{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "7"}});
    // Replaces the snapshot PlistRun built with the first run's, which by now holds the minimum
    // version in plistValues. The plist of this second run still lacks the key, so only the
    // document's value can supply it, and with nothing new to store no type 7 message follows.
    again.run.document = r.run.document;
    again.process();
    EXPECT_TRUE(again.run.texts(3).filter("LSMinimumSystemVersion").isEmpty());
    EXPECT_TRUE(again.run.texts(7).isEmpty());
}

TEST(ProcessPropertyList, CompleteApplicationOutsideTheStoreGetsNoMessage) {
    PlistRun r(kComplete);
    r.process();
    // messages() leaves out log lines, so the step may still log its progress; what must be absent
    // is any message after the opening one.
    EXPECT_EQ(r.run.messages(), (std::vector<RunEvent>{msg(0, "Compiling && Verifying the Application Property List...")}));
    EXPECT_FALSE(r.run.encounteredErrors);
}

TEST(ProcessPropertyList, MinimumSystemVersionNumber) {
    // Fields that are left out count as zero, so "10.7" gives 100700, and "10.10" gives 101000,
    // which sorts above it as a text comparison would not. An empty or non-numeric value gives 0,
    // unlike a missing key, which gets the 10.6.6 default.
    const std::pair<const char*, int> cases[] = {{"10.6.6", 100606}, {"10.7", 100700}, {"10.10", 101000}, {"11.0", 110000},
                                                 {"10.7.3", 100703}, {"", 0},          {"x", 0}};
    for (const auto& [version, number] : cases) {
        PlistRun r(with(kComplete, {{"LSMinimumSystemVersion", version}}));
        r.process();
        EXPECT_EQ(r.run.minSystemVersion, number) << version;
    }
}

TEST(ProcessPropertyList, AppStoreShortVersionKeepsItsLeadingDigitsAndDots) {
    // The result is the leading run of digits and dots without a trailing dot, so "3." becomes
    // "3". "development" has no such run and falls back to the bundle version, "7" in kComplete.
    // The stage word is found in either letter case, but the "b" of "1.0b5" does not count as one.
    const std::tuple<const char*, const char*, bool> cases[] = {
        // short version, result, stage word reported
        {"1.2 beta 3", "1.2", true}, {"1.0b5", "1.0", false}, {"2.0 Beta", "2.0", true},
        {"1.2.3", "1.2.3", false},   {"development", "7", true}, {"3.", "3", false},
    };
    for (const auto& [version, result, stage] : cases) {
        PlistRun r(with(kComplete, {{"CFBundleShortVersionString", version}}), {}, true);
        r.process();
        EXPECT_EQ(text(r.plist(), "CFBundleShortVersionString"), QString::fromLatin1(result)) << version;
        // QStringList::contains compares whole entries, so the report must quote the original
        // version, not the shortened one.
        EXPECT_EQ(r.run.texts(5).contains(QStringLiteral("Version string contains non-final stage ") + version), stage) << version;
        const QString fixMessage = QStringLiteral("Short string version updated to \"%1\".").arg(result);
        // The fix message and the type 7 message depend on a real change: "1.2.3" comes out as it
        // went in and must produce neither.
        EXPECT_EQ(r.run.texts(3).contains(fixMessage), QString::fromLatin1(version) != result) << version;
        EXPECT_EQ(r.run.texts(7).size(), QString::fromLatin1(version) != result ? 1 : 0) << version;
    }
    // Outside the store the same version is left alone.
    PlistRun outside(with(kComplete, {{"CFBundleShortVersionString", "2.0 Beta"}}));
    outside.process();
    EXPECT_EQ(text(outside.plist(), "CFBundleShortVersionString"), QStringLiteral("2.0 Beta"));
}

TEST(ProcessPropertyList, AppStoreRules) {
    // Bundle version of four fields from the document's values, the minimum
    // version raised, category, copyright and icon missing.
    PlistRun r(with(kComplete, {{"LSMinimumSystemVersion", "10.6"}},
               {"LSApplicationCategoryType", "NSHumanReadableCopyright", "CFBundleIconFile"}),
          {{"plistValues", PList{{"CFBundleVersion", "1.2.3.4"}}}}, true);
    r.process();
    // The document's four-field version replaces the application's "7" first and is then cut to
    // three fields, which shows that the store rule works on the merged value.
    EXPECT_EQ(text(r.plist(), "CFBundleVersion"), QStringLiteral("1.2.3"));
    // "10.6" counts as 100600, below 100606, so it is raised. The new value must reach both the
    // working plist and the document's values.
    EXPECT_EQ(text(r.plist(), "LSMinimumSystemVersion"), QStringLiteral("10.6.6"));
    EXPECT_EQ(text(*r.run.plistValues(), "LSMinimumSystemVersion"), QStringLiteral("10.6.6"));
    EXPECT_EQ(r.run.minSystemVersion, 100606);
    EXPECT_EQ(r.run.texts(3), (QStringList{"Bundle version adjusted for App Store \"1.2.3.4\" - > \"1.2.3\"",
                                           "Set the mimimum OS version to \"10.6.6\" for the App Store"}));
    EXPECT_EQ(r.run.texts(1), (QStringList{"No Category, please select on the \"General\" pane.",
                                           "No Copyright, please specify on the \"General\" pane.",
                                           "This application has no icon, please add one."}));
    EXPECT_EQ(r.run.texts(7).size(), 1);

    // A blank bundle version is critical twice in a store build; 10.7 stays.
    PlistRun blank(with(kComplete, {{"CFBundleVersion", ""}, {"CFBundleShortVersionString", ""}, {"LSMinimumSystemVersion", "10.7"}}), {},
              true);
    blank.process();
    // The first critical message already sets the abort flag, yet the second one still arrives, so
    // the step runs on to its end after a critical error.
    EXPECT_EQ(blank.run.texts(4), (QStringList{"CFBundleVersion version is blank!",
                                               "CFBundleVersion is blank, please add one in the \"Info\" pane."}));
    EXPECT_EQ(blank.run.aborted, RunContext::abortedByCriticalError);
    // 10.7 counts as 100700, above the store's 100606, so the rule only ever raises this value
    // here and does not reset it.
    EXPECT_EQ(text(blank.plist(), "LSMinimumSystemVersion"), QStringLiteral("10.7"));
}

TEST(ProcessPropertyList, Precedence) {
    const int year = QDate::currentDate().year();
    // CFBundleVersion has three competing sources: "7" in the application, "from document" in the
    // settings and "from request" below. The later source in that order wins.
    PlistRun r(kComplete, {{"plistValues", PList{{"CFBundleVersion", "from document"}, {"NSHumanReadableCopyright", "(c) ${year}"},
                                            {"LSUIElement", true}}}});
    r.run.extraPlistKeys = fw::Dictionary::make();
    r.run.extraPlistKeys->setValue(QStringLiteral("CFBundleVersion"), QStringLiteral("from request"));
    r.process();
    EXPECT_EQ(text(r.plist(), "CFBundleVersion"), QStringLiteral("from request"));
    EXPECT_EQ(text(r.plist(), "NSHumanReadableCopyright"), QStringLiteral("(c) %1").arg(year));
    // The boolean from the settings has to arrive as a number object; turned into text on the way,
    // it would fail this cast.
    EXPECT_TRUE(dynamic_cast<macos::NSNumber*>(r.plist().valueForKey("LSUIElement")));
    EXPECT_EQ(r.run.events[4], logLine("Added \"CFBundleVersion\": \"from document\""));
    const auto& events = r.run.events;
    // The request's line differs from the document's in spacing and its final full stop, so
    // finding it proves that the request was applied as a step of its own.
    EXPECT_NE(std::find(events.begin(), events.end(), logLine("Added \"CFBundleVersion\":\"from request\".")), events.end());
}

TEST(ProcessPropertyList, RequestPairsMaySetOnlyTheVersionNumbers) {
    PlistRun r(kComplete);
    r.run.extraPlistKeys = fw::Dictionary::make();
    r.run.extraPlistKeys->setValue(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.evil"));
    r.run.extraPlistKeys->setValue(QStringLiteral("LSEnvironment"), QStringLiteral("x"));
    // Differs from a permitted key only in letter case and must still be refused, so the
    // comparison with the permitted names is exact.
    r.run.extraPlistKeys->setValue(QStringLiteral("cfbundleversion"), QStringLiteral("9"));
    r.run.extraPlistKeys->setValue(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0"));
    r.process();
    // kComplete has none of these three keys, so their presence could only come from the request.
    EXPECT_FALSE(r.plist().hasKey("CFBundleIdentifier"));
    EXPECT_FALSE(r.plist().hasKey("LSEnvironment"));
    EXPECT_FALSE(r.plist().hasKey("cfbundleversion"));
    EXPECT_EQ(text(r.plist(), "CFBundleShortVersionString"), QStringLiteral("2.0"));
    // Starts with the quotation mark that closes the key, so each expected text below is the
    // opening words, the key and this tail.
    const QString tail = QStringLiteral("\": a request may only set CFBundleShortVersionString and CFBundleVersion.");
    EXPECT_EQ(r.run.texts(5), (QStringList{"Refused the request key \"CFBundleIdentifier" + tail,
                                           "Refused the request key \"LSEnvironment" + tail,
                                           "Refused the request key \"cfbundleversion" + tail}));
}

TEST(ProcessPropertyList, DocumentTypes) {
    QTemporaryDir temp;
    const QString icon = temp.filePath("Doc.icns");
    // The icon is written before bookmarkText() is called on it, so the bookmark is made from a
    // file that exists.
    ASSERT_TRUE(writeFile(icon, icnsOf({{"ic07", 128}})));
    // "Doc" matches a type in the application, while "Missing" matches none and has to be
    // reported.
    const PList docTypes = {{"docTypes", PList{{"Doc", PList{{"isPackage", true}, {"iconFile", bookmarkText(icon)}}},
                                               {"Missing", PList{{"isPackage", true}}}}}};
    PlistRun r(with(kComplete, {{"CFBundleDocumentTypes", PArray{PList{{"CFBundleTypeName", "Doc"}, {"LSTypeIsPackage", 1}},
                                                            PList{{"CFBundleTypeName", "doc"}}}}}),
          docTypes);
    r.process();
    auto* types = dynamic_cast<macos::NSArray*>(r.plist().valueForKey("CFBundleDocumentTypes"));
    ASSERT_TRUE(types);
    auto* first = dynamic_cast<macos::NSDictionary*>(types->objectAtIndex(0));
    EXPECT_EQ(macos::toQString(first->objectForKey("CFBundleTypeIconFile")), QStringLiteral("Doc.icns"));
    EXPECT_EQ(first->objectForKey("LSTypeIsPackage")->description(), QStringLiteral("1"));
    // The name's letter case counts: "doc" is not the document's "Doc".
    EXPECT_FALSE(dynamic_cast<macos::NSDictionary*>(types->objectAtIndex(1))->objectForKey("LSTypeIsPackage"));
    // The reports run in one direction: a settings entry without a type in the plist is named,
    // whereas the plist's unmatched "doc" passes without a message.
    EXPECT_EQ(r.run.texts(5), (QStringList{"The document type \"Missing\" is not present in the plist."}));
    const auto& events = r.run.events;
    EXPECT_NE(std::find(events.begin(), events.end(), logLine("Doc added \"LSTypeIsPackage = 1\"")), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), logLine("Doc doesn't have a CFBundleTypeIconFile, adding \"Doc.icns\"")),
              events.end());

    // Without any list of types there is one general message instead of one for "Doc" and one for
    // "Missing".
    PlistRun none(kComplete, docTypes);
    none.process();
    EXPECT_EQ(none.run.texts(5), (QStringList{"The application has no document types."}));
    // An empty list is told apart from an absent one: it has its own message, and the key is then
    // taken out of the plist.
    PlistRun empty(with(kComplete, {{"CFBundleDocumentTypes", PArray{}}}), docTypes);
    empty.process();
    EXPECT_EQ(empty.run.texts(5), (QStringList{"The application's document types is empty."}));
    EXPECT_EQ(empty.run.texts(3), (QStringList{"Removed \"CFBundleDocumentTypes\" as it was empty."}));
    EXPECT_FALSE(empty.plist().hasKey("CFBundleDocumentTypes"));
    // Malformed entries stay as they were and are reported.
    PlistRun odd(with(kComplete, {{"CFBundleDocumentTypes", PArray{"text", PList{{"CFBundleTypeName", 5}}}}}), docTypes);
    odd.process();
    // Only the first two reports are compared, because the settings' own type names match no entry
    // here and may add more.
    EXPECT_EQ(odd.run.texts(5).mid(0, 2),
              (QStringList{"Entry 0 of \"CFBundleDocumentTypes\" is not a dictionary and was skipped.",
                           "Entry 1 of \"CFBundleDocumentTypes\" was skipped: its \"CFBundleTypeName\" is not a text."}));
}

TEST(ProcessPropertyList, DeclarationActions) {
    const PList declarations = {{"UTTypeDeclarations", PArray{PList{{"UTTypeIdentifier", "com.example.doc"}, {"Which", "doc"}}}}};
    const PList info = with(kComplete, {{"UTExportedTypeDeclarations", PArray{PList{{"UTTypeIdentifier", "com.example.app"}}}}});
    // Collects the identifiers in list order. When the key is absent the cast gives null, the loop
    // does not start and the result is an empty list.
    auto exported = [](PlistRun& r) {
        QStringList ids;
        auto* a = dynamic_cast<macos::NSArray*>(r.plist().valueForKey("UTExportedTypeDeclarations"));
        for (qsizetype i = 0; a && i < a->count(); ++i)
            ids << macos::toQString(dynamic_cast<macos::NSDictionary*>(a->objectAtIndex(i))->objectForKey("UTTypeIdentifier"));
        return ids;
    };
    // Action 0 appends the document's declarations after the application's, 1 replaces the
    // application's with them, and 2 leaves the application's alone.
    const std::pair<int, QStringList> cases[] = {{0, {"com.example.app", "com.example.doc"}},
                                                 {1, {"com.example.doc"}},
                                                 {2, {"com.example.app"}}};
    for (const auto& [action, result] : cases) {
        // Copied per case, so that one case's UTIAction does not remain in the settings of the
        // next.
        PList settings = declarations;
        settings.push_back({"UTIAction", action});
        PlistRun r(info, settings);
        r.process();
        EXPECT_EQ(exported(r), result) << action;
    }
}

TEST(ProcessPropertyList, FixedRules) {
    // One row changes kComplete and names the single message expected for its type. The two blank
    // CFBundleGetInfoString rows mark a boundary: with a minimum of 10.5.1 the key is removed with
    // a message, with 10.5 there is none.
    struct Case {
        PList changes;
        QStringList removed;
        int type;
        QString message; // empty: no message of that type
    } cases[] = {
        {{{"CFBundleSignature", "????"}}, {}, 5, "OS Creator Code should be a unique 4 letter string, not \"????\""},
        {{{"CFBundleInfoDictionaryVersion", "6"}}, {}, 3, "CFBundleInfoDictionaryVersion was set to \"6.0\""},
        {{{"CFBundleGetInfoString", ""}, {"LSMinimumSystemVersion", "10.5.1"}}, {}, 3,
         "CFBundleGetInfoString is deprecated & blank, has been removed."},
        {{{"CFBundleGetInfoString", ""}, {"LSMinimumSystemVersion", "10.5"}}, {}, 3, ""},
        {{{"CFBundleGetInfoString", "Info"}}, {}, 5, "CFBundleGetInfoString is deprecated, use \"Copyright\" instead."},
        {{{"CFBundleShortVersionString", ""}, {"CFBundleVersion", ""}}, {}, 3, "Set Short string version to \"\", shouldn't be blank"},
    };
    for (const Case& c : cases) {
        PList info = with(kComplete, c.changes, c.removed);
        PlistRun r(info);
        r.process();
        // Only the row's own type is compared, as a changed value may also cause messages of other
        // types.
        if (c.message.isEmpty())
            EXPECT_TRUE(r.run.texts(c.type).isEmpty()) << r.run.texts(c.type).join("|").toStdString();
        else
            EXPECT_EQ(r.run.texts(c.type), QStringList{c.message}) << [&] { QString all; for (const auto& e : r.run.events) all += e.text + "\n"; return all.toStdString(); }();
    }
    // A blank bundle version set by the document's values takes the short version.
    PlistRun blank(kComplete, {{"plistValues", PList{{"CFBundleVersion", ""}}}});
    // The blank value first replaces the application's "7", so the "1.0" found afterwards can only
    // come from the short version.
    blank.process();
    EXPECT_EQ(blank.run.texts(3), QStringList{"Added \"CFBundleVersion\" with value of \"1.0\""});
    EXPECT_EQ(text(blank.plist(), "CFBundleVersion"), QStringLiteral("1.0"));
    PlistRun hiDPI(with(kComplete, {{"NSHighResolutionCapable", false}}));
    hiDPI.process();
    EXPECT_EQ(text(hiDPI.plist(), "NSPrincipleClass"), QStringLiteral("NSApplication"));
}

TEST(ProcessPropertyList, EmptyURLTypesAreAddedThenRemoved) {
    PlistRun r(kComplete, {{"CFBundleURLTypes", PArray{}}});
    r.process();
    const auto& events = r.run.events;
    // Proves that the empty list really went in. Without this check, the missing key at the end
    // could equally mean that it had not been added at all.
    EXPECT_NE(std::find(events.begin(), events.end(), logLine("Added CFBUndleURLTypes")), events.end());
    EXPECT_EQ(r.run.texts(3), (QStringList{"Removed \"CFBundleURLTypes\" as it was empty."}));
    EXPECT_FALSE(r.plist().hasKey("CFBundleURLTypes"));
}

} // namespace
