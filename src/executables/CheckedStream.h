#pragma once
// The executables' readers open files of the processed application through
// the checked open: a regular file only (a pipe or device never blocks
// them), never through a final link, and then read it as a Qt stream.
#include <QFile>
#include <optional>

#include "framework/SafeFiles.h"

namespace executables {

// Opens path read-only into stream; the reason when that fails.
inline std::optional<fw::FileError> openCheckedStream(const QString& path, QFile& stream) {
    fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (opened.error)
        return opened.error;
    if (!stream.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return fw::FileError{int(stream.error()), stream.errorString()};
    opened.fd.release(); // the stream owns it now
    return std::nullopt;
}

} // namespace executables
