#pragma once
// Field access for the reader and the UUID insertion: bounded reads from a
// device and words in either byte order from a buffer whose size the caller
// has checked.
#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

namespace machoformat {

constexpr quint32 LC_SEGMENT = 1;
constexpr quint32 LC_LOAD_DYLINKER = 14;
constexpr quint32 LC_SEGMENT_64 = 0x19;
constexpr quint32 LC_LOAD_DYLIB = 12;
constexpr quint32 LC_ID_DYLIB = 13;
constexpr quint32 LC_UUID = 27;
constexpr quint32 LC_CODE_SIGNATURE = 29;
constexpr quint32 LC_RPATH = 0x8000001C;
constexpr quint32 LC_FUNCTION_STARTS = 0x26;
constexpr quint32 LC_DATA_IN_CODE = 0x29;
constexpr quint32 LC_LAZY_LOAD_DYLIB = 0x20;
constexpr quint32 LC_LOAD_WEAK_DYLIB = 0x80000018;
constexpr quint32 LC_REEXPORT_DYLIB = 0x8000001F;
constexpr quint32 LC_LOAD_UPWARD_DYLIB = 0x80000023;

constexpr int MH_DYLIB = 6;

constexpr quint32 CPU_TYPE_ARM64 = 0x100000C;

constexpr qint64 kHeader32 = 28;
constexpr qint64 kHeader64 = 32;
constexpr qint64 kUUIDCommandSize = 24;
// cmd, cmdsize, name offset, timestamp, current and compatibility version:
// a library's name starts after them.
constexpr qint64 kDylibCommandSize = 24;
// No real executable has load commands anywhere near this size; a header that
// claims more is lying, and the reader must not allocate for it.
constexpr qint64 kMaxCommandsSize = 32 * 1024 * 1024;
// Real universal files hold a handful of slices; a header that lists more
// is refused before its records are read.
constexpr qint32 kMaxFatArchitectures = 64;

// Up to `count` bytes at `offset`; fewer when the device ends first, empty
// when it cannot seek there.
inline QByteArray readAt(QIODevice& device, qint64 offset, qint64 count) {
    if (offset < 0 || count <= 0 || !device.seek(offset))
        return {};
    return device.read(count);
}

inline quint32 word(const QByteArray& bytes, qsizetype pos, bool bigEndian) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
    return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

inline quint64 word64(const QByteArray& bytes, qsizetype pos, bool bigEndian) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
    return bigEndian ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
}

inline void setWord(QByteArray& bytes, qsizetype pos, quint32 value) {
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()) + pos);
}

} // namespace machoformat
