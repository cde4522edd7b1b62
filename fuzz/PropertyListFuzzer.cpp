// Feeds arbitrary bytes to the property-list reader, and writes back what it
// accepts. Nothing may crash, hang or leak, and what is written reads back
// as the same values.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "macos/Foundation.h"
#include "macos/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    macos::AutoreleasePool pool;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (unsigned long options : {0ul, 1ul}) {
        macos::id root = macos::NSPropertyListSerialization::propertyListWithBytes(bytes, options);
        if (!root)
            return 0;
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
