// The diagnostics window's Refresh over a keychain of 200 certificates
// (half of them PKCS#12 identities with their chains), beside `openssl
// verify` of the same 200 certificates against the trust store; the first
// survey after a change of the keychain (every file read); and a pop-up's
// catalogue refresh over the unchanged store. The window surveys on a
// thread of its own: the time is the click's until the new rows show,
// "longest_stall_ms" the longest the window's thread went without turning
// its event loop meanwhile.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "StallWatch.h"

#include "document/SigningServices.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "identities/identityMenu.h"
#include "signing/IdentityStore.h"
#include "support/Identities.h"

namespace {

struct Keychain {
    QTemporaryDir dir;
    QString ids = dir.filePath("Identities"), trust = dir.filePath("Trust"), pems = dir.filePath("pem");
    QStringList certificateFiles;
    QString intermediates = dir.filePath("intermediates.pem");
    std::unique_ptr<fixtures::TestIdentities> maker;
    std::unique_ptr<fixtures::IdentityEnvironment> env;

    Keychain() {
        maker = std::make_unique<fixtures::TestIdentities>(ids, trust);
        maker->writeTrustStore();
        const fixtures::IdentityKind kinds[] = {fixtures::IdentityKind::DeveloperIdApplication,
                                                fixtures::IdentityKind::DeveloperIdInstaller,
                                                fixtures::IdentityKind::AppleDevelopment,
                                                fixtures::IdentityKind::StoreInstaller};
        for (int i = 0; i < 100; ++i) {
            fixtures::IdentitySpec spec;
            spec.kind = kinds[i % 4];
            spec.team = QString("TEAM%1").arg(i, 6, 10, QChar('0'));
            spec.commonName = fixtures::defaultLabel(spec.kind, spec.team);
            maker->add(spec);
            // The other half: the same kinds as certificates without their key.
            spec.withoutKey = true;
            spec.team = QString("CERT%1").arg(i, 6, 10, QChar('0'));
            spec.commonName = fixtures::defaultLabel(spec.kind, spec.team);
            maker->add(spec);
        }
        env = std::make_unique<fixtures::IdentityEnvironment>(ids, trust);
        // The same 200 leaves as files for openssl, with the intermediates beside them.
        QDir().mkpath(pems);
        const signing::IdentityStore store(ids, trust);
        QByteArray authorities;
        int n = 0;
        for (const signing::Certificate& cert : store.certificates()) {
            if (store.isAnchor(cert))
                continue;
            QProcess convert;
            const QString der = QDir(pems).filePath(QString("c%1.der").arg(n));
            QFile f(der);
            f.open(QIODevice::WriteOnly);
            f.write(cert.der());
            f.close();
            const QString pem = QDir(pems).filePath(QString("c%1.pem").arg(n++));
            convert.start("openssl", {"x509", "-inform", "DER", "-in", der, "-out", pem});
            convert.waitForFinished();
            if (cert.isCertificateAuthority()) {
                QFile p(pem);
                p.open(QIODevice::ReadOnly);
                authorities += p.readAll();
            } else {
                certificateFiles << pem;
            }
        }
        QFile out(intermediates);
        out.open(QIODevice::WriteOnly);
        out.write(authorities);
    }
};

Keychain& keychain() {
    static Keychain k;
    return k;
}

// Refresh, as its button does, until the survey's rows show.
double refreshAndWait(identities::codesigningDiagnosticsv2* window) {
    StallWatch watch;
    // An event loop that sleeps until the rows show: a loop of processEvents
    // would spin and take a core from the survey.
    QEventLoop loop;
    QObject::connect(window, &identities::codesigningDiagnosticsv2::listUpdated, &loop, [&] {
        if (!window->isSurveying())
            loop.quit();
    });
    window->toolbarAction(QStringLiteral("refreshButton"));
    if (window->isSurveying())
        loop.exec();
    return watch.longestMs();
}

void BM_OpensslVerify(benchmark::State& state) {
    Keychain& k = keychain();
    // Apple marks its kind extensions critical; the program forgives those, so does the peer.
    QStringList args{"verify", "-ignore_critical", "-CAfile", k.maker->rootPemPath(), "-untrusted", k.intermediates};
    args << k.certificateFiles;
    for (auto _ : state) {
        QProcess p;
        p.start("openssl", args);
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("openssl verify failed");
    }
    state.counters["certificates"] = double(k.certificateFiles.size());
}
BENCHMARK(BM_OpensslVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiagnosticsRefresh(benchmark::State& state) {
    keychain();
    auto* window = identities::codesigningDiagnosticsv2::instance();
    window->stringResults(); // the survey of the window's opening
    double stall = 0;
    for (auto _ : state)
        stall = std::max(stall, refreshAndWait(window));
    state.counters["rows"] = double(window->model->rowCount());
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_DiagnosticsRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiagnosticsFirstSurvey(benchmark::State& state) {
    Keychain& k = keychain();
    auto* window = identities::codesigningDiagnosticsv2::instance();
    window->stringResults();
    const QString touched = QDir(k.ids).filePath("touch.txt");
    int n = 0;
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A changed folder: the store is read again, every file.
        QFile f(touched);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::number(++n));
        f.close();
        state.ResumeTiming();
        stall = std::max(stall, refreshAndWait(window));
    }
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_DiagnosticsFirstSurvey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PopupCatalogueRefresh(benchmark::State& state) {
    keychain();
    identities::registerIdentityServices();
    ::identityMenu::updateAvailableCertificates();
    for (auto _ : state)
        ::identityMenu::updateAvailableCertificates();
    state.counters["identities"] = double(::identityMenu::signingcertificates().size());
}
BENCHMARK(BM_PopupCatalogueRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
