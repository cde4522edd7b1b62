#pragma once
// One connection of the single-instance intake: a local stream socket,
// non-blocking and driven by the event loop's descriptor watches, so that
// the intake needs nothing beyond Qt Core before the first window. What
// arrives is kept until taken, up to a bound the owner sets; what is written
// is queued and sent as the socket takes it.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "framework/Descriptors.h"

class QSocketNotifier;
struct sockaddr_un;

class IntakeSocket : public QObject {
public:
    // What reaching a listener at a path came to.
    enum class Reach { Connected, Nobody, Busy };
    // A socket connected to the listener at path; Busy when its queue of
    // connections is full for now (try again), Nobody when none listens.
    static std::unique_ptr<IntakeSocket> connectTo(const QString& path, Reach& reach);
    // The local address of path, for connecting or binding; false when the
    // path is empty or too long for one.
    static bool addressOf(const QString& path, sockaddr_un& address);

    explicit IntakeSocket(fw::UniqueFd connected, QObject* parent = nullptr);
    ~IntakeSocket() override;
    IntakeSocket(const IntakeSocket&) = delete;
    IntakeSocket& operator=(const IntakeSocket&) = delete;

    int descriptor() const { return m_fd.get(); }
    // Neither side has closed it.
    bool isOpen() const { return m_fd.valid(); }
    // What arrived and was not taken yet; kept when the socket closes.
    qint64 bytesAvailable() const { return m_in.size(); }
    QByteArray read(qint64 bytes);
    QByteArray readAll();
    // Nothing more is read while this much waits to be taken.
    void setInputLimit(qint64 bytes);

    void write(const QByteArray& bytes);
    // Sends what is queued, then closes.
    void closeAfterWriting();
    // Closes now; what is queued is dropped.
    void abort();

    // Called when bytes arrived, and once when the socket closed.
    std::function<void()> onReadyRead;
    std::function<void()> onClosed;

private:
    void readSome();
    void writeSome();
    void closeNow();
    void watchReading();

    fw::UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<QSocketNotifier> m_writer;
    QByteArray m_in;
    QByteArray m_out;
    qint64 m_inputLimit = 64 * 1024;
    bool m_closeWhenWritten = false;
};
