/*
 * Runs shell commands through TWAppleScript with a small script standing in for the privilege
 * runner, then checks both what the command was given and what text came back. StandInRunner
 * writes that script, names it in the runner's environment variable and points the platform root
 * at a folder of linked host tools. Those settings hold for the whole process, so the object must
 * outlive the execute() calls, and its destructor undoes them.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "macos/PlatformRoot.h"
#include "services/PrivilegedRunner.h"
#include "services/TWAppleScript.h"

#include "support/QtPrinters.h"

namespace {

// A stand-in runner: records each argument it gets on a line of its own
// (NUL-separated, so any character survives), then runs the command as is.
class StandInRunner {
public:
    StandInRunner() {
        m_script = m_dir.filePath(QStringLiteral("runner"));
        QFile f(m_script);
        f.open(QIODevice::WriteOnly);
        // The record lies beside the script and is overwritten by each run, so it holds the last
        // call only. The exec makes the output and exit status the command's own.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.argv\"\nexec \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(PrivilegedRunner::kEnvironmentVariable, m_script.toUtf8());
        // The commands are macOS tools, found under the platform root: here
        // the host's own, linked in.
        QDir().mkpath(m_dir.filePath(QStringLiteral("root/bin")));
        // Each literal starts with a slash, so it serves both as the link's target and as the path
        // below the root.
        for (const char* tool : {"/bin/ls", "/bin/sh"})
            QFile::link(QString::fromLatin1(tool), m_dir.filePath(QStringLiteral("root")) + QLatin1String(tool));
        macos::setPlatformRoot(m_dir.filePath(QStringLiteral("root")));
    }
    ~StandInRunner() {
        qunsetenv(PrivilegedRunner::kEnvironmentVariable);
        macos::setPlatformRoot({});
    }
    QString tool(const char* macPath) const { return m_dir.filePath(QStringLiteral("root")) + QLatin1String(macPath); }
    QStringList argv() const {
        QFile f(m_script + QStringLiteral(".argv"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList words = QString::fromUtf8(f.readAll()).split(QChar(0));
        // A NUL follows every argument, so splitting "a\0b\0" gives "a", "b" and an empty last
        // piece, which is dropped here.
        words.removeLast();
        return words;
    }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_script;
};

} // namespace

TEST(AppleScript, ArgumentsReachTheCommandUnchanged) {
    StandInRunner runner;
    const QString odd = runner.folder() + QStringLiteral("/It's \"a\" \\\" $(rm -rf x) `id`; caf\u00e9 \u00fc\u2603.pkg");
    QFile pkg(odd);
    // The file has to exist, since ls prints the name back only for something it finds.
    ASSERT_TRUE(pkg.open(QIODevice::WriteOnly));
    pkg.close();
    auto script = TWAppleScript::shellScript(QStringLiteral("/bin/ls"), {QStringLiteral("-1"), odd});
    const QString result = script->execute();
    EXPECT_EQ(runner.argv(), (QStringList{runner.tool("/bin/ls"), QStringLiteral("-1"), odd}));
    EXPECT_EQ(result, odd);
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("x")))); // nothing was read as shell text
}

TEST(AppleScript, OutputAndFailuresComeBackAsText) {
    StandInRunner runner;
    // Lines end with carriage returns, the last line end dropped; each call runs again.
    auto lines = TWAppleScript::shellScript(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo one; echo two")});
    EXPECT_EQ(lines->execute(), QStringLiteral("one\rtwo"));
    EXPECT_EQ(lines->execute(), QStringLiteral("one\rtwo"));
    // The source text joins the words with plain spaces and no quoting, although the command
    // receives them as separate arguments.
    EXPECT_TRUE(lines->source().contains(QStringLiteral("/bin/sh -c echo one; echo two")));

    auto failing = TWAppleScript::shellScript(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo denied >&2; exit 3")});
    const QString failure = failing->execute();
    // The command's error output becomes the message, without its line end, and its exit status
    // becomes the number.
    EXPECT_TRUE(failure.contains(QStringLiteral("NSAppleScriptErrorMessage = denied;"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("NSAppleScriptErrorNumber = 3;"))) << failure.toStdString();

    // Changed after the script object was made: the runner is looked up when execute() is called,
    // not on construction.
    qputenv(PrivilegedRunner::kEnvironmentVariable, runner.folder().toUtf8() + "/no-such-runner");
    const QString unstartable = lines->execute();
    EXPECT_TRUE(unstartable.contains(QStringLiteral("could not be started"))) << unstartable.toStdString();
}

TEST(AppleScript, SourceScriptsAndTheDefaultRunner) {
    qunsetenv(PrivilegedRunner::kEnvironmentVariable);
    EXPECT_EQ(PrivilegedRunner::runnerProgram(), QStringLiteral("pkexec"));
    // An empty source gives empty text, while the AppleScript source below comes back as an error
    // description.
    EXPECT_EQ(TWAppleScript(QString()).execute(), QString());
    TWAppleScript source(QStringLiteral("display dialog \"hi\""));
    EXPECT_EQ(source.source(), QStringLiteral("display dialog \"hi\""));
    EXPECT_TRUE(source.execute().contains(QStringLiteral("NSAppleScriptErrorNumber")));
}
