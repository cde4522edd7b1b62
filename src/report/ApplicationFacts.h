#pragma once
// What the Report pane gathers about the processed application, as plain
// functions: the input taken on the main thread, the gathering that runs on
// the pane's worker, and the label texts and colours made of its report.
// Nothing here touches a widget.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "executables/AppScanner2014r2NTV.h"
#include "framework/Dictionary.h"
#include "framework/FileHandle.h"

class crateloomDocument;

namespace report {

// Copies of what the worker reads, taken on the main thread so that the
// worker never reads the document's objects.
struct GatheringInput {
    fw::FileRef bundleFile;     // the application bundle
    fw::FileRef executableFile; // its main executable; nil when it has none
    bool hasInfoPlist = false;
    QString bundleIdentifier;
    QString shortVersion;                      // empty when absent
    std::optional<QString> bundleVersion;      // "CFBundleVersion"
    std::optional<QString> developmentLanguage; // display name of "CFBundleDevelopmentRegion"
    std::optional<QString> minOSVersion;
    bool hasPrincipalClass = false;
    bool requiresCarbon = false;
    int developedWith = 0;

    static GatheringInput of(const crateloomDocument& document);
};

using LogFunction = std::function<void(const QString& message)>;

// Gathers the facts into a new report (keys ignore letter case) and scans
// the bundle with the scanner. Every failure is logged and leaves its facts
// out, and the gathering goes on, so it always comes to an end. stop ends it
// early (between steps; the scanner and the tools are stopped by whoever set
// it). Runs on any thread.
std::shared_ptr<fw::Dictionary> gatherFacts(const GatheringInput& input, const LogFunction& log,
                                            AppScanner2014r2NTV& scanner, const std::atomic<bool>& stop);

// Whether the framework binary holds "NSApplication": read in chunks, with
// an overlap so a match across two chunks counts; nullopt when it can't be
// read. Bounded to the first maxBytes.
std::optional<bool> binaryContains(const fw::FileRef& file, const QByteArray& needle, const std::atomic<bool>& stop,
                                   qint64 maxBytes = qint64(1) << 30);
// Whether the item, links resolved, lies inside the folder.
bool liesInside(const fw::FileRef& item, const fw::FileRef& folder);

// "YES" only for entitlements whose "com.apple.security.app-sandbox" is true.
bool entitlementsSandboxed(const QString& entitlementsText);

// The text and colour of each value label after a gathering.
struct FactLabel {
    enum Colour { Unchanged, SystemText, DarkRed, DarkGreen };
    QString text;
    Colour colour = Unchanged;
};
struct FactLabels {
    FactLabel bundleID, bundleVersion, minOSVersion, developmentTool, framework, codeSignature, gateKeeper,
        appSandboxed;
    bool showEntitlements = false;
};
FactLabels factLabels(const fw::Dictionary& report);

} // namespace report
