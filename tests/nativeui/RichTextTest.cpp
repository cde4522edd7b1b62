// The RTF writer and reader: what it writes reads back the same; the text of
// other RTF is read; damaged and hostile input fails cleanly.
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "nativeui/RichText.h"

namespace {

// The document as text with its styles: "*bold*", "_italic_", paragraphs joined by "|".
QString styled(const QTextDocument& d) {
    QStringList paragraphs;
    for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) {
        QString p;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QString t = f.text();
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
    source.setHtml(QStringLiteral("<p>Plain {braces} \\back\\slash</p><p><b>Bold</b> and <i>italic</i> "
                                  "\u00e9\u4e2d\U0001F600</p><p></p><p>last</p>"));
    const QByteArray rtf = tillerset::rtfFromDocument(source);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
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
    d.setPlainText(QStringLiteral("kept"));
    QString error;
    EXPECT_FALSE(tillerset::documentFromRTF("plain text", d, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(tillerset::documentFromRTF("{\\rtf1" + QByteArray(100000, '{') + "x", d, &error));
    EXPECT_EQ(d.toPlainText(), QStringLiteral("kept"));
    // Unclosed groups and lying numbers end without harm.
    EXPECT_TRUE(tillerset::documentFromRTF("{\\rtf1 \\u99999999999999 \\uc-5 abc {\\b open", d));
}

TEST(RichText, FilesAndRTFDFolders) {
    QTemporaryDir dir;
    QTextDocument d;
    d.setPlainText(QStringLiteral("credits"));
    const auto file = fw::FileHandle::make(dir.filePath(QStringLiteral("Credits.rtf")));
    ASSERT_TRUE(tillerset::saveRTFFile(d, file));
    QTextDocument back;
    ASSERT_TRUE(tillerset::openRTFDFile(back, file));
    EXPECT_EQ(back.toPlainText(), QStringLiteral("credits"));

    QDir().mkpath(dir.filePath(QStringLiteral("Credits.rtfd")));
    QFile::copy(file->nativePath(), dir.filePath(QStringLiteral("Credits.rtfd/TXT.rtf")));
    QTextDocument fromFolder;
    EXPECT_TRUE(tillerset::openRTFDFile(fromFolder, fw::FileHandle::make(dir.filePath(QStringLiteral("Credits.rtfd")))));
    EXPECT_EQ(fromFolder.toPlainText(), QStringLiteral("credits"));
    EXPECT_FALSE(tillerset::openRTFDFile(fromFolder, fw::FileHandle::make(dir.filePath(QStringLiteral("none.rtf")))));
}

} // namespace
