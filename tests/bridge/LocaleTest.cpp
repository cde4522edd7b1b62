#include <gtest/gtest.h>

#include "bridge/NSLocale.h"
#include "framework/Exceptions.h"

namespace {
const QString kKey = QStringLiteral("kCFLocaleIdentifierKey");
}

TEST(Locale, NamesIdentifiersInTheLocalesLanguage) {
    const NSLocaleRef english = NSLocale::localeWithLocaleIdentifier("en_US");
    ASSERT_TRUE(english);
    EXPECT_EQ(english->localeIdentifier(), "en_US");
    struct Case {
        const char* value;
        const char* name;
    } cases[] = {
        {"en", "English"},
        {"fr", "French"},
        {"en_GB", "English (United Kingdom)"},
        {"pt-BR", "Portuguese (Brazil)"},
        {"zh_Hans", "Chinese (Simplified)"},
        // what the platform can't name comes back as it was
        {"Base", "Base"},
        {"English", "English"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(english->displayNameForKey(kKey, QString::fromLatin1(c.value)), QString::fromUtf8(c.name)) << c.value;

    // Foundation's own key names the identifier too; other keys name nothing.
    EXPECT_EQ(english->displayNameForKey("locale:id", "de"), "German");
    EXPECT_EQ(english->displayNameForKey("someOtherKey", "de"), "de");

    const NSLocaleRef french = NSLocale::localeWithLocaleIdentifier("fr_FR");
    EXPECT_EQ(french->displayNameForKey(kKey, "fr"), QString::fromUtf8("français"));
}

// Every language is named in the user's language, not only the user's own
// one: a German list reads "Französisch" beside "Deutsch".
TEST(Locale, NamesEveryLanguageInTheUsersLanguage) {
    struct Case {
        const char* locale;
        const char* folder;
        const char* name;
    } cases[] = {
        {"de_DE", "de.lproj", "Deutsch"},
        {"de_DE", "fr.lproj", "Französisch"},
        {"de_DE", "ja.lproj", "Japanisch"},
        {"de_DE", "en.lproj", "Englisch"},
        {"de_DE", "pt-BR.lproj", "Portugiesisch (Brasilien)"},
        {"de_DE", "Base.lproj", "Base"},
        // Older bundles' folders carry the English name of their language.
        {"de_DE", "English.lproj", "Englisch"},
        {"de_DE", "japanese.lproj", "Japanisch"},
        {"de_DE", "Deutsch.lproj", "Deutsch"},
        {"de-DE", "fr", "Französisch"},
        {"en_US", "de.lproj", "German"},
        {"en_US", "fr.lproj", "French"},
        {"en_US", "ja.lproj", "Japanese"},
        {"en_US", "zh_Hans.lproj", "Chinese (Simplified)"},
        {"en_US", "notes.lproj", "notes"},
        // A locale without names of its own names in English.
        {"xx_YY", "fr.lproj", "French"},
    };
    for (const Case& c : cases) {
        const NSLocaleRef locale = NSLocale::localeWithLocaleIdentifier(QString::fromLatin1(c.locale));
        ASSERT_TRUE(locale);
        EXPECT_EQ(locale->localizedName(QString::fromLatin1(c.folder)), QString::fromUtf8(c.name))
            << c.locale << " " << c.folder;
    }
}

// Folder names come from the processed application: what can't be an
// identifier, however long, comes back as it was, at once.
TEST(Locale, HostileIdentifiersComeBackUnnamed) {
    const NSLocaleRef german = NSLocale::localeWithLocaleIdentifier("de_DE");
    const QString values[] = {QString(300, QLatin1Char('a')), QStringLiteral("de_") + QString(100000, QLatin1Char('X')),
                              QString::fromUtf8("fr\xc3\xa9"), QStringLiteral("fr\nde"), QStringLiteral("@@@"),
                              QStringLiteral("_"), QStringLiteral("de@") + QString(200, QLatin1Char('='))};
    for (const QString& v : values)
        EXPECT_EQ(german->displayNameForKey(kKey, v), v) << v.left(20).toStdString();
}

TEST(Locale, LocalizedNameOfLanguageFolders) {
    const NSLocaleRef english = NSLocale::localeWithLocaleIdentifier("en");
    EXPECT_EQ(english->localizedName("en.lproj"), english->displayNameForKey(kKey, "en"));
    EXPECT_EQ(english->localizedName("en.lproj"), "English");
    EXPECT_EQ(english->localizedName("DE.LPROJ"), "German");
    EXPECT_EQ(english->localizedName("en"), "English");
    EXPECT_EQ(english->localizedName("Base.lproj"), "Base");
    // Only the first ".lproj" goes.
    EXPECT_EQ(english->localizedName("a.lproj.lproj"), "a.lproj");
}

TEST(Locale, CurrentLocaleIsAskedOnce) {
    const NSLocaleRef first = NSLocale::currentLocale();
    ASSERT_TRUE(first);
    EXPECT_EQ(NSLocale::currentLocale(), first);
    EXPECT_EQ(NSLocale::currentLocale()->Handle, first->Handle);
    EXPECT_FALSE(first->localeIdentifier().isEmpty());
}

TEST(Locale, EmptyBindingRaisesNilObject) {
    const NSLocale empty(nullptr, true);
    EXPECT_THROW(empty.localeIdentifier(), fw::NilObjectException);
    EXPECT_THROW(empty.displayNameForKey(kKey, "en"), fw::NilObjectException);
    EXPECT_THROW(empty.localizedName("en.lproj"), fw::NilObjectException);
}
