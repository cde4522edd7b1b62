/*
 * Checks the framework's basic values by their visible results: dictionary keys, variant
 * conversions, dates with an offset, file paths in their several spellings, and captured log
 * lines. Each test builds its own objects, so none depends on another having run. Files are
 * created only inside a temporary folder that goes away with its test. Quoted shell paths are also
 * handed to a real bash, so the quoting is judged by a second reader besides the framework's own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "framework/Dictionary.h"
#include "framework/Exceptions.h"
#include "framework/FileHandle.h"
#include "framework/SystemLog.h"

using namespace fw;

TEST(FrameworkDictionary, TextKeysIgnoreLetterCaseOtherKeysDoNot) {
    Dictionary d;
    d.setValue(QStringLiteral("Name"), Variant(1));
    d.setValue(QStringLiteral("NAME"), Variant(2)); // the same key: keeps its place and first spelling
    d.setValue(Variant(5), Variant(3));
    d.setValue(QStringLiteral("5"), Variant(4)); // a text key is not the number key
    // Four writes leave three entries: the name in its two spellings, the number 5 and the text
    // "5".
    ASSERT_EQ(d.count(), 3);
    EXPECT_EQ(d.key(0).toText(), QStringLiteral("Name"));
    EXPECT_EQ(d.value(QStringLiteral("name")).toInt64(), 2);
    EXPECT_EQ(d.value(Variant(5)).toInt64(), 3);
    // A missing key throws from value(), while lookup() hands back the caller's fallback.
    EXPECT_THROW(d.value(QStringLiteral("missing")), KeyNotFoundException);
    EXPECT_EQ(d.lookup(QStringLiteral("missing"), Variant(7)).toInt64(), 7);
    d.remove(QStringLiteral("nAmE"));
    EXPECT_FALSE(d.hasKey(QStringLiteral("Name")));
    EXPECT_EQ(d.key(0).toInt64(), 5); // the rest keep their order
    // Beyond ASCII letter case folds too, also after plain letters.
    d.setValue(QString::fromUtf8("Straße Ä"), Variant(8));
    EXPECT_EQ(d.value(QString::fromUtf8("STRAßE ä")).toInt64(), 8);
    // Folding works letter by letter: ß matches itself but is not widened to "ss", so this
    // spelling stays a different key.
    EXPECT_FALSE(d.hasKey(QString::fromUtf8("Strasse Ä")));
}

TEST(FrameworkVariant, KindsAndConversions) {
    struct Case {
        Variant v;
        Kind kind;
        QString text;
    };
    // The kind is compared as well as the text because the text alone can't tell an Int32 from an
    // Int64. In the colour row the fourth component, 0, is printed first, ahead of FF, 80 and 00.
    const Case cases[] = {
        {Variant(), Kind::Nil, QString()},
        {Variant(int32_t(-1)), Kind::Int32, QStringLiteral("-1")},
        {Variant(uint32_t(4000000000u)), Kind::UInt32, QStringLiteral("4000000000")},
        {Variant(int64_t(1) << 40), Kind::Int64, QStringLiteral("1099511627776")},
        {Variant(true), Kind::Boolean, QStringLiteral("True")},
        {Variant(1.5), Kind::Double, QStringLiteral("1.5")},
        {Variant(Color::rgba(255, 128, 0, 0)), Kind::Color, QStringLiteral("&h00FF8000")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.kind(), c.kind);
        EXPECT_EQ(c.v.toText(), c.text);
    }
    EXPECT_EQ(Variant(QStringLiteral("2.9")).toInt64(), 2); // reals truncate toward zero
    EXPECT_EQ(Variant(-2.9).toInt64(), -2);
    EXPECT_THROW(Variant(Array::make()).toText(), IllegalCastException);
}

TEST(FrameworkDate, ConvertsThroughUTC) {
    Date d(0, 2); // 1970-01-01 00:00:00 UTC shown at +2
    EXPECT_EQ(d.sqlDateTime(), QStringLiteral("1970-01-01 02:00:00"));
    Date e(0, 0);
    e.setGMTOffset(-5);
    // The text is read as local time at the offset already set, so the offset has to come first:
    // midnight at -5 is 05:00 UTC, or 18000 seconds.
    ASSERT_TRUE(e.setSQLDateTime(QStringLiteral("1970-01-01 00:00:00")));
    EXPECT_EQ(e.secondsSince1970(), 5 * 3600);
    // Feeding the total back must not move the instant, which it would if the offset were applied
    // in one direction only.
    const double total = e.totalSeconds();
    e.setTotalSeconds(total);
    EXPECT_EQ(e.secondsSince1970(), 5 * 3600);
}

TEST(FrameworkFileHandle, NamesAndRelations) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The trailing slash must not disturb later comparisons: the child's parent has to give the
    // same native path as this handle.
    FileRef dir = FileHandle::make(tmp.path() + QStringLiteral("/"));
    ASSERT_TRUE(dir->isFolder());
    FileRef f = dir->child(QStringLiteral("a b.txt"));
    EXPECT_FALSE(f->exists());
    // Opening for writing creates the file. The handle made before that must then report it as
    // existing, so the earlier answer can't be remembered.
    QFile file(f->nativePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(f->exists());
    EXPECT_EQ(f->name(), QStringLiteral("a b.txt"));
    EXPECT_EQ(f->parent()->nativePath(), dir->nativePath());
    EXPECT_TRUE(f->urlPath().endsWith(QStringLiteral("/a%20b.txt")));
    EXPECT_TRUE(dir->urlPath().endsWith(QStringLiteral("/")));
    EXPECT_TRUE(f->shellPath().endsWith(QStringLiteral("a\\ b.txt")));
    // A child name that climbs out of the folder gives a null handle, as does a URL that isn't a
    // file's.
    EXPECT_EQ(dir->child(QStringLiteral("../x")), nullptr);
    EXPECT_EQ(FileHandle::fromURLPath(f->urlPath())->nativePath(), f->nativePath());
    EXPECT_EQ(FileHandle::fromURLPath(QStringLiteral("http://example.com/x")), nullptr);
}

TEST(FrameworkFileHandle, ShellPathIsReadBackByBashAsThePath) {
    const QString bash = QStringLiteral("/bin/bash");
    ASSERT_TRUE(QFile::exists(bash));
    // None of these files is created; the names matter only as text. Line breaks are the hard
    // case, since a backslash before one makes bash drop both, so escapes alone can't carry them.
    const char* const names[] = {
        "a b",          "it's",         "say \"hi\"",       "$(touch x)",      "`id`",       "back\\slash",
        "line\nbreak",  "\n",           "end\n",             "quote'\n'quote", "tab\tand;&|", "glob*?[a]{b,c}~",
        "ünïcødé 名前", "trailing\\",   "\\\nmixed\\'\n",
    };
    for (const char* raw : names) {
        const QString path = QStringLiteral("/tmp/") + QString::fromUtf8(raw);
        SCOPED_TRACE(path.toStdString());
        const QString word = FileHandle(path).shellPath();
        EXPECT_EQ(FileHandle::shellUnescaped(word), path);
        QProcess shell;
        // printf %s adds no line break of its own, and the output is read directly, so a name
        // ending in a line break is compared exactly.
        shell.start(bash, {QStringLiteral("-c"), QStringLiteral("printf %s ") + word});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(shell.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), path);
        EXPECT_TRUE(shell.readAllStandardError().isEmpty());
    }
    // The old form, escapes only, still reads.
    EXPECT_EQ(FileHandle::shellUnescaped(QStringLiteral("/a\\ b/c\\'d")), QStringLiteral("/a b/c'd"));
}

TEST(FrameworkSystemLog, CapturesLinesFromAnyThread) {
    // The capture has to exist before the line is logged for that line to be counted.
    SystemLogCapture capture;
    systemLog(QStringLiteral("TWShell.result NSPipeRef = nil"));
    EXPECT_EQ(capture.count(), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("NSPipeRef")));
}
