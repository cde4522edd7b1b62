#pragma once
// A component package's payload: a gzip-compressed cpio archive ("odc") of
// the installed item, whose entries are "." and "./<item>/...".
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/Expected.h"
#include "packaging/Bom.h"
#include "packaging/ByteSource.h"

namespace packaging {

struct PayloadSummary {
    std::vector<BomEntry> entries;  // in archive order, for the Bom
    std::uint64_t archiveSize = 0;  // bytes written
    QByteArray sha1;                // of the bytes written
    std::uint64_t installBytes = 0;  // sum of the files' sizes
    std::size_t fileCount = 0;       // entries, folders included
};

// Writes the payload of `item` (a folder or file) to outFd. Links are kept
// as links; pipes, sockets and devices are left out.
fw::Expected<PayloadSummary> writePayload(const QString& item, int outFd);

// The names of a payload's entries as the archive holds them.
fw::Expected<QStringList> listPayload(const ByteSource& source, std::uint64_t offset, std::uint64_t length);

// Extracts a payload into destination, which must exist. Every entry is
// checked first: one that would land outside destination (an absolute name,
// "..", a hard link or symbolic link leading outside, a path through a link)
// refuses the whole payload before anything is written.
fw::Expected<void> extractPayload(const ByteSource& source, std::uint64_t offset, std::uint64_t length,
                                  const QString& destination);

// Gives the items that an extraction into destination wrote the owners and
// modes that the Bom records for them, as the installer does. Every path is
// walked from destination without following a link; an entry whose item is
// missing or of another kind is left alone, and so is the root (".", the
// install location itself). Owners are set only where the process may (as
// root); set-user-ID and set-group-ID bits are never set, so a package can't
// leave a program that runs with its owner's rights.
fw::Expected<void> applyBomOwnersAndModes(const std::vector<BomEntry>& entries, const QString& destination);

}  // namespace packaging
