/*
 * Tests the "others" settings from single keys up to the lookup tables derived from them. Cleaning
 * keys live in a nested dictionary that comes and goes with its contents, and per-path entries
 * live in the manualControl table. makeEasy turns both into search tables for one signing
 * identity, which applyCleaning relies on, and releaseEasy drops them again. updateToManualControl
 * moves older lists into the table.
 */
#include <gtest/gtest.h>

#include "bridge/Halyard2015.h"
#include "document/csFileItem.h"
#include "document/otherOptions.h"
#include "framework/Exceptions.h"
#include "document/IdentityNames.h"

namespace {

// "others" as a settings file gives it: every level unchangeable.
std::shared_ptr<otherOptions> fromPlist(const QString& body) {
    auto d = NSDictionary::dictionaryWithString(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") + body +
        QStringLiteral("</dict></plist>"));
    // A failed expectation does not stop the function, so a text that cannot be parsed still
    // reaches the return line, which guards against null.
    EXPECT_NE(d, nullptr);
    // The document's reader makes "others" itself changeable; what lies inside stays as read.
    return SettingsView::over<otherOptions>(d ? d->mutableCopy() : nullptr);
}

// Gives -1 both for a path without an entry and for an entry whose action is missing or no
// integer, so neither can be confused with the actions the tests expect.
int64_t actionOf(const otherOptions& o, const QString& path) {
    auto e = o.manualControl(path);
    return e ? SettingsView::integerIn(*e, QStringLiteral("action"), -1) : -1;
}

TEST(OtherOptions, NewViewReadsDefaultsAndCreatesNothing) {
    otherOptions o;
    // cleaning() never answers null here: it gives an empty dictionary that is not stored, as the
    // count of 0 further down shows.
    EXPECT_EQ(o.cleaning()->count(), 0);
    EXPECT_EQ(o.cleanByFileExtensions(), nullptr);
    EXPECT_EQ(o.cleanArchitecture(), 0);
    EXPECT_EQ(o.bashScript(), nullptr);
    EXPECT_EQ(o.manualControlList(), nullptr);
    EXPECT_FALSE(o.disableUTIFixing());
    EXPECT_EQ(o.count(), 0);
    o.value(QStringLiteral("bashScriptBookmark"), fw::Variant(QString()));
    EXPECT_EQ(o.bashScript(), nullptr);
}

TEST(OtherOptions, CleaningKeysCreateAndRemoveCleaning) {
    otherOptions o;
    // The first value other than 0 creates the nested dictionary with this one key. Setting 0
    // removes the key, and the dictionary goes with its last key.
    o.cleanArchitecture(2);
    auto c = o.dictionaryIn(o, QStringLiteral("cleaning"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->allKeys(), QStringList{QStringLiteral("cleanArchitecture")});
    o.cleanArchitecture(0);
    EXPECT_FALSE(o.hasKey(QStringLiteral("cleaning")));

    o.cleanByFileExtensions(NSArray::make());
    o.cleanByFileExtensions(nullptr);
    o.cleanTheseLanguages(NSDictionary::make());
    o.cleanFileExtenstionsTarget(0);
    // Setting null, an empty dictionary or 0 must leave no empty "cleaning" behind.
    EXPECT_EQ(o.count(), 0);

    // A "cleaning" read from a file is replaced by a changeable copy on change.
    auto f = fromPlist(QStringLiteral("<key>cleaning</key><dict><key>cleanLanguageTarget</key><integer>1</integer></dict>"));
    // The nested dictionary is as unchangeable as it was read. The setter has to copy it and keep
    // its other keys, which is why cleanLanguageTarget still reads 1.
    f->cleanArchitecture(1);
    EXPECT_EQ(f->cleanArchitecture(), 1);
    EXPECT_EQ(f->cleanLanguageTarget(), 1);
    // Wrong kinds read as defaults and stay until set.
    auto w = fromPlist(QStringLiteral("<key>cleaning</key><array/><key>completedShowInFinder</key><string>yes</string>"));
    EXPECT_EQ(w->cleanArchitecture(), 0);
    EXPECT_FALSE(w->completedShowInFinder());
    EXPECT_TRUE(w->hasKey(QStringLiteral("cleaning")));
    // The stored array cannot take a key, so the setter puts a dictionary in its place.
    w->cleanArchitecture(3);
    EXPECT_EQ(w->cleanArchitecture(), 3);
}

// Target 1 applies only with the kMAS identity, and target 2 with kDevID or with no identity at
// all. Target 0 applies with kMAS, and the unknown target 5 does not.
TEST(OtherOptions, ApplyCleaningByTarget) {
    struct Case {
        QString identity;
        int64_t target;
        bool applies;
    };
    const Case cases[] = {{kMAS, 1, true},      {kDevID, 1, false}, {kDevID, 2, true}, {QString(), 1, false},
                          {QString(), 2, true}, {kMAS, 0, true},    {kMAS, 5, false},  {kMAS, 2, false}};
    otherOptions o;
    for (const Case& c : cases) {
        // applyCleaning judges by the identity that makeEasy last received, so makeEasy has to
        // come first. One object serves all cases, which also shows that each call replaces the
        // earlier identity.
        o.makeEasy(c.identity);
        EXPECT_EQ(o.applyCleaning(c.target), c.applies) << c.identity.toStdString() << " " << c.target;
    }
}

TEST(OtherOptions, MakeEasyFillsAndReleaseEmptiesTheCache) {
    otherOptions o;
    o.cleanByFileExtensions(NSArray::make(Halyard2015::NSArrayRef({QStringLiteral("txt"), QStringLiteral("PDF")}), true));
    // Target 1 ties the extension list to kMAS, so the two makeEasy calls below give different
    // results from the same settings.
    o.cleanFileExtenstionsTarget(1);
    o.setManualControl(QStringLiteral("/Contents/MacOS/Updater"), [] {
        auto e = NSDictionary::make();
        e->value(QStringLiteral("action"), fw::Variant(int64_t(1)));
        return e;
    }());
    auto e4 = NSDictionary::make();
    // The action is stored as a floating-point 4.0 on purpose. It must still be taken as action 4,
    // and manualControlList must hand it out as an integer.
    e4->value(QStringLiteral("action"), fw::Variant(4.0));
    o.setManualControl(QStringLiteral("/Contents/Resources/runner.sh"), e4);
    o.setManualControl(QStringLiteral("/broken"), NSDictionary::make()); // no action: skipped

    QStringList logged;
    o.makeEasy(kDevID, [&](const QString& s) { logged << s; });
    // With kDevID the extensions do not apply, so the table is empty but not null. Null is the
    // state after releaseEasy.
    EXPECT_EQ(o.searchExtensions->count(), 0);
    // Action 1 puts a path into the ignore table, and this lookup disregards case, unlike the
    // manualControl table itself.
    EXPECT_TRUE(o.searchIgnoreFiles->hasKey(fw::Variant(QStringLiteral("/contents/macos/UPDATER"))));
    // Action 4 puts the path into the list of false executables, with its spelling kept.
    EXPECT_EQ(o.searchFalseExecutables, QStringList{QStringLiteral("/Contents/Resources/runner.sh")});
    // The one line is for "/broken", the entry without an action.
    EXPECT_EQ(logged.size(), 1);

    // The cache is filled again without a release in between. Target 1 now applies, and the
    // extensions stored as "txt" and "PDF" are found in either case.
    o.makeEasy(kMAS);
    EXPECT_TRUE(o.searchExtensions->hasKey(fw::Variant(QStringLiteral("pdf"))));
    EXPECT_TRUE(o.searchExtensions->hasKey(fw::Variant(QStringLiteral("TXT"))));

    auto list = o.manualControlList();
    ASSERT_NE(list, nullptr);
    // Three entries were set, but the one without an action is left out.
    EXPECT_EQ(list->count(), 2);
    const fw::Variant a = list->lookup(fw::Variant(QStringLiteral("/Contents/Resources/runner.sh")), {})
                              .dictionary()
                              ->lookup(fw::Variant(QStringLiteral("action")), {});
    EXPECT_EQ(a.kind(), fw::Kind::Int64);
    EXPECT_EQ(a.toInt64(), 4);

    o.releaseEasy();
    EXPECT_EQ(o.searchIgnoreFiles, nullptr);
    EXPECT_EQ(o.searchExtensions, nullptr);
    EXPECT_TRUE(o.searchFalseExecutables.isEmpty());
    EXPECT_TRUE(o.codesignature.isEmpty());
}

TEST(OtherOptions, TableEditing) {
    otherOptions o;
    auto entry = NSDictionary::make();
    entry->value(QStringLiteral("action"), fw::Variant(int64_t(7)));
    // An additional key shows that the entry is stored whole and not reduced to its action.
    entry->value(QStringLiteral("note"), fw::Variant(QStringLiteral("kept")));
    o.setManualControl(QStringLiteral("/A"), entry);
    EXPECT_EQ(o.manualControl(QStringLiteral("/A"))->Handle, entry->Handle); // the object itself
    EXPECT_EQ(o.manualControl(QStringLiteral("/a")), nullptr);               // exact in the table
    // Removing an unknown path changes nothing. Removing the last entry takes the table's key away
    // as well.
    o.removeManualControl(QStringLiteral("/B"));
    EXPECT_TRUE(o.hasKey(QStringLiteral("manualControl")));
    o.removeManualControl(QStringLiteral("/A"));
    EXPECT_FALSE(o.hasKey(QStringLiteral("manualControl")));

    // A table read from a file can still be edited; an entry that is no dictionary reads as none.
    auto f = fromPlist(QStringLiteral("<key>manualControl</key><dict><key>/X</key><string>junk</string>"
                                      "<key>/Y</key><dict><key>action</key><integer>1</integer></dict></dict>"));
    EXPECT_EQ(f->manualControl(QStringLiteral("/X")), nullptr);
    f->setManualControl(QStringLiteral("/Z"), entry);
    EXPECT_EQ(actionOf(*f, QStringLiteral("/Z")), 7);
    // "/Y" and the new "/Z" are counted, while "/X" holds a text and is not listed.
    EXPECT_EQ(f->manualControlList()->count(), 2);
}

TEST(OtherOptions, MigrationOfOlderLists) {
    // Path A is in ignoreFiles and also in cleanTheseFiles with target 2, and B is in
    // cleanTheseFiles with target 0 and also in falseExecutables. These overlaps show which list
    // wins. C has no target, D has target 1, and the remaining elements are each malformed in a
    // different way.
    auto o = fromPlist(QStringLiteral(
        "<key>ignoreFiles</key><array><string>A</string><integer>3</integer></array>"
        "<key>cleaning</key><dict><key>cleanTheseFiles</key><array>"
        "<dict><key>relativePath</key><string>A</string><key>target</key><integer>2</integer></dict>"
        "<dict><key>relativePath</key><string>B</string><key>target</key><integer>0</integer></dict>"
        "<dict><key>relativePath</key><string>C</string></dict>"
        "<dict><key>relativePath</key><string>D</string><key>target</key><integer>1</integer></dict>"
        "<dict><key>target</key><integer>1</integer></dict>"
        "<dict><key>relativePath</key><string>E</string><key>target</key><integer>9</integer></dict>"
        "<dict><key>relativePath</key><string>F</string><key>target</key><string>x</string></dict>"
        "<string>not an entry</string>"
        "</array></dict>"
        "<key>falseExecutables</key><array><string>B</string></array>"));
    QStringList logged;
    o->updateToManualControl([&](const QString& s) { logged << s; });
    // Target 2 becomes action 3, which wins over the ignoreFiles entry for the same path.
    EXPECT_EQ(actionOf(*o, QStringLiteral("A")), 3);
    // The falseExecutables entry wins over the cleaning entry, so B ends with 4.
    EXPECT_EQ(actionOf(*o, QStringLiteral("B")), 4);
    // An entry without a target becomes action 7, whereas a target of the wrong kind, as in F, is
    // refused.
    EXPECT_EQ(actionOf(*o, QStringLiteral("C")), 7);
    EXPECT_EQ(actionOf(*o, QStringLiteral("D")), 2);
    EXPECT_EQ(o->manualControl(QStringLiteral("E")), nullptr);
    EXPECT_EQ(o->manualControl(QStringLiteral("F")), nullptr);
    EXPECT_EQ(logged.size(), 5); // the number, the missing path, targets 9 and "x", the string element
    EXPECT_FALSE(o->hasKey(QStringLiteral("ignoreFiles")));
    EXPECT_FALSE(o->hasKey(QStringLiteral("falseExecutables")));
    EXPECT_FALSE(o->cleaning()->hasKey(QStringLiteral("cleanTheseFiles")));
    EXPECT_TRUE(o->hasKey(QStringLiteral("cleaning"))); // emptied, not removed

    // An old key of the wrong kind stays where it is.
    auto w = fromPlist(QStringLiteral("<key>ignoreFiles</key><string>A</string>"));
    // The logger may be left out.
    w->updateToManualControl();
    EXPECT_TRUE(w->hasKey(QStringLiteral("ignoreFiles")));
    EXPECT_FALSE(w->hasKey(QStringLiteral("manualControl")));
}

TEST(CsFileItem, PathAndTarget) {
    csFileItem item;
    // A path is required, so reading a missing one throws, while a missing target simply reads as
    // 0.
    EXPECT_THROW(item.relativePath(), fw::KeyNotFoundException);
    EXPECT_EQ(item.target(), 0);
    item.relativePath(QStringLiteral("/Contents/Resources/a"));
    item.target(0);
    EXPECT_EQ(item.relativePath(), QStringLiteral("/Contents/Resources/a"));
    // Here 0 is stored, unlike the cleaning keys, where 0 removes the key.
    EXPECT_TRUE(item.hasKey(QStringLiteral("target")));
}

} // namespace
