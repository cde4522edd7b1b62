#include "framework/Exceptions.h"

#include <cstdlib>
#include <execinfo.h>

namespace fw {

namespace {
// Deep enough for any report a person reads; the frames are only addresses
// until someone asks for the stack.
constexpr int kMaximumFrames = 64;
} // namespace

RuntimeException::RuntimeException(const QString& message, int errorNumber)
    : std::runtime_error(message.toStdString()), m_message(message), m_errorNumber(errorNumber) {
    void* frames[kMaximumFrames];
    const int count = ::backtrace(frames, kMaximumFrames);
    // The constructor's own frame says nothing.
    if (count > 1)
        m_frames = std::make_shared<const std::vector<void*>>(frames + 1, frames + count);
}

QStringList RuntimeException::stack() const {
    QStringList out;
    if (!m_frames || m_frames->empty())
        return out;
    char** names = ::backtrace_symbols(m_frames->data(), int(m_frames->size()));
    if (!names)
        return out;
    for (std::size_t i = 0; i < m_frames->size(); ++i)
        out << QString::fromLocal8Bit(names[i]);
    std::free(names);
    return out;
}

} // namespace fw
