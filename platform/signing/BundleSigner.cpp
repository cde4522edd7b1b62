#include "signing/BundleSigner.h"

#include "framework/SafeFiles.h"
#include "signing/CodeResources.h"
#include "framework/Parallel.h"
#include "signing/Verifier.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace signing {

namespace {

constexpr int kMaxNesting = 16;

// An existing signature (a damaged one too) is replaced only with force; the
// outermost item reports that it was. The signature a linker makes (arm64
// code must carry one to run) only stands in until the code is signed, so
// it is replaced without being asked.
bool mayReplace(const QString& path, bool force, int depth, SignOutcome& outcome) {
    if (!hasSignature(path))
        return true;
    if (!force && isLinkerSigned(path))
        return true;
    if (!force) {
        outcome.error = fw::Error{0, QStringLiteral("%1: is already signed").arg(path)};
        return false;
    }
    if (depth == 0)
        outcome.replaced = true;
    return true;
}

void signOne(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force, int depth,
             SignOutcome& outcome);

// A signature's files are replaced as the code is: atomically, unsynced
// (the signed code is what the user keeps, synced by what packs it), and
// in the call's batch, so that a folder is searched for leftovers once.
fw::Expected<void> save(const QString& file, const QByteArray& bytes, const SigningOptions& options) {
    fw::AtomicFile out(file, 0644);
    out.joinBatch(options.saveBatch);
    out.skipSync();
    if (!out.open() || !out.write(bytes) || !out.commit())
        return fw::failure(out.error() ? *out.error() : fw::Error{0, QStringLiteral("%1: cannot write the file").arg(file)});
    return {};
}

// A leftover that stayed would be an unsealed file, failing every later
// verification of a bundle whose signing said it succeeded.
fw::Expected<void> removeLeftovers(std::vector<QString>& leftovers) {
    std::sort(leftovers.begin(), leftovers.end());
    leftovers.erase(std::unique(leftovers.begin(), leftovers.end()), leftovers.end());
    for (const QString& leftover : leftovers)
        if (auto error = fw::removeSaveLeftover(leftover))
            return fw::failure(error->code, QStringLiteral("%1: the leftover of an interrupted save can't be removed: %2")
                                                .arg(leftover, error->message));
    return {};
}

// Signs the nested items of a bundle. Items of one list never contain each
// other, so the outermost call signs them on worker threads; the outcome
// reads as if they were signed in order (the first failure in list order).
void signNested(const std::vector<NestedItem>& items, const SigningOptions& inner, const IdentityStore& store, int depth,
                SignOutcome& outcome) {
    std::vector<SignOutcome> results(items.size());
    // Items are taken in list order, so every item before the first failure
    // is signed and that failure is the one reported; what follows it is
    // left alone where it was not taken yet.
    std::atomic<size_t> firstFailure{items.size()};
    auto work = [&](size_t i) {
        if (i > firstFailure)
            return;
        signOne(items[i].path, inner, store, true, depth + 1, results[i]);
        if (results[i].error) {
            size_t seen = firstFailure;
            while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
            }
        }
    };
    if (depth == 0)
        fw::forEachParallel(items.size(), work, fw::Waits::Files);
    else
        for (size_t i = 0; i < items.size(); ++i)
            work(i);
    for (size_t i = 0; i < items.size(); ++i) {
        if (results[i].error) {
            outcome.error = fw::Error{results[i].error->code,
                                      results[i].error->message + QStringLiteral("\nIn subcomponent: ") + items[i].path};
            return;
        }
        outcome.signedPaths += results[i].signedPaths;
    }
}

void signBundle(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force, int depth,
                SignOutcome& outcome) {
    auto layoutOr = bundleLayout(path);
    if (!layoutOr) {
        outcome.error = layoutOr.error();
        return;
    }
    const BundleLayout layout = std::move(layoutOr).value();
    // What killed saves left in this bundle's own folders (a nested bundle
    // answers for its own): passed by, then removed before the seal is saved.
    std::vector<QString> leftovers;
    SealWalk walk = walkSeal(layout, defaultRules(), defaultRules2(), {}, &leftovers,
                             depth == 0 ? WalkThreads::Workers : WalkThreads::One);
    if (options.deep) {
        if (walk.stopped) {
            outcome.error = walk.stopped;
            return;
        }
        SigningOptions inner = options;
        inner.identifier.clear(); // a forced identifier names the outer code only
        // Each nested save has replaced its file when it returns, so the
        // facts below read the code as signed.
        signNested(walk.nested, inner, store, depth, outcome);
        if (outcome.error)
            return;
    }
    // Nested code must be signed by now; the seal records how. The outermost
    // call reads the facts of its nested code and hashes its files side by
    // side on worker threads; deeper ones, on a worker already, read the
    // facts in turn.
    const size_t count = walk.nested.size();
    std::vector<fw::Expected<NestedFacts>> facts(count, fw::failure(QString()));
    auto factsOf = [&](size_t i) {
        const NestedItem& item = walk.nested[i];
        if (auto found = nestedFacts(item.path, store))
            facts[i] = std::move(*found);
        else
            facts[i] = fw::failure(
                QStringLiteral("%1: code object is not signed at all\nIn subcomponent: %2").arg(layout.root, item.path));
    };
    std::vector<fw::Expected<FileDigests>> digests;
    if (depth == 0) {
        digests.assign(walk.files.size(), fw::failure(QString()));
        fw::forEachParallel(count + walk.files.size(), [&](size_t i) {
            if (i < count)
                factsOf(i);
            else
                digests[i - count] = fileDigests(walk.files[i - count]);
        }, fw::Waits::Files);
    } else {
        bool failed = false;
        for (size_t i = 0; i < count && !failed; ++i) {
            factsOf(i);
            failed = !facts[i];
        }
        if (!failed && !walk.stopped)
            digests = hashFiles(walk);
    }
    auto seal = finishSeal(std::move(walk), facts, digests);
    if (!seal) {
        outcome.error = seal.error();
        return;
    }
    if (!options.dryRun)
        if (fw::Expected<void> removed = removeLeftovers(leftovers); !removed) {
            outcome.error = removed.error();
            return;
        }
    const QByteArray resources = serializeSeal(*seal);
    const QString identifier = layout.bundleIdentifier.isEmpty() ? identifierForFile(layout.root) : layout.bundleIdentifier;
    BundleBinding binding;
    if (!layout.infoPlist.isEmpty())
        binding.infoPlist = layout.infoPlist;
    binding.codeResources = resources;
    if (!mayReplace(path, force, depth, outcome))
        return;
    if (!options.dryRun && !QDir().mkpath(layout.signatureFolder())) {
        outcome.error = fw::Error{0, QStringLiteral("%1: cannot make the _CodeSignature folder").arg(path)};
        return;
    }
    if (layout.executable.isEmpty()) {
        // No executable: the signature lives in files of _CodeSignature.
        auto plan = makePlan(options, identifier, binding);
        if (!plan) {
            outcome.error = fw::Error{plan.error().code, QStringLiteral("%1: %2").arg(path, plan.message())};
            return;
        }
        auto blobs = signData(QByteArray(), *plan);
        if (!blobs) {
            outcome.error = fw::Error{blobs.error().code, QStringLiteral("%1: %2").arg(path, blobs.message())};
            return;
        }
        if (!options.dryRun) {
            const DetachedBlobs& b = *blobs;
            for (auto [name, bytes] : {std::pair{"CodeDirectory", &b.codeDirectory}, std::pair{"CodeRequirements", &b.requirements},
                                       std::pair{"CodeSignature", &b.signature}, std::pair{"CodeEntitlements", &b.entitlements},
                                       std::pair{"CodeEntitlementDER", &b.entitlementsDer}}) {
                const QString file = layout.signatureFolder() + QLatin1Char('/') + QLatin1String(name);
                if (bytes->isEmpty()) {
                    QFile::remove(file);
                    continue;
                }
                if (fw::Expected<void> saved = save(file, *bytes, options); !saved) {
                    outcome.error = saved.error();
                    return;
                }
            }
        }
    } else {
        const FileSignResult signedExe = signFile(layout.executable, options, identifier, binding);
        if (signedExe.error) {
            outcome.error = signedExe.error;
            return;
        }
    }
    if (!options.dryRun)
        if (fw::Expected<void> saved = save(layout.codeResourcesPath(), resources, options); !saved) {
            outcome.error = saved.error();
            return;
        }
    outcome.signedPaths << path;
}

void signOne(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force, int depth,
             SignOutcome& outcome) {
    if (depth > kMaxNesting) {
        outcome.error = fw::Error{0, QStringLiteral("%1: nested code too deep").arg(path)};
        return;
    }
    const QFileInfo info(path);
    if (info.isSymLink()) {
        outcome.error = fw::Error{0, QStringLiteral("%1: is a symbolic link; sign what it leads to").arg(path)};
        return;
    }
    if (!info.exists()) {
        outcome.error = fw::Error{ENOENT, QStringLiteral("%1: No such file or directory").arg(path)};
        return;
    }
    if (info.isDir()) {
        signBundle(path, options, store, force, depth, outcome);
        return;
    }
    if (!info.isFile()) {
        outcome.error = fw::Error{0, QStringLiteral("%1: not a regular file").arg(path)};
        return;
    }
    // Forced, whatever signature is there goes, and signFile says whether
    // there was one: the file is read once rather than twice.
    if (!force && !mayReplace(path, force, depth, outcome))
        return;
    const FileSignResult result = signFile(path, options, identifierForFile(path));
    if (result.error) {
        outcome.error = result.error;
        return;
    }
    if (force && depth == 0 && result.replaced)
        outcome.replaced = true;
    outcome.signedPaths << path;
}

} // namespace

SignOutcome signCode(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force) {
    SignOutcome outcome;
    // Every save of the call, nested code's too, shares one batch: a folder
    // of n signed files is listed once, not n times.
    fw::SaveBatch batch;
    SigningOptions batched = options;
    if (!batched.saveBatch)
        batched.saveBatch = &batch;
    if (!batched.signer)
        prepareSigner(batched);
    signOne(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), batched, store, force, 0, outcome);
    return outcome;
}

} // namespace signing
