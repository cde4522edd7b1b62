#pragma once
// Copies a file or folder, or makes or expands a zip archive, with the ditto
// tool, keeping the metadata the options ask for. The options are set before
// copyitem and stay with the object across calls.
#include <QString>
#include <QStringList>

#include "framework/FileHandle.h"

class ditto {
public:
    using compressionOptions = int;
    static constexpr compressionOptions kCopy = 0;
    static constexpr compressionOptions kCreateArchive = 1;
    static constexpr compressionOptions kExtractArchive = 2;

    // Runs ditto from source to destination; true exactly when it exits with
    // 0. Its output (standard output and standard error) lands in output.
    // stripAll turns off ACLs, quarantine, resource forks and extended
    // attributes on this object for good. A nil handle raises
    // fw::NilObjectException.
    bool copyitem(const fw::FileRef& source, const fw::FileRef& destination, QString& output, bool stripAll);

    bool ACLS = true;
    // The command line of the last copyitem, paths in shell form: for the
    // caller's reports only. The tool itself gets an argument vector.
    QString command;
    bool resourceForks = true;
    bool xattrs = true;
    bool quarantine = true;
    // Architectures to keep when copying; empty keeps all.
    QStringList architectures;
    compressionOptions compression = kCopy;
};
