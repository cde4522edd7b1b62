/*
 * Runs the defaults command-line tool as a separate process and checks its output, its exit codes
 * and the property lists it leaves on disk. Each test makes a temporary folder and hands it to the
 * tool as XDG_CONFIG_HOME, so domain files are kept apart from the user's own. Most runs go
 * through one helper that returns exit code and output together; the tests for parallel and killed
 * writers start QProcess themselves, since they need many runs at once or a run cut short. State
 * passes from one run to the next only through the files, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <random>
#include <unistd.h>

#include "ToolRunner.h"
#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"

using namespace commandtests;

namespace {
// The path as macOS has it. Tests that start QProcess themselves have to map it with
// macos::platformPath first.
const QString kDefaults = QStringLiteral("/usr/bin/defaults");

// Keeps the rest of the system environment and replaces only XDG_CONFIG_HOME. The folder is
// removed with the object, so it must outlive every process started with env.
struct DefaultsHome {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    DefaultsHome() { env.insert("XDG_CONFIG_HOME", dir.path()); }
    // Only builds the path and creates nothing: "com.example.tool" gives
    // crateloom-defaults/com.example.tool.plist in the temporary folder.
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
    // -g has to reach the same domain as NSGlobalDomain, so it reads back the value written under
    // the long name.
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
    // The whole domain is printed in the order of writing (sorted, autoQuit would come before
    // count), and strings with quotes are escaped here, while reading the single key prints them
    // raw.
    EXPECT_EQ(run.out, "{\n    count = -12;\n    autoQuit = 1;\n    ratio = 0.5;\n    title = \"Two \\\"words\\\"\";\n}\n");
    // Output alone can't tell the integer -12 from the string "-12", so the type is checked in the
    // file.
    EXPECT_TRUE(readFile(home.domainFile(domain)).contains("<integer>-12</integer>"));

    EXPECT_EQ(home.run({"delete", domain, "count"}).exitCode, 0);
    run = home.run({"read", domain, "count"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("The domain/default pair of (com.example.tool, count) does not exist"));
    EXPECT_EQ(home.run({"read", domain, "title"}).out, "Two \"words\"\n");

    // Deleting the domain removes its file rather than leaving an empty list, and from then on
    // read and delete each fail with a message of their own.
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
    // Before anything was written there is no folder, and nothing to delete.
    const ToolRun none = home.run({"delete", "com.example.none"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains("Domain (com.example.none) not found.")) << none.err.toStdString();

    // A domain is a file name, never a path.
    for (const QString& domain : {QString("../escape"), QString("a/b"), QString(".."), QString()}) {
        const ToolRun run = home.run({"write", domain, "k", "v"});
        EXPECT_EQ(run.exitCode, 1) << domain.toStdString();
        EXPECT_TRUE(run.err.contains("is not a valid domain name"));
    }
    // Taken as a path, "../escape" would leave crateloom-defaults and end up as escape.plist
    // directly in the temporary folder.
    EXPECT_FALSE(QFile::exists(home.dir.filePath("escape.plist")));

    // The domain has no file yet, so a value that can't be converted must fail before the tool
    // creates one.
    EXPECT_EQ(home.run({"write", "com.example.a", "n", "-int", "twelve"}).exitCode, 1);
    EXPECT_EQ(home.run({"write", "com.example.a", "b", "-bool", "maybe"}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(home.domainFile("com.example.a")));

    // A damaged domain is reported and left as it was.
    ASSERT_EQ(home.run({"write", "com.example.b", "k", "v"}).exitCode, 0);
    // The successful write before this made the folder and the file, so the garbage lies exactly
    // where the next write looks.
    ASSERT_TRUE(writeFile(home.domainFile("com.example.b"), "garbage"));
    const ToolRun run = home.run({"write", "com.example.b", "k", "w"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("Could not read domain com.example.b"));
    EXPECT_EQ(readFile(home.domainFile("com.example.b")), QByteArray("garbage"));
}

TEST(Defaults, AbsolutePathNamesThePropertyList) {
    DefaultsHome home;
    // Given without the extension: the tool appends ".plist" when it is absent and, as the second
    // read shows, doesn't append it twice.
    const QString base = home.dir.filePath("Build/Info");
    ASSERT_TRUE(QDir().mkpath(home.dir.filePath("Build")));
    EXPECT_EQ(home.run({"write", base, "CFBundleVersion", "42"}).exitCode, 0);
    EXPECT_TRUE(readFile(base + ".plist").contains("<string>42</string>"));
    EXPECT_EQ(home.run({"read", base, "CFBundleVersion"}).out, "42\n");
    EXPECT_EQ(home.run({"read", base + ".plist", "CFBundleVersion"}).out, "42\n");
    // Nothing went to the defaults folder.
    EXPECT_FALSE(QFileInfo::exists(home.dir.filePath("crateloom-defaults")));
    const ToolRun missing = home.run({"read", home.dir.filePath("Nowhere/Info"), "k"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("does not exist")) << missing.err.toStdString();
}

// Adding a key means keeping all the others in the same file. If two writers started from the same
// old contents, the later save would drop the earlier one's key.
TEST(Defaults, ParallelWritersLoseNoKey) {
    DefaultsHome home;
    const QString domain = "com.example.parallel";
    constexpr int kWriters = 40;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        // A QProcess can be neither copied nor moved, so the vector holds pointers. No process is
        // waited for until all have been started, which lets them overlap.
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(home.env);
        process->start(macos::platformPath(kDefaults), {"write", domain, QStringLiteral("key%1").arg(i), "v"});
        writers.push_back(std::move(process));
    }
    for (auto& process : writers) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    // The closing tag is part of the search, so key1 isn't found inside key10.
    const QByteArray xml = readFile(home.domainFile(domain));
    for (int i = 0; i < kWriters; ++i)
        EXPECT_TRUE(xml.contains(QStringLiteral("<key>key%1</key>").arg(i).toUtf8())) << i;
}

namespace {
// What lies beside a domain file other than itself and its lock.
QStringList entriesBeside(const QString& file) {
    // QDir::Hidden is needed because a name that starts with a dot would otherwise be missed.
    QStringList names = QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QFileInfo(file).fileName());
    names.removeAll(QFileInfo(file).fileName() + ".lock");
    return names;
}
} // namespace

TEST(Defaults, KilledWriteLeavesOldOrNewFileAndNoTemporary) {
    DefaultsHome home;
    const QString domain = "com.example.large";
    const QString file = home.domainFile(domain);
    // Large enough that a write takes a while, so kills land inside it.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    // Each pair takes about 142 bytes, which makes roughly 1.1 MB in all.
    for (int i = 0; i < 8000; ++i)
        xml += "\t<key>filler" + QByteArray::number(i) + "</key>\n\t<string>" + QByteArray(100, 'f') + "</string>\n";
    xml += "</dict>\n</plist>\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(writeFile(file, xml));

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(home.run({"write", domain, "warmup", "1"}).exitCode, 0);
    // In milliseconds, and at least 5 so that the range of delays below is never empty: 5 gives
    // waits of 0 to 7,500 microseconds.
    const qint64 oneWrite = std::max<qint64>(timer.elapsed(), 5);

    // The fixed seed repeats the same series of random numbers; where a kill lands still depends
    // on the machine.
    std::mt19937 random(17);
    int completed = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const QByteArray before = readFile(file);
        const QByteArray key = "<key>round" + QByteArray::number(round) + "</key>";
        QProcess writer;
        writer.setProcessEnvironment(home.env);
        writer.start(macos::platformPath(kDefaults), {"write", domain, QStringLiteral("round%1").arg(round), "x"});
        // The process id is valid only once the process has started, and the kill below needs it.
        ASSERT_TRUE(writer.waitForStarted());
        // Up to half again a whole run, so that some writes finish.
        ::usleep(useconds_t(std::uniform_int_distribution<qint64>(0, oneWrite * 1500)(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The result is ignored because either ending is fine. The wait itself matters: the file
        // may be read only when the writer is gone.
        writer.waitForFinished();
        const QByteArray after = readFile(file);
        // Unchanged bytes mean the kill came before the new file took the old one's place. Any
        // change must be a whole new file: the round's key, the closing tag and a larger size.
        if (after != before) {
            ++completed;
            EXPECT_TRUE(after.contains(key) && after.endsWith("</plist>\n") && after.size() > before.size());
        }
        // A kill between naming the finished file and renaming it over the
        // old one leaves that name, which the next save removes; nothing
        // else may stay.
        for (const QString& name : entriesBeside(file))
            EXPECT_TRUE(name.startsWith(QFile::decodeName(fw::temporaryPrefix(QFile::encodeName(domain + ".plist")))))
                << name.toStdString();
    }
    ASSERT_EQ(home.run({"write", domain, "last", "1"}).exitCode, 0);
    EXPECT_EQ(entriesBeside(file), QStringList());
    // The kills fell both before and after writes finished.
    EXPECT_GT(completed, 0);
    // With 100 completed rounds no kill would have interrupted a write, and the test would have
    // shown nothing.
    EXPECT_LT(completed, 100);
}
