// Many starts of the program at once: exactly one becomes the instance that
// listens, and every other hands its events to it.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#ifndef CRATELOOM_INTAKE_STARTER
#error "the starter's path comes from the build (CRATELOOM_INTAKE_STARTER)"
#endif

namespace {

// Waits until every starter has said one more line than it had; false on
// time-out.
bool simultaneousStartsSayLine(std::vector<std::unique_ptr<QProcess>>& starters, std::vector<QByteArray>& said,
                               int line, int timeoutMs) {
    // One deadline covers all starters together, so a slow one uses up the time of those after it.
    QDeadlineTimer deadline(timeoutMs);
    for (size_t i = 0; i < starters.size(); ++i) {
        while (said[i].count('\n') <= line) {
            if (deadline.hasExpired())
                return false;
            // A short wait, so that the deadline is looked at again even when a starter stays
            // silent.
            starters[i]->waitForReadyRead(50);
            said[i] += starters[i]->readAllStandardOutput();
        }
    }
    return true;
}

} // namespace

TEST(SimultaneousStarts, TwentyStartsAtOnceMakeOneInstance) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("intake"));
    const QString go = dir.filePath(QStringLiteral("go"));
    constexpr int kStarts = 20;
    std::vector<std::unique_ptr<QProcess>> starters;
    std::vector<QByteArray> said(kStarts);
    for (int i = 0; i < kStarts; ++i) {
        auto starter = std::make_unique<QProcess>();
        starter->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        starter->start(QStringLiteral(CRATELOOM_INTAKE_STARTER), {socket, go});
        starters.push_back(std::move(starter));
    }
    const bool ready = simultaneousStartsSayLine(starters, said, 0, 120000);
    // Creating the empty file releases all the starters, which are polling for it.
    QFile(go).open(QIODevice::WriteOnly);
    const bool decided = ready && simultaneousStartsSayLine(starters, said, 1, 120000);
    // The listening starter runs until it is killed, so all are ended before the asserts, which
    // may leave the test at once.
    for (auto& starter : starters) {
        starter->kill();
        starter->waitForFinished(30000);
    }
    ASSERT_TRUE(ready) << "not every start got going";
    ASSERT_TRUE(decided) << "not every start decided";
    int listening = 0, forwarded = 0;
    for (const QByteArray& s : said) {
        // Each comparison adds 0 or 1. A starter that ended with "alone" adds to neither, so the 1
        // and 19 expected below account for all twenty.
        listening += s.endsWith("listening\n");
        forwarded += s.endsWith("forwarded\n");
    }
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(forwarded, kStarts - 1);
}
