/*
 * Moves bytes between a connected local socket and two buffers without blocking the event loop.
 * Arriving bytes gather in one buffer until the owner takes them, and reading pauses at the input
 * limit. Writing tries the socket at once and leaves the rest to the write watch. A close by
 * either side ends in closeNow, which frees the watches and the descriptor and then calls
 * onClosed; bytes already received stay readable.
 */
#include "docframework/IntakeSocket.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Read at most this much a turn of the event loop, so that a sender that
// never stops can't keep the loop from everything else.
constexpr qint64 kReadChunk = 64 * 1024;

} // namespace

std::unique_ptr<IntakeSocket> IntakeSocket::connectTo(const QString& path, Reach& reach) {
    // Stands for the early returns too: a path that can't be an address and a socket that can't be
    // made also count as Nobody.
    reach = Reach::Nobody;
    sockaddr_un address{};
    if (!addressOf(path, address))
        return nullptr;
    fw::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return nullptr;
    // A local socket connects at once or not at all; a full queue of
    // connections says so (EAGAIN) rather than making the caller wait.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EAGAIN)
            reach = Reach::Busy;
        return nullptr;
    }
    reach = Reach::Connected;
    return std::make_unique<IntakeSocket>(std::move(fd));
}

bool IntakeSocket::addressOf(const QString& path, sockaddr_un& address) {
    const QByteArray native = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    // The name must leave room for the zero byte that ends it: with the 108-byte array of Linux,
    // 107 bytes fit and 108 don't.
    if (native.isEmpty() || size_t(native.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return true;
}

IntakeSocket::IntakeSocket(fw::UniqueFd connected, QObject* parent) : QObject(parent), m_fd(std::move(connected)) {
    m_reader = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    connect(m_reader.get(), &QSocketNotifier::activated, this, [this] { readSome(); });
    m_writer = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Write);
    // A socket is writable most of the time, so this watch would keep firing if left on; writeSome
    // turns it on only while the socket takes no more.
    m_writer->setEnabled(false);
    connect(m_writer.get(), &QSocketNotifier::activated, this, [this] { writeSome(); });
}

IntakeSocket::~IntakeSocket() {
    // The watches go before the descriptor they watch.
    m_reader.reset();
    m_writer.reset();
}

QByteArray IntakeSocket::read(qint64 bytes) {
    const QByteArray front = m_in.left(bytes);
    m_in.remove(0, front.size());
    watchReading();
    return front;
}

QByteArray IntakeSocket::readAll() {
    return read(m_in.size());
}

void IntakeSocket::setInputLimit(qint64 bytes) {
    m_inputLimit = bytes;
    watchReading();
}

void IntakeSocket::watchReading() {
    // A paused watch resumes once read takes enough bytes or setInputLimit raises the limit.
    if (m_reader)
        m_reader->setEnabled(m_in.size() < m_inputLimit);
}

void IntakeSocket::readSome() {
    if (!m_fd.valid())
        return;
    // With a limit of 65536 and 60000 bytes waiting, room is 5536. The buffer grows by that much
    // and shrinks back to what recv delivered, so a failed call leaves its contents as they were.
    const qint64 room = std::min(kReadChunk, m_inputLimit - m_in.size());
    if (room <= 0) {
        watchReading();
        return;
    }
    const qsizetype had = m_in.size();
    m_in.resize(had + room);
    const ssize_t got = ::recv(m_fd.get(), m_in.data() + had, size_t(room), MSG_DONTWAIT);
    m_in.resize(had + std::max<qsizetype>(got, 0));
    if (got > 0) {
        watchReading();
        if (onReadyRead)
            onReadyRead();
        return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The peer closed its end, or the connection broke.
    closeNow();
}

void IntakeSocket::write(const QByteArray& bytes) {
    if (!m_fd.valid() || bytes.isEmpty())
        return;
    m_out += bytes;
    writeSome();
}

void IntakeSocket::writeSome() {
    while (m_fd.valid() && !m_out.isEmpty()) {
        const ssize_t sent = ::send(m_fd.get(), m_out.constData(), size_t(m_out.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            m_out.remove(0, qsizetype(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN) {
            // The rest goes once the peer has read some.
            m_writer->setEnabled(true);
            return;
        }
        closeNow();
        return;
    }
    if (m_writer)
        m_writer->setEnabled(false);
    if (m_closeWhenWritten && m_out.isEmpty())
        closeNow();
}

// With nothing queued, writeSome closes before this returns, so onClosed may run inside the call.
void IntakeSocket::closeAfterWriting() {
    m_closeWhenWritten = true;
    writeSome();
}

void IntakeSocket::abort() {
    m_out.clear();
    closeNow();
}

void IntakeSocket::closeNow() {
    // Lets onClosed run once at most, whichever path leads here.
    if (!m_fd.valid())
        return;
    m_reader.reset();
    m_writer.reset();
    m_fd.reset();
    m_out.clear();
    // Everything is released before the callback, so onClosed already sees isOpen answer false.
    if (onClosed)
        onClosed();
}
