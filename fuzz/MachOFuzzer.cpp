// Feeds arbitrary bytes to the executable reader through memory, as the
// reader sees a file: it must end every input with facts or an error text.
#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "executables/MachO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly))
        return 0;
    MachO reader;
    reader.readDevice(device, QStringLiteral("input"));
    // Touch everything a caller would read.
    (void)reader.isValid();
    (void)reader.isUniversal();
    (void)reader.readableType();
    (void)reader.hasLibraryViaName(QStringLiteral("QTKit"));
    (void)reader.hasLibrary(QStringLiteral("/usr/lib/libpcre.0.dylib"));
    if (reader.Architectures)
        (void)reader.Architectures->stringValue();
    for (const QString& library : reader.Libraries)
        (void)reader.libraryFile(library);
    return 0;
}
