#pragma once
// Reads a bundle folder of macOS (an application, plug-in, framework or one
// of the other bundle kinds): its Resources folder, Info.plist and main
// executable. Faults of the bundle never raise: the first one met is kept
// in `error` as a sentence for the user, and whatever was found before it
// stays available. Filled once by the constructor, then only read.
#include <QString>

#include "bridge/NSDictionary.h"
#include "framework/FileHandle.h"

class TWBundle {
public:
    // A nil file raises fw::NilObjectException.
    explicit TWBundle(const fw::FileRef& file);
    virtual ~TWBundle() = default;

    fw::FileRef bundleFile;
    fw::FileRef ResourcesFolder; // not tested for existence
    fw::FileRef plistFile;
    NSDictionaryRef infoDictionary; // nil until read
    fw::FileRef executableFile;     // nil until found
    QString error;                  // empty for a sound bundle

    // Texts of the Info.plist; empty when absent or not a text. The
    // identifier and the executable name are also empty when they could not
    // name a single file or folder (empty, ".", "..", a path separator), so
    // no caller builds a path from them.
    QString packageType() const;
    QString bundleIdentifier() const;
    QString executableName() const;
    // "short (version)", or the version alone without a short version.
    QString versionString() const;

    static QString kerrorNotABandle(const QString& language = {});
    static QString kerrorUnhandledBundleType(const QString& language = {});
    static QString kErrorPlistMissing(const QString& language = {});
    static QString kErrorPlistPermissionsWrong(const QString& language = {});
    static QString kerrorplistfailed(const QString& language = {});
    static QString kerrorIncorrectPackageType(const QString& language = {});
    static QString kerrorExecutablePermissionsAreWrong(const QString& language = {});
    static QString kErrorExecutableFileNotFound(const QString& language = {});
    static QString kErrorResourcesFolderNotFound(const QString& language = {});

    static const QString kContentsFolderNotFound;   // "Contents Folder not found."
    static const QString kMissingBundleIdentifier;  // "Missing bundle identifier"
    static const QString kInvalidBundleIdentifier;  // an identifier that cannot name a folder
    static const QString kInvalidExecutableName;    // a name that reaches outside the MacOS folder
};
