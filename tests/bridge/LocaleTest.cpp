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
