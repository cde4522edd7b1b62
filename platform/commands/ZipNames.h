#pragma once
// The entry names of a zip archive exactly as stored. libarchive hands names
// on in composed Unicode form, so two names that differ only in their
// normalisation would land on one file and a decomposed name would change;
// the extractor takes the names from here instead.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// The names, in the order of the local headers (the order in which
// libarchive's seeking zip reader returns the entries; of entries sharing one
// header, the first in the central directory). Nothing, with problem, when
// the archive has no readable central directory, an entry points outside the
// file, or a local header names its entry differently from the directory.
// `unixModes`, when given, receives each entry's file mode as its central
// directory records it for an archive made on Unix (0 otherwise), in the
// same order: libarchive reads the kinds it cannot extract (a pipe) as
// regular files.
std::optional<std::vector<std::string>> storedEntryNames(const std::string& archivePath, std::string& problem,
                                                         std::vector<uint32_t>* unixModes = nullptr);

} // namespace commands
