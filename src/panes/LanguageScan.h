#pragma once
// The walk that finds every item of a bundle with a given name extension, at
// any depth. It reads a processed application, so it never follows a link
// (a link is reported as itself when its name matches, and never entered),
// never opens what is not a folder, and stops when asked to. Safe to run on
// a worker thread: it touches no settings and no widgets.
#include <QString>
#include <QStringList>
#include <atomic>

namespace panes {

struct ExtensionScan {
    QStringList paths; // absolute, in depth-first order: a folder before what lies inside it
    qint64 visited = 0;
    bool cancelled = false;
};

// extension without the dot; compared ignoring letter case. A folder that
// cannot be read is passed over. cancel may be nullptr.
ExtensionScan findItemsWithExtension(const QString& folder, const QString& extension,
                                     const std::atomic_bool* cancel = nullptr);

} // namespace panes
