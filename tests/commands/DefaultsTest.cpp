#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ToolRunner.h"

using namespace commandtests;

namespace {
const QString kDefaults = QStringLiteral("/usr/bin/defaults");

struct DefaultsHome {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    DefaultsHome() { env.insert("XDG_CONFIG_HOME", dir.path()); }
    QString domainFile(const QString& domain) const { return dir.filePath("crateloom-defaults/" + domain + ".plist"); }
    ToolRun run(const QStringList& args) const { return runTool(kDefaults, args, env); }
};
} // namespace

TEST(Defaults, WriteReadAndDeleteTypedValues) {
    DefaultsHome home;
    EXPECT_EQ(home.run({"write", "NSGlobalDomain", "AppleInterfaceStyle", "Dark"}).exitCode, 0);
    ToolRun run = home.run({"read", "NSGlobalDomain", "AppleInterfaceStyle"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Dark\n");
    EXPECT_EQ(home.run({"read", "-g", "AppleInterfaceStyle"}).out, "Dark\n");

    const QString domain = "com.example.tool";
    EXPECT_EQ(home.run({"write", domain, "count", "-int", "-12"}).exitCode, 0);
    EXPECT_EQ(home.run({"write", domain, "autoQuit", "-bool", "YES"}).exitCode, 0);
    EXPECT_EQ(home.run({"write", domain, "ratio", "-float", "0.5"}).exitCode, 0);
    EXPECT_EQ(home.run({"write", domain, "title", "-string", "Two \"words\""}).exitCode, 0);
    EXPECT_EQ(home.run({"read", domain, "count"}).out, "-12\n");
    EXPECT_EQ(home.run({"read", domain, "autoQuit"}).out, "1\n");
    EXPECT_EQ(home.run({"read", domain, "ratio"}).out, "0.5\n");
    run = home.run({"read", domain});
    EXPECT_EQ(run.out, "{\n    count = -12;\n    autoQuit = 1;\n    ratio = 0.5;\n    title = \"Two \\\"words\\\"\";\n}\n");
    EXPECT_TRUE(readFile(home.domainFile(domain)).contains("<integer>-12</integer>"));

    EXPECT_EQ(home.run({"delete", domain, "count"}).exitCode, 0);
    run = home.run({"read", domain, "count"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("The domain/default pair of (com.example.tool, count) does not exist"));
    EXPECT_EQ(home.run({"read", domain, "title"}).out, "Two \"words\"\n");

    EXPECT_EQ(home.run({"delete", domain}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(home.domainFile(domain)));
    run = home.run({"read", domain});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("Domain com.example.tool does not exist"));
    run = home.run({"delete", domain});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("Domain (com.example.tool) not found."));
}

TEST(Defaults, BadInputChangesNothing) {
    DefaultsHome home;
    // A domain is a file name, never a path.
    for (const QString& domain : {QString("../escape"), QString("a/b"), QString(".."), QString()}) {
        const ToolRun run = home.run({"write", domain, "k", "v"});
        EXPECT_EQ(run.exitCode, 1) << domain.toStdString();
        EXPECT_TRUE(run.err.contains("is not a valid domain name"));
    }
    EXPECT_FALSE(QFile::exists(home.dir.filePath("escape.plist")));

    EXPECT_EQ(home.run({"write", "com.example.a", "n", "-int", "twelve"}).exitCode, 1);
    EXPECT_EQ(home.run({"write", "com.example.a", "b", "-bool", "maybe"}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(home.domainFile("com.example.a")));

    // A damaged domain is reported and left as it was.
    ASSERT_EQ(home.run({"write", "com.example.b", "k", "v"}).exitCode, 0);
    ASSERT_TRUE(writeFile(home.domainFile("com.example.b"), "garbage"));
    const ToolRun run = home.run({"write", "com.example.b", "k", "w"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("Could not read domain com.example.b"));
    EXPECT_EQ(readFile(home.domainFile("com.example.b")), QByteArray("garbage"));
}
