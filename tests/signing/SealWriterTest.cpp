// The resource seal as written and read back: names a bundle may hold
// (markup characters, non-ASCII letters, spaces) come back as they went in;
// the same seal in another shape or form reads the same, and a damaged one
// is refused.
#include "framework/Plist.h"
#include "signing/CodeResources.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace sealwritertest {

using namespace signing;

// Fills a seal by hand with four files, a link and a nested bundle, sends it through serializeSeal
// and parseSeal, and compares the result field by field before asking compareSeals. The direct
// comparison comes first, so a value that compareSeals doesn't look at still can't get lost
// unnoticed.
TEST(SealWriter, EveryKindOfEntryReadsBackUnchanged) {
    Seal seal;
    seal.rules = defaultRules();
    seal.rules2 = defaultRules2();
    // The last name already looks escaped. The writer has to escape its "&" once more; written as
    // it is, the name would come back as "]]>&.txt".
    const QStringList names{QStringLiteral("Resources/plain.txt"), QStringLiteral("Resources/a & b <c> \"d\" 'e'.txt"),
                            QStringLiteral("Resources/Grüße/日本語 ].txt"), QStringLiteral("Resources/]]>&amp;.txt")};
    for (int i = 0; i < names.size(); ++i) {
        SealEntry file;
        // Each file gets its own fill byte, so hashes swapped between two files would show: file 0
        // has twenty "a" and thirty-two "A", file 1 has "b" and "B".
        file.sha1 = QByteArray(20, char('a' + i));
        file.sha256 = QByteArray(32, char('A' + i));
        // Files 0 and 2 are required, 1 and 3 optional, so the flag is tried both ways.
        file.optional = i % 2;
        seal.files2[names[i]] = file;
        seal.files[names[i]] = file.sha1;
        seal.filesOptional[names[i]] = file.optional;
    }
    // The link and the nested code go into files2 alone; the other two maps hold just a hash and a
    // flag for each path.
    SealEntry link;
    link.kind = SealEntry::Kind::Symlink;
    link.symlinkTarget = QStringLiteral("../a & <b>");
    seal.files2[QStringLiteral("Resources/link")] = link;
    SealEntry nested;
    nested.kind = SealEntry::Kind::Nested;
    nested.cdHash = QByteArray(20, '\x7f');
    nested.requirement = QStringLiteral("identifier \"com.example.a&b\" and anchor apple generic and certificate leaf[subject.OU] = \"<T>\"");
    seal.files2[QStringLiteral("Frameworks/A & B.framework")] = nested;

    const QByteArray written = serializeSeal(seal);
    auto parsed = parseSeal(written);
    ASSERT_TRUE(parsed.ok()) << parsed.message().toStdString() << written.toStdString();
    const Seal& back = parsed.value();
    // Six entries: four files, the link and the nested code. With equal sizes and each wanted path
    // found below, no extra path can have come back.
    ASSERT_EQ(back.files2.size(), seal.files2.size());
    for (const auto& [path, want] : seal.files2) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_EQ(back.files2.count(path), 1u);
        const SealEntry& have = back.files2.at(path);
        // All fields are compared whatever the kind, so a link must also come back with the empty
        // hashes it went in with.
        EXPECT_EQ(int(have.kind), int(want.kind));
        EXPECT_EQ(have.sha1, want.sha1);
        EXPECT_EQ(have.sha256, want.sha256);
        EXPECT_EQ(have.optional, want.optional);
        EXPECT_EQ(have.symlinkTarget, want.symlinkTarget);
        EXPECT_EQ(have.cdHash, want.cdHash);
        EXPECT_EQ(have.requirement, want.requirement);
    }
    ASSERT_EQ(back.rules2.size(), seal.rules2.size());
    ASSERT_EQ(back.rules.size(), seal.rules.size());
    // The rules come back with their weights and flags (compared by pattern:
    // the reader's dictionary need not keep their order).
    for (const auto& [want, have] : {std::pair{&seal.rules2, &back.rules2}, std::pair{&seal.rules, &back.rules}}) {
        for (const SealRule& rule : *want) {
            auto found = std::find_if(have->begin(), have->end(), [&](const SealRule& r) { return r.pattern == rule.pattern; });
            // Stops before found is read, as it may be the end iterator here.
            ASSERT_NE(found, have->end()) << rule.pattern.toStdString();
            EXPECT_EQ(found->weight, rule.weight) << rule.pattern.toStdString();
            EXPECT_EQ(found->omit, rule.omit);
            EXPECT_EQ(found->optional, rule.optional);
            EXPECT_EQ(found->nested, rule.nested);
        }
    }
    // Comparing a seal with itself read back finds nothing.
    EXPECT_TRUE(compareSeals(seal, back, QStringLiteral("/x")).isEmpty());
}

// Three files and a link, so files2 has four entries and files has three. The tests below count on
// the details: f1 is the optional file, and Resources/f0.txt is the name that entity references
// are put into.
Seal smallSeal() {
    Seal seal;
    seal.rules = defaultRules();
    seal.rules2 = defaultRules2();
    for (int i = 0; i < 3; ++i) {
        SealEntry file;
        file.sha1 = QByteArray(20, char('a' + i));
        file.sha256 = QByteArray(32, char('A' + i));
        file.optional = i == 1;
        seal.files2[QStringLiteral("Resources/f%1.txt").arg(i)] = file;
        seal.files[QStringLiteral("Resources/f%1.txt").arg(i)] = file.sha1;
        seal.filesOptional[QStringLiteral("Resources/f%1.txt").arg(i)] = file.optional;
    }
    SealEntry link;
    link.kind = SealEntry::Kind::Symlink;
    link.symlinkTarget = QStringLiteral("f0.txt");
    seal.files2[QStringLiteral("Resources/link")] = link;
    return seal;
}

// The text between the first `from` and the `to` after it, both included.
QByteArray section(const QByteArray& text, const QByteArray& from, const QByteArray& to) {
    // The search for the end begins at the start found. In "abXcdYe" from "X" to "Y", start is 2
    // and end is 5, so mid(2, 4) gives "XcdY". If either marker is missing the result is empty,
    // which the caller asserts against.
    const qsizetype start = text.indexOf(from);
    const qsizetype end = text.indexOf(to, start);
    return start < 0 || end < 0 ? QByteArray() : text.mid(start, end + to.size() - start);
}

TEST(SealWriter, TheSameSealReadsTheSameInEveryShape) {
    const Seal seal = smallSeal();
    const QByteArray xml = serializeSeal(seal);
    // The end marker is an entry's closing tag followed by the closing tag of files2 itself, one
    // tab deep. This rests on the writer's indentation, so a change there has to be followed here.
    const QByteArray files2 = section(xml, "<key>files2</key>", "</dict>\n\t</dict>");
    ASSERT_FALSE(files2.isEmpty()) << xml.toStdString();
    QByteArray files2First = xml;
    files2First.replace(files2, QByteArray());
    // A line break and a single tab after the opening tag mark the root dictionary, as deeper ones
    // indent further. The block cut out above therefore lands before the root's first key.
    files2First.replace("<dict>\n\t<key>", "<dict>\n\t" + files2 + "\n\t<key>");
    QByteArray wrappedData = xml;
    // White space may break up base64 in a property list, so the reader has to pass over it when
    // decoding.
    wrappedData.replace("<data>", "<data>\n\t\t ");
    // What an XML writer may put in besides: comments, a processing
    // instruction, text in a CDATA section.
    QByteArray annotated = xml;
    annotated.replace("<key>files2</key>", "<!-- the newer form --><?note here?><key>files2</key>");
    // Six is the length of the opening data tag, so this is the position of the first base64
    // character after the files2 key.
    const qsizetype data = annotated.indexOf("<data>", annotated.indexOf("<key>files2</key>")) + 6;
    const qsizetype dataEnd = annotated.indexOf("</data>", data);
    // The later position is filled first: inserting the nine characters at data would shift the
    // text and leave dataEnd pointing at the wrong place.
    annotated.insert(dataEnd, "]]>");
    annotated.insert(data, "<![CDATA[");
    const fw::PlistNode tree = fw::plistFromMemory(xml);
    ASSERT_TRUE(tree);
    const std::pair<const char*, QByteArray> shapes[] = {
        {"as written", xml},
        {"files2 before the rules", files2First},
        {"data wrapped over lines", wrappedData},
        {"comments and a CDATA section", annotated},
        {"binary", fw::plistBinary(tree.get())},
    };
    for (const auto& [shape, bytes] : shapes) {
        SCOPED_TRACE(shape);
        auto parsed = parseSeal(bytes);
        ASSERT_TRUE(parsed.ok()) << parsed.message().toStdString() << bytes.toStdString();
        // Compared both ways round, so the outcome can't hang on which seal is taken as the
        // reference.
        EXPECT_TRUE(compareSeals(seal, parsed.value(), QStringLiteral("/x")).isEmpty());
        EXPECT_TRUE(compareSeals(parsed.value(), seal, QStringLiteral("/x")).isEmpty());
        EXPECT_EQ(parsed.value().files2.size(), seal.files2.size());
        EXPECT_EQ(parsed.value().rules.size(), seal.rules.size());
        EXPECT_EQ(parsed.value().rules2.size(), seal.rules2.size());
        EXPECT_TRUE(parsed.value().files2.at(QStringLiteral("Resources/f1.txt")).optional);
    }
}

TEST(SealWriter, DamagedSealsAreRefusedInBoundedTime) {
    const QByteArray xml = serializeSeal(smallSeal());
    QByteArray badData = xml;
    // Overwrites the first four base64 characters of a SHA-256 with ones outside the alphabet. The
    // length stays the same, so the characters alone give the damage away.
    badData.replace(badData.indexOf("<data>", badData.indexOf("<key>hash2</key>")) + 6, 4, "!!!!");
    QByteArray unknownKind = xml;
    unknownKind.replace("<true/>", "<maybe/>");
    // Deeper than any seal: the reader must not follow it down its stack.
    QByteArray deep = "<plist version=\"1.0\"><dict><key>rules</key>";
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    // The tags balance, so the text can't be refused merely for being cut short.
    for (int i = 0; i < 100000; ++i)
        deep += "</array>";
    deep += "</dict></plist>";
    // Entities: a seal refers to none, and a reader that expanded them
    // could be made to grow without bound or to read another file.
    auto withEntities = [&](const QByteArray& declarations, const QByteArray& reference) {
        QByteArray bytes = xml;
        // Declarations count only ahead of the root element. The reference then stands in a file's
        // name: with e declared as "x", expanding it would give Resources/x.txt.
        bytes.replace("<plist version", "<!DOCTYPE plist [" + declarations + "]>\n<plist version");
        bytes.replace("Resources/f0.txt", "Resources/" + reference + ".txt");
        return bytes;
    };
    QByteArray laughs = "<!ENTITY l0 \"lol\">";
    // Each level names the one before it ten times: l1 stands for 30 characters, l2 for 300 and
    // l11 for 300 billion, from declarations of less than a kilobyte.
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" + QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    const std::pair<const char*, QByteArray> damaged[] = {
        {"cut in half", xml.left(xml.size() / 2)},
        {"a second root element", xml + "<plist><dict/></plist>"},
        {"no base64 in a hash", badData},
        {"an element of no property list", unknownKind},
        {"nested arrays", deep},
        {"an entity of its own", withEntities("<!ENTITY e \"x\">", "&e;")},
        {"entities that grow", withEntities(laughs, "&l11;")},
        {"an entity from another file", withEntities("<!ENTITY e SYSTEM \"file:///etc/hostname\">", "&e;")},
        {"an entity declared nowhere", withEntities({}, "&nowhere;")},
        {"files2 of entries that are no dictionaries",
         "<plist version=\"1.0\"><dict><key>files2</key><dict><key>a</key><string>x</string></dict></dict></plist>"},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(parseSeal(bytes).ok());
    }
}

} // namespace sealwritertest
