// Feeds arbitrary bytes to the Bom reader: lying indices, sizes and tree
// links end in an error text, never a crash or an endless walk.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "packaging/Bom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    packaging::BomLimits limits;
    limits.maxEntries = 1u << 16;
    limits.maxDepth = 64;
    (void)packaging::readBom(bytes, limits);
    return 0;
}
