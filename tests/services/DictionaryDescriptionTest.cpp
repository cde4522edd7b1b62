/*
 * Pins the exact text that description() builds from a dictionary, from the empty one to nested
 * and self-holding ones. Each test fills a dictionary through setValue and compares the whole
 * string, so a changed tab, quote or separator fails it. The fixture swaps the process-wide
 * default locale around each test and puts it back afterwards.
 */
#include <QLocale>
#include <gtest/gtest.h>

#include "framework/Dictionary.h"
#include "services/xPlatHandlers.h"

namespace {

// The number forms depend on the locale; these tests use the C locale's
// separators ("," groups, "." before decimals).
class DictionaryDescription : public ::testing::Test {
protected:
    void SetUp() override {
        // QLocale() copies the current default, so it has to be taken before setDefault replaces
        // it.
        m_saved = QLocale();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override { QLocale::setDefault(m_saved); }
    QLocale m_saved;
};

} // namespace

TEST_F(DictionaryDescription, EmptyDictionaryGivesTwoLines) {
    fw::Dictionary d;
    EXPECT_EQ(xPlatHandlers::description(d, {}), QStringLiteral("{\n}"));
    // The second argument is the indent, put before both braces.
    EXPECT_EQ(xPlatHandlers::description(d, QStringLiteral("\t")), QStringLiteral("\t{\n\t}"));
}

TEST_F(DictionaryDescription, ValueTextsByKind) {
    struct Case {
        fw::Variant value;
        QString text;
    };
    // Only int32_t and floating-point numbers are grouped; an int64_t falls to the quoted form
    // without separators. A date's second argument is an offset in hours: 0 seconds at -5.5 shows
    // 18:30 on the day before. Quotes inside a text aren't escaped.
    const std::vector<Case> cases{
        {int32_t(-1234567), "-1,234,567"},
        {int32_t(0), "0"},
        {int32_t(999), "999"},
        {1234.5, "1,234.5"},
        {-0.125, "-0.125"},
        {2.0, "2"},
        {1.0 / 3.0, "0.33333333"},
        {0.0f, "0"},
        {fw::Date(3600.0 * 24 * 365, 1), "1971-01-01 01:00:00 (1)"},
        {fw::Date(0, -5.5), "1969-12-31 18:30:00 (-5.5)"},
        {QStringLiteral("say \"hi\""), "\"say \"hi\"\""},
        {true, "\"True\""},
        {int64_t(1234567), "\"1234567\""},
        {fw::Variant(), "\"\""},
    };
    for (const Case& c : cases) {
        fw::Dictionary d;
        d.setValue(QStringLiteral("k"), c.value);
        EXPECT_EQ(xPlatHandlers::description(d), QStringLiteral("{\n\tk = ") + c.text + QStringLiteral("\n}"))
            << c.text.toStdString();
    }
}

TEST_F(DictionaryDescription, NestedDictionariesIndentAndKeepKeyOrder) {
    auto inner = fw::Dictionary::make();
    inner->setValue(QStringLiteral("deep"), QStringLiteral("v"));
    fw::Dictionary outer;
    outer.setValue(QStringLiteral("zeta"), int32_t(1));
    outer.setValue(QStringLiteral("inner"), inner);
    outer.setValue(QStringLiteral("alpha"), QStringLiteral("a"));
    // A nested block brings its own indent, hence the tab between "inner = " and its brace.
    EXPECT_EQ(xPlatHandlers::description(outer),
              QStringLiteral("{\n"
                             "\tzeta = 1\n"
                             "\tinner = \t{\n"
                             "\t\tdeep = \"v\"\n"
                             "\t}\n"
                             "\talpha = \"a\"\n"
                             "}"));
}

TEST_F(DictionaryDescription, KeysThatAreNoTextAndDictionariesThatHoldThemselves) {
    auto d = fw::Dictionary::make();
    d.get()->setValue(int32_t(5), QStringLiteral("five"));
    d->setValue(QStringLiteral("self"), d);
    EXPECT_EQ(xPlatHandlers::description(*d), QStringLiteral("{\n\t5 = \"five\"\n\tself = \"<recursive>\"\n}"));
    d->remove(QStringLiteral("self")); // breaks the cycle so the dictionary is freed
}
