// The log page and the plain text, as exact strings.
#include <gtest/gtest.h>

#include "report/LogRendering.h"

using namespace report;

namespace {

// The row expected for the first line of the log below: the tab splits the time from the message.
// It has no altRow class because the striping starts with the second row.
const QString kRowError = QStringLiteral("<tr><td class=\"dateCol\">10:00:00</td><td class=\"error\">a error: b</td></tr>");

TEST(LogRendering, PageIsHeadRowsAndTail) {
    const QString head = logPageHead();
    EXPECT_TRUE(head.startsWith(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n\t<head>\n")));
    EXPECT_TRUE(head.endsWith(QStringLiteral("\t<body>\n\t\t<table cellspacing=\"0\">")));
    // Thirteen breaks, since the last line ends at the table tag with none after it; the first row
    // follows on that same line.
    EXPECT_EQ(head.count(QLatin1Char('\n')), 13); // fourteen lines
    EXPECT_TRUE(head.contains(QStringLiteral("\n\t\t\tTD { font-family: \"Monaco\"; font-size: 10px; }\n")));
    EXPECT_EQ(logPageTail(), QStringLiteral("\t\t</table>\n\t</body>\n</html>"));
    EXPECT_EQ(logPage(QString()), head + logPageTail());

    // Three entries of three kinds: error, plain and comment. The third contains "Error:" but
    // starts with "//" and has to come out as a comment, so the start of the message outranks the
    // search for an error. The line break at the very end adds no fourth row.
    const QString log = QStringLiteral("10:00:00\ta error: b\n10:00:01\tplain\n10:00:02\t// Error: in a comment\n");
    EXPECT_EQ(logPage(log),
              head + kRowError +
                  QStringLiteral("<tr class=\"altRow\"><td class=\"dateCol\">10:00:01</td><td>plain</td></tr>"
                                 "<tr><td class=\"dateCol\">10:00:02</td><td class=\"comment\">// Error: in a comment</td></tr>") +
                  logPageTail());
}

TEST(LogRendering, EntriesKindsAndJoinedLines) {
    // Each log is paired with the rows it should give; the loop puts head and tail around them. A
    // line without a tab joins the entry before it, if there is one.
    const struct {
        QString log;
        QString rows;
    } cases[] = {
        // Three lines of one message; "error:" on a continuation line makes an error.
        {QStringLiteral("t1\tone\ntwo\nERROR: three\n"),
         QStringLiteral("<tr><td class=\"dateCol\">t1</td><td class=\"error\">one<br/>two<br/>ERROR: three</td></tr>")},
        // "//" on a continuation line is no comment.
        {QStringLiteral("t1\tone\n// two\n"),
         QStringLiteral("<tr><td class=\"dateCol\">t1</td><td>one<br/>// two</td></tr>")},
        // A second tab stays in the message; a tab on a later line starts a row.
        {QStringLiteral("t1\ta\tb\nx\ty\n"),
         QStringLiteral("<tr><td class=\"dateCol\">t1</td><td>a\tb</td></tr>"
                        "<tr class=\"altRow\"><td class=\"dateCol\">x</td><td>y</td></tr>")},
        // Mixed line ends are one each.
        {QStringLiteral("t1\ta\r\nb\rc\n"), QStringLiteral("<tr><td class=\"dateCol\">t1</td><td>a<br/>b<br/>c</td></tr>")},
        // Markup in a message is text; a literal "<br/>" too.
        {QStringLiteral("t&1\t<script>alert(1)</script> & <br/>\n"),
         QStringLiteral("<tr><td class=\"dateCol\">t&amp;1</td><td>&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                        "&lt;br/&gt;</td></tr>")},
        // A line before the first tab still shows.
        {QStringLiteral("stray\nt\tm\n"),
         QStringLiteral("<tr><td class=\"dateCol\"></td><td>stray</td></tr><tr class=\"altRow\"><td class=\"dateCol\">t</td><td>m</td></tr>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logPage(c.log), logPageHead() + c.rows + logPageTail()) << c.log.toStdString();
}

TEST(LogRendering, ErrorIsFoundInAnyLetterCaseAsTheCaseInsensitiveSearchFindsIt) {
    // Hits at the start and in the middle stand beside near misses such as "error :" and "erro:r".
    // Of the letters outside ASCII, the accented E folds to its own small letter and the Kelvin
    // sign to k, so neither stands in for a plain e.
    const QString messages[] = {
        QStringLiteral("error:"), QStringLiteral("ERROR: at the start"), QStringLiteral("it ErRoR:ed"), QStringLiteral("xerror:y"),
        QStringLiteral("error :"), QStringLiteral("errors: many"), QStringLiteral("erro:r"), QStringLiteral(":error"),
        QStringLiteral("::::error::"), QStringLiteral("rror:"), QStringLiteral("a:b:c error"), QStringLiteral("fail error: x error: y"),
        QString::fromUtf8("\xc3\x89rror: (an accented E)"), QString::fromUtf8("\xef\xbc\xa5\xef\xbc\xb2\xef\xbc\xb2\xef\xbc\xaf\xef\xbc\xb2: (full width)"),
        QString::fromUtf8("\xe2\x84\xaarror: (Kelvin sign)"), QString(),
    };
    for (const QString& m : messages) {
        // The expected answer comes from Qt's own search, so entryKind must agree with it on each
        // message. None of them starts with "//", which would make it a comment whatever else it
        // holds.
        const bool expected = m.contains(QLatin1String("error:"), Qt::CaseInsensitive);
        EXPECT_EQ(entryKind(m) == LogEntry::Error, expected) << m.toStdString();
        EXPECT_EQ(logPage(QStringLiteral("t\t") + m + QLatin1Char('\n')).contains(QLatin1String("class=\"error\"")), expected)
            << m.toStdString();
    }
}

TEST(LogRendering, StripesKeepTheirPlacesInAPartOfThePage) {
    QString log;
    // One arg call fills both %1 places, so i = 3 gives the time t3 and the message m3.
    for (int i = 0; i < 6; ++i)
        log += QStringLiteral("t%1\tm%1\n").arg(i);
    const auto entries = logEntries(log);
    ASSERT_EQ(entries.size(), 6u);
    // Starts at entry 3 and takes 2. The stripe follows the place in the whole log: 3 is odd and
    // gets altRow, 4 is even and gets none. Counting from the start of the part would swap them.
    const QString part = logPage(entries, 3, 2);
    EXPECT_EQ(part, logPageHead() +
                        QStringLiteral("<tr class=\"altRow\"><td class=\"dateCol\">t3</td><td>m3</td></tr>"
                                       "<tr><td class=\"dateCol\">t4</td><td>m4</td></tr>") +
                        logPageTail());
    // A count past the end stops at the last entry, and a start past the end (9 of 6) gives a page
    // without rows.
    EXPECT_EQ(logPage(entries, 5, 100), logPageHead() + logRow(entries[5], 5) + logPageTail());
    EXPECT_EQ(logPage(entries, 9, 3), logPageHead() + logPageTail());
}

TEST(LogRendering, PlainTextIndentsContinuationLines) {
    // Only lines without a tab get the two tabs in front; \r\n becomes a single \n, and the break
    // at the very end is dropped.
    EXPECT_EQ(plainLogText(QStringLiteral("t1\tone\ntwo\r\nthree\nt2\tx\n")),
              QStringLiteral("t1\tone\n\t\ttwo\n\t\tthree\nt2\tx"));
    EXPECT_EQ(plainLogText(QString()), QString());
    // A null character inside a message must not end the text: the result is the whole input but
    // for its last line break.
    QString nul = QStringLiteral("t\ta");
    nul += QChar(0);
    nul += QStringLiteral("b\n");
    EXPECT_EQ(plainLogText(nul), nul.chopped(1));
}

} // namespace
