// The version database of development frameworks: its block format and
// damaged copies of it.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "document/XojoVersionDatabase.h"

namespace {

const QString kA = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const QString kB = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kC = QStringLiteral("99999999-8888-7777-6666-555555555555");

TEST(XojoVersionDatabase, BlocksNameTheirUUIDsWithTheirFlags) {
    const auto db = XojoVersionDatabase::parse(QStringLiteral("Xojo 2019r1 {\n  %1:True;\n %2 }\n"
                                                              "Xojo 2019r2{%3:false;}\n")
                                                   .arg(kA, kB, kC));
    EXPECT_EQ(db.size(), 3);
    EXPECT_EQ(db.lookup(kA.toLower()), std::make_optional(std::make_pair(QStringLiteral("Xojo 2019r1"), true)));
    EXPECT_EQ(db.lookup(kB), std::make_optional(std::make_pair(QStringLiteral("Xojo 2019r1"), false)));
    EXPECT_EQ(db.lookup(kC), std::make_optional(std::make_pair(QStringLiteral("Xojo 2019r2"), false)));
    EXPECT_FALSE(db.lookup(QStringLiteral("00000000-0000-0000-0000-000000000000")));
    // A UUID listed twice keeps its last entry.
    const auto twice = XojoVersionDatabase::parse(QStringLiteral("Old{%1}New{%1:True}").arg(kA));
    EXPECT_EQ(twice.lookup(kA)->first, QStringLiteral("New"));
}

TEST(XojoVersionDatabase, DamageLosesOnlyWhatItDamages) {
    const struct {
        QString text;
        int size;
    } cases[] = {
        {QStringLiteral("A{%1} B{%2").arg(kA, kB), 2},       // the last block lacks its closing brace: still a block
        {QStringLiteral("A{%1{%2}").arg(kA, kB), 1},         // the entries end at a second "{"
        {QStringLiteral("A %1} B{%2}").arg(kA, kB), 1},      // a block without "{"
        {QStringLiteral("A{%1; B{%2}").arg(kA, kB), 1},      // a missing "}" merges two blocks: "B{..." is no UUID
        {QStringLiteral("A{not-a-uuid; ;;%1}").arg(kA), 1},
        {QString(), 0},
        {QStringLiteral("}}}{{{"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XojoVersionDatabase::parse(c.text).size(), c.size) << c.text.toStdString();

    QTemporaryDir dir;
    EXPECT_EQ(XojoVersionDatabase::read(fw::FileHandle::make(dir.filePath(QStringLiteral("missing.txt")))).size(), 0);
    EXPECT_EQ(XojoVersionDatabase::read(fw::FileHandle::make(dir.path())).size(), 0); // a folder is no file
}

} // namespace
