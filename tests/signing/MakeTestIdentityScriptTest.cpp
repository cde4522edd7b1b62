// scripts/make-test-identity as a user calls it: options on either side of
// NAME TEAM, --help, and wrong calls that say what was wrong.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/Identities.h"

namespace makeTestIdentityScript {

// The options follow the two names here, where a parser that stops at the first plain argument
// would miss them. Had --root been missed, the folder looked at below would hold no files.
TEST(MakeTestIdentityScript, OptionsAfterNameAndTeamAreTaken) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fixtures::ScriptOutcome ran =
        fixtures::runMakeTestIdentityWith({QStringLiteral("Late Options"), QStringLiteral("LATE000001"), QStringLiteral("--root"),
                                           root.path(), QStringLiteral("--password"), QStringLiteral("secret")});
    ASSERT_EQ(ran.exitCode, 0) << ran.error.toStdString();
    const QStringList made = QDir(root.path() + QStringLiteral("/Library/Keychains/Identities")).entryList(QDir::Files);
    EXPECT_EQ(made.size(), 4) << made.join(' ').toStdString();
}

TEST(MakeTestIdentityScript, HelpPrintsTheUsageAndSucceeds) {
    // Both spellings must act alike. Help that was asked for is a success, so the usage goes to
    // standard output and the error stream stays empty.
    for (const char* help : {"--help", "-h"}) {
        const fixtures::ScriptOutcome ran = fixtures::runMakeTestIdentityWith({QString::fromLatin1(help)});
        EXPECT_EQ(ran.exitCode, 0) << help;
        EXPECT_TRUE(ran.output.startsWith(QStringLiteral("usage: make-test-identity"))) << ran.output.toStdString();
        EXPECT_TRUE(ran.output.contains(QStringLiteral("--root DIR"))) << ran.output.toStdString();
        EXPECT_TRUE(ran.error.isEmpty()) << ran.error.toStdString();
    }
}

TEST(MakeTestIdentityScript, WrongCallsSayWhatWasWrong) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString r = root.path();
    // said is only a part of the expected message, so the wording around it may change freely.
    struct Case {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{}, "NAME and TEAM are missing"},
        {{QStringLiteral("--root"), r, QStringLiteral("Only Name")}, "TEAM is missing"},
        {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("--root"), r}, "too many arguments"},
        {{QStringLiteral("--colour"), QStringLiteral("A"), QStringLiteral("TEAM1")}, "unknown option \"--colour\""},
        {{QStringLiteral("A"), QStringLiteral("TEAM1"), QStringLiteral("--root")}, "--root needs a value"},
        {{QStringLiteral("--root"), r, QStringLiteral("A"), QStringLiteral("lower")}, "team identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const fixtures::ScriptOutcome ran = fixtures::runMakeTestIdentityWith(c.arguments);
        // Code 2 sets a wrong call apart from success. It is an EXPECT, so the message is still
        // checked when the code differs.
        EXPECT_EQ(ran.exitCode, 2);
        EXPECT_TRUE(ran.error.contains(QString::fromUtf8(c.said))) << ran.error.toStdString();
    }
    // Nothing was made by a refused call.
    EXPECT_FALSE(QDir(r + QStringLiteral("/Library")).exists());
}

} // namespace makeTestIdentityScript
