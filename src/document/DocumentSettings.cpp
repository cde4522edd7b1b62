/*
 * Inspects, copies and checks Cocoa settings values, and reads a file's modification time. Type
 * tests go through dynamic_cast on the wrapped handle, and the deep copy calls itself on each
 * container's elements. The functions share no state and can be called in any order.
 */
#include "document/DocumentSettings.h"

#include <sys/stat.h>

#include "macos/Foundation.h"
#include "macos/PropertyList.h"

namespace settings {

bool holdsOnlyTexts(const NSArrayRef& array) {
    auto* a = array ? dynamic_cast<macos::NSArray*>(array->Handle) : nullptr;
    if (!a)
        return false;
    // An empty array skips the loop and counts as holding only texts; a missing handle does not.
    for (qsizetype i = 0; i < a->count(); ++i)
        if (!dynamic_cast<macos::NSString*>(a->objectAtIndex(i)))
            return false;
    return true;
}

macos::id deepMutableCopy(macos::id object) {
    if (auto* d = dynamic_cast<macos::NSDictionary*>(object)) {
        auto* copy = macos::NSMutableDictionary::make();
        copy->reserve(d->count());
        for (const auto& [key, value] : d->entries()) {
            // The recursive call returns an owned reference, so it is adopted here; retaining it
            // again would leak one copy per entry.
            macos::Strong inner = macos::Strong::adopt(deepMutableCopy(value.get()));
            copy->setObject(inner.get(), key);
        }
        return copy;
    }
    if (auto* a = dynamic_cast<macos::NSArray*>(object)) {
        auto* copy = macos::NSMutableArray::make();
        copy->reserve(a->count());
        for (qsizetype i = 0; i < a->count(); ++i) {
            macos::Strong inner = macos::Strong::adopt(deepMutableCopy(a->objectAtIndex(i)));
            copy->addObject(inner.get());
        }
        return copy;
    }
    // The extra retain gives a shared leaf the same +1 as a fresh container, so callers release
    // both alike.
    return object ? object->retain() : nullptr;
}

QString propertyListFault(const NSDictionary& plist) {
    QByteArray bytes;
    QString why;
    // A missing dictionary gives the same empty answer as a successful write.
    if (!plist.Handle || macos::NSPropertyListSerialization::xmlBytes(plist.Handle, bytes, &why))
        return {};
    return why.isEmpty() ? QStringLiteral("It holds a value no property list can.") : why;
}

double modificationTime(const fw::FileRef& item) {
    struct stat st {};
    // lstat does not follow symbolic links, so a link reports its own time and not its target's.
    if (!item || ::lstat(item->nativePath().toLocal8Bit().constData(), &st) != 0)
        return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

} // namespace settings
