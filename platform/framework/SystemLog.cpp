/*
 * Fans each diagnostic line out to the log file, standard error and the open captures. systemLog
 * tries the file first, because a failed write decides whether standard error gets the line too,
 * and then walks the registry of captures. The file path and the registry each have their own
 * mutex, and systemLog lets the first go before it takes the second. Inside the registry lock each
 * capture takes its own lock, so keep that order.
 */
#include "framework/SystemLog.h"

#include "framework/SafeFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fw {

struct SystemLogCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

namespace {
QMutex& registryMutex() {
    static QMutex m;
    return m;
}
std::vector<SystemLogCapture*>& captures() {
    static std::vector<SystemLogCapture*> c;
    return c;
}
// On unless the variable holds a non-empty value; unset and empty count alike.
std::atomic<bool> echo{qEnvironmentVariableIsEmpty("CRATELOOM_QUIET_LOG")};
// Set by whoever turned the echo off on purpose (the tests): then a line
// the file can't take is dropped rather than sent to standard error.
std::atomic<bool> quiet{!qEnvironmentVariableIsEmpty("CRATELOOM_QUIET_LOG")};
QMutex& fileMutex() {
    static QMutex m;
    return m;
}
QByteArray& logFile() {
    static QByteArray path;
    return path;
}

// Compared only when a file is named, so a running program may write past it.
constexpr qint64 kLogFileLimit = 1024 * 1024;

// The log file, written by its owner only, never through a link.
int openForAppending(const QByteArray& path, int flags) {
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
}

// Appends one whole line; false when the file can't take it.
bool appendToLogFile(const QByteArray& path, const QByteArray& line) {
    // O_NONBLOCK makes a pipe without a reader fail at once instead of stalling the caller, which
    // holds fileMutex.
    const UniqueFd fd(openForAppending(path, O_NONBLOCK));
    if (!fd.valid())
        return false;
    // A short write counts as a failure, so the file may hold part of a line that standard error
    // then shows whole.
    const ssize_t written = ::write(fd.get(), line.constData(), size_t(line.size()));
    return written == line.size();
}
} // namespace

void setSystemLogEcho(bool on) {
    echo = on;
    quiet = !on;
}

void setSystemLogFile(const QString& path) {
    QMutexLocker lock(&fileMutex());
    logFile() = QFile::encodeName(path);
    if (path.isEmpty())
        return;
    // Leaves quiet as it was, so a line the file refuses can still reach standard error.
    if (qEnvironmentVariableIsEmpty("CRATELOOM_LOG_ECHO"))
        echo = false;
    const QFileInfo file(path);
    if (file.isFile() && !file.isSymLink() && file.size() > kLogFileLimit) {
        // QFile::rename won't replace an existing file, so the previous ".1" has to go first.
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
}

QString systemLogFile() {
    QMutexLocker lock(&fileMutex());
    return QFile::decodeName(logFile());
}

int openSystemLogFile() {
    QMutexLocker lock(&fileMutex());
    return logFile().isEmpty() ? -1 : openForAppending(logFile(), 0);
}

void systemLog(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    bool toStandardError = echo;
    {
        QMutexLocker lock(&fileMutex());
        if (!logFile().isEmpty()) {
            const QByteArray stamped =
                QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + bytes + '\n';
            if (!appendToLogFile(logFile(), stamped) && !quiet)
                toStandardError = true;
        }
    }
    if (toStandardError)
        std::fprintf(stderr, "%s\n", bytes.constData());
    // Held over the whole loop, so a capture being destroyed on another thread waits and is not
    // called after it has gone.
    QMutexLocker lock(&registryMutex());
    for (SystemLogCapture* c : captures())
        c->append(line);
}

SystemLogCapture::SystemLogCapture() : m_state(new State) {
    QMutexLocker lock(&registryMutex());
    captures().push_back(this);
}

SystemLogCapture::~SystemLogCapture() {
    {
        QMutexLocker lock(&registryMutex());
        auto& c = captures();
        std::erase(c, this);
    }
    delete m_state;
}

void SystemLogCapture::append(const QString& line) {
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.append(line);
}

QStringList SystemLogCapture::lines() const {
    QMutexLocker lock(&m_state->mutex);
    return m_state->lines;
}

bool SystemLogCapture::contains(const QString& text) const {
    // lines() returns a copy, so the search runs without the lock.
    for (const QString& l : lines())
        if (l.contains(text))
            return true;
    return false;
}

void SystemLogCapture::clear() {
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.clear();
}

} // namespace fw
