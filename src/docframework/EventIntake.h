#pragma once
// Files and URLs reach the program from outside in two ways: its own
// command-line arguments, and a second start of the program, which hands
// its arguments to the running one over a local socket and exits. Both turn
// into the events the application handles: "odoc" with the files, "GURL"
// with a "crateloom://" URL, and "rapp" for a second start without any.
//
// The forwarded message is length-prefixed and checked before anything in
// it is used: a four-byte big-endian payload length, then "CLEV", a version
// byte (1) and a big-endian count of events; each event is a kind byte
// (1 odoc, 2 rapp, 3 GURL) followed, for odoc, by a count and that many
// absolute paths, and for GURL by one URL; every text is a big-endian
// length and UTF-8 bytes. Sizes are bounded; anything else is refused.
//
// The listener answers twice. One byte (ACK) once the message is read and
// sound: the events are its now, and the sender never handles them itself.
// Then, once each event is handled (a wrap started, a wrap waiting for
// another run, a link refused) or held back behind a dialog, what became of
// them: a four-byte big-endian length, a result byte (0 taken, 1 refused)
// and UTF-8 lines, at most kMaxAnswer bytes. The sender waits for it a
// bounded time; a program that ends, stalls or answers garbage leaves the
// sender with the first answer alone.
//
// The listener and its senders are the same user: the socket lies in a
// folder only the user can enter, and each side checks the other's user
// (SO_PEERCRED) before it trusts what it hears. The sockets are the
// system's own, watched by the event loop (IntakeSocket), so that listening
// before the first window needs no network library. Events from outside never
// start a nested modal loop: while one is handled, or while any modal window
// is up, later ones wait, and files that arrive meanwhile are gathered into
// one "odoc". A window that is modal over one window only and turns no loop
// of its own (a run's window over its document's) says so and holds back
// nothing: what arrives opens beside it.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

#include "framework/Descriptors.h"

#include "docframework/AppleEvent.h"

class IntakeSocket;
class QEventLoop;
class QSocketNotifier;
class QWidget;
namespace fw {
class FileLock;
}

class EventIntake : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process takes the events; it listens for later starts
        Forwarded, // a running program took the events; this one should exit
        // A program listens at the name but took nothing in the time: this
        // one neither has the events nor listens; it should say so and exit.
        Unanswered,
    };

    static constexpr qint64 kMaxPayload = 1 << 20;
    static constexpr quint32 kMaxEvents = 256;
    static constexpr quint32 kMaxFiles = 4096;
    static constexpr quint32 kMaxText = 64 * 1024;
    // Senders served at once, and the bytes buffered for all of them. When
    // every place is taken, a connection silent for kIdleDropMs gives its
    // place up to a new one.
    static constexpr int kMaxConnections = 32;
    static constexpr int kIdleDropMs = 2000;
    static constexpr qint64 kMaxBuffered = 8 * kMaxPayload;
    // Events waiting for a modal loop to end; more are dropped (and logged).
    static constexpr int kMaxWaiting = 1024;
    // What the listener says became of the events: its size, and how long a
    // sender waits for it (opening an application's settings and starting
    // its run take a moment; a program stuck in a handler is not waited for).
    static constexpr qint64 kMaxAnswer = 16 * 1024;
    static constexpr int kAnswerWaitMs = 30000;

    // What the running program said became of a start's events.
    struct Answer {
        bool given = false; // false: it took them and said nothing more in time
        AppleEventReply::Result result = AppleEventReply::Result::Taken;
        QString text; // one line per event that had something to say
    };

    // serverName: the socket's name; defaultServerName for the program's.
    explicit EventIntake(QString serverName, QObject* parent = nullptr);
    ~EventIntake() override;

    // A socket named after the bundle identifier in a folder only this user
    // can enter: the runtime folder when it is one, else "crateloom-<uid>" in
    // the temporary folder, made 0700 and checked. Empty when neither can be
    // had safely; the program then runs without the single-instance intake.
    static QString defaultServerName(const QString& bundleIdentifier);
    // That folder: $XDG_RUNTIME_DIR when it is one of this user's alone, else
    // "crateloom-<uid>" in the temporary folder; empty when neither is.
    static QString runtimeFolder();

    // Whether an argument is a "crateloom://" URL rather than a file.
    static bool isURLArgument(const QString& argument);
    // Marks a window-modal window shown without a loop of its own: events
    // are handled while it is up.
    static void letEventsPass(QWidget* window);
    // Files (made absolute against workingFolder) and "crateloom://" URLs.
    static QList<AppleEvent> eventsFromArguments(const QStringList& arguments, const QString& workingFolder);

    // Hands the arguments to a running program when there is one
    // (Forwarded); otherwise starts listening and keeps the arguments'
    // events for initialEvents() (Primary). A program that listens but
    // doesn't take them (its queue full, connections closed unread, no
    // acknowledgement) is tried again until timeoutMs have passed, and then
    // neither has them nor is replaced (Unanswered).
    // timeoutMs bounds reaching the running program and its taking the
    // events; answerTimeoutMs how long its answer is then waited for.
    Role start(const QStringList& arguments, const QString& workingFolder, int timeoutMs = 5000,
               int answerTimeoutMs = kAnswerWaitMs);
    QList<AppleEvent> initialEvents() const { return m_initialEvents; }
    // After a Forwarded start: what the running program said.
    const Answer& forwardedAnswer() const { return m_answer; }
    bool isListening() const { return m_listener.valid(); }
    // Events that wait for a modal loop to end; senders being read.
    int waitingEvents() const { return int(m_waiting.size()); }
    int openConnections() const { return int(m_buffers.size() + m_answering.size()); }

    static QByteArray encode(const QList<AppleEvent>& events); // with the length prefix
    // The events of a payload (without the length prefix); nullopt when it is malformed.
    static std::optional<QList<AppleEvent>> decode(const QByteArray& payload);

signals:
    void eventReceived(const AppleEvent& event);

private:
    // What handing the events over came to: taken; nobody listens; a
    // listener that took nothing in the time; one of another user's.
    enum class Reached { Taken, Nobody, Silent, Foreign };
    Reached forward(const QList<AppleEvent>& events, int timeoutMs, int answerTimeoutMs);
    static Answer readAnswer(IntakeSocket& socket, QEventLoop& loop, QTimer& timer, int timeoutMs);
    void answerWhenHandled(IntakeSocket* socket, QList<AppleEvent> events);
    bool listen();
    void stopListening();
    void acceptConnections();
    void readFrom(IntakeSocket* socket);
    void drop(IntakeSocket* socket);
    // Drops the connection that has been silent longest, when one has been
    // for kIdleDropMs; false when none has.
    bool dropLongestSilent();
    void deliver(const QList<AppleEvent>& events);
    void deliverWaiting();
    static bool peerIsThisUser(int descriptor);

    QString m_serverName;
    // The listening socket, its watch, and the socket file it is bound to
    // (removed when it goes, unless another has taken the name since).
    fw::UniqueFd m_listener;
    std::unique_ptr<QSocketNotifier> m_accepting;
    std::pair<dev_t, ino_t> m_boundFile{};
    QString m_listenError;
    QList<AppleEvent> m_initialEvents;
    QHash<IntakeSocket*, QByteArray> m_buffers;
    QHash<IntakeSocket*, qint64> m_lastHeard; // of those being read: when they last sent bytes
    QElapsedTimer m_clock;
    QSet<IntakeSocket*> m_answering; // read; their answers not yet sent
    qint64 m_buffered = 0;
    Answer m_answer;
    QList<AppleEvent> m_waiting;
    std::shared_ptr<fw::FileLock> m_startLock; // held while a start decides
    bool m_delivering = false;
    QTimer m_retry; // looks again once a modal window may have gone
};
