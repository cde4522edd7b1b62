#pragma once
// Whether a folder can receive a wrapped application: its volume must keep
// access control lists and symbolic links, the folder must be neither
// locked nor read-only, and (for a run, while the Dropbox client runs) it
// must not lie in one of the client's folders.
#include <QString>
#include <QStringList>
#include <functional>

#include "framework/Expected.h"
#include "framework/FileHandle.h"

namespace destination {

// The silent test: the folder passes, or the reason it doesn't.
fw::Expected<void> evaluateDestination(const fw::FileRef& folder);

// What the run's test writes and asks along the way.
struct Reporter {
    std::function<void(const QString&)> log;       // the document's log
    std::function<void(const QString&)> systemLog; // the system log
    // Asks for another location with the prompt; nil when the user cancels.
    std::function<fw::FileRef(const QString& prompt)> chooseFolder;
    // No one to ask (an unattended run): a failing folder ends the test.
    bool unattended = false;
};

struct Result {
    fw::FileRef folder; // nil when no usable folder was chosen
    bool diskSupportsACLs = false;
    QString reason; // why the last folder tested failed
};

// The run's test: logs its findings, asks for another location while the
// folder fails, and answers the folder to use.
Result evaluateDestination(const fw::FileRef& destination, const Reporter& reporter);

// The Dropbox folders listed in the client's info file under home; empty
// when the file is missing, not a regular file, too large or not JSON.
QStringList dropboxFolders(const QString& homeFolder);
// The home folder whose info file is read (tests point it elsewhere).
QString& homeFolderForDropbox();

} // namespace destination
