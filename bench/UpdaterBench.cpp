// The update feed's check against a bare Ed25519 verification plus a line
// split of the same bytes, a package's digest against sha256sum, and how
// long the update window's thread is held while it checks that package.
#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "StallWatch.h"

#include "bridge/ApplicationObject.h"
#include "support/DialogResponder.h"
#include "support/UpdateFixtures.h"
#include "updater/TWUpdateEnginev7.h"
#include "updater/updateDocument.h"

namespace {

// Inputs are built once, on first use, by feed() and package(), which the benchmarks call ahead of
// their timed loops, so making the signed feed and the random package costs no measured time. The
// two feed benchmarks read the same text and report bytes over its full length, which keeps their
// rates comparable; the two digest benchmarks likewise share one package file. The stall benchmark
// drives the real window over that package, with scripted dialog answers and a StallWatch running
// around the click.
struct Feed {
    fixtures::FeedKey key = fixtures::makeFeedKey();
    QByteArray text;
    QByteArray publicKey;

    Feed() {
        updateDocument doc;
        for (int i = 0; i < 2000; ++i) {
            // Builds run from 1000 to 2999 and versions from 3.0 to 3.1999, so no two entries are
            // equal.
            auto e = std::make_shared<updateInfomation>();
            e->build = 1000 + i;
            e->displayVersion = QStringLiteral("3.%1").arg(i);
            e->downloadLink = QStringLiteral("https://updates.example.com/crateloom/Crateloom-3.%1.pkg").arg(i);
            e->downloadDisplaySize = QStringLiteral("42.1 MB");
            e->versionChanges = QString(200, QLatin1Char('n')) + QStringLiteral("\nFixed: the thing.");
            e->fileSHA256 = QString(64, QLatin1Char('a'));
            doc.update << e;
        }
        FeedSigningKeys keys;
        keys.ed25519PrivateKeyPem = key.privatePem;
        text = doc.createData(keys);
        // createFromData is given only the text, so the key that matches the signature has to be
        // set here before a feed is read. The setting outlives this constructor.
        updateDocument::feedPublicKey() = key.publicBase64;
        publicKey = QByteArray::fromBase64(key.publicBase64.toLatin1());
    }
};

Feed& feed() {
    static Feed f;
    return f;
}

void BM_FeedReadAndVerify(benchmark::State& state) {
    const QByteArray& text = feed().text;
    for (auto _ : state) {
        auto doc = updateDocument::createFromData(text);
        // The entry count is checked as well as the result, so a feed read only in part can't pass
        // as a fast run. The 2000 must match the loop in Feed.
        if (!doc || doc->update.size() != 2000)
            state.SkipWithError("feed not read");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["feedBytes"] = double(text.size());
}
BENCHMARK(BM_FeedReadAndVerify)->Unit(benchmark::kMillisecond);

void BM_BareVerifyAndSplit(benchmark::State& state) {
    const QByteArray& text = feed().text;
    const qsizetype end = text.indexOf('\n');
    // The first line is a 14-character prefix followed by the signature in base64; the signed
    // bytes start after its newline. A 64-byte signature takes 88 base64 characters, so the
    // newline is at 102 and mid(14, 88) cuts out just the signature.
    const QByteArray signature = QByteArray::fromBase64(text.mid(14, end - 14));
    const QByteArray body = text.mid(end + 1);
    for (auto _ : state) {
        // Key and context are made anew in each iteration, so their set-up counts in the time. An
        // Ed25519 raw public key is 32 bytes long.
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(feed().publicKey.constData()), 32);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 hashes internally; OpenSSL accepts it only through
        // the one-shot EVP_DigestVerify, with the whole body in one call.
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
        const int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                                        reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()));
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        // Only 1 means verified: a mismatch gives 0 and other errors may give a negative value, so
        // a test for non-zero would not do.
        if (ok != 1)
            state.SkipWithError("not verified");
        auto lines = text.split('\n');
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_BareVerifyAndSplit)->Unit(benchmark::kMillisecond);

struct Package {
    QTemporaryDir dir;
    // dir must stay declared above path, since members are initialised in that order and this
    // initialiser uses it.
    QString path = dir.filePath(QStringLiteral("Crateloom.pkg"));
    Package() {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        // The fixed seed gives the same bytes in every run.
        QRandomGenerator random(7);
        for (int i = 0; i < 200; ++i) {
            // fillRange counts 32-bit words, not bytes: 1,048,576 / 4 = 262,144 words fill one
            // block. 200 blocks make 200 MiB, the size both digest benchmarks use for their rates.
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
};

Package& package() {
    static Package p;
    return p;
}

void BM_PackageDigest(benchmark::State& state) {
    const QString path = package().path;
    for (auto _ : state) {
        const QString digest = updateDocument::fileSHA256(path);
        if (digest.size() != 64)
            state.SkipWithError("no digest");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * 200LL * 1024 * 1024);
}
// Wall-clock time keeps this comparable with the sha256sum run, whose work happens in a child
// process that this process's CPU time would not show.
BENCHMARK(BM_PackageDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
    const QString path = package().path;
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("sha256sum"), {path});
        // -1 waits without a limit; the default would give up after 30 seconds. Starting the
        // process is part of the measured time.
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * 200LL * 1024 * 1024);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Update button of a window whose offer's package is already in the
// download folder: the window checks it and then asks to quit and update
// (answered Cancel). "longest_stall_ms" is the longest the window's thread
// went without turning its event loop from the click until the question;
// the time is until the question. (No expected signer: pkgutil would refuse
// these random bytes and the window would download anew.)
void BM_PackageCheckStall(benchmark::State& state) {
    registerApplicationObject(std::make_shared<fixtures::Build100Application>());
    DialogResponder dialogs;
    docframework::setDialogService(&dialogs);
    QTemporaryDir folder;
    const QString offered = folder.filePath(QStringLiteral("Crateloom.pkg"));
    // A hard link places the 200 MiB without writing them again. It fails when the two folders are
    // on different file systems, and then the file is copied.
    if (::link(QFile::encodeName(package().path).constData(), QFile::encodeName(offered).constData()) != 0 &&
        !QFile::copy(package().path, offered)) {
        state.SkipWithError("package not placed");
        return;
    }
    auto offer = std::make_shared<updateInfomation>();
    offer->downloadLink = QStringLiteral("https://updates.example.com/crateloom/Crateloom.pkg");
    // The digest is taken from the placed file itself, so the offer matches it.
    offer->fileSHA256 = updateDocument::fileSHA256(offered);
    TWUpdateEnginev7::packageSignature.clear();
    TWUpdateEnginev7* window = TWUpdateEnginev7::instance();
    window->downloadFolder = folder.path();
    window->updateToDownload = offer;
    // click() does nothing on a disabled button.
    window->updateButton->setEnabled(true);
    double stall = 0;
    for (auto _ : state) {
        // The answer is set before the click because the question may come up at any point after
        // it.
        dialogs.answer(docframework::DialogButton::Cancel);
        // Created before the click, so time spent inside the click handler counts as a stall too.
        StallWatch watch;
        // An event loop that sleeps until the check has answered.
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        // The window is polled for its state, so the measured time can run about a millisecond
        // past the end of the check.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!window->verifying())
                loop.quit();
        });
        window->updateButton->click();
        // A check already over when click() returns needs no loop, and so adds no polling delay.
        if (window->verifying()) {
            poll.start();
            loop.exec();
        }
        // longestMs() ticks once more, so a gap still open at the end counts: with the last tick
        // at 5 ms and this call at 30 ms, it returns at least 25. The worst iteration is kept, not
        // an average.
        stall = std::max(stall, watch.longestMs());
    }
    // There must be exactly one dialog per iteration, so 12 iterations need 12, and the last must
    // be the quit question. An extra or absent dialog fails the run.
    const bool asked = dialogs.shown().size() == qsizetype(state.iterations()) &&
                       dialogs.shown().last().message.message.contains(QStringLiteral("must be quit"));
    window->close();
    // No event loop turns here, so deletions that closing has posted are delivered by hand, while
    // the dialog service and application object are still registered. The service must be unset
    // before dialogs goes out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    docframework::setDialogService(nullptr);
    registerApplicationObject(nullptr);
    if (!asked)
        state.SkipWithError("the package was not offered");
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_PackageCheckStall)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
