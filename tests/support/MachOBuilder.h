#pragma once
// Writes Mach-O, fat and PEF files from a description, so tests read files
// they built. The builder writes what it is told, also when that is wrong:
// the overrides make the malformed files the reader must survive.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>
#include <vector>

namespace fixtures {

constexpr quint32 kCPUIntel32 = 7;
constexpr quint32 kCPUIntel64 = 0x1000007;
constexpr quint32 kCPUPowerPC = 18;
constexpr quint32 kCPUPowerPC64 = 0x1000012;
constexpr quint32 kCPUArm64 = 0x100000C;

constexpr quint32 kLoadDylib = 12;
constexpr quint32 kIdDylib = 13;
constexpr quint32 kLoadWeakDylib = 0x80000018;
constexpr quint32 kReexportDylib = 0x8000001F;
constexpr quint32 kLazyLoadDylib = 0x20;
constexpr quint32 kLoadUpwardDylib = 0x80000023;
constexpr quint32 kRpath = 0x8000001C;

class MachOBuilder {
public:
    enum class Bits { b32, b64 };
    enum class Order { little, big };

    MachOBuilder(Bits bits = Bits::b32, Order order = Order::little);

    // Thin files of the four kinds, with the CPU type that belongs to them.
    static MachOBuilder intel32() { return {Bits::b32, Order::little}; }
    static MachOBuilder intel64() { return {Bits::b64, Order::little}; }
    static MachOBuilder powerPC() { return {Bits::b32, Order::big}; }
    static MachOBuilder powerPC64() { return {Bits::b64, Order::big}; }

    MachOBuilder& fileType(quint32 type);
    MachOBuilder& cpu(quint32 type, quint32 subtype = 3);
    // A segment with `sections` sections. A section offset left empty is put
    // at the start of the data, `freeSpace` bytes after the load commands.
    MachOBuilder& segment(const QByteArray& name, std::optional<quint32> fileOffset,
                          std::vector<std::optional<quint32>> sections = {});
    // A 64-bit segment (LC_SEGMENT_64) with the file range and sections as
    // given; sections have a file offset and size and their flags (the low
    // byte is the section's kind: 1 is zero-fill).
    struct Section64 {
        quint32 offset;
        quint64 size;
        quint32 flags = 0;
    };
    MachOBuilder& segment64(const QByteArray& name, quint64 fileOffset, quint64 fileSize,
                            const std::vector<Section64>& sections);
    MachOBuilder& uuid(const QByteArray& bytes16);
    MachOBuilder& dylib(const QByteArray& path, quint32 cmd = kLoadDylib);
    MachOBuilder& rpath(const QByteArray& path);
    MachOBuilder& codeSignature(quint32 dataOffset, quint32 dataSize);
    // Any command, its payload as given; cmdsize is 8 + payload unless overridden.
    MachOBuilder& command(quint32 cmd, const QByteArray& payload, std::optional<quint32> cmdsize = {});
    // Bytes placed among the commands exactly as given (counted in ncmds when `counts`).
    MachOBuilder& rawCommandBytes(const QByteArray& bytes, bool counts = true);

    MachOBuilder& freeSpace(quint32 bytes);    // zero bytes between the commands and the data
    MachOBuilder& dataSize(quint32 bytes);     // bytes of section data after that
    MachOBuilder& ncmds(quint32 value);        // header overrides
    MachOBuilder& sizeofcmds(quint32 value);

    quint32 headerSize() const;
    quint32 commandsSize() const;                                  // as the commands really are
    quint32 commandsEnd() const { return headerSize() + commandsSize(); }
    quint32 dataStart() const { return commandsEnd() + m_freeSpace; }
    quint32 cpuType() const { return m_cpuType; }
    QByteArray build() const;

private:
    struct Segment {
        QByteArray name;
        std::optional<quint32> fileOffset;
        std::vector<std::optional<quint32>> sections;
    };
    struct Command {
        std::optional<Segment> segment;
        QByteArray bytes; // complete command, for everything but segments
        bool counts = true;
    };
    QByteArray segmentBytes(const Segment& s) const;
    void put(QByteArray& out, quint32 value) const;

    Bits m_bits;
    Order m_order;
    quint32 m_cpuType;
    quint32 m_cpuSubtype = 3;
    quint32 m_fileType = 2;
    std::vector<Command> m_commands;
    quint32 m_freeSpace = 64;
    quint32 m_dataSize = 64;
    std::optional<quint32> m_ncmds;
    std::optional<quint32> m_sizeofcmds;
};

struct FatSlice {
    FatSlice(quint32 type, quint32 subtype, QByteArray sliceBytes, std::optional<quint32> recordOffset = {},
             std::optional<quint32> recordSize = {})
        : cpuType(type), cpuSubtype(subtype), bytes(std::move(sliceBytes)), offset(recordOffset), size(recordSize) {}
    quint32 cpuType = kCPUIntel64;
    quint32 cpuSubtype = 3;
    QByteArray bytes;
    // Record overrides for malformed files.
    std::optional<quint32> offset;
    std::optional<quint32> size;
};

// A fat file whose slices follow the records, each aligned to 4096 bytes.
QByteArray buildFat(const std::vector<FatSlice>& slices, std::optional<quint32> nfatArch = {});

// A classic PEF container header ("Joy!peff" then "pwpc").
QByteArray buildPEF();

// Writes the bytes; the file is made executable unless `mode` says otherwise.
bool writeFile(const QString& path, const QByteArray& bytes,
               QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                   | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                   | QFileDevice::ReadOther | QFileDevice::ExeOther);

// An application-like bundle at `bundlePath` (its Info.plist in Contents,
// in XML) with `executable` in Contents/MacOS when given. Extra keys are
// written as text values. Returns the executable's path, or the bundle's.
QString writeBundle(const QString& bundlePath, const QString& executableName,
                    const std::optional<QByteArray>& executable,
                    const std::vector<std::pair<QString, QString>>& extraKeys = {});

// Real Mach-O files, made at test time by the LLVM tools that the set-up
// installs (clang, ld64.lld, llvm-lipo), without any SDK: the code calls
// puts from a text stub of libSystem, so the file links that library.
struct LinkedFile {
    QByteArray bytes;
    QString error; // what went wrong, with the tool's output; empty on success
};
enum class LinkedKind { executable, dylib, bundle }; // bundle: a loadable module, as a ".node" add-on is
// `arch` is "arm64" or "x86_64"; `workFolder` receives the intermediate files.
LinkedFile linkWithLld(const QString& arch, LinkedKind kind, const QString& workFolder);
// A universal file of the given thin files, made by llvm-lipo.
LinkedFile lipoCreate(const std::vector<QByteArray>& thinFiles, const QString& workFolder);
// What `llvm-lipo -archs` says of a file ("x86_64 arm64"); the error text
// in error when it fails.
QString lipoArchitectures(const QString& path, QString* error = nullptr);

} // namespace fixtures
