// Which rule seals a file: the walk decides most rules once per folder, and
// must give every path the rule a match of each rule against the whole path
// gives (the heaviest, the first of equal weights), whatever the rules'
// shapes: anchored or not, ending at "/", with alternatives, options,
// lookaheads or classes holding "|".
#include "framework/SafeFiles.h"
#include "signing/CodeResources.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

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

void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A walk's findings in one text: its files (with their rules) and nested
// code in order, its links, the leftovers it passed by, where it stopped,
// and the seal's bytes with stand-in digests and facts.
std::string findings(const SealWalk& walk, const std::vector<QString>& leftovers) {
    QString text;
    for (const SealWalk::File& f : walk.files)
        text += QStringLiteral("file %1 %2 %3%4%5%6 %7\n").arg(f.rel, f.abs).arg(f.sealed1).arg(f.optional1).arg(f.sealed2).arg(f.optional2).arg(f.size);
    for (const NestedItem& n : walk.nested)
        text += QStringLiteral("nested %1 %2 %3 %4\n").arg(n.relativePath, n.path).arg(n.bundle).arg(n.size);
    for (const auto& [rel, entry] : walk.seal.files2)
        text += QStringLiteral("link %1 %2\n").arg(rel, entry.symlinkTarget);
    for (const QString& leftover : leftovers)
        text += QStringLiteral("leftover %1\n").arg(leftover);
    if (walk.stopped)
        text += QStringLiteral("stopped %1 %2\n").arg(walk.stopped->code).arg(walk.stopped->message);
    std::vector<fw::Expected<NestedFacts>> facts;
    for (const NestedItem& n : walk.nested)
        facts.push_back(NestedFacts{QCryptographicHash::hash(n.relativePath.toUtf8(), QCryptographicHash::Sha256),
                                    QStringLiteral("identifier \"%1\"").arg(n.relativePath)});
    std::vector<fw::Expected<FileDigests>> digests;
    for (const SealWalk::File& f : walk.files) {
        FileDigests d;
        d.sha1 = QCryptographicHash::hash(f.rel.toUtf8(), QCryptographicHash::Sha1);
        d.sha256 = QCryptographicHash::hash(f.rel.toUtf8(), QCryptographicHash::Sha256);
        digests.push_back(d);
    }
    auto seal = finishSeal(walk, facts, digests);
    text += seal ? QString::fromUtf8(serializeSeal(*seal)) : QStringLiteral("no seal: ") + seal.message();
    return text.toStdString();
}

// The walk that takes the folders of each depth apart on the workers finds
// what the walk on one thread finds, in the same order, and stops where it
// stops: on a bundle of many folders with nested code (files that are code,
// more than the workers' share of them in one folder, and bundles), links
// (one omitted), omitted and optional files, leftovers of killed saves and
// the main executable; and on the same bundle with a failure in it.
TEST(SealRules, TheWalkOnWorkersIsTheWalkOfOneThread) {
    QTemporaryDir dir;
    const QString root = dir.filePath("Many.app");
    const QString contents = root + "/Contents";
    put(contents + "/Info.plist", "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Many</string>"
                                  "<key>CFBundleIdentifier</key><string>com.example.many</string></dict></plist>");
    put(contents + "/PkgInfo", "APPL????");
    const QByteArray machO("\xcf\xfa\xed\xfe\x07\x00\x00\x01 code", 13);
    put(contents + "/MacOS/Many", machO);
    put(contents + "/MacOS/helper", machO);
    put(contents + "/MacOS/script.sh", "#!/bin/sh\n");
    for (int i = 0; i < 40; ++i)
        put(contents + QStringLiteral("/Frameworks/lib%1.dylib").arg(i), i % 3 ? machO : QByteArray("not code"));
    put(contents + "/Frameworks/Inner.framework/Versions/A/Resources/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    ASSERT_TRUE(QFile::link("A", contents + "/Frameworks/Inner.framework/Versions/Current"));
    put(contents + "/PlugIns/Tool.bundle/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    put(contents + "/Resources/Base.lproj/Main.nib", "nib");
    put(contents + "/Resources/en.lproj/Localizable.strings", "strings");
    put(contents + "/Resources/en.lproj/locversion.plist", "omitted");
    put(contents + "/Resources/.DS_Store", "omitted");
    put(contents + "/Resources/" + QString::fromLatin1(fw::temporaryPrefix("a.txt")) + "k1lled0001", "partial");
    for (int f = 0; f < 24; ++f)
        for (int i = 0; i < 30; ++i)
            put(contents + QStringLiteral("/Resources/Help/f%1/sub%2/page%3.html").arg(f).arg(f % 3).arg(i),
                QByteArray(i + f, 'p'));
    ASSERT_TRUE(QFile::link("Help/f1/sub1/page1.html", contents + "/Resources/link.html"));
    ASSERT_TRUE(QFile::link("gone", contents + "/Resources/Help/f2/.DS_Store"));
    ASSERT_TRUE(QDir().mkpath(contents + "/Resources/Empty"));

    const BundleLayout layout = bundleLayout(root).value();
    auto both = [&](const char* what) {
        std::vector<QString> one, workers;
        const SealWalk alone = walkSeal(layout, defaultRules(), defaultRules2(), {}, &one, WalkThreads::One);
        const SealWalk shared = walkSeal(layout, defaultRules(), defaultRules2(), {}, &workers, WalkThreads::Workers);
        const std::string expected = findings(alone, one);
        EXPECT_EQ(findings(shared, workers), expected) << what;
        return alone;
    };
    const SealWalk whole = both("the whole bundle");
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.files.size(), 24u * 30 + 17); // the pages, two localized files, the script, 14 dylibs that aren't code
    EXPECT_EQ(whole.nested.size(), 1u + 26 + 2);  // the helper, the dylibs that are code, the framework and the bundle
    EXPECT_EQ(whole.seal.files2.size(), 1u);      // the link that isn't omitted

    // A failure deep in a later folder, then one in an earlier folder that
    // the walk meets first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(contents + "/Resources/Help/f20/sub2/pipe").constData(), 0600), 0);
    EXPECT_TRUE(both("a pipe").stopped);
    put(contents + "/Resources/Help/f1/sub1/PAGE1.html", "twice");
    const std::optional<fw::Error> caseStop = both("names differing in case").stopped;
    ASSERT_TRUE(caseStop);
    EXPECT_TRUE(caseStop->message.contains("letter case")) << caseStop->message.toStdString();
    // Folders nested beyond the walk's depth.
    QString deep = contents + "/Resources/Deep";
    for (int i = 0; i < 70; ++i)
        deep += "/d";
    put(deep + "/bottom.txt", "deep");
    QFile::remove(contents + "/Resources/Help/f1/sub1/PAGE1.html");
    QFile::remove(contents + "/Resources/Help/f20/sub2/pipe");
    const std::optional<fw::Error> deepStop = both("folders nested too deeply").stopped;
    ASSERT_TRUE(deepStop);
    EXPECT_TRUE(deepStop->message.contains("too deeply")) << deepStop->message.toStdString();
}

} // namespace sealrulestest
