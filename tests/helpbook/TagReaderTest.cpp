// The tag reader shared by the scanner and the validator: tag names, the
// attribute reader and the walk past comments and titles.
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "helpbook/TagReader.h"

using namespace helpbook;

namespace {

// Checks the tag reader by calling its free functions directly with literal input and comparing
// the results. The lower steps come first: cutting the name off a tag, then splitting the rest of
// the tag into attributes. After these comes examinePage, which walks a whole page and fills a
// PageFacts, and decodePage, which turns raw bytes into text. The tests share no state, so they
// can run in any order.
TEST(TagReader, TagNamesEndAtAnyWhiteSpace) {
    EXPECT_EQ(tagNameOf(u"meta name=x"), u"meta");
    EXPECT_EQ(tagNameOf(u"meta\nname=x"), u"meta");
    EXPECT_EQ(tagNameOf(u"meta\tname=x"), u"meta");
    EXPECT_EQ(tagNameOf(u"meta\r\nname=x"), u"meta");
    EXPECT_EQ(tagNameOf(u"br/"), u"br/");
    EXPECT_EQ(tagNameOf(u""), u"");
}

TEST(TagReader, AttributeTable) {
    struct Case {
        const char16_t* text;
        std::vector<std::pair<QString, QString>> expected;
        bool unquoted;
    };
    // An unquoted value ends at a space but runs on over a tab, so "a\tb c" gives "a\tb". A
    // repeated name keeps one entry with the later spelling and value. A name reaches back to the
    // previous attribute, hence "defer name". A missing closing quote or an empty value does not
    // set the unquoted flag.
    const Case cases[] = {
        {u" name=\"AppleTitle\" content=\"My Book\"", {{"name", "AppleTitle"}, {"content", "My Book"}}, false},
        {u" name='a b' content='c'", {{"name", "a b"}, {"content", "c"}}, false},
        {u" content=My Book", {{"content", "My"}}, true},
        {u" content=a\tb c", {{"content", "a\tb"}}, true},
        {u" defer name=x", {{"defer name", "x"}}, true},
        {u" a=\"1\" A=\"2\"", {{"A", "2"}}, false},
        {u" href=\"x\" /", {{"href", "x"}}, false},
        {u" a = \"spaced\"", {{"a", "spaced"}}, false},
        {u" a=&amp;", {{"a", "&amp;"}}, true},
        {u" a=\"unterminated", {{"a", "unterminated"}}, false},
        {u" a=", {{"a", ""}}, false},
        {u" nothing here", {}, false},
        {u"\n name=\"x\"\n content=\"y\"", {{"name", "x"}, {"content", "y"}}, false},
    };
    // The validator's white space holds the control characters 3 and 8 too.
    EXPECT_EQ(getTagAttributesFromTagHeader(u"\x03" u"a=\x08\"v\"", nullptr, nullptr, true).value(QStringLiteral("a")),
              QStringLiteral("v"));
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        bool unquoted = false;
        const TagAttributes attributes = getTagAttributesFromTagHeader(text, nullptr, &unquoted);
        ASSERT_EQ(attributes.size(), qsizetype(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(attributes.all()[qsizetype(i)].name, c.expected[i].first);
            EXPECT_EQ(attributes.all()[qsizetype(i)].value, c.expected[i].second);
            // Upper-casing the name shows that the lookup ignores case, while the check of all()
            // above pins the stored spelling and order.
            EXPECT_EQ(attributes.value(c.expected[i].first.toUpper()), c.expected[i].second);
        }
        EXPECT_EQ(unquoted, c.unquoted);
    }
}

TEST(TagReader, ExaminePageFindsTheLastMetaOutsideCommentsAndTitles) {
    struct Case {
        const char* page;
        const char* title;
        const char* icon;
    };
    // An unclosed comment or title swallows the rest of the page, and a meta without its ">"
    // yields nothing. Of two AppleTitle metas the later wins: "a", then "b", gives "b".
    const Case cases[] = {
        {"<META NAME=\"appletitle\" CONTENT=\"com.x.help\">", "com.x.help", ""},
        {"<meta\nname=\"AppleTitle\"\ncontent=\"nl\">", "nl", ""},
        {"<!-- <meta name=\"AppleTitle\" content=\"hidden\"> -->", "", ""},
        {"<title><meta name=\"AppleTitle\" content=\"hidden\"></title>", "", ""},
        {"<meta name=\"AppleTitle\" content=\"\">", "", ""},
        {"<meta name=AppleTitle content=a><meta name=AppleTitle content=b><meta name=AppleIcon content=i.png>", "b",
         "i.png"},
        {"<!-- unclosed <meta name=\"AppleTitle\" content=\"x\">", "", ""},
        {"<title>unclosed <meta name=\"AppleTitle\" content=\"x\">", "", ""},
        {"<meta name=\"AppleTitle\" content=\"x\"", "", ""},
        {"</meta name=\"AppleTitle\" content=\"x\"><meta name=AppleTitle content=y>", "y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        PageFacts facts;
        EXPECT_TRUE(examinePage(QString::fromUtf8(c.page), facts));
        EXPECT_EQ(facts.appleTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(facts.appleIcon, QString::fromUtf8(c.icon));
    }
}

TEST(TagReader, DecodesBomsAndReplacesInvalidBytes) {
    EXPECT_EQ(decodePage(QByteArray("\xEF\xBB\xBFok")), QStringLiteral("ok"));
    QByteArray utf16("\xFF\xFE", 2);
    // The length 4 is needed because the text holds NUL bytes; without it the array would end
    // after "o".
    utf16.append(QByteArray("o\0k\0", 4));
    EXPECT_EQ(decodePage(utf16), QStringLiteral("ok"));
    EXPECT_EQ(decodePage(QByteArray("a\xFF" "b")), QStringLiteral("a\uFFFDb"));
}

TEST(TagReader, HostilePagesStayLinearAndCancel) {
    // "<" upon "<", closing tags without end, 100,000 attributes, a 10 MB value.
    const QString pages[] = {
        QString(2'000'000, u'<') + u'>',
        QStringLiteral("</").repeated(1'000'000) + u'>',
        QStringLiteral("<meta") + QStringLiteral(" a=b").repeated(100'000) + u'>',
        QStringLiteral("<meta content=\"") + QString(10'000'000, u'x') + QStringLiteral("\" name=AppleTitle>"),
    };
    for (const QString& page : pages) {
        QElapsedTimer timer;
        timer.start();
        PageFacts facts;
        EXPECT_TRUE(examinePage(page, facts));
        // The limit is wide on purpose: it catches a walk that rescans the rest of the page at
        // each "<", not a slow machine.
        EXPECT_LT(timer.elapsed(), 5000);
    }
    // The flag is set before the call, so examinePage has to notice it during the walk and report
    // the stop by returning false.
    std::atomic<bool> cancel{true};
    PageFacts facts;
    EXPECT_FALSE(examinePage(pages[1], facts, &cancel));
}

} // namespace
