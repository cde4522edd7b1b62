// The RTF writer and reader: what it writes reads back the same; the text of
// other RTF is read; damaged and hostile input fails cleanly.
#include <QColor>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "nativeui/RichText.h"

namespace {

// The document as text with its styles: "*bold*", "_italic_", paragraphs joined by "|".
QString styled(const QTextDocument& d) {
    QStringList paragraphs;
    // A block without fragments still adds an empty string, so an empty paragraph shows as two
    // bars in a row and can't vanish unnoticed from a comparison.
    for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) {
        QString p;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QString t = f.text();
            // Italic is wrapped before bold, so a run "x" that is both comes out as "*_x_*".
            if (f.charFormat().fontItalic())
                t = QLatin1Char('_') + t + QLatin1Char('_');
            if (f.charFormat().fontWeight() >= QFont::Bold)
                t = QLatin1Char('*') + t + QLatin1Char('*');
            p += t;
        }
        paragraphs << p;
    }
    return paragraphs.join(QLatin1Char('|'));
}

TEST(RichText, WhatIsWrittenReadsBackTheSame) {
    QTextDocument source;
    // Braces and the backslash are RTF's own syntax and must be escaped to survive. The other
    // characters step up in difficulty: one from Latin-1, one that needs a full 16-bit number, and
    // one beyond 16 bits that takes a surrogate pair. The empty paragraph must be kept too.
    source.setHtml(QStringLiteral("<p>Plain {braces} \\back\\slash</p><p><b>Bold</b> and <i>italic</i> "
                                  "\u00e9\u4e2d\U0001F600</p><p></p><p>last</p>"));
    const QByteArray rtf = tillerset::rtfFromDocument(source);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison.
    for (char c : rtf)
        EXPECT_LT(uchar(c), 0x80) << "RTF is 7-bit text";
    QTextDocument back;
    ASSERT_TRUE(tillerset::documentFromRTF(rtf, back));
    EXPECT_EQ(styled(back), styled(source));
    EXPECT_EQ(back.toPlainText(), source.toPlainText());
}

TEST(RichText, ReadsTheTextOfOtherRTF) {
    const struct {
        const char* rtf;
        // Written in the notation of styled(), so a style that is lost or runs on too far fails
        // the case as well.
        const char* text;
    } cases[] = {
        {"{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\pard "
         "Hello \\b world\\b0 !\\par Second}",
         "Hello *world*!|Second"},
        {"{\\rtf1{\\*\\generator Other;}caf\\'e9 \\uc2\\u8364 XXeuro\\line next}", "caf\u00e9 \u20aceuro|next"},
        {"{\\rtf1 {\\i slanted}\\tab{\\pict\\pngblip 89504e47}end}", "_slanted_\tend"},
        {"{\\rtf1 a}} trailing text after the end", "a"},
    };
    for (const auto& c : cases) {
        QTextDocument d;
        ASSERT_TRUE(tillerset::documentFromRTF(QByteArray(c.rtf), d)) << c.rtf;
        EXPECT_EQ(styled(d), QString::fromUtf8(c.text)) << c.rtf;
    }
}

TEST(RichText, RefusesWhatIsNoRTFAndBoundsNesting) {
    QTextDocument d;
    // Existing text makes it visible whether a refused read touches the document.
    d.setPlainText(QStringLiteral("kept"));
    QString error;
    EXPECT_FALSE(tillerset::documentFromRTF("plain text", d, &error));
    EXPECT_FALSE(error.isEmpty());
    // The refusal is for depth, not for the missing closing braces: the last read of this test
    // leaves groups open and succeeds.
    EXPECT_FALSE(tillerset::documentFromRTF("{\\rtf1" + QByteArray(100000, '{') + "x", d, &error));
    EXPECT_EQ(d.toPlainText(), QStringLiteral("kept"));
    // Unclosed groups and lying numbers end without harm.
    EXPECT_TRUE(tillerset::documentFromRTF("{\\rtf1 \\u99999999999999 \\uc-5 abc {\\b open", d));
}

// The styles the credits' format bar gives, each alone and together: what
// is written reads back with the same style, and the writer's colour table
// holds each colour once.
TEST(RichText, StylesAndAlignmentReadBack) {
    struct Style {
        const char* name;
        // Sets the style on a format before writing; holds looks for it in the format read back.
        std::function<void(QTextCharFormat&)> apply;
        std::function<bool(const QTextCharFormat&)> holds;
    };
    // 10.5 points is 21 of RTF's half-point units, so it survives the trip exactly and can be
    // compared with ==. The hasProperty checks tell a value that was really set from the default
    // that the getters return for an unset one.
    const Style styles[] = {
        {"underline", [](QTextCharFormat& f) { f.setFontUnderline(true); }, [](const QTextCharFormat& f) { return f.fontUnderline(); }},
        {"size", [](QTextCharFormat& f) { f.setFontPointSize(10.5); },
         [](const QTextCharFormat& f) { return f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() == 10.5; }},
        {"colour", [](QTextCharFormat& f) { f.setForeground(QColor(0xC0, 0x20, 0x10)); },
         [](const QTextCharFormat& f) {
             return f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().color() == QColor(0xC0, 0x20, 0x10);
         }},
        {"bold", [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); },
         [](const QTextCharFormat& f) { return f.fontWeight() >= QFont::Bold; }},
    };
    for (const Qt::Alignment alignment : {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify}) {
        QTextDocument source;
        QTextCursor cursor(&source);
        QTextBlockFormat block;
        block.setAlignment(alignment);
        cursor.setBlockFormat(block);
        cursor.insertText(QStringLiteral("plain "));
        // Collects the styles as the loop goes, while each word in the loop gets a fresh format
        // with its own style alone.
        QTextCharFormat all;
        for (const Style& style : styles) {
            QTextCharFormat one;
            style.apply(one);
            style.apply(all);
            cursor.insertText(QString::fromLatin1(style.name) + QLatin1Char(' '), one);
        }
        cursor.insertText(QStringLiteral("all"), all);
        // Default formats are passed explicitly because a new block would otherwise inherit the
        // alignment and the styles of "all"; the second paragraph is expected back left-aligned.
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        cursor.insertText(QStringLiteral("next, left"));

        const QByteArray rtf = tillerset::rtfFromDocument(source);
        // 0xC0, 0x20, 0x10 in decimal. Two runs use this colour, "colour" and "all", yet it may be
        // listed once only.
        EXPECT_EQ(rtf.count("\\red192\\green32\\blue16;"), 1) << rtf.constData();
        QTextDocument back;
        ASSERT_TRUE(tillerset::documentFromRTF(rtf, back));
        ASSERT_EQ(back.blockCount(), 2);
        EXPECT_EQ(back.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, alignment);
        EXPECT_EQ(back.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        // Each run of one format is a fragment, so its trimmed text serves as the key to its
        // style.
        QMap<QString, QTextCharFormat> formats;
        for (auto it = back.firstBlock().begin(); !it.atEnd(); ++it)
            formats.insert(it.fragment().text().trimmed(), it.fragment().charFormat());
        ASSERT_TRUE(formats.contains(QStringLiteral("plain")));
        for (const Style& style : styles) {
            SCOPED_TRACE(style.name);
            ASSERT_TRUE(formats.contains(QLatin1String(style.name)));
            EXPECT_TRUE(style.holds(formats.value(QLatin1String(style.name))));
            // The unstyled word guards against a style that leaks into its neighbours or a check
            // that holds for everything.
            EXPECT_FALSE(style.holds(formats.value(QStringLiteral("plain"))));
            EXPECT_TRUE(style.holds(formats.value(QStringLiteral("all"))));
        }
    }
}

// Other writers' styles, and numbers that lie: the document's own size
// stays the area's, sizes and colour places are bounded, a colour the table
// lacks is the default.
TEST(RichText, OtherWritersStylesAndLyingNumbers) {
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
                           "\\f0\\fs24 \\cf0 \\pard\\qr Default {\\cf1 red}{\\cf7 none}{\\ul under\\ulnone  over}"
                           "{\\fs99999999 huge}{\\fs-4 tiny}\\par}";
    QTextDocument d;
    ASSERT_TRUE(tillerset::documentFromRTF(rtf, d));
    EXPECT_EQ(d.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QMap<QString, QTextCharFormat> formats;
    for (auto it = d.firstBlock().begin(); !it.atEnd(); ++it)
        formats.insert(it.fragment().text().trimmed(), it.fragment().charFormat());
    // The text stands after \fs24 and \cf0, yet neither may leave a property behind.
    EXPECT_FALSE(formats.value(QStringLiteral("Default")).hasProperty(QTextFormat::FontPointSize));
    EXPECT_FALSE(formats.value(QStringLiteral("Default")).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_EQ(formats.value(QStringLiteral("red")).foreground().color(), QColor(255, 0, 0));
    EXPECT_FALSE(formats.value(QStringLiteral("none")).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_TRUE(formats.value(QStringLiteral("under")).fontUnderline());
    EXPECT_FALSE(formats.value(QStringLiteral("over")).fontUnderline());
    // Sizes are counted in half points: 99999999 is cut to the limit, and -4 is raised to 1, which
    // gives 0.5 points.
    EXPECT_EQ(formats.value(QStringLiteral("huge")).fontPointSize(), tillerset::kMaxHalfPoints / 2.0);
    EXPECT_EQ(formats.value(QStringLiteral("tiny")).fontPointSize(), 0.5);

    // A colour table of a hundred thousand entries is cut short.
    QByteArray many = "{\\rtf1{\\colortbl;";
    for (int i = 0; i < 100000; ++i)
        many += "\\red1\\green2\\blue3;";
    // The first brace closes the table; the colour number is beyond even the uncut table. Only
    // "text" may come out, so the entries past the cut must not spill into the document.
    many += "}{\\cf999999 text}}";
    QTextDocument big;
    ASSERT_TRUE(tillerset::documentFromRTF(many, big));
    EXPECT_EQ(big.toPlainText(), QStringLiteral("text"));
}

TEST(RichText, FilesAndRTFDFolders) {
    QTemporaryDir dir;
    QTextDocument d;
    d.setPlainText(QStringLiteral("credits"));
    const auto file = fw::FileHandle::make(dir.filePath(QStringLiteral("Credits.rtf")));
    ASSERT_TRUE(tillerset::saveRTFFile(d, file));
    QTextDocument back;
    // The same call opens a plain RTF file here and a folder below.
    ASSERT_TRUE(tillerset::openRTFDFile(back, file));
    EXPECT_EQ(back.toPlainText(), QStringLiteral("credits"));

    // An RTFD document is a folder with its text in TXT.rtf. The folder has to exist first, since
    // QFile::copy creates none; if either step failed, the open below would report it.
    QDir().mkpath(dir.filePath(QStringLiteral("Credits.rtfd")));
    QFile::copy(file->nativePath(), dir.filePath(QStringLiteral("Credits.rtfd/TXT.rtf")));
    QTextDocument fromFolder;
    EXPECT_TRUE(tillerset::openRTFDFile(fromFolder, fw::FileHandle::make(dir.filePath(QStringLiteral("Credits.rtfd")))));
    EXPECT_EQ(fromFolder.toPlainText(), QStringLiteral("credits"));
    EXPECT_FALSE(tillerset::openRTFDFile(fromFolder, fw::FileHandle::make(dir.filePath(QStringLiteral("none.rtf")))));
}

} // namespace
