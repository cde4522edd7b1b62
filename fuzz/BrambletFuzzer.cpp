// Bramblet script lines and property-list values from any bytes: no crash,
// and every line the splitter gives is free of line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "buildscripts/BrambletReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = bramblet::splitLines(bytes);
    for (const QString& raw : lines) {
        if (raw.contains(QLatin1Char('\n')) || raw.contains(QLatin1Char('\r')))
            std::abort();
        const QString line = raw.trimmed();
        if (const auto entry = bramblet::readPlistEntry(line)) {
            if (entry->first.isEmpty())
                std::abort();
            (void)entry->second.toText();
        }
        (void)bramblet::prefixValue(line, QStringLiteral("const documentUUID = "));
    }
    return 0;
}
