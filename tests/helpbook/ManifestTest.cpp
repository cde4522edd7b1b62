// The help-book manifest: its keys, defaults and the removal rules.
#include <gtest/gtest.h>

#include "bridge/NSArray.h"
#include "document/HelpServices.h"
#include "document/helpSettings.h"

namespace {

// The getters answer the fallbacks without writing them: both version numbers read as 1 while no
// key exists.
TEST(HelpManifest, NewManifestReadsDefaultsAndStoresNothing) {
    helpManifest m;
    EXPECT_EQ(m.identifier(), QString());
    EXPECT_EQ(m.title(), QString());
    EXPECT_EQ(m.developmentRegion(), QString());
    EXPECT_EQ(m.supportURL(), QString());
    EXPECT_EQ(m.remoteURL(), QString());
    EXPECT_EQ(m.indexPage(), QString());
    EXPECT_EQ(m.versionString(), QStringLiteral("1"));
    EXPECT_EQ(m.build(), QStringLiteral("1"));
    EXPECT_FALSE(m.publishOnBuild());
    EXPECT_EQ(m.icon(), nullptr);
    EXPECT_EQ(m.helpContents(), nullptr);
    // Counted after the getters have run, so one that stored its fallback would be caught here.
    EXPECT_EQ(m.count(), 0);
}

TEST(HelpManifest, TextPropertiesUseTheirKeysAndEmptyRemoves) {
    struct Case {
        const char* key;
        // Setter and getter share one name, and these two member types pick the overload: the one
        // taking a text, or the const one without arguments.
        void (helpManifest::*set)(const QString&);
        QString (helpManifest::*get)() const;
        QString fallback;
    };
    // Six properties fall back to an empty text, the two version numbers to 1.
    const Case cases[] = {
        {"CFBundleIdentifier", &helpManifest::identifier, &helpManifest::identifier, {}},
        {"HPDBookTitle", &helpManifest::title, &helpManifest::title, {}},
        {"CFBundleDevelopmentRegion", &helpManifest::developmentRegion, &helpManifest::developmentRegion, {}},
        {"HPDBookKBURL", &helpManifest::supportURL, &helpManifest::supportURL, {}},
        {"HPDBookRemoteURL", &helpManifest::remoteURL, &helpManifest::remoteURL, {}},
        {"HPDBookAccessPath", &helpManifest::indexPage, &helpManifest::indexPage, {}},
        {"CFBundleShortVersionString", &helpManifest::versionString, &helpManifest::versionString, QStringLiteral("1")},
        {"CFBundleVersion", &helpManifest::build, &helpManifest::build, QStringLiteral("1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new manifest for each case, so no key of an earlier property can stand in for a wrong
        // one.
        helpManifest m;
        (m.*c.set)(QStringLiteral("x1"));
        // Read by the raw key first: the getter alone would also pass if setter and getter agreed
        // on a wrong key.
        EXPECT_EQ(m.lookup(QLatin1String(c.key), {}).toText(), QStringLiteral("x1"));
        EXPECT_EQ((m.*c.get)(), QStringLiteral("x1"));
        (m.*c.set)(QString());
        // An empty text takes the key away instead of storing an empty value, which is why a
        // version number reads as 1 again afterwards.
        EXPECT_FALSE(m.hasKey(QLatin1String(c.key)));
        EXPECT_EQ((m.*c.get)(), c.fallback);
    }
}

TEST(HelpManifest, HelpContentsKeyHasQuotesAndBlankAndEmptyArrayRemoves) {
    helpManifest m;
    auto list = NSArray::make();
    auto entry = NSDictionary::make();
    // Plain text instead of a bookmark will do here, as the test only stores and counts the row.
    entry->value(QStringLiteral("folder"), fw::Variant(QStringLiteral("/tmp/x")));
    entry->value(QStringLiteral("languageIdentifier"), fw::Variant(QStringLiteral("en")));
    list->addObject(entry);
    m.helpContents(list);
    // The key's name includes both quotation marks and the blank after them; changing any of these
    // would lose the contents of manifests already saved with it.
    EXPECT_TRUE(m.hasKey(QStringLiteral("\"helpContents\" ")));
    EXPECT_FALSE(m.hasKey(QStringLiteral("helpContents")));
    ASSERT_NE(m.helpContents(), nullptr);
    EXPECT_EQ(m.helpContents()->count(), 1);
    m.helpContents(NSArray::make());
    // Clearing gives null, the same answer as a manifest that never had contents, so callers have
    // to test for null before they count.
    EXPECT_EQ(m.helpContents(), nullptr);
    EXPECT_EQ(m.count(), 0);

    // The key without its quotation marks is someone else's.
    m.value(QStringLiteral("helpContents"), fw::Variant(list));
    EXPECT_EQ(m.helpContents(), nullptr);
}

TEST(HelpManifest, PublishOnBuildStoresOnlyTrue) {
    helpManifest m;
    m.publishOnBuild(true);
    EXPECT_TRUE(m.publishOnBuild());
    m.publishOnBuild(false);
    // False is stored as no key at all, and a missing key reads as false, so both states survive
    // without a second value.
    EXPECT_FALSE(m.hasKey(QStringLiteral("publishOnBuild")));
}

TEST(HelpManifest, BundleNameKeepsLettersAndDigitsOfEveryScript) {
    // Letters and digits stay and the rest is dropped, not replaced: My Help Book 2.0 loses three
    // blanks and the dot and becomes MyHelpBook20. A title of signs alone gives an empty name, and
    // the dots and slashes of a path do not get through.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("My Help Book 2.0"), QStringLiteral("MyHelpBook20")},
        {QStringLiteral("Café Übersicht"), QStringLiteral("CaféÜbersicht")},
        {QStringLiteral("帮助 书"), QStringLiteral("帮助书")},
        {QStringLiteral("Why?"), QStringLiteral("Why")},
        {QStringLiteral("e\u0301"), QStringLiteral("e")}, // the combining mark goes
        {QStringLiteral(" -/.!"), QString()},
        {QStringLiteral("../../x"), QStringLiteral("x")},
    };
    for (const auto& [title, name] : cases) {
        helpManifest m;
        m.title(title);
        EXPECT_EQ(m.bundleName(), name) << title.toStdString();
    }
}

// Compared letter by letter, with the pageName mark still unfilled in the text about the index
// page.
TEST(HelpManifest, ErrorTextsAreTheEnglishOnes) {
    EXPECT_EQ(helpManifest::kErrorFolderMissing(), QStringLiteral("Language folder missing"));
    EXPECT_EQ(helpManifest::kErrorFolderDoesntExist(), QStringLiteral("The language folder doesnt exist"));
    EXPECT_EQ(helpManifest::kErrorIndexPageMissing(),
              QStringLiteral("The index page (\"<pageName>\") was not found in the language folder"));
    EXPECT_EQ(helpManifest::kErrorDuplicateLanguage(), QStringLiteral("These folders are set to the same language"));
}

// What is written through the returned manifest shows in the next one asked for, without setting
// it again. Before a manifest is set the answer is null.
TEST(HelpManifest, TheHelpSettingsGiveALiveView) {
    helpSettings help;
    EXPECT_EQ(help.manifest(), nullptr);
    auto m = std::make_shared<helpManifest>();
    m->title(QStringLiteral("Book"));
    help.manifest(m);
    auto view = help.manifest();
    ASSERT_NE(view, nullptr);
    view->indexPage(QStringLiteral("index.html"));
    EXPECT_EQ(help.manifest()->indexPage(), QStringLiteral("index.html"));
    EXPECT_EQ(help.manifest()->title(), QStringLiteral("Book"));
}

} // namespace
