/*
 * Builds two file type records at the first request and hands out the same shared objects from
 * then on; both getters run _Initialize first, so callers need no order of their own.
 */
#include "shell/CrateloomFiles.h"

namespace CrateloomFiles {
namespace {

FileTypeRef make(const char* name, const char* extensions, const char* type) {
    auto t = std::make_shared<FileType>();
    t->name = QString::fromUtf8(name);
    t->extensions = QString::fromUtf8(extensions);
    t->macType = QString::fromUtf8(type);
    t->macCreator = QStringLiteral("TWCL");
    return t;
}

FileTypeRef& compressed() {
    static FileTypeRef t;
    return t;
}
FileTypeRef& folder() {
    static FileTypeRef t;
    return t;
}

} // namespace

void _Initialize() {
    if (compressed())
        return;
    compressed() = make("Crateloom 3 Data", "crateloomData", "CLDF");
    folder() = make("Crateloom Data Folder", "", "fold");
    // The registry gets the zipped type only; the folder type is just kept for its getter.
    FileTypeRegistry::registerFileType(compressed());
}

FileTypeRef compressedCrateloomDataFile() {
    _Initialize();
    return compressed();
}
FileTypeRef crateloomDataFolder() {
    _Initialize();
    return folder();
}

} // namespace CrateloomFiles
