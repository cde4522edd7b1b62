// The resource seal as written and read back: names a bundle may hold
// (markup characters, non-ASCII letters, spaces) come back as they went in.
#include "signing/CodeResources.h"

#include <gtest/gtest.h>

namespace sealwritertest {

using namespace signing;

TEST(SealWriter, EveryKindOfEntryReadsBackUnchanged) {
    Seal seal;
    seal.rules = defaultRules();
    seal.rules2 = defaultRules2();
    const QStringList names{QStringLiteral("Resources/plain.txt"), QStringLiteral("Resources/a & b <c> \"d\" 'e'.txt"),
                            QStringLiteral("Resources/Grüße/日本語 ].txt"), QStringLiteral("Resources/]]>&amp;.txt")};
    for (int i = 0; i < names.size(); ++i) {
        SealEntry file;
        file.sha1 = QByteArray(20, char('a' + i));
        file.sha256 = QByteArray(32, char('A' + i));
        file.optional = i % 2;
        seal.files2[names[i]] = file;
        seal.files[names[i]] = file.sha1;
        seal.filesOptional[names[i]] = file.optional;
    }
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
    ASSERT_EQ(back.files2.size(), seal.files2.size());
    for (const auto& [path, want] : seal.files2) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_EQ(back.files2.count(path), 1u);
        const SealEntry& have = back.files2.at(path);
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

} // namespace sealwritertest
