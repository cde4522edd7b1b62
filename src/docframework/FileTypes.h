#pragma once
// The framework's file types (a name, a text of extensions, a Mac type and
// a Mac creator), the registry of the types a program has registered, and
// the four fixed sets that recognise, accept, filter and write files.
#include <QList>
#include <QString>
#include <memory>

#include "framework/FileHandle.h"

class FileType {
public:
    QString name;
    QString extensions; // as written: with or without ".", ";"-separated
    QString macType;
    QString macCreator;

    // Whether the extension is one of this type's, ignoring dots, the blanks
    // around each item and letter case.
    bool isFileType(const QString& extension) const;
};
using FileTypeRef = std::shared_ptr<FileType>;

// The types a program has registered, in order of registration.
namespace FileTypeRegistry {
void registerFileType(const FileTypeRef& type);
QList<FileTypeRef> registered();
// The first registered type whose extensions hold the file's extension.
FileTypeRef typeForFile(const fw::FileRef& file);
FileTypeRef typeNamed(const QString& name); // letter case ignored
// The registered types named in a ";"-separated list (an `All` text).
QList<FileTypeRef> typesInList(const QString& names);
// A file-dialog filter for those types, e.g. "Property List (*.plist)".
QString dialogFilter(const QString& names);
// Whether a control that takes drops of the named types (each entry a
// type's name or a ";"-separated list of names) takes the item at the path:
// "????" takes any item, a registered type the items with one of its
// extensions; unknown names take nothing.
bool acceptsFile(const QStringList& typeNames, const QString& path);
} // namespace FileTypeRegistry

namespace supportedImageFiles {
void _Initialize();
FileTypeRef Png();
// JPEG pictures: not in `All`, which names the set's other types.
FileTypeRef Jpeg();
QString All();
} // namespace supportedImageFiles

namespace IconFiles {
void _Initialize();
FileTypeRef ICNS();
QString All();
} // namespace IconFiles

namespace XojoFormats {
void _Initialize();
FileTypeRef xojo_script_file();
FileTypeRef RealBasicScript();
QString All();
} // namespace XojoFormats

namespace Otherformats {
void _Initialize();
FileTypeRef ApplicationBundles();
FileTypeRef PropertyListFiles();
FileTypeRef EntitlementFiles();
FileTypeRef LogFile();
FileTypeRef InstallerPackage();
FileTypeRef BashScript();
FileTypeRef DMGCanvasTemplate();
FileTypeRef DMG();
FileTypeRef PlainText();
} // namespace Otherformats
