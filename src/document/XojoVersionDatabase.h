#pragma once
// The table from a Xojo framework's UUID to its version name, read from the
// program's resource "XojoVersionDatabase.txt": blocks of
// "<version name> { <uuid>[:True]; <uuid>; ... }". UUIDs compare ignoring
// letter case; a UUID listed twice keeps its last entry.
#include <QHash>
#include <QString>
#include <optional>
#include <utility>

#include "framework/FileHandle.h"

class XojoVersionDatabase {
public:
    // Parses the text. Damaged input loses only what it damages: text after
    // the last "}" (a block without its closing brace) is ignored, a block
    // without "{" is skipped, and an entry that is no UUID is skipped.
    static XojoVersionDatabase parse(const QString& text);
    // Reads a file (at most a few megabytes); empty when it cannot be read.
    static XojoVersionDatabase read(const fw::FileRef& file);
    // The program's own database, read from its resources on first use and kept.
    static const XojoVersionDatabase& shared();

    // The version name and the flag of a UUID.
    std::optional<std::pair<QString, bool>> lookup(const QString& uuid) const;
    qsizetype size() const { return m_entries.size(); }

    static constexpr const char* kResourceName = "XojoVersionDatabase.txt";

private:
    QHash<QString, std::pair<QString, bool>> m_entries; // keys in upper case
};
