// Writes a few well-formed executables into the folder given as the first
// argument, as the starting corpus of the Mach-O fuzzer.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdio>

#include "support/MachOBuilder.h"

using namespace fixtures;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");

    MachOBuilder intel32 = MachOBuilder::intel32();
    intel32.segment("__PAGEZERO", 0).segment("__TEXT", 0, {std::nullopt, std::nullopt})
        .dylib("/usr/lib/libSystem.B.dylib").dataSize(32);
    MachOBuilder intel64 = MachOBuilder::intel64();
    intel64.uuid(uuid).dylib("@rpath/Foo.framework/Foo", kLoadWeakDylib).rpath("@executable_path/../Frameworks")
        .dylib("/usr/lib/libobjc.A.dylib", kReexportDylib).codeSignature(0x80, 0x10).dataSize(32);
    MachOBuilder ppc = MachOBuilder::powerPC();
    ppc.fileType(6).dylib("/usr/lib/libppc.dylib", kIdDylib).segment("__TEXT", 0, {std::nullopt}).dataSize(32);
    MachOBuilder ppc64 = MachOBuilder::powerPC64();
    ppc64.uuid(uuid).dataSize(16);

    const std::pair<const char*, QByteArray> seeds[] = {
        {"intel32", intel32.build()},
        {"intel64", intel64.build()},
        {"ppc", ppc.build()},
        {"ppc64", ppc64.build()},
        {"fat", buildFat({{kCPUIntel32, 3, intel32.build()}, {kCPUIntel64, 3, intel64.build()}})},
        {"pef", buildPEF().left(64)},
        // The fuzzer also reads each input as a bundle's Info.plist.
        {"info-plist", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>CFBundleExecutable</key><string>App</string></dict></plist>\n")},
        // Malformed: a section past the end of the file, one outside its
        // segment, a library without load commands.
        {"section-past-the-file", MachOBuilder::intel64().segment64("__TEXT", 0, 248, {{184, 65}}).freeSpace(0).dataSize(64).build()},
        {"section-outside-its-segment", MachOBuilder::intel64().segment64("__TEXT", 192, 56, {{184, 16}}).freeSpace(0).dataSize(64).build()},
        {"library-without-commands", MachOBuilder::intel64().fileType(6).dataSize(16).build()},
        {"arm64", MachOBuilder::intel64().cpu(kCPUArm64, 0).dylib("/usr/lib/libz.dylib", kLazyLoadDylib).build()},
    };
    int status = 0;
    for (const auto& [name, bytes] : seeds)
        if (!writeFile(folder + QLatin1Char('/') + QLatin1String(name), bytes))
            status = 1;
    return status;
}
