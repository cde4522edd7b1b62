/*
 * Builds one node of the executables report and turns its flags into a single verdict. The
 * constructor reads the binary once, writing report lines for people into information and setting
 * the flags that errorMessage later weighs. appStoreAccepted and canCodeSign derive their answers
 * from errorMessage, so its order of tests decides them too. addItem asks the child for its
 * verdict and merges the flags of a blocking child into this node, so a child must be complete,
 * its own children included, before it is added.
 */
#include "executables/asrExecutable.h"

#include <algorithm>

#include "executables/MachO.h"

namespace {

// The text after the last "." of the name; empty when it holds none.
QString nameExtension(const fw::FileRef& file) {
    const QString name = file->name();
    // Only the last dot counts: "a.tar.gz" gives "gz", and a name that ends in a dot gives an
    // empty text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace

asrExecutable::asrExecutable(const fw::FileRef& itemFile, const QString& pathInParent, bool readExecutable)
    : file(itemFile) {
    type = file ? nameExtension(file) : QString();
    // The 9 is the length of "/Contents", so "/Contents/MacOS/Tool" is shown as "/MacOS/Tool".
    // Without a path the file's name is shown, and without a file the text stays empty.
    if (!pathInParent.isEmpty())
        displayPath = pathInParent.startsWith(QLatin1String("/Contents"), Qt::CaseInsensitive) ? pathInParent.mid(9)
                                                                                            : pathInParent;
    else if (file)
        displayPath = file->name();
    if (!readExecutable || !file)
        return;

    // A read error is noted but does not end the work: the checks below still run on whatever the
    // reader holds, so the UUID branches are reached as well.
    const MachO reader = MachO::readfile(file);
    if (!reader.Error.isEmpty())
        information << QStringLiteral("MachO Error: ") + reader.Error;
    if (reader.Error == MachO::kErrorIsaPEFFFile())
        isClassicApp = true;
    if (reader.Architectures)
        information << QStringLiteral("Architectures: ") + reader.Architectures->stringValue();
    architectures = reader.Architectures;
    if (architectures && (architectures->hasPowerPC() || architectures->hasPowerPC64())) {
        hasPowerPC = true;
        information << QStringLiteral("Error: Need to remove PowerPC code before code signing.");
    }
    if (!reader.codeSignature.isEmpty())
        information << QStringLiteral("Code Signed");
    // UUIDStatus keeps its initial kUUIDPresent when a UUID was read. Of the other two outcomes,
    // only kUUIDCannotAdd blocks; kUUIDWillAdd has severity 2.
    if (!reader.UUID.isEmpty()) {
        information << QStringLiteral("UUID: ") + reader.UUID;
    } else if (reader.UUIDStatus == 2) {
        UUIDStatus = kUUIDCannotAdd;
        information << QStringLiteral("Error: Has no UUID and is not safe to add one.");
    } else {
        UUIDStatus = kUUIDWillAdd;
        information << QStringLiteral("Note: Has no UUID, but we can fix that.");
    }
    if (!reader.hasLibraryViaName(QStringLiteral("QTKit")).isEmpty()
        || !reader.hasLibraryViaName(QStringLiteral("QuickTime")).isEmpty()) {
        information << QStringLiteral("Error: Uses QuickTime or QTKit, remove dependancy and recompile.");
        usesQuickTime = true;
    }
    if (reader.hasLibrary(QStringLiteral("/usr/local/lib/HXRuntime Carbon Mach-O.dylib"))) {
        information << QStringLiteral("Error: Uses ") + quoted(QStringLiteral("HXRuntime Carbon Mach-O.dylib"))
                + QStringLiteral(", remove dependancy and recompile.");
        hasBadPath = true;
    }
    if (reader.hasLibrary(QStringLiteral("/usr/lib/libpcre.0.dylib"))) {
        information << QStringLiteral("Error: Uses Private framework ") + quoted(QStringLiteral("/usr/lib/libpcre.0.dylib"))
                + QStringLiteral(", please link against ") + quoted(QStringLiteral("/usr/lib/libpcre.dylib"))
                + QStringLiteral(" instead.");
        privateFramework = true;
    }
    // Recognised by file name alone, in any letter case; the contents play no part.
    if (file->name().compare(QLatin1String("ewsPlugin.rbx_0.dylib"), Qt::CaseInsensitive) == 0) {
        information << QStringLiteral("Error: The eSellerate plugin cannot be used on the App Store.");
        rejectedCode = true;
    }
    information << reader.Libraries;
}

// The first match wins, so the order is the ranking. A classic app comes first because it will be
// removed, whatever else is wrong with it. After that the severities run 0, 1, 2: an item that
// uses QuickTime and also needs a UUID reports "QuickTime" with 1, not the repair with 2. A new
// test belongs among those of its own severity, or it could hide a worse finding.
std::optional<asrExecutable::Finding> asrExecutable::errorMessage() const {
    if (isClassicApp)
        return Finding{QStringLiteral("Will be removed"), 2};
    if (bundleStatus == kBundleBroken)
        return Finding{QStringLiteral("Broken Bundle"), 0};
    if (UUIDStatus == kUUIDCannotAdd)
        return Finding{QStringLiteral("Can't add UUID"), 1};
    if (usesQuickTime)
        return Finding{QStringLiteral("QuickTime"), 1};
    if (privateFramework)
        return Finding{QStringLiteral("Private API"), 1};
    if (rejectedCode)
        return Finding{QStringLiteral("Code Reject"), 1};
    if (hasBadPath)
        return Finding{QStringLiteral("HXRuntime Reject"), 1};
    if (bundleStatus == kBundleWillRepair)
        return Finding{QStringLiteral("Will fix Bundle"), 2};
    if (hasPowerPC)
        return Finding{QStringLiteral("PowerPC"), 2};
    if (UUIDStatus == kUUIDWillAdd)
        return Finding{QStringLiteral("Will inject UUID"), 2};
    return std::nullopt;
}

// A child with no finding, or one of severity 2, is appended and leaves this node's flags alone.
// The child is a copy owned by this call, so it can be moved into the list once its flags are
// read.
void asrExecutable::addItem(asrExecutable child) {
    const std::optional<Finding> finding = child.errorMessage();
    if (!finding || finding->second == 2) {
        item.push_back(std::move(child));
        return;
    }
    // A blocking child goes near the top, behind the bundle's main executable.
    // What it carries up only ever raises the parent: a broken bundle stays
    // broken, a UUID that cannot be added stays so.
    bundleStatus = std::max(bundleStatus, child.bundleStatus);
    // Taking the larger value relies on the enum values growing with gravity: 1 here and 2 in the
    // child gives 2, and the reverse stays 2.
    UUIDStatus = std::max(UUIDStatus, child.UUIDStatus);
    // Every rejection a nested item carries reaches the application's node,
    // so the whole bundle is never reported as accepted.
    rejectedCode = rejectedCode || child.rejectedCode;
    usesQuickTime = usesQuickTime || child.usesQuickTime;
    privateFramework = privateFramework || child.privateFramework;
    hasBadPath = hasBadPath || child.hasBadPath;
    // With an empty list there is no first element to stay behind, and begin() + 1 would be past
    // the end.
    if (item.empty())
        item.push_back(std::move(child));
    else
        item.insert(item.begin() + 1, std::move(child));
}

bool asrExecutable::appStoreAccepted() const {
    const std::optional<Finding> finding = errorMessage();
    return !finding || finding->second == 2;
}

// Severity 1 still allows signing: it bars the item from the App Store, not from being signed.
bool asrExecutable::canCodeSign() const {
    const std::optional<Finding> finding = errorMessage();
    return !finding || finding->second != 0;
}
