// The code-signing queries against a recording codesign and spctl.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "macos/PlatformRoot.h"
#include "support/RecordingTool.h"
#include "wraprun/codeSigningFunctions.h"

using Signing = wraprun::codeSigningFunctions;

// The fixture installs a recording codesign and spctl under a temporary root, then points the
// platform root there. That root outlives a single test object, so TearDown clears it for whatever
// runs next.
class Queries : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp and makes the framework skip the test body, while
        // TearDown still runs.
        ASSERT_TRUE(root.isValid() && work.isValid());
        macos::setPlatformRoot(root.path());
        codesign = std::make_unique<testsupport::RecordingTool>(root.path(), QStringLiteral("/usr/bin/codesign"));
        spctl = std::make_unique<testsupport::RecordingTool>(root.path(), QStringLiteral("/usr/sbin/spctl"));
        // Blanks, a quote, "$" and a newline: the path must arrive as one word.
        const QString name = QStringLiteral("My \"Tool\" $(x)\n.app");
        QDir(work.path()).mkpath(name);
        app = fw::FileHandle::make(work.filePath(name));
    }
    void TearDown() override { macos::setPlatformRoot(QString()); }

    // Members are destroyed in reverse order, so both directories outlive the tools and the file
    // handle declared below them.
    QTemporaryDir root, work;
    std::unique_ptr<testsupport::RecordingTool> codesign, spctl;
    fw::FileRef app;
};

TEST_F(Queries, AuthorityIsTheFirstAuthorityLineWhateverItsCase) {
    // The newline in the bundle name splits the "Executable=" line in two, so the parser must pass
    // over a stray ".app/Contents/MacOS/x" line before it reaches the authority.
    codesign->reply((QStringLiteral("Executable=") + app->nativePath()
                     + QStringLiteral("/Contents/MacOS/x\nIdentifier=com.x\nauthority=Developer ID Application: A "
                                      "(T1)\nAuthority=Root CA\n"))
                        .toUtf8(),
                    0);
    QString authority = QStringLiteral("untouched");
    EXPECT_TRUE(Signing::codeSignature(app, authority));
    EXPECT_EQ(authority, QStringLiteral("Developer ID Application: A (T1)"));
    EXPECT_EQ(codesign->lastArguments(), (QStringList{"-d", "-vvvv", app->nativePath()}));

    codesign->reply("code object is not signed at all\n", 1);
    // The marker is set again because the first query overwrote it; a failed query must leave the
    // caller's string alone.
    authority = QStringLiteral("untouched");
    EXPECT_FALSE(Signing::codeSignature(app, authority));
    EXPECT_EQ(authority, QStringLiteral("untouched"));
}

TEST_F(Queries, EntitlementsBecomeAnXmlDocument) {
    // What precedes the document type is dropped and an XML declaration is put in its place.
    codesign->reply("Executable=/x\n<!DOCTYPE plist>\n<plist><dict/></plist>\n", 0);
    QString text;
    EXPECT_TRUE(Signing::entitlements(app, text));
    EXPECT_EQ(text, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n<plist><dict/></plist>\n"));
    EXPECT_EQ(codesign->lastArguments(), (QStringList{"-d", "--entitlements", "-", app->nativePath()}));

    // Unlike codeSignature, a failed query still writes its output parameter: without a plist the
    // raw output comes back with false, even though the tool exited with 0.
    codesign->reply("Executable=/x\n", 0);
    EXPECT_FALSE(Signing::entitlements(app, text));
    EXPECT_EQ(text, QStringLiteral("Executable=/x\n"));
    codesign->reply("", 0);
    EXPECT_FALSE(Signing::entitlements(app, text));
    EXPECT_EQ(text, QString());
}

TEST_F(Queries, VerifyReportLosesThePath) {
    codesign->reply((app->nativePath() + QStringLiteral(": valid on disk\n")).toUtf8(), 0);
    EXPECT_EQ(Signing::codeSignVerify(app), QStringLiteral(": valid on disk\n"));
    EXPECT_EQ(codesign->lastArguments(), (QStringList{"--verify", "-vvvv", app->nativePath()}));
}

TEST_F(Queries, GateKeeperAnswers) {
    struct Case {
        QByteArray output;
        int status;
        QString answer;
    };
    // Status 0 decides by itself, whatever the text. Otherwise the answer is the status followed
    // by a recognised phrase in capitalised words, matched in any case, so status 3 with ":
    // rejected" gives "3 Rejected". Failure without output gives an empty answer.
    const QList<Case> cases{
        {"whatever it says\n", 0, QStringLiteral("Accepted")},
        {"", 3, QString()},
        {(app->nativePath() + QStringLiteral(": rejected\nsource=no usable signature\n")).toUtf8(), 3,
         QStringLiteral("3 Rejected")},
        {"a SEALED resource is MISSING\n", 1, QStringLiteral("1 A Sealed Resource Is Missing")},
    };
    for (const Case& c : cases) {
        spctl->reply(c.output, c.status);
        EXPECT_EQ(Signing::gateKeeperVerify(app), c.answer) << c.output.constData();
    }
    EXPECT_EQ(spctl->lastArguments(), (QStringList{"--assess", "--verbose=4", app->nativePath()}));
}

// No fixture is used, since the root must hold no tools. The checks are non-fatal, so the reset at
// the end is reached even when one fails. Reports name the plain system path, without the
// temporary root.
TEST(QueriesWithoutTools, MissingToolsAreNamed) {
    QTemporaryDir empty;
    macos::setPlatformRoot(empty.path());
    const fw::FileRef item = fw::FileHandle::make(empty.path());
    EXPECT_EQ(Signing::codeSignVerify(item), QStringLiteral("Tool missing: /usr/bin/codesign"));
    EXPECT_EQ(Signing::gateKeeperVerify(item), QStringLiteral("Tool missing: /usr/sbin/spctl"));
    QString text;
    EXPECT_FALSE(Signing::codeSignature(item, text));
    EXPECT_FALSE(Signing::entitlements(item, text));
    EXPECT_FALSE(Signing::gateKeeperAvailable());
    EXPECT_EQ(Signing::productBuildPath(), QString());
    macos::setPlatformRoot(QString());
}

TEST(QueriesWithoutTools, NoIdentitiesGiveAnEmptyList) {
    QTemporaryDir empty;
    // The variable belongs to the whole process and must be unset afterwards, or later tests would
    // look in a deleted directory.
    qputenv("CRATELOOM_IDENTITIES", empty.path().toUtf8());
    EXPECT_TRUE(Signing::certificates(true, true).isEmpty());
    qunsetenv("CRATELOOM_IDENTITIES");
}
