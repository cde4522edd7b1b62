#pragma once
// Checks that a framework bundle has the standard versioned layout
// (Versions/<v> holding the executable and Resources, a "Current" link and
// the top-level links to both), and repairs it. Stateless: every call
// works on the file system alone. Problems come back as texts, one per
// line, never as exceptions.
#include <QString>

#include "framework/FileHandle.h"

namespace frameworkValidator2014r2 {

enum frameworkStatus {
    valid = 0,   // nothing was found
    fixable = 1, // every problem found can be repaired
    broken = 2,  // not repairable, locked, or a repair failed
    fixed = 3,   // every planned repair was made
};

// Checks the framework; unless checkOnly, repairs it when everything found
// is repairable. `message` receives the findings, or the repair texts.
// Repairs never destroy content: what stands in the way of a link is
// removed only when it is a link or a copy of what the link will reach;
// anything else makes the repair fail.
frameworkStatus validate(const fw::FileRef& framework, bool checkOnly, QString& message);

// True when the item is a link that leads to a real item.
bool validateAlias(const fw::FileRef& item);
// Empty when the item is a folder; otherwise the problem as a sentence.
QString validateFolder(const fw::FileRef& item);
// A symbolic link at `path` whose destination is `destination` as given.
bool createSymLinkAtPath(const QString& path, const QString& destination);

// The identifier that a repair writes for a framework named `name`: only
// letters, digits, "-" and "." survive; anything else becomes "-".
QString identifierFor(const QString& name);

} // namespace frameworkValidator2014r2
