#pragma once
// Signing a path as codesign does: a single file, or a bundle (nested code
// first when deep, then the resource seal, then the main executable bound
// to the Info.plist and the seal). Links are sealed as links and never
// followed; a nested item that can't be signed fails the call with its path.
#include "signing/CodeSigner.h"
#include "signing/IdentityStore.h"

#include <QString>
#include <QStringList>

namespace signing {

struct SignOutcome {
    std::optional<fw::Error> error; // "<path>: reason", possibly several lines
    bool replaced = false;          // the code was signed before
    QStringList signedPaths;        // what was signed, innermost first
};

// `force`: replace an existing signature; without it a signed item is an error.
SignOutcome signCode(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force);

} // namespace signing
