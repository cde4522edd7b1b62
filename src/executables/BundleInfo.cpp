#include "executables/BundleInfo.h"

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"
#include "macos/PropertyList.h"

QString bundleExecutableName(const fw::FileRef& folder) {
    if (!folder)
        return {};
    // Application-like bundles keep it in Contents; a framework at its top
    // level's Resources.
    const bool framework = folder->name().endsWith(QLatin1String(".framework"), Qt::CaseInsensitive);
    fw::FileRef info = framework ? folder->child(QStringLiteral("Resources")) : folder->child(QStringLiteral("Contents"));
    info = info ? info->child(QStringLiteral("Info.plist")) : nullptr;
    if (!info)
        return {};
    // The bundle is outside input: a pipe must not block the read, and a
    // link must not lead it elsewhere.
    const fw::CheckedRead read = fw::readRegularFile(info->nativePath(), macos::kMaxInfoPlistBytes, fw::FinalLink::Refuse);
    if (read.error)
        return {};
    // The platform's reader bounds nesting and size, so a hostile list
    // cannot exhaust the stack.
    macos::AutoreleasePool pool;
    const auto* root = dynamic_cast<const macos::NSDictionary*>(
        macos::NSPropertyListSerialization::propertyListWithBytes(read.data, macos::NSPropertyListSerialization::Immutable));
    if (!root)
        return {};
    const auto* name = dynamic_cast<const macos::NSString*>(root->objectForKey(QStringLiteral("CFBundleExecutable")));
    return name ? name->string() : QString();
}
