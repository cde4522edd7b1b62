// Feeds arbitrary bytes to the executable reader the three ways it meets
// them: from memory, as a file read through MachO::readfile (the checked
// open), and as the Info.plist of a bundle folder whose main executable is
// looked up through it. Every input must end with facts or an error text.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "executables/MachO.h"

namespace {

void touch(const MachO& reader) {
    // Everything a caller would read.
    (void)reader.isValid();
    (void)reader.isUniversal();
    (void)reader.readableType();
    (void)reader.hasLibraryViaName(QStringLiteral("QTKit"));
    (void)reader.hasLibrary(QStringLiteral("/usr/lib/libpcre.0.dylib"));
    if (reader.Architectures)
        (void)reader.Architectures->stringValue();
    for (const QString& library : reader.Libraries)
        (void)reader.libraryFile(library);
}

// A new file each time: truncating one in place makes some file systems
// flush it on close, which would slow every run down.
bool store(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

// One folder for the whole run: an executable file, and a bundle whose
// Contents/MacOS/App is a small valid executable.
struct Workspace {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("input"));
    QString bundle = dir.filePath(QStringLiteral("App.app"));
    QString infoPlist = bundle + QStringLiteral("/Contents/Info.plist");
    Workspace() {
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        // A thin Intel 64-bit header with no load commands.
        store(bundle + QStringLiteral("/Contents/MacOS/App"),
              QByteArray::fromHex("CFFAEDFE07000001030000000200000000000000000000000000000000000000"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Workspace workspace;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    QBuffer device(&bytes);
    if (device.open(QIODevice::ReadOnly)) {
        MachO reader;
        reader.readDevice(device, QStringLiteral("input"));
        touch(reader);
    }
    if (store(workspace.file, bytes))
        touch(MachO::readfile(fw::FileHandle::make(workspace.file)));
    if (store(workspace.infoPlist, bytes))
        touch(MachO::readfile(fw::FileHandle::make(workspace.bundle)));
    return 0;
}
