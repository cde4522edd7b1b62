/*
 * Checks an item and the options set on the object, then builds one codesign command, runs it and
 * keeps its text. Callers set the properties first, call sign, and read result afterwards: it
 * holds either the reason for a refusal or what the tool said. The command is assembled twice from
 * the same options, as an argument vector to run and as a quoted line to show. The static
 * functions find the tools and report which are present.
 */
#include "wraprun/codeSigner.h"

#include <QFileInfo>

#include "macos/PlatformRoot.h"
#include "signing/IdentityStore.h"
#include "wraprun/StepTools.h"

namespace wraprun {

fw::FileRef codeSigner::codesign_executable() {
    return fw::FileHandle::make(macos::platformPath(QStringLiteral("/usr/bin/codesign")));
}
fw::FileRef codeSigner::codesign_allocate() {
    return fw::FileHandle::make(macos::platformPath(QStringLiteral("/usr/bin/codesign_allocate")));
}
// Returns the macOS path as it stands, not mapped through platformPath, because runTool is given
// that form; empty when the tool is absent.
QString codeSigner::codesignPath() {
    return toolPresent(QStringLiteral("/usr/bin/codesign")) ? QStringLiteral("/usr/bin/codesign") : QString();
}
codeSigner::codesignStatus codeSigner::available() {
    // codesign is tested first, so allocateMissing implies that codesign itself is there, and
    // codesignMissing says nothing about the other tool.
    if (!toolPresent(QStringLiteral("/usr/bin/codesign")))
        return codesignMissing;
    return toolPresent(QStringLiteral("/usr/bin/codesign_allocate")) ? bothPresent : allocateMissing;
}

bool codeSigner::sign(const fw::FileRef& item) {
    // A refusal happens before anything runs and leaves lastCommand as the previous call set it.
    const auto refuse = [this](const QString& why) {
        result = why;
        return false;
    };
    // Has to stay the first check, since the ones below dereference item.
    if (!item)
        return refuse(QStringLiteral("NIL File passed to be code signed."));
    if (!item->exists())
        return refuse(QStringLiteral("File doesn't exist"));
    if (!item->isReadable())
        return refuse(QStringLiteral("Unable to read the file"));
    if (!item->isWriteable())
        return refuse(QStringLiteral("Unable to write to the file"));
    if (item->isAlias())
        return refuse(QStringLiteral("This file is an Alias"));
    // Entitlements are optional: null means none, but a file that is set must exist.
    if (entitlementsFile && !entitlementsFile->exists())
        return refuse(QStringLiteral("The entitlementsFile doesn't exist."));
    if (signingIdentitity.trimmed().isEmpty())
        return refuse(QStringLiteral("No signing identity specified."));
    if (codesignPath().isEmpty())
        return refuse(toolMissing(QStringLiteral("/usr/bin/codesign")));

    // Every option added to this list needs its twin in words below, or the command shown differs
    // from the one run.
    QStringList arguments{QStringLiteral("-f")};
    if (verbose)
        arguments << QStringLiteral("--verbose");
    if (!timeStamp)
        arguments << QStringLiteral("--timestamp=none");
    if (!forceBundleIdentifier.isEmpty())
        arguments << QStringLiteral("-i") << forceBundleIdentifier;
    if (deep)
        arguments << QStringLiteral("--deep");
    if (dryrun)
        arguments << QStringLiteral("--dryrun");
    arguments << QStringLiteral("-s") << signing::IdentityStore::signingNameFor(signingIdentitity) << item->nativePath();
    if (entitlementsFile)
        arguments << QStringLiteral("--entitlement") << entitlementsFile->nativePath();
    // The command as a shell would read it, for display and logs; the tool
    // itself gets the argument vector.
    QStringList words{codesignPath(), QStringLiteral("-f")};
    if (verbose)
        words << QStringLiteral("--verbose");
    if (!timeStamp)
        words << QStringLiteral("--timestamp=none");
    // Option and value can share one entry here because the list is joined with spaces. The
    // identifier com.example.app is two arguments in the vector but the single word -i
    // 'com.example.app' here.
    if (!forceBundleIdentifier.isEmpty())
        words << QStringLiteral("-i '") + forceBundleIdentifier + QLatin1Char('\'');
    if (deep)
        words << QStringLiteral("--deep");
    if (dryrun)
        words << QStringLiteral("--dryrun");
    words << QStringLiteral("-s '") + signingIdentitity + QLatin1Char('\'') << item->shellPath();
    if (entitlementsFile)
        words << QStringLiteral("--entitlement ") + entitlementsFile->shellPath();
    lastCommand = words.join(QLatin1Char(' '));
    const ToolRun run = runTool(codesignPath(), arguments);
    result = run.output;
    // codesign starts its messages with the item's path and a colon: "/A/B.app: replacing existing
    // signature" is kept as "replacing existing signature".
    if (!result.isEmpty())
        result = result.remove(item->nativePath() + QLatin1Char(':')).trimmed();
    // Tested after the trimming, so a failed run never leaves result empty; exit code 1 without
    // text gives "ErrorCode: 1 but no message."
    if (run.exitCode != 0 && result.isEmpty())
        result = QStringLiteral("ErrorCode: ") + QString::number(run.exitCode) + QStringLiteral(" but no message.");
    return run.exitCode == 0;
}

} // namespace wraprun
