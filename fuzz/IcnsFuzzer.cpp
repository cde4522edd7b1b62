// Feeds arbitrary bytes to the image reader as an ICNS file (and as any
// other image): nothing may crash, hang or leak, and every picture it gives
// is within the bounds an element may have, all of a file's together within
// the file's budget.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "framework/SystemLog.h"
#include "macos/ImageData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each element left out logs a line; the fuzzer needs none of them.
    fw::setSystemLogEcho(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Most inputs are shown to the ICNS reader: give them its header.
    if (!bytes.startsWith("icns") && size > 0 && (data[0] & 1)) {
        QByteArray framed("icns\0\0\0\0", 8);
        framed += bytes.mid(1);
        const quint32 total = quint32(framed.size());
        for (int i = 0; i < 4; ++i)
            framed[4 + i] = char((total >> (24 - 8 * i)) & 0xff);
        bytes = framed;
    }
    if (auto images = macos::decodeImageData(bytes)) {
        // An ICNS file's elements share one budget of decoded pixels.
        qint64 decoded = 0;
        for (const macos::DecodedImage& image : *images) {
            if (!image.type.isEmpty() && (decoded += image.pixels.sizeInBytes()) > macos::kMaximumDecodedBytes)
                __builtin_trap();
            if (image.pixels.isNull())
                __builtin_trap();
            if (!image.type.isEmpty() && (image.pixels.width() > macos::kMaximumIcnsElementSide ||
                                          image.pixels.height() > macos::kMaximumIcnsElementSide))
                __builtin_trap();
        }
    }
    return 0;
}
