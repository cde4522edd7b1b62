/*
 * Turns a property-list file into an array of paths and back, and works out the path of a sandbox
 * container. Reading ends in nil for a missing, oversized, damaged or oddly shaped file alike, so
 * a caller can't tell these cases apart. Writing treats an empty list as a wish to have no file,
 * and reports trouble both in its answer and through the log callback. Nothing is kept between
 * calls.
 */
#include "document/containerMigration.h"

#include <QFile>
#include <QFileInfo>

#include "bridge/Halyard2015.h"
#include "bridge/NSDictionary.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"

namespace containerMigration {

NSArrayRef read(const fw::FileRef& file) {
    if (!file || !file->exists())
        return nullptr;
    // Checked read: a pipe or device of that name never blocks, and a list
    // of paths has no business being larger than this.
    constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    const fw::CheckedRead content = fw::readRegularFile(file->nativePath(), kMaxBytes);
    if (content.error)
        return nullptr;
    macos::id parsed = nullptr;
    try {
        parsed = macos::NSPropertyListSerialization::propertyListWithBytes(
            content.data, macos::NSPropertyListSerialization::Immutable);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!dynamic_cast<const macos::NSDictionary*>(parsed))
        return nullptr;
    const NSDictionaryRef root = NSDictionary::make(parsed, true);
    const NSArrayRef move = SettingsView::arrayIn(*root, QStringLiteral("Move"));
    if (!move)
        return nullptr;
    const QStringList paths = SettingsView::textsIn(*move);
    if (paths.isEmpty())
        return nullptr;
    // Equal counts mean that no element was dropped, so the stored array itself can be handed out.
    // With three elements, one of them a number, paths holds two texts and a new array is built
    // from these.
    if (paths.size() == move->count())
        return move;
    auto out = NSArray::make(nullptr, true);
    for (const QString& p : paths)
        out->addString(p);
    return out;
}

bool write(const fw::FileRef& file, const NSArrayRef& list, const SettingsLog& log) {
    const auto fail = [&](const QString& message) {
        if (log)
            log(message);
        return false;
    };
    if (!file)
        return fail(QStringLiteral("error: the container-migration list has no place to be written."));
    if (!list || list->count() == 0) {
        const QFileInfo info(file->nativePath());
        // exists() follows a link, so a link whose target is gone counts as missing; asking
        // isSymLink() too gets such a link removed as well.
        if (!info.exists() && !info.isSymLink())
            return true;
        if (!QFile::remove(file->nativePath()))
            return fail(QStringLiteral("error: \"%1\" could not be deleted.").arg(file->nativePath()));
        return true;
    }
    auto root = NSDictionary::make();
    root->setValueForKey(list->Handle, QStringLiteral("Move"));
    if (!root->writeToFolderitem(file, true))
        return fail(QStringLiteral("error: the container-migration list could not be written to \"%1\".")
                        .arg(file->nativePath()));
    return true;
}

fw::FileRef applicationContainer(const QString& UUID, const QString& home) {
    // UUID becomes one path component: a slash or ".." could lead out of Containers, and "." would
    // name Containers itself.
    if (UUID.isEmpty() || UUID == QLatin1String(".") || UUID == QLatin1String("..") ||
        UUID.contains(QLatin1Char('/')) || UUID.contains(QChar(u'\0')) || home.isEmpty())
        return nullptr;
    return fw::FileHandle::make(home)->child(QStringLiteral("Library"))->child(QStringLiteral("Containers"))->child(UUID);
}

} // namespace containerMigration
