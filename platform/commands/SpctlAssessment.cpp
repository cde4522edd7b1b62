// spctl's assessment module: what the front (spctl.cpp) hands every call
// that it can't answer itself, which is all but the assessment of code that
// provably carries no signature. It brings Qt and the signing library.
//
// "-t install" assesses an installer package by its signature, as pkgutil
// checks it; the other types assess code and disk images.
//
// Accepted: the signature verifies, satisfies its designated requirement and
// its chain ends in the trust store with a Developer ID leaf. There is no
// notarization here. Exit 0 accepted, 3 rejected.
#include "SpctlCall.h"

#include "signing/Certificate.h"
#include "signing/IdentityStore.h"
#include "signing/Verifier.h"

#include "packaging/XarSignature.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

using namespace signing;

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int assess(const QString& path, int verbose, const StoreSource& store) {
    const Verification result = verifyCode(path, store);
    if (result.verdict == Verdict::NotSigned || (result.info && result.info->adhoc() && result.verdict == Verdict::Valid)) {
        say(path + QStringLiteral(": rejected"));
        if (verbose >= 1)
            say(QStringLiteral("source=no usable signature"));
        return 3;
    }
    if (result.verdict != Verdict::Valid) {
        say(path + QStringLiteral(": ") + result.message);
        for (const QString& line : result.details)
            say(line);
        return 3;
    }
    const CodeInfo& info = *result.info;
    const Certificate leaf = info.chain.empty() ? Certificate() : info.chain.front();
    const CertificateKind kind = leaf.isNull() ? CertificateKind::Other : kindOf(leaf);
    const bool developerId = kind == CertificateKind::DeveloperIdApplication;
    const bool accepted = developerId && info.chainTrusted && result.satisfiesDesignated;
    say(path + (accepted ? QStringLiteral(": accepted") : QStringLiteral(": rejected")));
    if (verbose >= 1) {
        QString source = kind == CertificateKind::Other ? QStringLiteral("Unknown") : sourceName(kind);
        if (developerId && !info.chainTrusted)
            source = QStringLiteral("Unknown");
        say(QStringLiteral("source=") + source);
        if (!leaf.isNull())
            say(QStringLiteral("origin=") + leaf.commonName());
    }
    return accepted ? 0 : 3;
}

// "-t install": the signature of an installer package, checked as pkgutil
// checks it. Accepted: a Developer ID Installer signer chained to the trust
// store; anything else is rejected with its reason.
int assessPackage(const QString& path, int verbose, const StoreSource& store) {
    using Status = packaging::ProductSignatureCheck::Status;
    const packaging::ProductSignatureCheck check = packaging::checkProductSignature(path, store.get());
    const bool developerId = check.signerKind == CertificateKind::DeveloperIdInstaller;
    const bool accepted = check.status == Status::Trusted && developerId;
    say(path + (accepted ? QStringLiteral(": accepted") : QStringLiteral(": rejected")));
    switch (check.status) {
    case Status::Invalid:
        say(QStringLiteral("source=no usable signature"));
        say(QStringLiteral("reason=the package or its signature is damaged: ") + check.problem);
        break;
    case Status::Unsigned:
        say(QStringLiteral("source=no usable signature"));
        say(QStringLiteral("reason=the package is not signed"));
        break;
    case Status::Untrusted:
        say(QStringLiteral("source=Unknown"));
        say(QStringLiteral("reason=the signer's certificate is not trusted: ") + check.problem);
        break;
    case Status::Trusted:
        if (verbose >= 1 || !accepted)
            say(QStringLiteral("source=") + (check.signerKind == CertificateKind::Other ? QStringLiteral("Unknown")
                                                                                       : sourceName(check.signerKind)));
        if (!accepted)
            say(QStringLiteral("reason=the package is not signed with a Developer ID Installer certificate"));
        break;
    }
    if (verbose >= 1 && !check.certificates.empty())
        say(QStringLiteral("origin=") + check.certificates.front().commonName());
    return accepted ? 0 : 3;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int CRATELOOM_SPCTL_ENTRY(const commands::SpctlCall& call, int& argc,
                                                                          char** argv) noexcept {
    try {
        QCoreApplication app(argc, argv);
        // An assessment reads the identities only for a signer's chain, and
        // needs of OpenSSL its built-in hashes and signature checks, not what
        // the system's configuration would load: the same as codesign's verify.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        const StoreSource store = StoreSource::onFirstUse();
        int worst = 0;
        for (const std::string& bytes : call.paths) {
            const QString path = QFile::decodeName(QByteArray::fromStdString(bytes));
            worst = std::max(worst, call.install ? assessPackage(path, call.verbose, store) : assess(path, call.verbose, store));
        }
        return worst;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "spctl: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fputs("spctl: the assessment failed\n", stderr);
        return 1;
    }
}
