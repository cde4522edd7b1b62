// Feeds arbitrary bytes to the UDIF reader and expands what it accepts,
// with limits small enough for a fuzzing run.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "packaging/Udif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const packaging::MemorySource source(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    packaging::UdifLimits limits;
    limits.maxXml = 1u << 20;
    limits.maxChunkBytes = 4u << 20;
    limits.maxImageBytes = 64u << 20;
    limits.maxChunks = 1u << 16;
    auto image = packaging::readUdif(source, limits);
    if (image)
        (void)packaging::expandUdif(source, *image, [](const char*, std::size_t) { return true; }, limits);
    return 0;
}
