// Publishing a manifest as a ".help" bundle with the staged ditto and hiutil.
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "HelpBookFixture.h"
#include "helpbook/publishBook.h"

using helpbook::publishBookTo;

namespace {

// Publishes small manifests as a help bundle and checks three results: the bundle on disk, the
// text handed back and the manifest's build number. A test makes language folders under the
// fixture's temporary root, builds a manifest from them, publishes, then reads Info.plist, the
// search indexes and folder listings back. The helpers share one place, data/MyApp.help, so a test
// has to publish or plant an old bundle before it reads there. Refused publishes are checked by
// what they leave alone: the old bundle and the build number. The tests of language names and of
// the help caches need no manifest.
class Publish : public HelpBookFixture {
protected:
    // info() and the old bundle's helpers spell the same place out for themselves; if one path
    // changes, the others have to follow or they look at another folder.
    fw::FileRef bundle() const { return fw::FileHandle::make(path(QStringLiteral("data/MyApp.help"))); }
    // Reads the file again at every call, so after a second publish it gives the second one's
    // values. Tests that use the result directly need a successful publish before it.
    NSDictionaryRef info() const {
        return NSDictionary::dictionaryWithContentsOfFolderItem(
            fw::FileHandle::make(path(QStringLiteral("data/MyApp.help/Contents/Info.plist"))));
    }
    // The text comes back on success too: a publish can return true and still list what it left
    // out or did not find. A wrong outcome prints that text, and the test goes on.
    QString publish(helpManifest& m, bool expected) {
        QString error;
        EXPECT_EQ(publishBookTo(m, bundle(), error), expected) << error.toStdString();
        return error;
    }
    // An earlier bundle that a failed publish must leave.
    void oldBundle() {
        // "old" is no property list, only a marker: a publish that rewrote even this one file
        // would change it.
        testfiles::writeFile(path(QStringLiteral("data/MyApp.help/Contents/Info.plist")), "old");
    }
    // A file that is gone or can't be opened counts as damaged, just like one with other content.
    bool oldBundleIntact() const {
        QFile f(path(QStringLiteral("data/MyApp.help/Contents/Info.plist")));
        return f.open(QIODevice::ReadOnly) && f.readAll() == "old";
    }
    // Nothing but the bundle in the data folder: no half-built folder left.
    QStringList dataFolder() const {
        // Hidden is needed because staging folders start with a dot, and System because broken
        // links and FIFOs are not listed without it.
        return QDir(path(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
};

// The publish with nothing to complain about: two languages, an icon and a support address.
// Leaving out the icon alone would already add a line to the returned text, as the next test
// shows.
TEST_F(Publish, BuildsTheBundleWithInfoPlistIndexesAndIcon) {
    const QString en = languageFolder(QStringLiteral("src/English"), QStringLiteral("zeppelin"));
    const QString fr = languageFolder(QStringLiteral("src/French"), QStringLiteral("montgolfiere"));
    // One identifier comes bare and one with its suffix; both lead to a single suffix on disk,
    // en.lproj and fr.lproj.
    auto m = manifest({{en, QStringLiteral("en")}, {fr, QStringLiteral("fr.lproj")}});
    // 64 times the letter i is no real image: publishing copies the icon without looking at its
    // content.
    testfiles::writeFile(path(QStringLiteral("icon.png")), QByteArray(64, 'i'));
    m->icon(std::make_shared<TWBookmark>(fw::FileHandle::make(path(QStringLiteral("icon.png"))), 0));
    m->supportURL(QStringLiteral("https://example.com/kb"));

    EXPECT_EQ(publish(*m, true), QString());
    const auto plist = info();
    // Stops the test here, since the checks below use the pointer.
    ASSERT_NE(plist, nullptr);
    // CFBundleVersion is the build the manifest held when the publish began, 1. The manifest
    // itself has moved on to 2 by the end of the test.
    const std::pair<const char*, QString> keys[] = {
        {"CFBundleIdentifier", QStringLiteral("com.example.app.help")},
        {"CFBundleInfoDictionaryVersion", QStringLiteral("6.0")},
        {"CFBundlePackageType", QStringLiteral("BNDL")},
        {"CFBundleShortVersionString", QStringLiteral("1")},
        {"CFBundleSignature", QStringLiteral("hbwr")},
        {"CFBundleVersion", QStringLiteral("1")},
        {"HPDBookAccessPath", QStringLiteral("index.html")},
        {"HPDBookIconPath", QStringLiteral("shrd/icon.png")},
        {"HPDBookIndexPath", QStringLiteral("MyApp.helpindex")},
        {"HPDBookKBProduct", QStringLiteral("myapp")},
        {"HPDBookKBURL", QStringLiteral("https://example.com/kb")},
        {"HPDBookTitle", QStringLiteral("My App")},
        {"HPDBookType", QStringLiteral("3")},
    };
    // A missing key reads as empty text, which equals none of the expected values, so it fails
    // with the key's name in the message.
    for (const auto& [key, value] : keys)
        EXPECT_EQ(plist->lookup(QLatin1String(key), {}).toText(), value) << key;
    // Only has to be filled in; the test does not fix which language is chosen.
    EXPECT_FALSE(plist->lookup(QStringLiteral("CFBundleDevelopmentRegion"), {}).toText().isEmpty());
    // An unset remote address leaves the key out altogether instead of writing an empty value.
    EXPECT_FALSE(plist->hasKey(QStringLiteral("HPDBookRemoteURL")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("data/MyApp.help/Contents/Resources/shrd/icon.png"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("data/MyApp.help/Contents/Resources/en.lproj/pages/detail.htm"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("data/MyApp.help/Contents/Resources/fr.lproj/pictures/p.png"))));

    // The index finds the page that holds a word, by its path.
    const QString enIndex = path(QStringLiteral("data/MyApp.help/Contents/Resources/en.lproj/MyApp.helpindex"));
    const QString frIndex = path(QStringLiteral("data/MyApp.help/Contents/Resources/fr.lproj/MyApp.helpindex"));
    // The result is one path, relative to the language folder, so the word was found in the detail
    // page and not in index.html.
    EXPECT_EQ(sqlite(enIndex, QStringLiteral("SELECT path FROM pages WHERE pages MATCH 'zeppelin'")),
              QStringLiteral("pages/detail.htm"));
    // Each language has an index of its own: the English word must not turn up in the French one.
    EXPECT_EQ(sqlite(frIndex, QStringLiteral("SELECT path FROM pages WHERE pages MATCH 'zeppelin'")), QString());
    EXPECT_EQ(sqlite(frIndex, QStringLiteral("SELECT title FROM pages WHERE pages MATCH 'montgolfiere'")),
              QStringLiteral("Detail"));
    // All anchors of a page share one column, separated by spaces.
    EXPECT_EQ(sqlite(enIndex, QStringLiteral("SELECT anchor FROM pages WHERE path = 'index.html'")),
              QStringLiteral("top more"));
    // Raised after the publish: the bundle carries 1, the next one will carry 2.
    EXPECT_EQ(m->build(), QStringLiteral("2"));
    // The listing includes hidden entries, so this also shows that the staging folder is gone.
    EXPECT_EQ(dataFolder(), QStringList{QStringLiteral("MyApp.help")});
}

// The bundle gets the manifest's current build and the manifest is raised afterwards: the first
// publish writes 1, the second writes 2 and leaves 3 for the next.
TEST_F(Publish, EachPublishRaisesTheBuild) {
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en")}});
    publish(*m, true);
    EXPECT_EQ(info()->lookup(QStringLiteral("CFBundleVersion"), {}).toText(), QStringLiteral("1"));
    const QString second = publish(*m, true);
    // A missing icon is only remarked on; the publish still returns true, and the icon key is left
    // out below.
    EXPECT_EQ(second, QStringLiteral("There is no icon associated with the help book."));
    EXPECT_EQ(info()->lookup(QStringLiteral("CFBundleVersion"), {}).toText(), QStringLiteral("2"));
    EXPECT_FALSE(info()->hasKey(QStringLiteral("HPDBookIconPath")));
    // This manifest was given no support address, and the product key that the first test found is
    // absent too.
    EXPECT_FALSE(info()->hasKey(QStringLiteral("HPDBookKBProduct")));
    EXPECT_EQ(m->build(), QStringLiteral("3"));
    // Text that is no number does not stop the publish. Counting starts over, so the manifest
    // holds 1 afterwards, not 4.
    m->build(QStringLiteral("build"));
    publish(*m, true);
    EXPECT_EQ(m->build(), QStringLiteral("1"));
}

// Takes one required value away at a time and expects a refusal with that value's own message.
TEST_F(Publish, RequiredValuesStopBeforeAnythingIsTouched) {
    const QString en = languageFolder(QStringLiteral("src/en"), QStringLiteral("w"));
    struct Case {
        // Removes a single value from a manifest that is otherwise complete, so the message can
        // have no other cause.
        std::function<void(helpManifest&)> change;
        QString message;
    };
    const Case cases[] = {
        {[](helpManifest& m) { m.title({}); }, QStringLiteral("There is no name specified for the help book.")},
        {[](helpManifest& m) { m.identifier({}); }, QStringLiteral("There is no identifier specified for the help book.")},
        {[](helpManifest& m) { m.indexPage({}); }, QStringLiteral("There is no index page specified for the help book.")},
        {[](helpManifest& m) { m.helpContents(nullptr); },
         QStringLiteral("There are no language folders specified for this help book.")},
    };
    // Planted once for all the cases: as none of them may touch it, it must still be there after
    // the last.
    oldBundle();
    for (const Case& c : cases) {
        // A new manifest for each case, or the value removed by the one before would still be
        // missing.
        auto m = manifest({{en, QStringLiteral("en")}});
        c.change(*m);
        EXPECT_EQ(publish(*m, false), c.message);
        EXPECT_TRUE(oldBundleIntact());
        // A refused publish uses up no build number.
        EXPECT_EQ(m->build(), QStringLiteral("1"));
    }
}

// Every folder here is unusable, each for its own reason, so the publish fails as a whole after it
// has reported them all.
TEST_F(Publish, UnusableFoldersAreReportedAndTheOldBundleStays) {
    oldBundle();
    testfiles::writeFile(path(QStringLiteral("afile")), "x");
    // Nothing here creates "ok", yet its entries are reported for their identifiers and not as
    // missing folders: the identifier is checked first.
    auto m = manifest({{path(QStringLiteral("gone")), QStringLiteral("en")},
                       {path(QStringLiteral("afile")), QStringLiteral("de")},
                       {path(QStringLiteral("ok")), QStringLiteral("../x")},
                       {path(QStringLiteral("ok")), QStringLiteral("a/b")},
                       {path(QStringLiteral("ok")), QString()},
                       {path(QStringLiteral("ok")), QStringLiteral("e\x01n")},
                       {path(QStringLiteral("ok")), QStringLiteral("..")}});
    // A bookmark that resolves to nothing.
    auto broken = NSDictionary::make();
    broken->value(QStringLiteral("folder"), fw::Variant(QStringLiteral("twbookmark:00")));
    broken->value(QStringLiteral("languageIdentifier"), fw::Variant(QStringLiteral("it")));
    // Added straight to the stored contents, as its bookmark text has no path behind it that the
    // manifest helper could take.
    m->helpContents()->addObject(broken);

    const QStringList lines = publish(*m, false).split(helpbook::kEndOfLine);
    const QStringList expected = {
        QStringLiteral("Language folder missing\ten"),
        QStringLiteral("The language folder doesnt exist\t") + path(QStringLiteral("afile")),
        QStringLiteral("The language identifier is not valid\t../x"),
        QStringLiteral("The language identifier is not valid\ta/b"),
        QStringLiteral("The language identifier is not valid\t"),
        QStringLiteral("The language identifier is not valid\te\x01n"),
        QStringLiteral("The language identifier is not valid\t.."),
        QStringLiteral("Language folder missing\tit"),
        QStringLiteral("There are no valid language folders."),
    };
    // Compares the whole list, so the order counts: one line for each of the eight entries as they
    // stand in the manifest, then the closing line.
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(oldBundleIntact());
    // Joined to a folder directly under the test's root, "../x" would come out as x.lproj in the
    // root itself.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("x.lproj"))));
}

// Problems that cost a line but not the publish: two folders for one language, an icon that has
// gone and an index page that can't be found.
TEST_F(Publish, DuplicateLanguagesAndMissingIndexPagesAreLines) {
    const QString a = languageFolder(QStringLiteral("src/A"), QStringLiteral("w"));
    const QString b = languageFolder(QStringLiteral("src/B"), QStringLiteral("w"));
    // The two identifiers differ only in case and still count as the same language.
    auto m = manifest({{a, QStringLiteral("en.lproj")}, {b, QStringLiteral("EN.lproj")}});
    testfiles::writeFile(path(QStringLiteral("noicon.png")), "x");
    m->icon(std::make_shared<TWBookmark>(fw::FileHandle::make(path(QStringLiteral("noicon.png"))), 0));
    // Removed only after the bookmark was made: the manifest does have an icon, but its file is
    // gone. That gives another message than having no icon at all.
    QFile::remove(path(QStringLiteral("noicon.png")));
    const QStringList lines = publish(*m, true).split(helpbook::kEndOfLine);
    // The later folder is named first, and by its last path part only.
    EXPECT_EQ(lines.value(0), QStringLiteral("These folders are set to the same language\t\"B\" and \"A\""));
    EXPECT_EQ(lines.value(1), QStringLiteral("The icon that was associated, cannot be found."));

    // An index page that is no single name is missing, and the folder is still published.
    m->indexPage(QStringLiteral("../index.html"));
    // Folder A serves a second time, now as German: the same source under another language is
    // allowed.
    m->helpContents()->addObject(entry(a, QStringLiteral("de")));
    const QString error = publish(*m, true);
    // Searched for inside the text, because the lines about the duplicate and the icon may stand
    // around it.
    EXPECT_TRUE(error.contains(QStringLiteral("The index page (\"../index.html\") was not found in the language folder\t") + a))
        << error.toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("data/MyApp.help/Contents/Resources/de.lproj"))).isDir());
}

// Plants two links that lead out of the language folder, one that stays inside and a FIFO. The
// first two and the FIFO must be reported by their source path; the inner link is kept.
TEST_F(Publish, HostileItemsAreLeftOutAndNothingOutsideIsWritten) {
    const QString en = languageFolder(QStringLiteral("src/en"), QStringLiteral("w"));
    testfiles::writeFile(path(QStringLiteral("outside/secret.html")), "<title>secret</title>");
    ASSERT_EQ(::symlink(path(QStringLiteral("outside")).toUtf8().constData(), (en + "/out").toUtf8().constData()), 0);
    // Two levels up from src/en is the test's root, so this link does reach a file: it is refused
    // for leaving the folder, not for being broken.
    ASSERT_EQ(::symlink("../../outside/secret.html", (en + "/up.html").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("index.html", (en + "/start.html").toUtf8().constData()), 0);
    // Opening a FIFO to read waits until somebody writes to it, so a copier or indexer that took
    // this for a page would hang.
    ASSERT_EQ(::mkfifo((en + "/pages/fifo.html").toUtf8().constData(), 0644), 0);
    auto m = manifest({{en, QStringLiteral("en")}});

    const QStringList lines = publish(*m, true).split(helpbook::kEndOfLine);
    EXPECT_TRUE(lines.contains(QStringLiteral("An item was left out of the help book\t") + en + QStringLiteral("/out")));
    EXPECT_TRUE(lines.contains(QStringLiteral("An item was left out of the help book\t") + en + QStringLiteral("/up.html")));
    EXPECT_TRUE(lines.contains(QStringLiteral("An item was left out of the help book\t") + en +
                               QStringLiteral("/pages/fifo.html")));
    const QString copy = path(QStringLiteral("data/MyApp.help/Contents/Resources/en.lproj/"));
    // exists() follows links, but this link's target is an absolute path that is there, so a
    // copied link would be noticed.
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("out")));
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("pages/fifo.html")));
    // Stays a link in the copy instead of becoming a second file.
    EXPECT_TRUE(QFileInfo(copy + QStringLiteral("start.html")).isSymLink());
    EXPECT_EQ(QDir(path(QStringLiteral("outside"))).entryList(QDir::Files), QStringList{QStringLiteral("secret.html")});
}

TEST_F(Publish, ALanguageWithALineBreakNamesNoFolder) {
    // A stored settings file can hold any text as a folder's language.
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en\n")},
                       {languageFolder(QStringLiteral("src/de"), QStringLiteral("w")), QStringLiteral("de")}});
    const QStringList lines = publish(*m, true).split(helpbook::kEndOfLine);
    // The line break is written out as a backslash and an n, which keeps the message on one line.
    EXPECT_TRUE(lines.contains(helpbook::kLanguageNotValid + QLatin1Char('\t') + QStringLiteral("en\\n"))) << lines.join(u'|').toStdString();
    // Only the German folder was made. shrd is there even though this book has no icon.
    EXPECT_EQ(QDir(path(QStringLiteral("data/MyApp.help/Contents/Resources"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("de.lproj"), QStringLiteral("shrd")}));
}

// A link stands where the bundle belongs. The publish has to replace the link itself, not write
// through it or clear the folder behind it.
TEST_F(Publish, ALinkAtTheBundlesPlaceIsReplacedNotFollowed) {
    testfiles::writeFile(path(QStringLiteral("elsewhere/keep.txt")), "keep");
    ASSERT_EQ(::symlink(path(QStringLiteral("elsewhere")).toUtf8().constData(),
                        path(QStringLiteral("data/MyApp.help")).toUtf8().constData()),
              0);
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en")}});
    publish(*m, true);
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("data/MyApp.help"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("data/MyApp.help/Contents/Info.plist"))).isFile());
    EXPECT_EQ(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

TEST_F(Publish, AnUnwritableDataFolderFailsCleanly) {
    // The data folder is a file: nothing can be made in it (as in a
    // read-only folder, which binds every user but the superuser).
    testfiles::writeFile(path(QStringLiteral("plain")), "not a folder");
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en")}});
    QString error;
    // Calls the publisher directly because publish() aims at the data folder. A regular file as
    // parent fails for the superuser too, so the result does not depend on who runs the test.
    EXPECT_FALSE(publishBookTo(*m, fw::FileHandle::make(path(QStringLiteral("plain/MyApp.help"))), error));
    EXPECT_EQ(error, QStringLiteral("Unable to create the \"Info.plist\" file."));
    EXPECT_EQ(m->build(), QStringLiteral("1"));
}

// Both folders contain the place the book goes to: the test's root holds data/, and "/" holds
// everything. Copying such a folder into the book would copy the book into itself.
TEST_F(Publish, AFolderThatHoldsTheBookIsRefused) {
    auto m = manifest({{path(QString()), QStringLiteral("en")}, {QStringLiteral("/"), QStringLiteral("de")}});
    const QStringList lines = publish(*m, false).split(helpbook::kEndOfLine);
    EXPECT_TRUE(lines.value(0).startsWith(helpbook::kFolderHoldsBook + QLatin1Char('\t'))) << lines.value(0).toStdString();
    // The second folder is checked as well; the first refusal does not end the list.
    EXPECT_TRUE(lines.value(1).startsWith(helpbook::kFolderHoldsBook + QLatin1Char('\t')));
}

TEST_F(Publish, ClearingTheHelpCachesRemovesOnlyTheirEntriesAndFollowsNoLink) {
    // clearHelpCaches() takes no path, so the test relies on the home folder being the one under
    // the test's root.
    const QString caches = path(QStringLiteral("home/Library/Caches/"));
    testfiles::writeFile(caches + QStringLiteral("com.apple.helpd/a"), "a");
    testfiles::writeFile(caches + QStringLiteral("com.apple.helpviewer"), "b");
    testfiles::writeFile(caches + QStringLiteral("com.example.other/c"), "c");
    testfiles::writeFile(path(QStringLiteral("precious/file")), "p");
    // The link's name marks it as a help cache, so the link has to go while the folder it points
    // to keeps its file.
    ASSERT_EQ(::symlink(path(QStringLiteral("precious")).toUtf8().constData(),
                        (caches + QStringLiteral("com.apple.help.link")).toUtf8().constData()),
              0);
    EXPECT_EQ(helpbook::clearHelpCaches(), QString());
    EXPECT_EQ(QDir(caches).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("com.example.other")});
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("precious/file"))));
    QDir(caches).removeRecursively();
    EXPECT_EQ(helpbook::clearHelpCaches(), QString()); // no folder: nothing to do
}

// The suffix is added only where it is missing. Its check ignores case and keeps the spelling, so
// "de.LPROJ" stays as it is.
TEST(LanguageFolders, NamesAndValidity) {
    EXPECT_EQ(helpbook::languageFolderName(QStringLiteral("en")), QStringLiteral("en.lproj"));
    EXPECT_EQ(helpbook::languageFolderName(QStringLiteral("en.lproj")), QStringLiteral("en.lproj"));
    EXPECT_EQ(helpbook::languageFolderName(QStringLiteral("de.LPROJ")), QStringLiteral("de.LPROJ"));
    EXPECT_EQ(helpbook::languageFolderName(QStringLiteral("en_US")), QStringLiteral("en_US.lproj"));
    for (const char* ok : {"en", "en_US", "zh-Hans", "sr@latin", "en.lproj"})
        EXPECT_TRUE(helpbook::isValidLanguageIdentifier(QString::fromUtf8(ok))) << ok;
    // "en\n" is the sly one: in many pattern languages "$" also matches before a final line break,
    // so a check that ends in it would accept this.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "é", "en\n", "\nen", "en\r\n"})
        EXPECT_FALSE(helpbook::isValidLanguageIdentifier(QString::fromUtf8(bad))) << bad;
}

} // namespace

namespace {

// Both icons exist, but neither is a regular file. The book is published without one, and the line
// says why.
TEST_F(Publish, AnIconThatIsNoRegularFileIsReportedAndLeftOut) {
    auto m = manifest({{languageFolder(QStringLiteral("src/en"), QStringLiteral("w")), QStringLiteral("en")}});
    // Reading a FIFO that has no writer would block the publish for good.
    ASSERT_EQ(::mkfifo(path(QStringLiteral("fifo.png")).toUtf8().constData(), 0644), 0);
    QDir().mkpath(path(QStringLiteral("folder.png")));
    for (const char* icon : {"fifo.png", "folder.png"}) {
        // The second round publishes over the book from the first, so the checks below look at a
        // replaced bundle.
        m->icon(std::make_shared<TWBookmark>(fw::FileHandle::make(path(QLatin1String(icon))), 0));
        const QString error = publish(*m, true);
        EXPECT_TRUE(error.startsWith(helpbook::kIconNotUsable + QLatin1Char('\t'))) << error.toStdString();
        // A key left in would point help viewers at an icon that was never copied.
        EXPECT_FALSE(info()->hasKey(QStringLiteral("HPDBookIconPath")));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("data/MyApp.help/Contents/Resources/shrd/")) + QLatin1String(icon)));
    }
}

} // namespace
