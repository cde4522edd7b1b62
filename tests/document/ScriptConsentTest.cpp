// Consent to run a completion script: asked once per content, kept in the
// user defaults, never assumed for an unattended run.
#include "document/DocumentFixture.h"
#include "document/ScriptConsent.h"

namespace {

class ScriptConsent : public DocumentFixture {};

TEST_F(ScriptConsent, AskedOncePerContentAndNeverUnattended) {
    const QString path = temp.filePath(QStringLiteral("done.sh"));
    ASSERT_TRUE(writeFile(path, "#!/bin/sh\necho done\n"));
    const auto script = fw::FileHandle::make(path);
    QStringList log;
    auto logger = [&](const QString& line) { log << line; };

    // Unattended: no question, no run.
    EXPECT_FALSE(scriptConsent::mayRun(script, true, logger));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    ASSERT_EQ(log.size(), 1);

    dialogs.answer(docframework::DialogButton::Cancel);
    EXPECT_FALSE(scriptConsent::mayRun(script, false, logger));
    dialogs.answer(docframework::DialogButton::Action);
    EXPECT_TRUE(scriptConsent::mayRun(script, false, logger));
    EXPECT_TRUE(scriptConsent::mayRun(script, true, logger)); // confirmed: no question
    EXPECT_EQ(dialogs.shown().size(), 2);

    // A changed script asks again; so does another path with the same content.
    ASSERT_TRUE(writeFile(path, "#!/bin/sh\nrm -rf ~\n"));
    EXPECT_FALSE(scriptConsent::isConfirmed(script));
    EXPECT_FALSE(scriptConsent::mayRun(script, true, logger));
    const QString copy = temp.filePath(QStringLiteral("copy.sh"));
    ASSERT_TRUE(writeFile(copy, "#!/bin/sh\necho done\n"));
    EXPECT_FALSE(scriptConsent::isConfirmed(fw::FileHandle::make(copy)));

    // Revoked, and unreadable scripts are never confirmed.
    ASSERT_TRUE(writeFile(path, "#!/bin/sh\necho done\n"));
    EXPECT_TRUE(scriptConsent::isConfirmed(script));
    scriptConsent::revoke(script);
    EXPECT_FALSE(scriptConsent::isConfirmed(script));
    EXPECT_FALSE(scriptConsent::confirm(fw::FileHandle::make(temp.filePath(QStringLiteral("missing.sh")))));
    EXPECT_FALSE(scriptConsent::confirm(fw::FileHandle::make(temp.path())));
}

} // namespace
