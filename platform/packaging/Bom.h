#pragma once
// The bill of materials of a component package ("BOMStore"): every path of
// the payload with its type, mode, owner, size and checksum, kept in a tree
// of blocks that lsbom-style readers walk.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/Expected.h"

namespace packaging {

struct BomEntry {
    enum Type : std::uint8_t { File = 1, Folder = 2, Link = 3, Device = 4 };
    QString path;  // "." for the payload's root, else "./<relative path>"
    Type type = File;
    std::uint16_t mode = 0;  // with the file-type bits
    std::uint32_t uid = 0, gid = 0;
    std::uint32_t mtime = 0;
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;  // POSIX cksum CRC of the data or of the link text
    QByteArray linkTarget;
};

// Entries in payload order: every folder before what it holds.
QByteArray writeBom(const std::vector<BomEntry>& entries);

struct BomLimits {
    std::size_t maxEntries = 1u << 22;
    std::size_t maxNodes = 1u << 20;
    int maxDepth = 512;
};

// Reads a Bom; its block indices, sizes and tree links are checked against
// the data, so lying indices give an error.
fw::Expected<std::vector<BomEntry>> readBom(const QByteArray& data, const BomLimits& limits = {});

}  // namespace packaging
