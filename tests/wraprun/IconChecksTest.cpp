/*
 * Runs two wrapping steps, the check of the application icon and the copying of document-type
 * icons, on small bundles built in temporary folders. A fixture writes the bundle's folder and
 * fills a recording run context with the property list and build settings; the test then adds icon
 * files, calls the step and compares what was recorded. Events carry a number for their kind, and
 * the tests read them whole or filtered by that number. Icon files have to be in place before the
 * step is called, because the step reads them from disk.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include "services/TWBookmark.h"
#include "support/IconFixtures.h"
#include "wraprun/BundleChecks.h"

using namespace testsupport;

namespace {

// The 1024 and 512 elements meet the two store requirements. The 128 one is required by nothing,
// so it shows that other sizes are logged as well.
const QByteArray kStoreIcon = icnsOf({{"ic10", 1024}, {"ic09", 512}, {"ic07", 128}});

// A bundle with its run context. The folder is temporary and goes with the object, so paths taken
// from it are valid only while the object lives. The defaults describe a build outside the store
// with minimum system 100700, which is below the 100800 threshold for icon sets.
struct IconRun {
    QTemporaryDir temp;
    RecordingRunContext run;
    QString resources;
    explicit IconRun(const PList& info, bool forMAS = false, int minSystemVersion = 100700, const PList& settings = {})
        : run(snapshotWith(settings)) {
        const QString bundle = temp.filePath("App.app");
        resources = bundle + "/Contents/Resources";
        QDir().mkpath(resources);
        run.document->file = fw::FileHandle::make(bundle);
        run.applicationPropertyList = plistDictionary(info);
        run.buildingForMAS = forMAS;
        run.minSystemVersion = minSystemVersion;
    }
    // Joins the path without checking it, so it also serves for names of files that must be
    // missing.
    QString resource(const QString& name) const { return resources + "/" + name; }
    void process() { wrappingWindow::processApplicationIcon(run); }
};

const char* const kVerifying = "Verifying the Application icon file...";

TEST(ProcessApplicationIcon, NamedIconLookedUpWithICNSAppended) {
    // "App" gains the suffix, and "App.png" gains it too because only ".icns" counts as present.
    // "App.ICNS" stays as it is, since the suffix is compared without regard to case.
    const std::pair<const char*, const char*> cases[] = {
        {"App", "App.icns"}, {"App.png", "App.png.icns"}, {"App.ICNS", "App.ICNS"}};
    for (const auto& [name, file] : cases) {
        IconRun r(PList{{"CFBundleIconFile", name}});
        ASSERT_TRUE(writeFile(r.resource(file), kStoreIcon));
        r.process();
        // The progress message is the whole record: outside a store run a good icon has no sizes
        // logged.
        EXPECT_EQ(r.run.events, sent(0, kVerifying)) << name;
    }
    // The complaint quotes the completed name, "Gone.icns", not the "Gone" of the property list.
    IconRun missing(PList{{"CFBundleIconFile", "Gone"}});
    missing.process();
    EXPECT_EQ(missing.run.events, seq({sent(0, kVerifying), sent(5, "The App Icon \"Gone.icns\" is missing from the resources folder.")}));
}

TEST(ProcessApplicationIcon, NoIconInAStoreRunIsThreeRejections) {
    // With no icon there are no elements either, so both size requirements fail after the first
    // complaint: 1 + 2 = 3 rejections of kind 1.
    IconRun r({}, true);
    r.process();
    EXPECT_EQ(r.run.events, seq({sent(0, kVerifying), sent(1, "No icon specified, please add an icon on the \"General\" pane."),
                                 sent(1, "App Icon requires a 1024 x 1024 represenation."),
                                 sent(1, "App Icon requires a 512 x 512 representation.")}));
    // The same gap outside the store is a single message of kind 5, and the sizes are not asked
    // for.
    IconRun outside({});
    outside.process();
    EXPECT_EQ(outside.run.events, seq({sent(0, kVerifying), sent(5, "No icon specified, please add an icon on the \"General\" pane.")}));
}

TEST(ProcessApplicationIcon, StoreRunLogsEverySizeAndNeedsBoth) {
    IconRun r({{"CFBundleIconFile", "App.icns"}}, true);
    ASSERT_TRUE(writeFile(r.resource("App.icns"), kStoreIcon));
    r.process();
    // Log lines follow the order of the elements in the file, and comparing all events also proves
    // that no rejection was sent.
    EXPECT_EQ(r.run.events, seq({sent(0, kVerifying),
                                 {logLine("Found element size 1024 x 1024"), logLine("Found element size 512 x 512"),
                                  logLine("Found element size 128 x 128")}}));
    IconRun small({{"CFBundleIconFile", "App.icns"}}, true);
    ASSERT_TRUE(writeFile(small.resource("App.icns"), icnsOf({{"ic09", 512}})));
    small.process();
    EXPECT_EQ(small.run.texts(1), QStringList{"App Icon requires a 1024 x 1024 represenation."});
    // An element whose header reads but whose pixels don't is no element of its size.
    IconRun damaged({{"CFBundleIconFile", "App.icns"}}, true);
    // One bad element must not discard the file: the 1024 picture beside it still counts, so just
    // the 512 requirement is reported.
    ASSERT_TRUE(writeFile(damaged.resource("App.icns"), icnsWithElements(icnsElement("ic10", pngOfSize(1024, 1024)) +
                                                                          icnsElement("ic09", truncatedPng(512)))));
    damaged.process();
    EXPECT_EQ(damaged.run.texts(1), QStringList{"App Icon requires a 512 x 512 representation."});
}

TEST(ProcessApplicationIcon, CustomIconIsTheOnlyOneLookedAt) {
    IconRun r({{"CFBundleIconFile", "Gone"}}, true);
    // The property list names an icon that doesn't exist, so any lookup of it would add a
    // rejection to the record.
    const QString custom = r.temp.filePath("data/applicationIcon.icns");
    ASSERT_TRUE(writeFile(custom, kStoreIcon));
    r.run.document->customIconFile = fw::FileHandle::make(custom);
    r.process();
    // Compares messages, not events, because a store run also logs the sizes it finds.
    EXPECT_EQ(r.run.messages(), (std::vector<RunEvent>{msg(0, kVerifying)}));
}

TEST(ProcessApplicationIcon, IconSetRaisesTheMinimumSystemVersion) {
    // One value below the threshold and one exactly on it: 100700 is raised, 100800 is already
    // enough and must stay unmentioned.
    for (int minimum : {100700, 100800}) {
        IconRun r({{"CFBundleIconFile", "App.iconset"}}, true, minimum);
        // The name gets ".icns" unless it has it; make the folder under that name.
        const QString set = r.resource("App.iconset.icns");
        ASSERT_TRUE(writeIconSet(set, {{"icon_512x512.png", 512}, {"icon_512x512@2x.png", 1024}}));
        r.process();
        const bool raised = minimum < 100800;
        EXPECT_EQ(r.run.texts(3).size(), raised ? 1 : 0);
        if (raised)
            EXPECT_EQ(r.run.texts(3).front(), QStringLiteral("Set the mimimum OS version to \"10.8\" because the icon is a IconSet."));
        // The new minimum goes into the property list as a key. The context's own number keeps the
        // value it was given, so later code can't read the raise from there.
        EXPECT_EQ(r.run.applicationPropertyList->hasKey("LSMinimumSystemVersion"), raised);
        EXPECT_EQ(r.run.minSystemVersion, minimum);
        EXPECT_TRUE(r.run.texts(1).isEmpty()) << minimum;
    }
    // Without the @2x picture nothing is opened, and the store misses the 1024 size.
    IconRun r({{"CFBundleIconFile", "Set.icns"}}, true, 100900);
    ASSERT_TRUE(writeIconSet(r.resource("Set.icns"), {{"icon_512x512.png", 512}}));
    r.process();
    EXPECT_EQ(r.run.texts(1), QStringList{"App Icon requires a 1024 x 1024 represenation."});
}

TEST(ProcessApplicationIcon, UnreadableIconsAreReportedNeverFatal) {
    // Three ways to fail: no icon data, a file cut after 100 bytes, and a picture whose header
    // claims 2^30 by 2^30 pixels. At four bytes a pixel that would be 2^62 bytes, so memory must
    // not be reserved on the header's word.
    const std::pair<const char*, QByteArray> files[] = {
        {"text.icns", QByteArray("plain text")},
        {"truncated.icns", kStoreIcon.left(100)},
        {"lying.icns", icnsWithElements(icnsElement("ic10", pngClaimingSize(16, 16, 1u << 30, 1u << 30)))},
    };
    for (const auto& [name, data] : files) {
        IconRun r(PList{{"CFBundleIconFile", name}});
        ASSERT_TRUE(writeFile(r.resource(name), data));
        r.process();
        EXPECT_EQ(r.run.texts(5), QStringList{QStringLiteral("Unable to open the App Icon \"%1\".").arg(name)});
    }
    // A link to itself: resolved as far as it goes, then refused by the open.
    IconRun loop({{"CFBundleIconFile", "Loop.icns"}}, true);
    // The first argument is the target and the second the link, so equal paths make a link that
    // never reaches a file.
    ASSERT_TRUE(QFile::link(loop.resource("Loop.icns"), loop.resource("Loop.icns")));
    loop.process();
    // One complaint about the icon itself and two about the missing sizes.
    EXPECT_EQ(loop.run.texts(1).size(), 3);
    // Either wording will do, as it depends on whether the lookup or the open gives up first.
    EXPECT_TRUE(loop.run.texts(1).front().startsWith("The App Icon \"Loop.icns\"") ||
                loop.run.texts(1).front().startsWith("Unable to open the App Icon"));
    // An alias to a good icon is followed.
    IconRun alias({{"CFBundleIconFile", "Alias.icns"}}, true);
    ASSERT_TRUE(writeFile(alias.temp.filePath("real.icns"), kStoreIcon));
    ASSERT_TRUE(QFile::link(alias.temp.filePath("real.icns"), alias.resource("Alias.icns")));
    alias.process();
    // Both sizes were read through the link, although its target lies outside the resources
    // folder.
    EXPECT_TRUE(alias.run.texts(1).isEmpty());
}

// --- Document-type icons --------------------------------------------------------------

struct CustomIconRun : IconRun {
    // The picture the user chose, kept outside the bundle; the stored bookmark points to it unless
    // a test passes its own.
    QString icon;
    // A copy needs both an icon file name in the property list and an icon in the document
    // settings. "Doc" has both, "NoIcon" has just the setting and "doc" just the name, so "Doc"
    // alone should ever be handled.
    explicit CustomIconRun(const PV& iconFileName, const QString& bookmark = {})
        : IconRun({{"CFBundleDocumentTypes", PArray{PList{{"CFBundleTypeName", "Doc"}, {"CFBundleTypeIconFile", iconFileName}},
                                                    PList{{"CFBundleTypeName", "NoIcon"}},
                                                    PList{{"CFBundleTypeName", "doc"}, {"CFBundleTypeIconFile", "lower.icns"}}}}}) {
        icon = temp.filePath("chosen/DocIcon.icns");
        // Written before the bookmark is made, because a bookmark can be resolved only for an
        // existing item.
        writeFile(icon, icnsOf({{"ic07", 128}}));
        const QString stored = bookmark.isNull() ? bookmarkText(icon) : bookmark;
        run.document->settings->value("docTypes", fw::Variant(plistDictionary(
                                                      {{"Doc", PList{{"iconFile", stored}}},
                                                       {"NoIcon", PList{{"iconFile", stored}}}},
                                                      true)));
    }
    // Reads the folder at the time of the call, so a test can point "resources" elsewhere after
    // construction.
    void insert() { wrappingWindow::insertCustomIcons(run, fw::FileHandle::make(resources)); }
};

// The marker text keeps a file that can't be opened apart from an empty one.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(InsertCustomIcons, ReplacesTheApplicationsIconOfThatName) {
    CustomIconRun r("Doc.icns");
    ASSERT_TRUE(writeFile(r.resource("Doc.icns"), "old icon"));
    r.insert();
    EXPECT_EQ(contents(r.resource("Doc.icns")), contents(r.icon));
    EXPECT_FALSE(QFile::exists(r.resource("lower.icns"))); // "doc" is not "Doc"
    // Exactly one line for one copy: the two incomplete document types are passed over without a
    // message.
    EXPECT_EQ(r.run.events, (std::vector<RunEvent>{logLine("Icon copied into resources: " + r.icon)}));
}

TEST(InsertCustomIcons, MissingOrUnresolvableBookmarks) {
    {
        QTemporaryDir gone;
        const QString path = gone.filePath("gone.icns");
        ASSERT_TRUE(writeFile(path, "soon gone"));
        // Has to be taken while the file still exists; removing it afterwards gives a bookmark
        // that is well formed but leads nowhere.
        const QString bookmark = bookmarkText(path);
        ASSERT_TRUE(QFile::remove(path));
        CustomIconRun r("Doc.icns", bookmark);
        r.insert();
        // The platform's bookmarks resolve only to existing items, so the
        // path of a deleted file is not known any more.
        const QString shown = TWBookmark(bookmark).path();
        // Accepts both outcomes: the old path if the bookmark still yields one, otherwise the
        // fixed wording.
        EXPECT_EQ(r.run.texts(5), QStringList{"Icon file for \"Doc\" not found: " +
                                              (shown.isEmpty() ? QStringLiteral("bookmark can't be resolved") : shown)});
    }
    CustomIconRun r("Doc.icns", QStringLiteral("not a bookmark"));
    r.insert();
    EXPECT_EQ(r.run.texts(5), QStringList{"Icon file for \"Doc\" not found: bookmark can't be resolved"});
}

TEST(InsertCustomIcons, RefusesNamesThatLeaveTheResourcesFolder) {
    // The rule is a plain file name, not merely a place inside the folder: "sub/dir.icns" would
    // stay within the resources and is refused all the same.
    for (const char* name : {"", ".", "..", "../../outside.icns", "sub/dir.icns"}) {
        CustomIconRun r(name);
        const QString outside = r.temp.filePath("outside.icns");
        ASSERT_TRUE(writeFile(outside, "keep"));
        r.insert();
        EXPECT_EQ(r.run.texts(5), QStringList{QStringLiteral("Refused the icon file name \"%1\" of the document type \"Doc\": it must be "
                                                             "a plain file name.")
                                                  .arg(name)})
            << name;
        EXPECT_EQ(contents(outside), QByteArray("keep"));
        // Nothing may be left behind, not even a subfolder made on the way to a refused name.
        EXPECT_TRUE(QDir(r.resources).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty()) << name;
    }
    // The explicit length of 3 keeps the null character in the string. Without it the text would
    // end at "a", which is an acceptable name.
    CustomIconRun nul(QString::fromUtf8("a\0b", 3));
    nul.insert();
    EXPECT_EQ(nul.run.texts(5).size(), 1);
}

TEST(InsertCustomIcons, ALinkInPlaceIsReplacedNotWrittenThrough) {
    CustomIconRun r("Doc.icns");
    const QString victim = r.temp.filePath("victim.txt");
    ASSERT_TRUE(writeFile(victim, "precious"));
    // Opening this path for writing would follow the link and overwrite the file it points to.
    ASSERT_TRUE(QFile::link(victim, r.resource("Doc.icns")));
    r.insert();
    EXPECT_EQ(contents(victim), QByteArray("precious"));
    // The link itself has to be gone, so that the bundle holds the icon and not a pointer out of
    // it.
    EXPECT_FALSE(QFileInfo(r.resource("Doc.icns")).isSymLink());
    EXPECT_EQ(contents(r.resource("Doc.icns")), contents(r.icon));
}

TEST(InsertCustomIcons, AFailedCopyIsCriticalAndNotLoggedAsCopied) {
    CustomIconRun r("Doc.icns");
    // The folder doesn't exist, so the copy fails although the bookmark and the name are good.
    r.resources = r.temp.filePath("no/such/folder");
    r.insert();
    ASSERT_EQ(r.run.texts(4).size(), 1);
    // Compares just the beginning, since the reason after the colon comes from the failed copy.
    EXPECT_TRUE(r.run.texts(4).front().startsWith("Unable to copy the icon \"" + r.icon + "\" into the resources: "));
    for (const RunEvent& e : r.run.events)
        EXPECT_FALSE(e.text.startsWith("Icon copied"));
    EXPECT_EQ(r.run.aborted, RunContext::abortedByCriticalError);
}

TEST(InsertCustomIcons, EntriesWithoutIconNameOrDocumentSettingsAreSkipped) {
    CustomIconRun r("Doc.icns");
    // Entries are counted from 0, so "junk" in second place is entry 1. The first entry has a
    // stored icon but no icon file name and is skipped silently.
    r.run.applicationPropertyList = plistDictionary({{"CFBundleDocumentTypes", PArray{PList{{"CFBundleTypeName", "NoIcon"}}, "junk"}}});
    r.insert();
    EXPECT_EQ(r.run.texts(5), QStringList{"Entry 1 of \"CFBundleDocumentTypes\" is not a dictionary and was skipped."});
    EXPECT_TRUE(QDir(r.resources).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

} // namespace
