/*
 * Makes the launcher's decisions from the values passed in, without keeping state between calls.
 * Prefix tests share one check that ignores letter case, the chooser's step decides the next mode,
 * and the two tick functions change the caller's own numbers, which must therefore survive from
 * tick to tick. Dropped files are judged by looking up their registered type.
 */
#include "launcher/LauncherRules.h"

#include "docframework/FileTypes.h"
#include "document/CrateloomFiles.h"

namespace launcher {

bool beginsWith(const QString& value, const QString& prefix) {
    return value.startsWith(prefix, Qt::CaseInsensitive);
}

bool runningEntryListed(const RunningEntry& entry, const QString& searchText, int listFilter, const QString& ownPath) {
    if (!searchText.isEmpty() && !beginsWith(entry.name, searchText))
        return false;
    if (beginsWith(entry.identifier, QStringLiteral("com.apple.")) && !(listFilter & kShowAppleApps))
        return false;
    if (beginsWith(entry.identifier, QStringLiteral("com.adobe.")) && !(listFilter & kShowAdobeApps))
        return false;
    const QString& path = entry.path;
    if (path.compare(ownPath, Qt::CaseInsensitive) == 0 || path.trimmed().isEmpty())
        return false;
    // Only the start of the path counts, so "/Users/Shared/Library/X.app" passes. The filter bits
    // make no difference here.
    for (const char* system : {"/System/", "/Library/", "/usr/"})
        if (beginsWith(path, QLatin1String(system)))
            return false;
    return true;
}

bool recentMatches(const QString& fileName, const QString& searchText) {
    return searchText.isEmpty() || beginsWith(fileName, searchText);
}

QString recentRowName(const QString& fileName) {
    if (fileName.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        return fileName.left(fileName.size() - 4);
    return fileName;
}

SegmentStep segmentStep(int mode, int itemIndex) {
    // Items count from 0 and list modes from 1: in mode 2, item 1 leads back to the drop zone and
    // item 0 switches lists.
    if (itemIndex + 1 == mode)
        return SegmentStep::BackToDropZone;
    if (mode == 0)
        return SegmentStep::FromDropZone;
    return SegmentStep::SwitchLists;
}

int modeAfterSegment(int mode, int itemIndex) {
    return segmentStep(mode, itemIndex) == SegmentStep::BackToDropZone ? 0 : itemIndex + 1;
}

void pulseTick(float& pulseSize, float& pulseAdjustor) {
    pulseSize += pulseAdjustor;
    // From 42.5 a tick reaches 45 and turns the step negative, so 18 ticks lead up and 18 down.
    if (!(pulseSize < kPulseLimit))
        pulseAdjustor = -kPulseStep;
    if (!(pulseSize > 0))
        pulseAdjustor = kPulseStep;
}

bool blendTick(int& iconBlend) {
    iconBlend += 10;
    // From 0, the tenth tick reaches 100 and resets the blend for the next fade.
    if (iconBlend >= 100) {
        iconBlend = 0;
        return true;
    }
    return false;
}

QString openableTypeName(const fw::FileRef& file) {
    const FileTypeRef type = FileTypeRegistry::typeForFile(file);
    if (!type)
        return {};
    const FileTypeRef openable[] = {Otherformats::ApplicationBundles(), Otherformats::EntitlementFiles(),
                                    Otherformats::PropertyListFiles(), CrateloomFiles::compressedCrateloomDataFile(),
                                    Otherformats::InstallerPackage(), Otherformats::DMG()};
    for (const FileTypeRef& t : openable)
        if (t && t->name.compare(type->name, Qt::CaseInsensitive) == 0)
            return type->name;
    return {};
}

} // namespace launcher
