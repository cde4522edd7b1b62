#include "docframework/EventIntake.h"

#include <QApplication>
#include <QWidget>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "docframework/IntakeSocket.h"

#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"

namespace {

constexpr char kMagic[4] = {'C', 'L', 'E', 'V'};
constexpr quint8 kVersion = 1;
enum Kind : quint8 { kOpenDocuments = 1, kReopen = 2, kGetURL = 3 };
constexpr char kAck = 0x06;

void putU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void putText(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    putU32(out, quint32(utf8.size()));
    out.append(utf8);
}

// Reads a payload from front to back; any read past the end or over a bound
// marks the whole payload bad.
struct Reader {
    const QByteArray& data;
    qsizetype at = 0;
    bool ok = true;

    bool need(qsizetype n) {
        if (!ok || n < 0 || data.size() - at < n)
            ok = false;
        return ok;
    }
    quint8 u8() {
        if (!need(1))
            return 0;
        return quint8(data.at(at++));
    }
    quint32 u32() {
        if (!need(4))
            return 0;
        const quint32 v = qFromBigEndian<quint32>(data.constData() + at);
        at += 4;
        return v;
    }
    QString text() {
        const quint32 n = u32();
        if (!ok || n > EventIntake::kMaxText || !need(qsizetype(n)))
            return ok = false, QString();
        const QByteArray bytes = data.mid(at, qsizetype(n));
        at += qsizetype(n);
        if (bytes.contains('\0'))
            return ok = false, QString();
        const QString s = QString::fromUtf8(bytes);
        if (s.toUtf8() != bytes) // not valid UTF-8
            ok = false;
        return s;
    }
};

// A folder of this user's that no one else can enter. A folder of ours with
// looser bits is tightened only where tighten says so (one we made).
bool isOwnPrivateFolder(const QString& path, bool tighten) {
    const fw::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    return tighten && ::fchmod(fd.get(), 0700) == 0;
}

// Text whose UTF-8 fits an answer, cut between characters where it is too
// long (a character takes at most three bytes per UTF-16 unit).
QString withinAnswerSize(QString text) {
    const qsizetype room = (EventIntake::kMaxAnswer - 1) / 3;
    if (text.toUtf8().size() > EventIntake::kMaxAnswer - 1) {
        text.truncate(room);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

QString EventIntake::runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isOwnPrivateFolder(runtime, false))
        return runtime;
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("crateloom-%1").arg(::getuid()));
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return isOwnPrivateFolder(folder, true) ? folder : QString();
}

namespace {

const char* const kLetsEventsPass = "crateloomLetsEventsPass";

// No modal window is up, so a handler may open one without nesting it; a
// window marked by letEventsPass turns no loop and counts as none.
bool noModalWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !QApplication::activeModalWidget())
        return true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const bool passes = w->windowModality() == Qt::WindowModal && w->property(kLetsEventsPass).toBool();
        if (w->isVisible() && w->isModal() && !passes)
            return false;
    }
    return true;
}

} // namespace

void EventIntake::letEventsPass(QWidget* window) {
    if (window)
        window->setProperty(kLetsEventsPass, true);
}

EventIntake::EventIntake(QString serverName, QObject* parent) : QObject(parent), m_serverName(std::move(serverName)) {
    m_clock.start();
    m_retry.setSingleShot(true);
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, &EventIntake::deliverWaiting);
}

EventIntake::~EventIntake() {
    stopListening();
}

QString EventIntake::defaultServerName(const QString& bundleIdentifier) {
    QString id;
    for (QChar c : bundleIdentifier) {
        if (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            id.append(c);
    }
    if (id.isEmpty())
        id = QStringLiteral("crateloom");
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        fw::systemLog(QStringLiteral("EventIntake found no folder of this user's alone for its socket"));
        return {};
    }
    return QDir(folder).filePath(id + QStringLiteral(".intake"));
}

bool EventIntake::isURLArgument(const QString& argument) {
    return argument.startsWith(QLatin1String("crateloom://"), Qt::CaseInsensitive);
}

QList<AppleEvent> EventIntake::eventsFromArguments(const QStringList& arguments, const QString& workingFolder) {
    QList<AppleEvent> events;
    QList<fw::FileRef> files;
    const QDir base(workingFolder);
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (isURLArgument(argument)) {
            events.append(AppleEvent::getURL(argument));
            continue;
        }
        QString path = QDir::cleanPath(base.absoluteFilePath(argument));
        files.append(fw::FileHandle::make(path));
    }
    if (!files.isEmpty())
        events.prepend(AppleEvent::openDocuments(files));
    return events;
}

QByteArray EventIntake::encode(const QList<AppleEvent>& events) {
    QByteArray payload(kMagic, 4);
    payload.append(char(kVersion));
    putU32(payload, quint32(events.size()));
    for (const AppleEvent& e : events) {
        if (e.eventID.compare(QLatin1String("odoc"), Qt::CaseInsensitive) == 0) {
            payload.append(char(kOpenDocuments));
            const QList<fw::FileRef> files = e.fileList.value_or(QList<fw::FileRef>());
            putU32(payload, quint32(files.size()));
            for (const fw::FileRef& f : files)
                putText(payload, f ? f->nativePath() : QString());
        } else if (e.eventID.compare(QLatin1String("GURL"), Qt::CaseInsensitive) == 0) {
            payload.append(char(kGetURL));
            putText(payload, e.text);
        } else {
            payload.append(char(kReopen));
        }
    }
    QByteArray message;
    putU32(message, quint32(payload.size()));
    return message + payload;
}

std::optional<QList<AppleEvent>> EventIntake::decode(const QByteArray& payload) {
    if (payload.size() > kMaxPayload || payload.size() < 9 || !payload.startsWith(QByteArray(kMagic, 4)))
        return std::nullopt;
    Reader r{payload, 4};
    if (r.u8() != kVersion)
        return std::nullopt;
    const quint32 count = r.u32();
    if (!r.ok || count > kMaxEvents)
        return std::nullopt;
    QList<AppleEvent> events;
    for (quint32 i = 0; i < count && r.ok; ++i) {
        switch (r.u8()) {
        case kOpenDocuments: {
            const quint32 n = r.u32();
            if (n > kMaxFiles)
                return std::nullopt;
            QList<fw::FileRef> files;
            for (quint32 k = 0; k < n && r.ok; ++k) {
                const QString path = r.text();
                // The sender made every path absolute; a relative one would
                // be read against this program's folder, not the sender's.
                if (!r.ok || !QDir::isAbsolutePath(path))
                    return std::nullopt;
                files.append(fw::FileHandle::make(path));
            }
            events.append(AppleEvent::openDocuments(files));
            break;
        }
        case kReopen:
            events.append(AppleEvent::reopenApplication());
            break;
        case kGetURL: {
            const QString url = r.text();
            if (!r.ok || !isURLArgument(url))
                return std::nullopt;
            events.append(AppleEvent::getURL(url));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    if (!r.ok || r.at != payload.size())
        return std::nullopt;
    return events;
}

EventIntake::Role EventIntake::start(const QStringList& arguments, const QString& workingFolder, int timeoutMs,
                                     int answerTimeoutMs) {
    m_initialEvents = eventsFromArguments(arguments, workingFolder);
    m_answer = {};
    if (m_serverName.isEmpty())
        return Role::Primary;
    const QList<AppleEvent> toSend =
        m_initialEvents.isEmpty() ? QList<AppleEvent>{AppleEvent::reopenApplication()} : m_initialEvents;
    // Handing over or listening is one step for all the starts at once:
    // two starts that both found nobody would otherwise both listen, the
    // second removing the first's socket to put its own there. The lock
    // file lies beside the socket, in the same folder of this user's alone;
    // it is held until a program answers or this one listens.
    m_startLock = std::make_shared<fw::FileLock>(m_serverName);
    if (!m_startLock->locked())
        fw::systemLog(QStringLiteral("EventIntake.start goes on without its lock: ") + m_startLock->error()->message);
    const auto release = qScopeGuard([this] { m_startLock.reset(); });
    switch (forward(toSend, timeoutMs, answerTimeoutMs)) {
    case Reached::Taken:
        m_initialEvents.clear();
        return Role::Forwarded;
    case Reached::Silent:
        // A program listens at the name but did not take the events in the
        // time: a second program beside it would never listen and never end,
        // and listening would put a new socket in place of the running one.
        fw::systemLog(QStringLiteral("EventIntake.start: the program listening at %1 did not take the events in %2 ms")
                          .arg(m_serverName)
                          .arg(timeoutMs));
        return Role::Unanswered;
    case Reached::Foreign:
        // Not ours to hand anything to, nor to replace: this program runs
        // alone, without listening.
        fw::systemLog(QStringLiteral("EventIntake.start does not listen: another program answers at ") + m_serverName);
        return Role::Primary;
    case Reached::Nobody:
        break;
    }
    if (!listen())
        fw::systemLog(QStringLiteral("EventIntake.start could not listen for later starts: ") + m_listenError);
    return Role::Primary;
}

EventIntake::Reached EventIntake::forward(const QList<AppleEvent>& events, int timeoutMs, int answerTimeoutMs) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto pause = [&loop](int ms) {
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };

    // A local event loop rather than blocking waits: the listener may live in
    // this same thread (tests), and it needs the loop to answer.
    timer.start(timeoutMs);
    bool foundListener = false;
    // A listener whose queue is full, or that closes a connection it has no
    // room for, is tried again while the time lasts: it drops connections
    // that stay silent to make room.
    for (;;) {
        IntakeSocket::Reach reach = IntakeSocket::Reach::Nobody;
        std::unique_ptr<IntakeSocket> connected = IntakeSocket::connectTo(m_serverName, reach);
        if (!connected) {
            if (reach == IntakeSocket::Reach::Nobody) {
                // The program that listened has gone since: this start takes
                // its place, one start at a time.
                if (foundListener && !m_startLock)
                    m_startLock = std::make_shared<fw::FileLock>(m_serverName);
                return Reached::Nobody;
            }
            foundListener = true;
            if (!timer.isActive())
                return Reached::Silent;
            pause(10);
            continue;
        }
        foundListener = true;
        IntakeSocket& socket = *connected;
        // The answer is read up to its bound; a listener that sends more is not read further.
        socket.setInputLimit(1 + 4 + kMaxAnswer);
        socket.onReadyRead = [&loop] { loop.quit(); };
        socket.onClosed = [&loop] { loop.quit(); };
        // A program answers: nothing is left to decide, and the later starts
        // (the listener's own included, from a handler) need not wait for
        // this one's hand-over.
        m_startLock.reset();
        // Files and links go only to a program of this user's.
        if (!peerIsThisUser(socket.descriptor())) {
            fw::systemLog(QStringLiteral("EventIntake.forward refused a listener of another user at ") + m_serverName);
            socket.abort();
            return Reached::Foreign;
        }
        socket.write(encode(events));
        while (timer.isActive() && socket.bytesAvailable() < 1 && socket.isOpen())
            loop.exec();
        const bool acknowledged = socket.bytesAvailable() >= 1 && socket.read(1).at(0) == kAck;
        if (acknowledged) {
            // The events are the running program's now, whatever it says next.
            m_answer = readAnswer(socket, loop, timer, answerTimeoutMs);
            socket.abort();
            return Reached::Taken;
        }
        socket.abort();
        if (!timer.isActive()) {
            fw::systemLog(QStringLiteral("EventIntake.forward got no answer from the running program"));
            return Reached::Silent;
        }
        // Closed without taking them (it had no room): again, a moment later.
        pause(100);
    }
}

EventIntake::Answer EventIntake::readAnswer(IntakeSocket& socket, QEventLoop& loop, QTimer& timer, int timeoutMs) {
    timer.start(timeoutMs);
    // Read to the end of the answer, the time-out or the program's going,
    // whichever comes first; a closed socket keeps what it had received.
    auto waitFor = [&](qint64 bytes) {
        while (timer.isActive() && socket.bytesAvailable() < bytes && socket.isOpen())
            loop.exec();
        return socket.bytesAvailable() >= bytes;
    };
    if (!waitFor(4)) {
        fw::systemLog(QStringLiteral("EventIntake.forward: the running program took the events and said no more"));
        return {};
    }
    const QByteArray head = socket.read(4);
    const qint64 length = qFromBigEndian<quint32>(head.constData());
    if (length < 1 || length > kMaxAnswer || !waitFor(length)) {
        fw::systemLog(QStringLiteral("EventIntake.forward: the running program's answer was cut short or too long"));
        return {};
    }
    const QByteArray body = socket.read(length);
    const quint8 result = quint8(body.at(0));
    const QByteArray utf8 = body.mid(1);
    QString text = QString::fromUtf8(utf8);
    if (result > quint8(AppleEventReply::Result::Refused) || text.toUtf8() != utf8) {
        fw::systemLog(QStringLiteral("EventIntake.forward: the running program's answer is malformed"));
        return {};
    }
    // Shown on a terminal: no control or format character gets there but
    // the line breaks.
    for (QChar& c : text) {
        const QChar::Category kind = c.category();
        if (c != QLatin1Char('\n') && (kind == QChar::Other_Control || kind == QChar::Other_Format))
            c = QLatin1Char(' ');
    }
    return {true, AppleEventReply::Result(result), text};
}

bool EventIntake::listen() {
    const QByteArray path = QFile::encodeName(m_serverName);
    sockaddr_un address{};
    if (!IntakeSocket::addressOf(m_serverName, address)) {
        m_listenError = QStringLiteral("the socket's path is empty or too long");
        return false;
    }
    fw::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const auto bindTo = [&] {
        return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    bool bound = fd.valid() && bindTo();
    // Nothing answered at this name a moment ago, so what is left there is
    // the socket of a program that ended without removing it. It lies in a
    // folder of this user's alone; a folder in its place is left alone.
    struct stat st {};
    if (!bound && fd.valid() && errno == EADDRINUSE && ::lstat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && ::unlink(path.constData()) == 0)
        bound = bindTo();
    if (!bound) {
        m_listenError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Only this user may connect, whatever the folder allows.
    if (::chmod(path.constData(), 0600) != 0 || ::listen(fd.get(), 64) != 0 || ::lstat(path.constData(), &st) != 0) {
        m_listenError = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(path.constData());
        return false;
    }
    m_boundFile = {st.st_dev, st.st_ino};
    m_listener = std::move(fd);
    m_accepting = std::make_unique<QSocketNotifier>(m_listener.get(), QSocketNotifier::Read);
    connect(m_accepting.get(), &QSocketNotifier::activated, this, &EventIntake::acceptConnections);
    return true;
}

void EventIntake::stopListening() {
    if (!m_listener.valid())
        return;
    m_accepting.reset();
    // The name is freed for the next start, unless another program has put
    // its own socket there meanwhile.
    const QByteArray path = QFile::encodeName(m_serverName);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && std::pair(st.st_dev, st.st_ino) == m_boundFile)
        ::unlink(path.constData());
    m_listener.reset();
}

bool EventIntake::peerIsThisUser(int descriptor) {
#ifdef SO_PEERCRED
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
#else
    Q_UNUSED(descriptor);
    return true;
#endif
}

void EventIntake::acceptConnections() {
    for (;;) {
        fw::UniqueFd accepted(::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted.valid()) {
            // Out of descriptors, the waiting connection would wake the loop
            // at once again: the watch rests a moment instead.
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) && m_accepting) {
                m_accepting->setEnabled(false);
                QTimer::singleShot(100, m_accepting.get(), [notifier = m_accepting.get()] { notifier->setEnabled(true); });
            }
            return; // or none waits (EAGAIN)
        }
        if (!peerIsThisUser(accepted.get())) {
            fw::systemLog(QStringLiteral("EventIntake refused a connection from another user"));
            continue;
        }
        if (m_buffers.size() + m_answering.size() >= kMaxConnections && !dropLongestSilent()) {
            fw::systemLog(QStringLiteral("EventIntake refused a connection: too many are open"));
            continue;
        }
        auto* socket = new IntakeSocket(std::move(accepted), this);
        m_buffers.insert(socket, {});
        m_lastHeard.insert(socket, m_clock.elapsed());
        socket->onReadyRead = [this, socket] { readFrom(socket); };
        socket->onClosed = [this, socket] {
            drop(socket);
            m_answering.remove(socket);
            socket->deleteLater();
        };
        // A sender that stalls is dropped rather than held open; once its
        // message is read, the timer bounds the wait for the answer.
        auto* stall = new QTimer(socket);
        stall->setObjectName(QStringLiteral("stall"));
        stall->setSingleShot(true);
        connect(stall, &QTimer::timeout, socket, [socket] { socket->abort(); });
        stall->start(10000);
    }
}

void EventIntake::drop(IntakeSocket* socket) {
    m_lastHeard.remove(socket);
    const auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    m_buffered -= it->size();
    m_buffers.erase(it);
}

bool EventIntake::dropLongestSilent() {
    // A start sends its whole message at once: a connection that has said
    // nothing for a while holds a place a start needs. Those whose message
    // was read wait for their answer and keep theirs.
    IntakeSocket* longest = nullptr;
    qint64 since = m_clock.elapsed() - kIdleDropMs;
    for (auto it = m_lastHeard.cbegin(); it != m_lastHeard.cend(); ++it) {
        if (it.value() <= since) {
            since = it.value();
            longest = it.key();
        }
    }
    if (!longest)
        return false;
    fw::systemLog(QStringLiteral("EventIntake dropped a silent connection to make room for another"));
    drop(longest);
    longest->abort();
    return true;
}

void EventIntake::readFrom(IntakeSocket* socket) {
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    const QByteArray chunk = socket->readAll();
    if (m_buffered + chunk.size() > kMaxBuffered) {
        fw::systemLog(QStringLiteral("EventIntake refused a message: too much is waiting to be read"));
        drop(socket);
        socket->abort();
        return;
    }
    it->append(chunk);
    m_buffered += chunk.size();
    m_lastHeard.insert(socket, m_clock.elapsed());
    if (it->size() < 4)
        return;
    const qint64 length = qFromBigEndian<quint32>(it->constData());
    if (length > kMaxPayload) {
        fw::systemLog(QStringLiteral("EventIntake refused a message that is too long"));
        drop(socket);
        socket->abort();
        return;
    }
    if (it->size() < 4 + length)
        return;
    const QByteArray payload = it->mid(4, length);
    const bool trailing = it->size() > 4 + length;
    drop(socket);
    const std::optional<QList<AppleEvent>> events = trailing ? std::nullopt : decode(payload);
    if (!events) {
        fw::systemLog(QStringLiteral("EventIntake refused a malformed message"));
        socket->abort();
        return;
    }
    // Taken in: from here on the events are this program's.
    socket->write(QByteArray(1, kAck));
    answerWhenHandled(socket, *events);
}

void EventIntake::answerWhenHandled(IntakeSocket* socket, QList<AppleEvent> events) {
    struct Pending {
        QPointer<IntakeSocket> socket;
        QList<std::shared_ptr<AppleEventReply>> replies;
        qsizetype left = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->socket = socket;
    pending->left = events.size();
    m_answering.insert(socket);
    if (auto* stall = socket->findChild<QTimer*>(QStringLiteral("stall")))
        stall->start(kAnswerWaitMs + 5000);
    const QPointer<EventIntake> self(this);
    // Once every event has its answer, the lines go to the sender together.
    const auto send = [self, pending] {
        bool refused = false;
        QStringList lines;
        for (const auto& reply : pending->replies) {
            refused = refused || reply->result() == AppleEventReply::Result::Refused;
            if (!reply->text().isEmpty())
                lines << reply->text();
        }
        QByteArray body(1, char(refused ? AppleEventReply::Result::Refused : AppleEventReply::Result::Taken));
        body += withinAnswerSize(lines.join(QLatin1Char('\n'))).toUtf8();
        if (IntakeSocket* to = pending->socket) {
            if (self)
                self->m_answering.remove(to);
            QByteArray message;
            putU32(message, quint32(body.size()));
            to->write(message + body);
            to->closeAfterWriting();
        }
    };
    for (AppleEvent& event : events) {
        event.reply = std::make_shared<AppleEventReply>();
        event.reply->whenAnswered([pending, send] {
            if (--pending->left == 0)
                send();
        });
        pending->replies << event.reply;
    }
    if (events.isEmpty())
        send();
    deliver(events);
    // What is still unanswered waits behind a box: the sender hears that.
    const QString held = AppleEventReply::heldByDialogText();
    for (const auto& reply : QList(pending->replies))
        reply->answer(AppleEventReply::Result::Taken, held);
}

void EventIntake::deliver(const QList<AppleEvent>& events) {
    for (const AppleEvent& event : events) {
        // Files that arrive while others wait join them: one box, one list.
        const bool open = event.eventID == QLatin1String("odoc");
        if (open && !m_waiting.isEmpty() && m_waiting.last().eventID == QLatin1String("odoc") &&
            m_waiting.last().fileList && event.fileList &&
            m_waiting.last().fileList->size() + event.fileList->size() <= qsizetype(kMaxFiles)) {
            *m_waiting.last().fileList += *event.fileList;
            continue;
        }
        if (m_waiting.size() >= kMaxWaiting) {
            fw::systemLog(QStringLiteral("EventIntake dropped an event: too many are waiting"));
            if (event.reply)
                event.reply->answer(AppleEventReply::Result::Refused,
                                    QStringLiteral("Too many requests are waiting: this one was dropped."));
            continue;
        }
        m_waiting.append(event);
    }
    deliverWaiting();
}

void EventIntake::deliverWaiting() {
    // A handler that shows a box turns a nested event loop; what arrives
    // meanwhile waits here until it returns.
    if (m_delivering)
        return;
    m_delivering = true;
    while (!m_waiting.isEmpty()) {
        if (!noModalWindow()) {
            m_retry.start();
            break;
        }
        const AppleEvent event = m_waiting.takeFirst();
        {
            const AppleEventReply::Handling handling(event.reply.get());
            emit eventReceived(event);
        }
        // A handler that said nothing took the event as it is.
        if (event.reply)
            event.reply->answer(AppleEventReply::Result::Taken, {});
    }
    m_delivering = false;
}
