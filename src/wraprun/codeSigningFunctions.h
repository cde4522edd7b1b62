#pragma once
// Where the code-signing tools live and what they say about a bundle. No
// state: each query finds its tool, runs it once with an argument vector and
// reads its answer. A missing tool is checked first and answered as
// "Tool missing: <path>".
#include <QString>
#include <QStringList>
#include <optional>

#include "document/SigningServices.h"
#include "framework/FileHandle.h"

namespace wraprun {

class codeSigningFunctions : public ::codeSigningFunctions {
public:
    static QString codesignMacPath() { return QStringLiteral("/usr/bin/codesign"); }
    static QString gateKeeperMacPath() { return QStringLiteral("/usr/sbin/spctl"); }
    static QString productBuildMacPath() { return QStringLiteral("/usr/bin/productbuild"); }

    // The local file of each tool under the platform root (existence not tested).
    static fw::FileRef codesignCommand();
    static fw::FileRef codesignAllocate();
    static fw::FileRef productBuild();
    static fw::FileRef gateKeeper();

    static QString productBuildPath();
    static QString gateKeeperPath();
    static bool gateKeeperAvailable();

    // The first signing authority; authority is left alone on false.
    static bool codeSignature(const fw::FileRef& item, QString& authority);
    // The signature's entitlements as an XML property list; on false the
    // tool's whole text.
    static bool entitlements(const fw::FileRef& item, QString& text);
    // The verification report with the item's path taken out.
    static QString codeSignVerify(const fw::FileRef& item);
    // "Accepted", else the exit code and the first line of the reason.
    static QString gateKeeperVerify(const fw::FileRef& item);
    // The labels of the code-signing identities of the store.
    static QStringList certificates(bool trustedOnly, bool validNow,
                                    const std::optional<QString>& keychain = std::nullopt);
};

} // namespace wraprun
