#pragma once
// The table from a Xojo framework's UUID to its version name, read from the
// program's resource "XojoVersionDatabase.txt": blocks of
// "<version name> { <uuid>[:True]; <uuid>; ... }". UUIDs compare ignoring
// letter case; a UUID listed twice keeps its last entry.
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "framework/FileHandle.h"

class XojoVersionDatabase {
public:
    // Parses the text. Every piece cut at "}" is a block, the text after the
    // last one too (a block that lost its closing brace keeps its entries);
    // a block's entries end at a second "{"; a block without "{" has none;
    // an entry that is no UUID is skipped.
    static XojoVersionDatabase parse(const QString& text);
    // Reads a file (at most a few megabytes); empty when it cannot be read.
    static XojoVersionDatabase read(const fw::FileRef& file);
    // The same, telling a file that can't be read (nullopt) from an empty one.
    static std::optional<XojoVersionDatabase> tryRead(const fw::FileRef& file);
    // The program's own database, read from its resources by the first call
    // that can read it and then kept; nil while the resource can't be read
    // (the next call tries again). Any thread: a caller that comes while
    // another builds it waits for that build.
    static std::shared_ptr<const XojoVersionDatabase> shared();

    // The version name and the flag of a UUID.
    std::optional<std::pair<QString, bool>> lookup(const QString& uuid) const;
    qsizetype size() const { return m_entries.size(); }

    static constexpr const char* kResourceName = "XojoVersionDatabase.txt";

private:
    QHash<QString, std::pair<QString, bool>> m_entries; // keys in upper case
};
