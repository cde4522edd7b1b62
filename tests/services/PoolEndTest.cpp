// A program ends cleanly when a thread of Qt's global pool still reaches the
// notification centre at its own end, after the application object has gone.
#include <gtest/gtest.h>

#include <QProcess>

#ifndef CRATELOOM_POOL_END
#error "the program's path comes from the build (CRATELOOM_POOL_END)"
#endif

TEST(PoolEnd, AProgramWhosePoolThreadReachesTheCentreAsItEndsExitsCleanly) {
    // The thread's end falls in the end of the static objects unless the
    // program waits for it; a few runs, each of which must end cleanly.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(CRATELOOM_POOL_END), {});
        ASSERT_TRUE(program.waitForStarted(30000));
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}
