// The signing module of codesign: what the tool's front hands a call that
// signs, shows or verifies, loaded only then (see codesign.cpp), with the
// call already read.
#include "CodesignCall.h"
#include "signing/BundleSigner.h"
#include "signing/CodeChecks.h"
#include "signing/DiskImage.h"
#include "signing/IdentityStore.h"
#include "framework/Parallel.h"
#include "signing/Requirements.h"
#include "signing/SignatureTexts.h"
#include "signing/Verifier.h"

#include "framework/SafeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

using namespace signing;
using commands::CodesignCall;
using commands::CodesignOperation;

namespace {

// The call's texts as the rest of the tool reads them: command-line bytes
// decoded as file names are.
QString decoded(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Printed as they are: the lines' texts are UTF-8.
void sayBytes(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}
void print(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

int display(const QString& path, const CodesignCall& o, const StoreSource& store) {
    // Only the second level of detail names the signer's chain.
    auto code = readCode(path, store, o.verbose >= 2);
    if (auto* v = std::get_if<Verification>(&code)) {
        say(path + QStringLiteral(": ") + v->message);
        return 1;
    }
    const CodeInfo& info = std::get<CodeInfo>(code);
    const CodeDirectory& cd = info.codeDirectory;
    reading::DisplayFacts facts;
    facts.executable = (info.executable.isEmpty() ? info.path : info.executable).toStdString();
    facts.identifier = cd.identifier.toStdString();
    facts.format = info.format.toStdString();
    facts.location = info.location.toStdString();
    facts.version = cd.version;
    facts.flags = cd.flags;
    facts.codeDirectorySize = size_t(info.codeDirectoryBlob.size());
    facts.codeSlots = cd.code.size();
    facts.specialSlots = cd.special.size();
    facts.cdHashFull = info.cdHashFull.toStdString();
    facts.adhoc = info.adhoc();
    facts.signatureSize = size_t(info.cms.size());
    for (const Certificate& cert : info.chain)
        facts.authorities.push_back(cert.commonName().toStdString());
    if (info.signingTime)
        facts.signedTime =
            QLocale::c().toString(info.signingTime->toLocalTime(), QStringLiteral("d MMM yyyy 'at' HH:mm:ss")).toStdString();
    facts.infoPlistEntries = info.infoPlistEntries;
    facts.teamIdentifier = cd.teamIdentifier.toStdString();
    facts.runtime = cd.runtime;
    if (info.seal)
        facts.seal = std::make_pair(size_t(info.seal->rules2.size()), size_t(info.seal->files2.size()));
    facts.requirementCount = requirementCount(info.requirementsBlob);
    facts.requirementsSize = size_t(info.requirementsBlob.size());
    for (const std::string& line : reading::displayLines(facts, o.verbose))
        sayBytes(line);
    if (o.showRequirements)
        print("designated => " + requirementText(info.designatedRequirementBlob()).toStdString() + "\n");
    if (o.entitlements && (*o.entitlements == "-" || *o.entitlements == ":-")) {
        if (!info.entitlements.isEmpty())
            print(reading::entitlementsXml(info.entitlements.toStdString()));
    }
    std::fflush(stdout);
    return 0;
}

int verify(const QString& path, const CodesignCall& o, const StoreSource& store) {
    const Verification result = verifyCode(path, store);
    reading::VerifyOutcome outcome;
    outcome.valid = result.verdict == Verdict::Valid;
    outcome.message = result.message.toStdString();
    for (const QString& line : result.details)
        outcome.details.push_back(line.toStdString());
    outcome.satisfiesDesignated = result.satisfiesDesignated;
    outcome.designatedProblem = result.designatedProblem.toStdString();
    std::vector<std::string> lines;
    const int code = reading::verifyLines(path.toStdString(), outcome, o.verbose, lines);
    for (const std::string& line : lines)
        sayBytes(line);
    return code;
}

// Signs one path; what it reports goes to `lines`, for the caller to print.
int sign(const QString& path, const CodesignCall& o, const IdentityStore& store, const SigningOptions& options,
         QStringList& lines) {
    const bool image = isDiskImage(path);
    const SignOutcome outcome = image ? signDiskImage(path, options, store, o.force) : signCode(path, options, store, o.force);
    if (outcome.error) {
        lines << outcome.error->message;
        return 1;
    }
    if (outcome.replaced)
        lines << path + QStringLiteral(": replacing existing signature");
    if (options.identity && !o.timestampNone && !o.dryRun)
        lines << path + QStringLiteral(": no time-stamp server is known here; the signing time is recorded instead");
    if (o.verbose >= 1)
        lines << path + QStringLiteral(": signed ") + (image ? QStringLiteral("disk image") : QStringLiteral("code")) +
                     QStringLiteral(" [") + (o.identifier.empty() ? QFileInfo(path).completeBaseName() : decoded(o.identifier)) +
                     QLatin1Char(']');
    return 0;
}

// When every path is a regular file or a folder of its own (no link, no item
// named twice, none inside another), signing one can't touch another: a
// bundle's signing reads and writes only what lies inside it.
bool independentItems(const QStringList& paths) {
    std::set<std::pair<dev_t, ino_t>> seen;
    QStringList cleaned;
    for (const QString& path : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
            !seen.insert({st.st_dev, st.st_ino}).second)
            return false;
        cleaned << QDir::cleanPath(QFileInfo(path).absoluteFilePath()) + QLatin1Char('/');
    }
    // Sorted, a path that holds others comes right before the first of them.
    std::sort(cleaned.begin(), cleaned.end());
    for (qsizetype i = 1; i < cleaned.size(); ++i)
        if (cleaned[i].startsWith(cleaned[i - 1]))
            return false;
    return true;
}

// Signs the paths in their order, or, when they are independent items, on
// worker threads; either way the reports come out in the order of the
// paths. Each signed file replaces the old one atomically, unsynced;
// independent items share one look per folder for leftovers of killed
// saves. Returns the worst exit code.
int signAll(const CodesignCall& o, const QStringList& paths, const IdentityStore& store, const SigningOptions& options) {
    const bool independent = paths.size() > 1 && independentItems(paths);
    int worst = 0;
    if (!independent) {
        for (const QString& path : paths) {
            QStringList lines;
            worst = std::max(worst, sign(path, o, store, options, lines));
            for (const QString& line : lines)
                say(line);
        }
        return worst;
    }
    std::vector<QStringList> lines(size_t(paths.size()));
    std::vector<int> codes(lines.size(), 0);
    fw::SaveBatch batch;
    SigningOptions shared = options;
    shared.saveBatch = &batch;
    fw::forEachParallel(lines.size(), [&](size_t i) { codes[i] = sign(paths[qsizetype(i)], o, store, shared, lines[i]); },
                    fw::Waits::Files);
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const QString& line : lines[i])
            say(line);
        worst = std::max(worst, codes[i]);
    }
    return worst;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int CRATELOOM_CODESIGN_ENTRY(const CodesignCall& o, int& argc,
                                                                            char** argv) noexcept {
    QCoreApplication app(argc, argv);
    QStringList paths;
    for (const std::string& path : o.paths)
        paths << decoded(path);
    if (o.operation == CodesignOperation::Sign) {
        const IdentityStore store = IdentityStore::open();
        SigningOptions options;
        options.deep = o.deep;
        options.dryRun = o.dryRun;
        options.runtime = o.runtime;
        options.identifier = decoded(o.identifier);
        if (o.entitlements) {
            const fw::CheckedRead read = fw::readRegularFile(decoded(*o.entitlements), 1 << 20);
            if (read.error) {
                say(QStringLiteral("Failed to parse entitlements: ") + read.error->message);
                return 1;
            }
            options.entitlements = read.data;
        }
        const QString identityName = decoded(o.identity);
        if (identityName.trimmed().isEmpty()) {
            say(QStringLiteral("no identity given"));
            return 2;
        }
        if (identityName != QLatin1String("-")) {
            auto found = store.match(identityName);
            if (!found) {
                say(found.message());
                return 1;
            }
            const Identity& identity = *found;
            if (!identity.certificate.validOn(QDateTime::currentDateTimeUtc())) {
                say(QStringLiteral("%1: this identity cannot be used for signing code: its certificate is not valid now")
                        .arg(identityName));
                return 1;
            }
            // The same judgement the diagnostics show for the identity.
            const SigningVerdict verdict = store.judgeSigning(identity.certificate, identity.extraCertificates);
            if (!verdict.chain.trusted)
                say(QStringLiteral("Warning: unable to build chain to self-signed root for signer \"%1\"").arg(identity.label));
            // Code that signs but fails its own designated requirement fails
            // every later check; say so now, with the reason, rather than
            // leave the user to find out from a verification.
            if (!verdict.unsatisfied.isEmpty())
                say(QStringLiteral("Warning: code signed by \"%1\" will not satisfy its designated requirement: %2")
                        .arg(identity.label, verdict.unsatisfied));
            options.identity = identity;
            options.chain = verdict.chain.chain;
            prepareSigner(options);
        }
        return signAll(o, paths, store, options);
    }
    // Showing and verifying read the identities only for a signer's chain,
    // and need of OpenSSL its built-in hashes and signature checks, not what
    // the system's configuration would load (read before the first use).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    const StoreSource store = StoreSource::onFirstUse();
    int worst = 0;
    for (const QString& path : paths)
        worst = std::max(worst, o.operation == CodesignOperation::Display ? display(path, o, store) : verify(path, o, store));
    return worst;
}
