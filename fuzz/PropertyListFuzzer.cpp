// Feeds arbitrary bytes to the property-list reader, and writes back what it
// accepts. Nothing may crash, hang or leak, and what is written reads back
// as the same values.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "macos/Foundation.h"
#include "macos/PropertyList.h"

namespace {

// Whether the tree under `o` has at most `budget` objects, shared ones
// counted at every place they appear.
bool withinObjects(macos::id o, qsizetype& budget) {
    if (--budget < 0)
        return false;
    if (const auto* a = dynamic_cast<const macos::NSArray*>(o)) {
        for (qsizetype i = 0; i < a->count(); ++i)
            if (!withinObjects(a->objectAtIndex(i), budget))
                return false;
    } else if (const auto* d = dynamic_cast<const macos::NSDictionary*>(o)) {
        for (const auto& entry : d->entries())
            if (!withinObjects(entry.second.get(), budget))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    macos::AutoreleasePool pool;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (unsigned long options : {0ul, 1ul}) {
        macos::id root = macos::NSPropertyListSerialization::propertyListWithBytes(bytes, options);
        if (!root)
            return 0;
        // Shared containers may expand to far more text than the input; the
        // round trip of such a list is left to the tests, so a run stays
        // within the fuzzer's time and memory limits.
        qsizetype budget = 200000;
        if (!withinObjects(root, budget))
            continue;
        QByteArray xml;
        if (macos::NSPropertyListSerialization::xmlBytes(root, xml)) {
            // What was written must read back, and be written again the same:
            // the reader and the writer agree on every value.
            macos::id back = macos::NSPropertyListSerialization::propertyListWithBytes(xml, 0);
            QByteArray again;
            if (!back || !macos::NSPropertyListSerialization::xmlBytes(back, again) || again != xml)
                __builtin_trap();
        }
    }
    return 0;
}
