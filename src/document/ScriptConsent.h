#pragma once
// Consent to run a document's completion script. A script runs only after
// the user confirmed that very content: the confirmation is kept in the
// user defaults ("completionScriptConsent": script path -> SHA-256 of its
// content), never in the settings, so an imported or shared settings file
// brings no consent along, and a changed script asks again.
#include <QString>
#include <functional>

#include "framework/FileHandle.h"

class QWidget;

namespace scriptConsent {

inline constexpr const char* kDefaultsKey = "completionScriptConsent";
// Scripts larger than this are never confirmed.
inline constexpr qint64 kMaxScriptBytes = qint64(16) * 1024 * 1024;

// Whether the file is of the bash script type (its extension, by the file
// types registry): only such a file is ever taken or run as the script.
bool isBashScript(const fw::FileRef& script);
// The sentence that says a file is refused for not being one.
QString notABashScript(const fw::FileRef& script);

// Hex SHA-256 of the regular file's content; empty when it cannot be read.
QString digest(const fw::FileRef& script);
// True when the stored digest for the script's path equals its content's.
bool isConfirmed(const fw::FileRef& script);
// Records consent for the script's present content; false when unreadable.
bool confirm(const fw::FileRef& script);
void revoke(const fw::FileRef& script);

// Whether the run may execute the script: a confirmed one at once; an
// unconfirmed one asks the user (dialog service), unless the run is
// unattended, which skips it with a log line. Main thread.
bool mayRun(const fw::FileRef& script, bool unattended, const std::function<void(const QString&)>& log,
            QWidget* parent = nullptr);

} // namespace scriptConsent
