#include "document/CrateloomFiles.h"

namespace CrateloomFiles {

namespace {
FileTypeRef pCompressed, pFolder;

FileTypeRef make(const char* name, const char* extensions, const char* macType, const char* macCreator) {
    auto type = std::make_shared<FileType>();
    type->name = QString::fromUtf8(name);
    type->extensions = QString::fromUtf8(extensions);
    type->macType = QString::fromUtf8(macType);
    type->macCreator = QString::fromUtf8(macCreator);
    return type;
}
} // namespace

void _Initialize() {
    if (pCompressed)
        return;
    pCompressed = make("Crateloom 3 Data", "crateloomData", "CLDF", "TWCL");
    FileTypeRegistry::registerFileType(pCompressed);
    // The folder type has no extension, so it never claims a file; it is kept
    // here only, for the shell's own checks.
    pFolder = make("Crateloom Data Folder", "", "fold", "MACS");
}

FileTypeRef compressedCrateloomDataFile() { return pCompressed; }
FileTypeRef crateloomDataFolder() { return pFolder; }

} // namespace CrateloomFiles
