// Which rule seals a file: the walk decides most rules once per folder, and
// must give every path the rule a match of each rule against the whole path
// gives (the heaviest, the first of equal weights), whatever the rules'
// shapes: anchored or not, ending at "/", with alternatives, options,
// lookaheads or classes holding "|".
#include "signing/CodeResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sealrulestest {

using namespace signing;

SealRule rule(const QString& pattern, double weight, bool omit = false, bool optional = false) {
    SealRule r;
    r.pattern = pattern;
    r.regex = QRegularExpression(pattern);
    r.weight = weight;
    r.omit = omit;
    r.optional = optional;
    return r;
}

// The rule of a path, every rule matched against it.
const SealRule* wholePathRule(const std::vector<SealRule>& rules, const QString& path) {
    const SealRule* best = nullptr;
    for (const SealRule& r : rules)
        if (r.regex.isValid() && r.regex.match(path).hasMatch() && (!best || r.weight > best->weight))
            best = &r;
    return best;
}

TEST(SealRules, EveryFileGetsTheRuleItsWholePathMatches) {
    std::vector<SealRule> odd{
        rule(QStringLiteral("\\.skip$"), 50, true),                 // not anchored: a name's end
        rule(QStringLiteral("^Resources/$"), 60, true),             // matches the folder's own path only
        rule(QStringLiteral("^Resources/x|\\.tmp$"), 70, true),     // an alternative beside the anchor
        rule(QStringLiteral("^Other/(?=keep)"), 40, false, true),   // a lookahead past the folder
        rule(QStringLiteral("(?m)^deep/"), 45, true),               // an option
        rule(QStringLiteral("^Resources/[|]odd"), 80, true),        // "|" in a class
        rule(QStringLiteral("^Resources/set/a"), 30, false, true),  // a name's first letter
        rule(QStringLiteral("^(Resources|Other)/.*/b\\.txt$"), 20, false, true), // of equal weights, the earlier wins
        rule(QStringLiteral("^Other/sub/"), 20, true),
        rule(QStringLiteral("^Resources/(unclosed"), 90, true),     // invalid: never matches
    };
    std::vector<SealRule> withDefaults = defaultRules2();
    withDefaults.insert(withDefaults.end(), odd.begin(), odd.end());
    const QStringList files{
        "Info.plist",          "version.plist",         "top.txt",
        "Resources/a.txt",     "Resources/set/a.txt",   "Resources/set/b.txt",
        "Resources/set/c.skip", "Resources/set/.DS_Store", "Resources/en.lproj/Localizable.strings",
        "Resources/en.lproj/locversion.plist", "Resources/Base.lproj/MainMenu.nib", "Resources/|odd",
        "Resources/xy/z.txt",  "Other/keep.txt",        "Other/keeper/d.txt",
        "Other/sub/b.txt",     "Other/sub/e.tmp",       "Other/s.dSYM/f.txt",
        "Other/deep/g.txt",    "deep/h.txt",            "Resources/a/b/c/d/b.txt",
    };
    QTemporaryDir dir;
    const QString root = dir.filePath("Sample.app");
    for (const QString& file : files) {
        const QString path = root + "/Contents/" + file;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file == "Info.plist" ? QByteArray("<plist version=\"1.0\"><dict/></plist>") : file.toUtf8());
    }
    const BundleLayout layout = bundleLayout(root).value();
    const NestedInfo noCode = [](const NestedItem& item) -> fw::Expected<NestedFacts> {
        return fw::failure(item.path + QStringLiteral(" is no code"));
    };
    for (const auto& rules2 : {defaultRules2(), withDefaults}) {
        const std::vector<SealRule> rules1 = rules2; // the older set, matched the same way
        auto seal = computeSeal(layout, rules1, rules2, noCode);
        ASSERT_TRUE(seal.ok()) << seal.message().toStdString();
        for (const QString& file : files) {
            const SealRule* want = wholePathRule(rules2, file);
            const bool sealed = want && !want->omit;
            const auto found = seal->files2.find(file);
            ASSERT_EQ(found != seal->files2.end(), sealed) << file.toStdString();
            if (sealed)
                EXPECT_EQ(found->second.optional, want->optional) << file.toStdString();
            EXPECT_EQ(seal->files.count(file) == 1, sealed) << file.toStdString();
            if (sealed)
                EXPECT_EQ(seal->filesOptional.at(file), want->optional) << file.toStdString();
        }
    }
}

} // namespace sealrulestest
