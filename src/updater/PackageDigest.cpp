#include "updater/PackageDigest.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

#include "framework/SafeFiles.h"

bool PackageDigest::readFile(const QString& path, const std::function<void(const char*, qsizetype)>& sink) {
    const fw::CheckedOpen file = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (file.error)
        return false;
    constexpr size_t kPiece = 1024 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (;;) {
        const ssize_t got = ::read(file.fd.get(), buffer.get(), kPiece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        sink(buffer.get(), qsizetype(got));
    }
}
