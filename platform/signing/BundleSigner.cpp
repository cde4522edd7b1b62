#include "signing/BundleSigner.h"

#include "framework/SafeFiles.h"
#include "signing/CodeResources.h"
#include "signing/Verifier.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace signing {

namespace {

constexpr int kMaxNesting = 16;

bool alreadySigned(const QString& path, const IdentityStore& store) {
    auto code = readCode(path, store);
    if (std::holds_alternative<CodeInfo>(code))
        return true;
    // A damaged signature is a signature too: only -f replaces it.
    return std::get<Verification>(code).verdict == Verdict::Invalid;
}

// An existing signature is replaced only with force; the outermost item
// reports that it was.
bool mayReplace(const QString& path, const IdentityStore& store, bool force, int depth, SignOutcome& outcome) {
    if (!alreadySigned(path, store))
        return true;
    if (!force) {
        outcome.error = QStringLiteral("%1: is already signed").arg(path);
        return false;
    }
    if (depth == 0)
        outcome.replaced = true;
    return true;
}

void signOne(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force, int depth,
             SignOutcome& outcome);

void signBundle(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force, int depth,
                SignOutcome& outcome) {
    auto layoutOr = bundleLayout(path);
    if (auto* why = std::get_if<QString>(&layoutOr)) {
        outcome.error = *why;
        return;
    }
    const BundleLayout layout = std::get<BundleLayout>(layoutOr);
    if (options.deep) {
        auto nested = nestedCode(layout);
        if (auto* why = std::get_if<QString>(&nested)) {
            outcome.error = *why;
            return;
        }
        SigningOptions inner = options;
        inner.identifier.clear(); // a forced identifier names the outer code only
        for (const NestedItem& item : std::get<std::vector<NestedItem>>(nested)) {
            signOne(item.path, inner, store, true, depth + 1, outcome);
            if (outcome.error) {
                outcome.error = *outcome.error + QStringLiteral("\nIn subcomponent: ") + item.path;
                return;
            }
        }
    }
    // Nested code must be signed by now; the seal records how.
    NestedInfo facts = [&](const NestedItem& item) -> std::variant<NestedFacts, QString> {
        auto found = nestedFacts(item.path, store);
        if (!found)
            return QStringLiteral("%1: code object is not signed at all\nIn subcomponent: %2").arg(layout.root, item.path);
        return *found;
    };
    auto seal = computeSeal(layout, defaultRules(), defaultRules2(), facts);
    if (auto* why = std::get_if<QString>(&seal)) {
        outcome.error = *why;
        return;
    }
    const QByteArray resources = serializeSeal(std::get<Seal>(seal));
    const QString identifier = layout.bundleIdentifier.isEmpty() ? identifierForFile(layout.root) : layout.bundleIdentifier;
    BundleBinding binding;
    if (!layout.infoPlist.isEmpty())
        binding.infoPlist = layout.infoPlist;
    binding.codeResources = resources;
    if (!mayReplace(path, store, force, depth, outcome))
        return;
    if (!options.dryRun && !QDir().mkpath(layout.signatureFolder())) {
        outcome.error = QStringLiteral("%1: cannot make the _CodeSignature folder").arg(path);
        return;
    }
    if (layout.executable.isEmpty()) {
        // No executable: the signature lives in files of _CodeSignature.
        auto plan = makePlan(options, identifier, binding);
        if (auto* why = std::get_if<QString>(&plan)) {
            outcome.error = QStringLiteral("%1: %2").arg(path, *why);
            return;
        }
        auto blobs = signData(QByteArray(), std::get<SignaturePlan>(plan));
        if (auto* why = std::get_if<QString>(&blobs)) {
            outcome.error = QStringLiteral("%1: %2").arg(path, *why);
            return;
        }
        if (!options.dryRun) {
            const DetachedBlobs& b = std::get<DetachedBlobs>(blobs);
            for (auto [name, bytes] : {std::pair{"CodeDirectory", &b.codeDirectory}, std::pair{"CodeRequirements", &b.requirements},
                                       std::pair{"CodeSignature", &b.signature}, std::pair{"CodeEntitlements", &b.entitlements}}) {
                const QString file = layout.signatureFolder() + QLatin1Char('/') + QLatin1String(name);
                if (bytes->isEmpty()) {
                    QFile::remove(file);
                    continue;
                }
                if (auto error = fw::saveAtomically(file, *bytes, 0644)) {
                    outcome.error = error->message;
                    return;
                }
            }
        }
    } else {
        const FileSignResult signedExe = signFile(layout.executable, options, identifier, binding);
        if (signedExe.error) {
            outcome.error = *signedExe.error;
            return;
        }
    }
    if (!options.dryRun)
        if (auto error = fw::saveAtomically(layout.codeResourcesPath(), resources, 0644)) {
            outcome.error = error->message;
            return;
        }
    outcome.signedPaths << path;
}

void signOne(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force, int depth,
             SignOutcome& outcome) {
    if (depth > kMaxNesting) {
        outcome.error = QStringLiteral("%1: nested code too deep").arg(path);
        return;
    }
    const QFileInfo info(path);
    if (info.isSymLink()) {
        outcome.error = QStringLiteral("%1: is a symbolic link; sign what it leads to").arg(path);
        return;
    }
    if (!info.exists()) {
        outcome.error = QStringLiteral("%1: No such file or directory").arg(path);
        return;
    }
    if (info.isDir()) {
        signBundle(path, options, store, force, depth, outcome);
        return;
    }
    if (!info.isFile()) {
        outcome.error = QStringLiteral("%1: not a regular file").arg(path);
        return;
    }
    if (!mayReplace(path, store, force, depth, outcome))
        return;
    const FileSignResult result = signFile(path, options, identifierForFile(path));
    if (result.error) {
        outcome.error = *result.error;
        return;
    }
    outcome.signedPaths << path;
}

} // namespace

SignOutcome signCode(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force) {
    SignOutcome outcome;
    signOne(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), options, store, force, 0, outcome);
    return outcome;
}

} // namespace signing
