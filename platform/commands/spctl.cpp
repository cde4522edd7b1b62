// spctl: the Gatekeeper assessment of code and disk images.
//
//   spctl --assess [--verbose[=N]] [-t execute|open|install] [--context context:primary-signature] path ...
//
// "-t install" assesses an installer package by its signature, as pkgutil
// checks it; the other types assess code and disk images.
//
// Accepted: the signature verifies, satisfies its designated requirement and
// its chain ends in the trust store with a Developer ID leaf. There is no
// notarization here. Exit 0 accepted, 3 rejected, 2 bad arguments.
#include "signing/Certificate.h"
#include "signing/IdentityStore.h"
#include "signing/Verifier.h"

#include "packaging/XarSignature.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/crypto.h>

#include <cstdio>

using namespace signing;

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int usage() {
    std::fputs("System Policy Basic Usage:\n"
               "       spctl --assess [--type type] [-v] path ... # assessment\n",
               stderr);
    return 2;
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool assessing = false;
    bool install = false;
    int verbose = 0;
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (arg == QLatin1String("--assess") || arg == QLatin1String("-a")) {
            assessing = true;
        } else if (arg == QLatin1String("-t") || arg == QLatin1String("--type") || arg == QLatin1String("--context")) {
            if (++i >= argc)
                return usage();
            const QString value = QFile::decodeName(argv[i]);
            if (arg == QLatin1String("-t") || arg == QLatin1String("--type")) {
                if (value != QLatin1String("execute") && value != QLatin1String("exec") && value != QLatin1String("open") &&
                    value != QLatin1String("install"))
                    return usage();
                install = value == QLatin1String("install");
            }
        } else if (arg.startsWith(QLatin1String("--type="))) {
            const QString value = arg.mid(7);
            if (value != QLatin1String("execute") && value != QLatin1String("exec") && value != QLatin1String("open") &&
                value != QLatin1String("install"))
                return usage();
            install = value == QLatin1String("install");
        } else if (arg.startsWith(QLatin1String("--context="))) {
            // Code and disk images are assessed by their code signature.
        } else if (arg == QLatin1String("--verbose") || arg == QLatin1String("-v")) {
            ++verbose;
        } else if (arg.startsWith(QLatin1String("--verbose="))) {
            bool ok = false;
            verbose = arg.mid(10).toInt(&ok);
            if (!ok)
                return usage();
        } else if (arg.size() > 1 && arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")) &&
                   arg.mid(1).count(QLatin1Char('v')) == arg.size() - 1) {
            verbose += int(arg.size()) - 1;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return usage();
        } else {
            paths << arg;
        }
    }
    if (!assessing || paths.isEmpty())
        return usage();
    // An assessment reads the identities only for a signer's chain (an
    // unsigned application needs none of them), and needs of OpenSSL its
    // built-in hashes and signature checks, not what the system's
    // configuration would load: the same as codesign's verify.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    const StoreSource store = StoreSource::onFirstUse();
    int worst = 0;
    for (const QString& path : paths)
        worst = std::max(worst, install ? assessPackage(path, verbose, store) : assess(path, verbose, store));
    return worst;
}
