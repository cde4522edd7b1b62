/*
 * Checks how a package's base file name is put together from the app name and the packaging
 * settings, and how those settings are stored. The name cases form a table run by one
 * parameterized test, which sets every option and then calls processThisName. The other tests
 * cover defaults that remove their keys, values of the wrong kind and the template bookmark.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "document/packagingSettings.h"

namespace {

struct NameCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores only.
    const char* label;
    const char* name;
    bool clean;
    // Put in place of each character that cleaning rejects. Blanks around it are trimmed when it
    // is used, so " _ " acts like "_" and three blanks act like an empty text, which deletes.
    const char* replacement;
    // In the table, 0 leaves the case alone, 1 gives upper case, 2 lower case, 3 capitalized words
    // and 4 the same with a small first letter.
    int caseAdjustment;
    // False reduces "Café Über" to plain letters, giving "Cafe_Uber". True keeps letters of any
    // script, while a comma or an exclamation mark is still replaced.
    bool accents;
    const char* footer;
    bool withVersion;
    const char* version;
    const char* expected;
};

// GoogleTest calls this to describe a parameter. Without it, a failure would show the struct as
// raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ProcessThisName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProcessThisName, MakesTheBaseName) {
    const NameCase& c = GetParam();
    packagingSettings p;
    p.cleanFileName(c.clean);
    // The names and replacements hold characters outside ASCII, so each text is converted from
    // UTF-8.
    p.cleanReplacementCharacter(QString::fromUtf8(c.replacement));
    p.cleanCaseAdjustment(c.caseAdjustment);
    p.preserveAccents(c.accents);
    p.fileNameFooter(QString::fromUtf8(c.footer));
    p.includeVersionNumber(c.withVersion);
    p.appVersionNumber(QString::fromUtf8(c.version));
    EXPECT_EQ(p.processThisName(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected));
}

// The parts are joined before cleaning. "My App" with version "1.2.3" gives "My App 1.2.3", and
// replacing blanks and dots by "_" gives "My_App_1_2_3". The blank before the version is added
// even when the version is empty, hence "My_App_". Two blanks first become "__" and then collapse
// to "_". With cleaning off, "My App", " (Beta)" and "1.2.3" are only joined, yet a slash from the
// footer still becomes a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessThisName,
    ::testing::Values(
        NameCase{"underscore", "My App", true, "_", 0, false, "", true, "1.2.3", "My_App_1_2_3"},
        NameCase{"emptyReplacement", "My App", true, "", 0, false, "", true, "1.2.3", "MyApp123"},
        NameCase{"hyphenLower", "My App", true, "-", 2, false, "", true, "1.2.3", "my-app-1-2-3"},
        NameCase{"camel", "My App", true, "", 4, false, "", true, "1.2.3", "myApp123"},
        NameCase{"upper", "My App", true, "_", 1, false, "", true, "1.2.3", "MY_APP_1_2_3"},
        NameCase{"title", "my big app", true, "", 3, false, "", false, "", "MyBigApp"},
        NameCase{"cleaningOff", "My App", false, "_", 0, false, " (Beta)", true, "1.2.3", "My App (Beta) 1.2.3"},
        NameCase{"emptySettings", "Viewer", false, "", 0, false, "", false, "", "Viewer"},
        NameCase{"twoBlanksCollapse", "My  App", true, "_", 0, false, "", false, "", "My_App"},
        NameCase{"paddedUnderscore", "My  App", true, " _ ", 0, false, "", false, "", "My_App"},
        NameCase{"blanksOnlyDelete", "My  App", true, "   ", 0, false, "", false, "", "MyApp"},
        NameCase{"emptyVersionTrailingBlank", "My App", true, "_", 0, false, "", true, "", "My_App_"},
        NameCase{"accentsDropped", "Café Über", true, "_", 0, false, "", false, "", "Cafe_Uber"},
        NameCase{"accentsKept", "Café Über, 東京!", true, "_", 0, true, "", false, "", "Café_Über_東京_"},
        NameCase{"emptyCamel", "", true, "_", 4, false, "", false, "", ""},
        // A replacement that means something in a pattern is taken literally.
        NameCase{"dotReplacement", "a b  c", true, ".", 0, false, "", false, "", "a.b.c"},
        // Only further copies of the replacement's last character go, so a
        // longer replacement is never collapsed into the name's letters.
        NameCase{"backslashReplacement", "a  b", true, "\\1", 0, false, "", false, "", "a\\1\\1b"},
        NameCase{"longerReplacementKeepsNameLetters", "a  b", true, "ab", 0, false, "", false, "", "aabab"},
        NameCase{"lettersOfOtherCaseStay", "aXXb c", true, "x", 0, false, "", false, "", "aXXbxc"},
        // Never a path separator or NUL in a file name.
        NameCase{"slashInFooter", "My App", false, "", 0, false, "/x", false, "", "My App-x"},
        NameCase{"slashReplacement", "My App", true, "/", 0, false, "", false, "", "My-App"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PackagingSettings, StoringRulesAndWrongKinds) {
    packagingSettings p;
    EXPECT_EQ(p.type(), 0);
    EXPECT_EQ(p.DMGCanvasTemplate(), nullptr);
    p.type(0);
    EXPECT_TRUE(p.hasKey(QStringLiteral("packageType"))); // always stored
    p.cleanReplacementCharacter(QStringLiteral(" "));
    EXPECT_EQ(p.cleanReplacementCharacter(), QStringLiteral(" ")); // blanks kept as stored
    // Each key first gets a value, so that its absence later proves that the setter removed it.
    // Setting a default on a missing key would show nothing.
    for (const char* key : {"cleanReplacementCharacter", "cleanCaseAdjustment", "preserveAccents", "fileNameFooter",
                            "includeVersionNumber", "appVersionNumber"}) {
        p.value(QString::fromLatin1(key), fw::Variant(QStringLiteral("x")));
    }
    p.cleanReplacementCharacter(QString());
    p.cleanCaseAdjustment(0);
    p.preserveAccents(false);
    p.fileNameFooter(QString());
    p.includeVersionNumber(false);
    p.appVersionNumber(QString());
    EXPECT_EQ(p.count(), 1); // the defaults removed them all, packageType left
    // Values of the wrong kind read as defaults.
    p.value(QStringLiteral("packageType"), fw::Variant(QStringLiteral("zip")));
    p.value(QStringLiteral("cleanFileName"), fw::Variant(QStringLiteral("yes")));
    EXPECT_EQ(p.type(), 0);
    // The text "yes" does not switch cleaning on, so the blank stays in the name.
    EXPECT_EQ(p.processThisName(QStringLiteral("A b")), QStringLiteral("A b"));
}

TEST(PackagingSettings, TemplateBookmark) {
    QTemporaryDir tmp;
    packagingSettings p;
    p.DMGCanvasTemplate(nullptr); // nothing stored: nothing changes
    EXPECT_EQ(p.count(), 0);
    auto b = std::make_shared<TWBookmark>(fw::FileHandle::make(tmp.path()), 0);
    p.DMGCanvasTemplate(b);
    auto read = p.DMGCanvasTemplate();
    ASSERT_NE(read, nullptr);
    // The bookmark is rebuilt from its stored text on each read, so the objects differ and only
    // their saved form can be compared.
    EXPECT_NE(read, b);
    EXPECT_EQ(read->saveData(0), b->saveData(0));
    EXPECT_TRUE(read->saveData(0).startsWith(QStringLiteral("twbookmark:")));
    p.DMGCanvasTemplate(nullptr);
    EXPECT_FALSE(p.hasKey(QStringLiteral("DMGCanvasTemplate")));
}

} // namespace
