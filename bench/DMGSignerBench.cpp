// Twenty unsigned 100 MB disk images of random content through the signer's
// queue (test, sign, test and assess) with the staged codesign and spctl,
// against a loop of the same tools on copies: codesign --force --sign,
// codesign --verify and spctl -a -t open. The queue's case also reports the
// longest time the main thread went without serving its event loop.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "packaging/Udif.h"
#include "support/Identities.h"
#include "tools/DMGSignerQueue.h"

namespace {

// A master image is made once, on first use, and every round works on twenty fresh copies of it,
// made and removed while the clock is paused. The queue case runs DMGSignerQueue under a local
// event loop and moves from testing to signing when the queue reports that it has drained. The
// peer starts one tool at a time and blocks until it ends. Both give up at once if Setup failed,
// and both mark the run as failed on a bad result.
constexpr int kImages = 20;
constexpr qsizetype kRawBytes = 100 * 1000 * 1000;

// dir is declared first and so destroyed last, after the identities and environment that were
// given paths inside it.
struct Setup {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/dmgsigner-bench-XXXXXX")};
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString master;
    QString identity = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    QString root;
    bool ok = false;

    Setup() {
        fw::setSystemLogEcho(false);
        const QString set = QString::fromLocal8Bit(qgetenv("CRATELOOM_PLATFORM_ROOT"));
        // An unset or empty variable falls back to the stage root compiled into the program.
        root = set.isEmpty() ? QStringLiteral(CRATELOOM_STAGE_ROOT) : set;
        macos::setPlatformRoot(root);
        identities = std::make_unique<fixtures::TestIdentities>(dir.filePath(QStringLiteral("Identities")),
                                                                 dir.filePath(QStringLiteral("Trust")));
        identities->addStandardSet();
        environment = std::make_unique<fixtures::IdentityEnvironment>(dir.filePath(QStringLiteral("Identities")),
                                                                       dir.filePath(QStringLiteral("Trust")));
        const QString raw = dir.filePath(QStringLiteral("raw.img"));
        {
            // The inner block closes the file, which flushes it, before writeUdif reads it by
            // path. If it can't be opened, the constructor returns with ok still false.
            QFile f(raw);
            if (!f.open(QIODevice::WriteOnly))
                return;
            QByteArray bytes(kRawBytes, '\0');
            // The fixed seed gives the same bytes in every run. fillRange counts 32-bit words,
            // hence the division: 100,000,000 bytes are 25,000,000 words.
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            f.write(bytes);
        }
        master = dir.filePath(QStringLiteral("master.dmg"));
        const fw::Expected<void> written = packaging::writeUdif(raw, master);
        QFile::remove(raw);
        ok = written.ok();
        if (!written)
            fprintf(stderr, "writeUdif: %s\n", written.message().toUtf8().constData());
    }

    // Fresh unsigned copies for one round.
    QStringList copies(const QString& prefix) {
        QStringList out;
        for (int i = 0; i < kImages; ++i) {
            const QString copy = dir.filePath(QStringLiteral("%1-%2.dmg").arg(prefix).arg(i));
            // QFile::copy doesn't overwrite, so a file of the same name has to go first.
            QFile::remove(copy);
            QFile::copy(master, copy);
            out << copy;
        }
        return out;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_SignerQueue(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no image");
        return;
    }
    // Kept outside the loop, so the reported stall is the longest of all rounds.
    qint64 longestStall = 0;
    int verified = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList images = s.copies(QStringLiteral("queue"));
        DMGSignerQueue queue;
        queue.isSierra = true;
        queue.setIdentity(s.identity, true);
        // A tick every 5 ms: the gaps between ticks are the main thread's stalls.
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        // restart returns the milliseconds since the last tick and begins the next gap. An
        // undisturbed tick gives about 5, while a call that holds the thread for 40 ms gives at
        // least 40.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTick.restart());
        });
        state.ResumeTiming();
        // Started ahead of the ticker, because restart is undefined on a QElapsedTimer that was
        // never started.
        sinceTick.start();
        ticker.start();
        QEventLoop loop;
        bool signing = false;
        // The first drain ends the testing and starts the signing; the second leaves the loop. The
        // flag is set before the signing starts, so even a drain signalled from within that call
        // counts as the second.
        QObject::connect(&queue, &DMGSignerQueue::queueDrained, &loop, [&] {
            if (signing) {
                loop.quit();
                return;
            }
            // Every image tested: sign them all, which tests each again.
            signing = true;
            queue.signButton_Action();
        });
        for (const QString& image : images)
            queue.addDMG(fw::FileHandle::make(image));
        queue.executeFirstAction();
        loop.exec();
        ticker.stop();
        state.PauseTiming();
        verified = 0;
        // The comparison adds 1 for a verified entry and 0 for any other, so the sum can be held
        // against kImages.
        for (const DMGSignerQueue::Entry& e : queue.entries())
            verified += e.status == DMGSignerQueue::verified;
        for (const QString& image : images)
            QFile::remove(image);
        state.ResumeTiming();
    }
    if (verified != kImages)
        state.SkipWithError("not every image was verified");
    state.counters["longest_main_thread_stall_ms"] = double(longestStall);
}
BENCHMARK(BM_SignerQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The tool path starts with a slash and is joined to the root as it is. The wait has no time
// limit, and a crash gives -1, which callers count as a failure like any nonzero exit code.
int run(const QString& root, const QString& tool, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(root + tool, arguments);
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void BM_PeerToolLoop(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no image");
        return;
    }
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList images = s.copies(QStringLiteral("peer"));
        state.ResumeTiming();
        for (const QString& image : images) {
            // Comparing with zero makes each call add at most 1, so failures counts failed calls
            // rather than summing exit codes.
            failures += run(s.root, QStringLiteral("/usr/bin/codesign"),
                            {QStringLiteral("--force"), QStringLiteral("--sign"), s.identity, image}) != 0;
            failures += run(s.root, QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), image}) != 0;
            failures += run(s.root, QStringLiteral("/usr/sbin/spctl"),
                            {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("open"), QStringLiteral("--context"),
                             QStringLiteral("context:primary-signature"), QStringLiteral("-v"), image}) != 0;
        }
        state.PauseTiming();
        for (const QString& image : images)
            QFile::remove(image);
        state.ResumeTiming();
    }
    if (failures)
        state.SkipWithError("a tool failed");
}
// Two fixed rounds on the wall clock, because the tools spend their CPU time in child processes,
// where this thread's own CPU time wouldn't show it.
BENCHMARK(BM_PeerToolLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
