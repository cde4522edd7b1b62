// Feeds arbitrary bytes to the resource-seal reader, and what it accepts
// back through the writer and the comparison.
#include "signing/CodeResources.h"

#include <cstddef>
#include <cstdint>

using namespace signing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto seal = parseSeal(bytes);
    if (seal) {
        const QByteArray again = serializeSeal(*seal);
        auto reread = parseSeal(again);
        if (reread)
            (void)compareSeals(*seal, *reread, QStringLiteral("/Bundle/Contents"));
    }
    (void)readInfoPlist(bytes);
    return 0;
}
