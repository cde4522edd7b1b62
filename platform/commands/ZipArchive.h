#pragma once
// PKZip archives for ditto -c -k and -x -k (libarchive). Both print their
// messages on standard error as "ditto: ..." and return the exit code.
#include <string>

namespace commands {

struct ZipOptions {
    // A folder becomes the archive's top entry instead of only its contents.
    bool keepParent = false;
    // Metadata travels beside the files in "__MACOSX"; on extraction such
    // entries are metadata, not files.
    bool sequesterResources = false;
    bool verbose = false;
};

int createZip(const std::string& source, const std::string& archive, const ZipOptions& options);
// Refuses, before writing anything, an archive holding an entry that would
// land outside `destination`: an absolute name, a ".." component, a hard link
// to such a place, or a path through a symbolic link (one from the archive
// or one already in the destination).
int extractZip(const std::string& archive, const std::string& destination, const ZipOptions& options);

} // namespace commands
