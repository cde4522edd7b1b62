#pragma once
// Reading and checking the signature of a code object (a Mach-O file, a
// data file signed in extended attributes, or a bundle): every page hash,
// special slot, sealed file and nested code recomputed, the CMS signature
// checked against the CodeDirectory and the chain against the trust store.
#include "signing/CodeResources.h"
#include "signing/IdentityStore.h"
#include "signing/Signature.h"
#include "signing/SignatureReading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace signing {

// What a signature says, for display.
struct CodeInfo {
    QString path;
    QString executable;           // the file holding the signature ("" for a bundle without one)
    QString format;               // "app bundle with Mach-O thin (arm64)", "Mach-O universal (x86_64 arm64)", "generic"
    QString location;             // "embedded", "extended attributes" or "detached"
    QByteArray codeDirectoryBlob;
    CodeDirectory codeDirectory;
    QByteArray cdHashFull;
    QByteArray cms;
    QByteArray requirementsBlob;
    QByteArray entitlements;      // XML, when present
    std::vector<Certificate> chain; // leaf first (from the CMS certificates and the store)
    bool chainTrusted = false;
    QString chainProblem;
    bool chainExpired = false;
    bool chainDamaged = false;     // a certificate's own signature does not hold
    std::optional<QDateTime> signingTime;
    int infoPlistEntries = -1;
    std::optional<Seal> seal;
    bool adhoc() const { return codeDirectory.flags & kFlagAdhoc; }
    // The designated requirement: the internal one, or for ad-hoc code the CDHash.
    QByteArray designatedRequirementBlob() const;
};

using reading::Verdict;

struct Verification {
    Verdict verdict = Verdict::Unreadable;
    QString message;      // the reason line, as codesign prints it after "<path>: "
    QStringList details;  // "file modified: ..." lines, "In subcomponent: ..."
    bool satisfiesDesignated = false;
    QString designatedProblem; // why not, when it does not
    std::optional<CodeInfo> info;
};

// Reads the signature without checking it; nullopt with the verdict
// NotSigned or Unreadable in `why` when there is none.
// Without `withChain` the CMS signature is neither checked nor its chain built.
std::variant<CodeInfo, Verification> readCode(const QString& path, const StoreSource& store, bool withChain = true);
// Whether the code carries a signature at all (a damaged one counts).
bool hasSignature(const QString& path);
// Whether every signature the code carries is one its linker made (flag
// linker-signed): codesign replaces those without being forced.
bool isLinkerSigned(const QString& path);
// Checks everything; nested code is checked to `depth` levels.
Verification verifyCode(const QString& path, const StoreSource& store, int depth = 0);

// The CDHash and requirement text a seal records for nested code, when it is
// signed (it is not checked here).
std::optional<NestedFacts> nestedFacts(const QString& path, const StoreSource& store);

} // namespace signing
