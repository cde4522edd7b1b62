// Feeds arbitrary bytes to the xar reader as a package file: every input
// ends in members or an error text, in bounded memory.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "packaging/Xar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto source = std::make_shared<packaging::MemorySource>(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    packaging::XarLimits limits;
    limits.maxTocXml = 4u << 20;
    auto archive = packaging::XarArchive::open(source, limits);
    if (!archive)
        return 0;
    for (const auto& member : archive->members())
        (void)archive->readMember(member, 1u << 20);
    (void)archive->signatureBytes();
    return 0;
}
