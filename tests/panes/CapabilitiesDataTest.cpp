// The entitlement reading and writing behind the Capabilities lists, without widgets.
#include <gtest/gtest.h>

#include "bridge/Halyard2015.h"
#include "panes/CapabilitiesData.h"
#include "panes/CapabilitiesPane.h"
#include "wraprun/BundleChecks.h"

using namespace capabilities;

namespace {

// Wraps the body in a plist and parses it into a dictionary that the tests can change. A body that
// does not parse fails the test but still gives an empty dictionary, so the caller can go on
// without a null check.
NSDictionaryRef entitlements(const QString& body) {
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") + body +
                        QStringLiteral("</dict></plist>");
    auto d = NSDictionary::dictionaryWithString(xml);
    EXPECT_NE(d, nullptr) << body.toStdString();
    return d ? d->mutableCopy() : NSDictionary::make();
}

// Items go into the XML as they are, so they must not hold characters such as & or <. No items
// give an empty array element, not a missing one.
QString arrayXml(const QStringList& items) {
    QString out = QStringLiteral("<array>");
    for (const QString& i : items)
        out += QStringLiteral("<string>") + i + QStringLiteral("</string>");
    return out + QStringLiteral("</array>");
}

// The value must be a complete XML element: keyed("a", "<true/>") gives <key>a</key><true/>. Calls
// can be nested to build a dictionary inside a value.
QString keyed(const QString& key, const QString& valueXml) {
    return QStringLiteral("<key>") + key + QStringLiteral("</key>") + valueXml;
}

// Leaves out the clean and present marks of the reading, for checks that care about the texts
// alone.
QStringList texts(const NSDictionary& d, const QString& key) { return readTextList(d, key).texts; }

// Two choices, the path's base (absolute or home-relative) and its access (read-only or
// read-write), give these four keys. A row carries the choices as its home and write flags.
const QString kAbsRO = QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only");
const QString kAbsRW = QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write");
const QString kHomeRO = QStringLiteral("com.apple.security.temporary-exception.files.home-relative-path.read-only");
const QString kHomeRW = QStringLiteral("com.apple.security.temporary-exception.files.home-relative-path.read-write");
const QString kEvents = QStringLiteral("com.apple.security.temporary-exception.apple-events");
const QString kTargets = QStringLiteral("com.apple.security.scripting-targets");

} // namespace

// Writes one row for each pair of flags and reads it back, so writer and reader have to agree on
// the key that a pair stands for.
TEST(CapabilitiesPaths, EveryFlagCombinationGoesToItsKey) {
    struct Case {
        bool write, home;
        QString key;
    };
    const Case cases[] = {{false, false, kAbsRO}, {true, false, kAbsRW}, {false, true, kHomeRO}, {true, true, kHomeRW}};
    for (const Case& c : cases) {
        auto d = NSDictionary::make();
        writePathRows(*d, {{QStringLiteral("/Some/Path"), c.write, c.home}});
        // Comparing the whole key list also shows that the other three keys are not written as
        // empty arrays.
        EXPECT_EQ(d->allKeys(), QStringList{c.key}) << c.key.toStdString();
        EXPECT_EQ(texts(*d, c.key), QStringList{QStringLiteral("/Some/Path")});
        const auto rows = readPathRows(*d);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].write, c.write);
        EXPECT_EQ(rows[0].home, c.home);
    }
}

TEST(CapabilitiesPaths, RoundTripKeepsOrderAndDropsBlankRows) {
    // The repeated "/b" and the unsorted order are deliberate: a list that was sorted or stripped
    // of duplicates on the way would fail below.
    auto d = entitlements(keyed(kAbsRO, arrayXml({"/b", "/a", "/b"})) + keyed(kHomeRW, arrayXml({"Music/x"})) +
                          keyed(QStringLiteral("Com.Apple.Security.Temporary-Exception.Files.Absolute-Path.Read-Only"),
                                arrayXml({"/other-case"})));
    auto rows = readPathRows(*d);
    // Three absolute rows and one home-relative row make four.
    ASSERT_EQ(rows.size(), 4u); // the key in other letter case is not read
    // Writing spreads the mixed rows over the keys again by their flags; within a key the row
    // order is the list order.
    writePathRows(*d, rows);
    EXPECT_EQ(texts(*d, kAbsRO), (QStringList{"/b", "/a", "/b"}));
    EXPECT_EQ(texts(*d, kHomeRW), QStringList{"Music/x"});
    EXPECT_FALSE(d->hasKey(kAbsRW));
    EXPECT_TRUE(d->hasKey(QStringLiteral("Com.Apple.Security.Temporary-Exception.Files.Absolute-Path.Read-Only")));
    // A blank home-relative read-write row would open the whole home folder.
    rows = {{QString(), true, true}, {QStringLiteral("  "), false, false}};
    // Both rows are blank once trimmed, so nothing is written for them, and the keys left from the
    // first write must go too: a write replaces the earlier lists instead of adding to them.
    writePathRows(*d, rows);
    EXPECT_FALSE(d->hasKey(kHomeRW));
    EXPECT_FALSE(d->hasKey(kAbsRO));
}

// Three values of the wrong shape. A lone text counts as a clean list of one; an array with other
// kinds in it gives its texts but is not clean; an integer gives no texts yet still counts as
// present, which tells it apart from a missing key.
TEST(CapabilitiesPaths, BadValuesShowTheirTextsOnly) {
    auto d = entitlements(keyed(kAbsRO, QStringLiteral("<string>/one</string>")) +
                          keyed(kAbsRW, QStringLiteral("<array><integer>3</integer><string>/t</string><dict/></array>")) +
                          keyed(kHomeRO, QStringLiteral("<integer>7</integer>")));
    const TextList one = readTextList(*d, kAbsRO);
    EXPECT_EQ(one.texts, QStringList{"/one"});
    EXPECT_TRUE(one.clean);
    const TextList mixed = readTextList(*d, kAbsRW);
    EXPECT_EQ(mixed.texts, QStringList{"/t"});
    EXPECT_FALSE(mixed.clean);
    const TextList number = readTextList(*d, kHomeRO);
    EXPECT_TRUE(number.texts.isEmpty());
    EXPECT_TRUE(number.present);
    // "/one" and "/t" become rows; the integer adds none.
    EXPECT_EQ(readPathRows(*d).size(), 2u);
}

TEST(CapabilitiesSharedPreferences, WriteMovesBetweenTheTwoKeys) {
    // The order of the two keys matters here: the first is read-only and the second read-write.
    const QString ro = sharedPreferenceKeys()[0], rw = sharedPreferenceKeys()[1];
    auto d = entitlements(keyed(ro, arrayXml({"com.example.a"})));
    auto rows = readSharedPreferenceRows(*d);
    ASSERT_EQ(rows.size(), 1u);
    // Access is stored in the choice of key, so changing this flag has to move the identifier from
    // one key to the other and leave no copy behind.
    rows[0].write = true;
    // A row without an identifier, such as one just added and not yet filled in, must not reach
    // the stored list.
    rows.push_back({QString(), false, false});
    writeSharedPreferenceRows(*d, rows);
    EXPECT_FALSE(d->hasKey(ro));
    EXPECT_EQ(texts(*d, rw), QStringList{"com.example.a"});
}

// The integer 1 and the text "YES" might pass for true elsewhere but count as off here. The "A"
// checks that the key "a" is matched in its exact letter case.
TEST(CapabilitiesSwitches, OnlyBooleanTrueIsOn) {
    auto d = entitlements(keyed("a", "<true/>") + keyed("b", "<false/>") + keyed("c", "<integer>1</integer>") +
                          keyed("d", "<string>YES</string>"));
    EXPECT_TRUE(isOn(*d, "a"));
    for (const char* k : {"b", "c", "d", "missing", "A"})
        EXPECT_FALSE(isOn(*d, QString::fromLatin1(k))) << k;
}

// Script targets live in two places: the scripting-targets dictionary, which maps an identifier to
// its groups, and the Apple-events keys, which may carry a suffix after a colon. Reading joins
// both into one item for each target, and writing has to split them again without loss.
TEST(CapabilitiesScriptTargets, ReadingMergesAndWritingReproduces) {
    auto d = entitlements(
        keyed(kTargets, QStringLiteral("<dict>") + keyed("com.apple.mail", arrayXml({"com.apple.mail.compose"})) +
                            keyed("com.example.nogroups", "<array/>") + QStringLiteral("</dict>")) +
        keyed(kEvents, arrayXml({"com.apple.Mail", "com.example.old"})) +
        keyed(kEvents + ":before:10.8", QStringLiteral("<string>com.example.suffixed</string>")) +
        keyed(kEvents + ":a:b", QStringLiteral("<string>com.example.colons</string>")) +
        keyed(QStringLiteral("COM.APPLE.SECURITY.TEMPORARY-EXCEPTION.APPLE-EVENTS"), QStringLiteral("<string>x.y</string>")));
    const ScriptTargetsRead read = readScriptTargets(*d);
    EXPECT_TRUE(read.problems.isEmpty());
    // The dictionary gives two items. "com.apple.Mail" joins "com.apple.mail" because identifiers
    // match in any letter case, and the old, suffixed and colons entries add three more, which
    // makes five.
    ASSERT_EQ(read.items.size(), 5u);
    // Gives null for an unknown identifier, so a missing item has to be caught before its members
    // are read.
    auto find = [&](const QString& id) -> appleScriptItemRef {
        for (const auto& i : read.items)
            if (i->identifier.compare(id, Qt::CaseInsensitive) == 0)
                return i;
        return nullptr;
    };
    ASSERT_TRUE(find("com.apple.mail"));
    // The caption tells where an item was found: "Both" for the two places together, "10.8 +" for
    // scripting-targets alone and "Only" for Apple events alone.
    EXPECT_EQ(find("com.apple.mail")->legacyCaption(), "Both");
    EXPECT_EQ(find("com.example.nogroups")->legacyCaption(), "10.8 +");
    EXPECT_EQ(find("com.example.old")->legacyCaption(), "Only");
    // The extension is everything after the first colon that follows the key, so a second colon
    // stays part of it.
    EXPECT_EQ(find("com.example.suffixed")->extension, "before:10.8");
    EXPECT_EQ(find("com.example.colons")->extension, "a:b");
    EXPECT_FALSE(find("x.y")); // a key in other letter case is no Apple-events key

    writeScriptTargets(*d, read.items);
    // The other-case key is neither read nor deleted.
    EXPECT_TRUE(d->hasKey(QStringLiteral("COM.APPLE.SECURITY.TEMPORARY-EXCEPTION.APPLE-EVENTS")));
    // The merged item is written in the spelling of scripting-targets, so the capital M of the old
    // Apple-events entry is gone.
    EXPECT_EQ(texts(*d, kEvents), (QStringList{"com.apple.mail", "com.example.old"}));
    EXPECT_EQ(texts(*d, kEvents + ":before:10.8"), QStringList{"com.example.suffixed"});
    EXPECT_EQ(d->lookup(kEvents + ":a:b", {}).toText(), "com.example.colons");
    const auto targets = d->lookup(kTargets, {}).object<NSDictionary>();
    ASSERT_TRUE(targets);
    EXPECT_EQ(texts(*targets, "com.apple.mail"), QStringList{"com.apple.mail.compose"});
    // Kept with its empty list: never widened to the Apple-events exception.
    EXPECT_TRUE(targets->hasKey("com.example.nogroups"));
    EXPECT_TRUE(texts(*targets, "com.example.nogroups").isEmpty());

    // An empty list clears both places. The loop goes over whatever keys remain, so one in other
    // letter case must not count as a scripting key either.
    writeScriptTargets(*d, {});
    for (const QString& key : d->allKeys())
        EXPECT_FALSE(isScriptingKey(key)) << key.toStdString();
}

// The stored form depends on how many items share a key: a single identifier is written as a plain
// text and several as an array. readTextList accepts both, so the kind has to be checked directly.
TEST(CapabilitiesScriptTargets, OneLegacyRowIsATextTwoAreAnArray) {
    auto d = NSDictionary::make();
    auto a = std::make_shared<appleScriptItem>();
    a->identifier = "com.example.a";
    writeScriptTargets(*d, {a});
    EXPECT_TRUE(d->lookup(kEvents, {}).isText());
    auto b = std::make_shared<appleScriptItem>();
    b->identifier = "com.example.b";
    auto blank = std::make_shared<appleScriptItem>();
    // An identifier of spaces counts as blank and is skipped, even between two valid items.
    blank->identifier = "  ";
    writeScriptTargets(*d, {a, blank, b});
    EXPECT_EQ(texts(*d, kEvents), (QStringList{"com.example.a", "com.example.b"}));
    // Groups and legacy with an extension: both entitlements, "Both".
    b->target = {"g1", ""};
    // With groups present, the legacy flag is what asks for the Apple-events entry as well. The
    // empty second group is dropped on writing.
    b->legacy = true;
    b->extension = "before:10.8";
    writeScriptTargets(*d, {b});
    EXPECT_EQ(b->legacyCaption(), "Both");
    // The item now belongs to the suffixed key, so the plain key written a few lines up has to
    // disappear; otherwise the target would be stored twice.
    EXPECT_FALSE(d->hasKey(kEvents));
    EXPECT_EQ(texts(*d, kEvents + ":before:10.8"), QStringList{"com.example.b"});
    const auto targets = d->lookup(kTargets, {}).object<NSDictionary>();
    ASSERT_TRUE(targets);
    EXPECT_EQ(texts(*targets, "com.example.b"), QStringList{"g1"});
}

TEST(CapabilitiesScriptTargets, InvalidScriptingTargetsIsReported) {
    // Both a text and an array are wrong where a dictionary is expected. The problem is reported,
    // yet the Apple-events entry beside it is still read, so one bad value does not hide the rest.
    for (const QString& value : {QStringLiteral("<string>x</string>"), arrayXml({"x"})}) {
        auto d = entitlements(keyed(kTargets, value) + keyed(kEvents, "<string>com.example.a</string>"));
        const ScriptTargetsRead read = readScriptTargets(*d);
        EXPECT_EQ(read.problems, QStringList{"com.apple.security.scripting-targets contains invalid data."});
        EXPECT_EQ(read.items.size(), 1u);
    }
    // Groups that are no array of texts: the texts only, logged.
    auto d = entitlements(keyed(kTargets, QStringLiteral("<dict>") + keyed("a.b", "<integer>3</integer>") +
                                              keyed("c.d", "<array><string>g</string><true/></array>") +
                                              QStringLiteral("</dict>")));
    const ScriptTargetsRead read = readScriptTargets(*d);
    // Both targets stay listed. The integer leaves the first without groups and the second keeps
    // its one text; each of the two bad values adds a log line.
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_TRUE(read.items[0]->target.isEmpty());
    EXPECT_EQ(read.items[1]->target, QStringList{"g"});
    EXPECT_EQ(read.logLines.size(), 2);
}

TEST(CapabilitiesScriptTargets, ManySuffixedKeysReadInOnePass) {
    auto d = NSDictionary::make();
    // Each key has its own suffix, ":s0" to ":s999", so no two items may be merged and each must
    // return to its own key.
    for (int i = 0; i < 1000; ++i)
        d->value(kEvents + QStringLiteral(":s%1").arg(i), fw::Variant(QStringLiteral("com.example.app%1").arg(i)));
    const ScriptTargetsRead read = readScriptTargets(*d);
    EXPECT_EQ(read.items.size(), 1000u);
    writeScriptTargets(*d, read.items);
    // Still 1000 keys: none was lost, and no scripting-targets dictionary was added for items that
    // have no groups.
    EXPECT_EQ(d->count(), 1000);
}

TEST(CapabilitiesSdef, ScanFindsEachGroupOnce) {
    struct Case {
        const char* output;
        QStringList groups;
    };
    // Tags and attributes match in any letter case and a repeated group is listed once, in its
    // first spelling. The wildcard "*", an empty identifier and a value without its closing quote
    // give no group. The input may be cut off or binary, so these cases must end in an empty list.
    const Case cases[] = {
        {"<access-group identifier=\"com.apple.mail.compose\"/><ACCESS-GROUP IDENTIFIER=\"Com.Apple.Mail.Compose\"/>",
         {"com.apple.mail.compose"}},
        {"<access-group identifier=\"*\"/><access-group identifier=\"a.b\" access=\"rw\"/>", {"a.b"}},
        {"<access-group identifier=\"never closed", {}},
        {"", {}},
        {"\x01\x02 binary access-group identifier=\"\"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanAccessGroups(QString::fromLatin1(c.output)), c.groups) << c.output;
    // A huge output is scanned in one pass.
    QString huge(2 * 1024 * 1024, QLatin1Char('x'));
    // The one match sits behind two million characters of filler, so the scan has to reach the
    // very end.
    huge += QStringLiteral("<access-group identifier=\"late.group\"/>");
    EXPECT_EQ(scanAccessGroups(huge), QStringList{"late.group"});
}

TEST(CapabilitiesMigration, CompositionParsingAndPreview) {
    struct Compose {
        QString folder, sub, stored;
    };
    // The sub-path is trimmed and joined to the folder with exactly one slash, whether or not it
    // brings its own. A blank sub-path gives an empty result, so a row never stands for a whole
    // folder. Line breaks do not survive: "a\nb\r" becomes "a b".
    const Compose composes[] = {
        {"Absolute Path", "${BundleId}", "/${BundleId}"},
        {"${Caches}", "Example", "${Caches}/Example"},
        {"${Caches}", "/Example", "${Caches}/Example"},
        {"absolute path", "  /Library/x  ", "/Library/x"},
        {"${Home}", "   ", ""},
        {"${Home}", "a\nb\r", "${Home}/a b"},
    };
    for (const Compose& c : composes)
        EXPECT_EQ(composeMigrationPath(c.folder, c.sub), c.stored) << c.sub.toStdString();

    struct Parse {
        QString stored, folder, sub;
        bool matched;
    };
    // Parsing splits a stored path into its known folder and the rest, which keeps its leading
    // slash. The folder comes back in the table's spelling, so "${caches}" becomes "${Caches}".
    // Text that is neither a known folder nor absolute falls back to "Absolute Path" with matched
    // false; "${BundleId}" alone is such a case, and its sub-path is left empty.
    const Parse parses[] = {
        {"${Documents}/Example", "${Documents}", "/Example", true},
        {"/Library/Example", "Absolute Path", "/Library/Example", true},
        {"${caches}/x", "${Caches}", "/x", true},
        {"${BundleId}", "Absolute Path", "", false},
        {"foo/bar", "Absolute Path", "foo/bar", false},
    };
    for (const Parse& p : parses) {
        const MigrationPathParts parts = parseMigrationPath(p.stored);
        EXPECT_EQ(parts.folder, p.folder) << p.stored.toStdString();
        EXPECT_EQ(parts.subPath, p.sub) << p.stored.toStdString();
        EXPECT_EQ(parts.matched, p.matched) << p.stored.toStdString();
    }
    // The arguments are the stored path, the bundle identifier and the home folder. Variables
    // match in any letter case, so "${CACHES}/${bundleid}" becomes the Caches folder of that home
    // followed by "a.b". A variable without its closing brace stays as it is.
    EXPECT_EQ(expandMigrationPath("${Home}/Example", "a.b", "/home/u"), "/home/u/Example");
    EXPECT_EQ(expandMigrationPath("${CACHES}/${bundleid}", "a.b", "/home/u"), "/home/u/Library/Caches/a.b");
    EXPECT_EQ(expandMigrationPath("${ApplicationSupport}", "", "/h"), "/h/Library/Application Support");
    EXPECT_EQ(expandMigrationPath("${AutosavedInformation}", "", "/h"), "/h/Library/Autosave Information");
    EXPECT_EQ(expandMigrationPath("${Unclosed", "", "/h"), "${Unclosed");
}

TEST(CapabilitiesNames, FullTableOfFortyThree) {
    const auto table = humanReadableKeys();
    EXPECT_EQ(table->count(), 43);
    EXPECT_EQ(table->value(QStringLiteral("com.apple.security.print")).toText(), "Printing Capable");
    // Unlike the entitlement readers above, this table finds a key in any letter case.
    EXPECT_EQ(table->value(QStringLiteral("COM.APPLE.SECURITY.PRINT")).toText(), "Printing Capable");
    EXPECT_EQ(table->value(QStringLiteral("com.apple.developer.maps")).toText(), "Maps");
    EXPECT_EQ(table->value(QStringLiteral("com.apple.security.files.user-selected.read-write")).toText(),
              "Open & Save dialog Access");
    EXPECT_EQ(table->value(QStringLiteral("com.apple.security.files.downloads.read-write")).toText(),
              "Downloads Folder: Read & Write");
    // A key without a readable name falls back to the default passed in, here the key itself.
    EXPECT_EQ(table->lookup(QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleIdentifier")).toText(),
              "CFBundleIdentifier");
    // Each call builds its own table, so a caller that removes an entry does not change what
    // others see.
    auto second = humanReadableKeys();
    table->remove(QStringLiteral("com.apple.security.print"));
    EXPECT_EQ(second->count(), 43);
    // Registered, the run and the viewer see the whole table.
    sandboxEntitlements::registerHumanReadableKeys([] { return humanReadableKeys(); });
    // A function is registered, not a table, so the count is full although an entry was removed
    // from the first copy.
    EXPECT_EQ(sandboxEntitlements::HumanReadableKeys()->count(), 43);
}
