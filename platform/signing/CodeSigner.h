#pragma once
// Signing one code object: a Mach-O file (every slice of a fat file gets an
// embedded signature in room made in its __LINKEDIT) or any other file
// (its signature kept in extended attributes, "user.com.apple.cs.*").
// Bundles are signed by BundleSigner on top of this.
#include "framework/Expected.h"
#include "signing/IdentityStore.h"
#include "signing/Signature.h"
#include "signing/SignatureReading.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace fw {
class SaveBatch;
}

namespace signing {

class CmsSigner;

struct SigningOptions {
    std::optional<Identity> identity;   // none: an ad-hoc signature
    std::vector<Certificate> chain;      // leaf first, as far up as known
    QString identifier;                  // "-i": forced identifier, else derived
    std::optional<QByteArray> entitlements; // property-list bytes
    bool runtime = false;                // the hardened runtime flag
    bool deep = false;                   // sign nested code too
    bool dryRun = false;                 // compute everything, write nothing
    // Set: the saves of the call's files share one look for leftovers per
    // folder. Signed files are replaced atomically and not synced.
    fw::SaveBatch* saveBatch = nullptr;
    // Set: the CMS signer of identity and chain, prepared once for the
    // call's items (see prepareSigner); else each signature prepares its own.
    std::shared_ptr<const CmsSigner> signer;
};

// Prepares options.signer for its identity and chain, so that the items of
// one call share the encoded certificates and the opened key. A key that
// can't be used leaves it unset: each item then fails with the reason.
void prepareSigner(SigningOptions& options);

// What ties a main executable to its bundle.
struct BundleBinding {
    std::optional<QByteArray> infoPlist;
    std::optional<QByteArray> codeResources;
};

// The pieces every image of one code object shares.
struct SignaturePlan {
    QString identifier;
    QString teamIdentifier;
    uint32_t flags = 0;
    BundleBinding binding;
    std::optional<QByteArray> entitlementsBlob, entitlementsDerBlob;
    std::optional<QByteArray> repSpecific; // what the representation-specific slot binds (a disk image's trailer)
    const SigningOptions* options = nullptr;
};
// The plan for options and an identifier (entitlements checked here).
fw::Expected<SignaturePlan> makePlan(const SigningOptions& options, const QString& identifier,
                                     const BundleBinding& binding);

// The embedded signature of a data-only file: a CodeDirectory over the whole
// content, and the blobs stored beside it.
// The DER entitlements are kept as well: the CodeDirectory binds both forms.
struct DetachedBlobs {
    QByteArray codeDirectory, requirements, signature, entitlements, entitlementsDer;
};
fw::Expected<DetachedBlobs> signData(const QByteArray& data, const SignaturePlan& plan);
// The same for the first size bytes of a file, read in bounded pieces.
fw::Expected<DetachedBlobs> signFileData(int fd, uint64_t size, const SignaturePlan& plan);

// Extended-attribute names of a data file's signature.
using reading::kXattrCodeDirectory;
using reading::kXattrRequirements;
using reading::kXattrSignature;
using reading::kXattrEntitlements;
using reading::kXattrEntitlementsDer;

std::optional<DetachedBlobs> readDetached(const QString& path);

// The identifier codesign derives from a file name ("libbar.dylib" gives "libbar").
QString identifierForFile(const QString& path);

// Signs one file in place (Mach-O or data) without a bundle binding, unless
// one is given. The new file replaces the old only when complete; its mode
// is kept. `replaced` tells whether it was signed before.
struct FileSignResult {
    std::optional<fw::Error> error;
    bool replaced = false;
    QByteArray codeDirectory; // of the first (or only) image, for the caller's seal
};
FileSignResult signFile(const QString& path, const SigningOptions& options, const QString& identifier,
                        const BundleBinding& binding = {});

} // namespace signing
