// Feeds arbitrary bytes to the RTF reader, and reads back what the writer
// makes of what it accepted. Nothing may crash, hang or leak.
#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>

#include "nativeui/RichText.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QTextDocument document;
    if (!tillerset::documentFromRTF(bytes, document))
        return 0;
    QTextDocument again;
    if (!tillerset::documentFromRTF(tillerset::rtfFromDocument(document), again) ||
        again.toPlainText() != document.toPlainText())
        __builtin_trap();
    return 0;
}
