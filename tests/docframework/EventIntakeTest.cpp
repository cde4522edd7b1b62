// The program's intake of files and URLs: command-line arguments, and a
// second start forwarding them to the running program over a local socket.
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "docframework/EventIntake.h"
#include "framework/Descriptors.h"
#include "framework/SystemLog.h"

namespace {

// A full path inside the test's own folder, so that tests running side by side never meet on one
// socket.
QString uniqueServerName(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("intake.sock")); }

// An event without a file list gives an empty list, so the result can be compared without first
// checking the kind of event.
QStringList paths(const AppleEvent& e) {
    QStringList out;
    for (const auto& f : e.fileList.value_or(QList<fw::FileRef>()))
        out << f->nativePath();
    return out;
}

// A message starts with a 4-byte length. decode() takes what follows it, so the length is cut off
// here.
QByteArray payloadOf(const QList<AppleEvent>& events) { return EventIntake::encode(events).mid(4); }

} // namespace

// Three of the four arguments are files and are gathered into one open event; the URL gets an
// event of its own. Relative paths are resolved against the given folder: "../up.dmg" from
// /home/me/work becomes /home/me/up.dmg.
TEST(EventIntake, ArgumentsBecomeAnOpenEventAndURLEvents) {
    const auto events = EventIntake::eventsFromArguments(
        {QStringLiteral("Some App.app"), QStringLiteral("crateloom://wrap=%2FA.app"), QStringLiteral("/abs/x.plist"),
         QStringLiteral("../up.dmg")},
        QStringLiteral("/home/me/work"));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).eventID, QStringLiteral("odoc"));
    EXPECT_EQ(paths(events.at(0)),
              (QStringList{QStringLiteral("/home/me/work/Some App.app"), QStringLiteral("/abs/x.plist"),
                           QStringLiteral("/home/me/up.dmg")}));
    EXPECT_EQ(events.at(1).eventID, QStringLiteral("GURL"));
    // The URL is passed on as written: %2F is not turned into a slash here.
    EXPECT_EQ(events.at(1).text, QStringLiteral("crateloom://wrap=%2FA.app"));
    EXPECT_TRUE(EventIntake::eventsFromArguments({}, QStringLiteral("/")).isEmpty());
}

// A message must survive encoding and decoding unchanged, and one that is damaged in a single
// place must be refused as a whole. The refusals matter because the bytes come from another
// process.
TEST(EventIntake, MessagesRoundTripAndMalformedOnesAreRefused) {
    const QList<AppleEvent> events{
        AppleEvent::openDocuments({fw::FileHandle::make(QStringLiteral("/tmp/a \"quoted\" \\ file.app")),
                                   fw::FileHandle::make(QStringLiteral("/tmp/caf\u00e9.dmg"))}),
        AppleEvent::getURL(QStringLiteral("crateloom://a=1=2")), AppleEvent::reopenApplication()};
    const QByteArray payload = payloadOf(events);
    const auto decoded = EventIntake::decode(payload);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3);
    EXPECT_EQ(paths(decoded->at(0)), paths(events.at(0)));
    EXPECT_EQ(decoded->at(1).text, QStringLiteral("crateloom://a=1=2"));
    EXPECT_EQ(decoded->at(2).eventID, QStringLiteral("rapp"));

    // The changes below rely on the payload's layout: the magic begins at byte 0, the version is
    // byte 4, the big-endian event count takes bytes 5 to 8, and the kind of the first event is
    // byte 9. A change of the format has to be followed here.
    QByteArray wrongMagic = payload;
    wrongMagic[0] = 'X';
    QByteArray wrongVersion = payload;
    wrongVersion[4] = 9;
    QByteArray hugeCount = payload;
    // Claims 4294967295 events where the payload holds three, so the count cannot be believed
    // before the bytes are there.
    qToBigEndian<quint32>(0xFFFFFFFFu, hugeCount.data() + 5);
    QByteArray unknownKind = payload;
    unknownKind[9] = 42;
    // encode() does not check what it is given, so it can build these bad messages itself.
    // Refusing relative paths and other schemes is the work of decode().
    const QByteArray relative = payloadOf({AppleEvent::openDocuments({fw::FileHandle::make(QStringLiteral("rel/a.app"))})});
    const QByteArray otherScheme = payloadOf({AppleEvent::getURL(QStringLiteral("file:///etc/passwd"))});
    QByteArray nulInPath = payloadOf({AppleEvent::openDocuments({fw::FileHandle::make(QStringLiteral("/tmp/ab"))})});
    // The path ends the payload, so this replaces its last letter: "/tmp/ab" becomes "/tmp/a" and
    // a zero byte.
    nulInPath[nulInPath.size() - 1] = '\0';
    const struct {
        const char* what;
        QByteArray bytes;
    } bad[] = {{"empty", {}},
               {"truncated", payload.left(payload.size() - 3)},
               {"trailing bytes", payload + "x"},
               {"wrong magic", wrongMagic},
               {"wrong version", wrongVersion},
               {"too many events", hugeCount},
               {"unknown kind", unknownKind},
               {"relative path", relative},
               {"other scheme", otherScheme},
               {"zero byte in a path", nulInPath},
               {"invalid UTF-8", payloadOf({AppleEvent::getURL(QStringLiteral("crateloom://x"))}).replace("x", "\xff")}};
    for (const auto& b : bad)
        EXPECT_FALSE(EventIntake::decode(b.bytes)) << b.what;
}

TEST(EventIntake, ASecondStartForwardsItsFilesAndURLsToTheFirst) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    EventIntake first(name);
    ASSERT_EQ(first.start({QStringLiteral("mine.app")}, QStringLiteral("/work")), EventIntake::Role::Primary);
    ASSERT_TRUE(first.isListening());
    // The first program's own arguments are kept for it in initialEvents() and are not sent
    // through the signal.
    ASSERT_EQ(first.initialEvents().size(), 1);
    EXPECT_EQ(paths(first.initialEvents().at(0)), QStringList{QStringLiteral("/work/mine.app")});

    QSignalSpy received(&first, &EventIntake::eventReceived);
    EventIntake second(name);
    // Both intakes belong to this thread, so the second one's wait has to let the first do its
    // work. When start() returns, the events have already been handled, which is why the counts
    // below need no waiting.
    EXPECT_EQ(second.start({QStringLiteral("b.pkg"), QStringLiteral("crateloom://wrap=x")}, QStringLiteral("/elsewhere")),
              EventIntake::Role::Forwarded);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(second.initialEvents().isEmpty());
    ASSERT_EQ(received.count(), 2);
    const auto opened = received.at(0).at(0).value<AppleEvent>();
    // The relative name was resolved against the folder of the start that sent it, /elsewhere, and
    // not against the first program's /work.
    EXPECT_EQ(paths(opened), QStringList{QStringLiteral("/elsewhere/b.pkg")});
    EXPECT_EQ(received.at(1).at(0).value<AppleEvent>().text, QStringLiteral("crateloom://wrap=x"));

    // Handlers that said nothing: the sender hears that the events were taken.
    EXPECT_TRUE(second.forwardedAnswer().given);
    // No handler is connected apart from the spy, so nobody gave a reply; the sender then hears
    // Taken with an empty text.
    EXPECT_EQ(second.forwardedAnswer().result, AppleEventReply::Result::Taken);
    EXPECT_EQ(second.forwardedAnswer().text, QString());

    // A start without arguments asks the running program to come forward.
    EventIntake third(name);
    EXPECT_EQ(third.start({}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    ASSERT_EQ(received.count(), 3);
    EXPECT_EQ(received.at(2).at(0).value<AppleEvent>().eventID, QStringLiteral("rapp"));
}

// The sender learns what each event came to, as its handler said it, once
// the handler has said it: a refusal with its reason, a run that started.
TEST(EventIntake, TheSenderHearsWhatTheHandlersSaid) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    EventIntake first(name);
    ASSERT_EQ(first.start({}, QStringLiteral("/")), EventIntake::Role::Primary);
    // The handler finds its reply through the static current(), which is set while the event is
    // being handled. The first word given counts, so the closing "later word" shows up only where
    // no branch has spoken before it.
    QObject::connect(&first, &EventIntake::eventReceived, [](const AppleEvent& event) {
        ASSERT_EQ(AppleEventReply::current(), event.reply.get());
        // The branches go from special to general: the "bad" and "late" links are also GURL events
        // and would otherwise be caught by the last one.
        if (event.text.contains(QLatin1String("bad")))
            AppleEventReply::refused(QStringLiteral("No settings for \"bad\"."));
        else if (event.text.contains(QLatin1String("late")))
            QTest::qWait(300); // a handler that takes its time: the answer waits for it
        else if (event.eventID == QLatin1String("GURL"))
            AppleEventReply::taken(QStringLiteral("Wrapping \"%1\" started.").arg(event.text.section(QLatin1Char('='), 1)));
        // A second word changes nothing.
        AppleEventReply::taken(QStringLiteral("later word"));
    });
    // The expected text follows from the handler above. The "late" link says nothing in its own
    // branch, so after its wait the closing "later word" becomes the answer. With two links, the
    // lines are joined in the order sent.
    const struct {
        QStringList arguments;
        AppleEventReply::Result result;
        QString text;
    } cases[] = {
        {{QStringLiteral("crateloom://wrap=A.app")}, AppleEventReply::Result::Taken, QStringLiteral("Wrapping \"A.app\" started.")},
        {{QStringLiteral("crateloom://wrap=bad")}, AppleEventReply::Result::Refused, QStringLiteral("No settings for \"bad\".")},
        // One refusal among several makes the whole a refusal; every line is kept.
        {{QStringLiteral("crateloom://wrap=A.app"), QStringLiteral("crateloom://wrap=bad")}, AppleEventReply::Result::Refused,
         QStringLiteral("Wrapping \"A.app\" started.\nNo settings for \"bad\".")},
        {{QStringLiteral("crateloom://late=1")}, AppleEventReply::Result::Taken, QStringLiteral("later word")},
    };
    for (const auto& c : cases) {
        EventIntake sender(name);
        ASSERT_EQ(sender.start(c.arguments, QStringLiteral("/")), EventIntake::Role::Forwarded) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(sender.forwardedAnswer().given);
        EXPECT_EQ(sender.forwardedAnswer().result, c.result) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(sender.forwardedAnswer().text, c.text);
    }
    // Outside a handler there is no current reply, and every sender's connection has been closed
    // by the intake.
    EXPECT_EQ(AppleEventReply::current(), nullptr);
    EXPECT_EQ(first.openConnections(), 0);
}

// A running program that takes the events and then stalls, ends or answers
// nonsense leaves the sender with "taken" in bounded time, never handling
// the events itself, and nothing it sent reaches a terminal unchanged.
TEST(EventIntake, ASilentOrHostileAnswerEndsTheWaitInBoundedTime) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    // A bare server plays the running program, so the test decides every byte of the answer.
    QLocalServer server;
    ASSERT_TRUE(server.listen(name));
    QByteArray reply;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket* peer = server.nextPendingConnection();
        // The reply is captured by reference, so each case below changes what the server sends
        // without connecting anew.
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, &reply] {
            peer->readAll();
            peer->write(reply);
            peer->flush();
        });
    });
    // An answer is a 4-byte big-endian length and a body, and the body is one result byte followed
    // by the text. A zero byte and "caf\xe9" make a body of 5.
    const auto framed = [](const QByteArray& body) {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(body.size()), length.data());
        return length + body;
    };
    QByteArray tooLong(4, '\0');
    // Announces one byte more than an answer may have. The sender must give up on the length
    // alone, since only 64 bytes follow it.
    qToBigEndian<quint32>(quint32(EventIntake::kMaxAnswer + 1), tooLong.data());
    // The byte \x06 at the start says the events were taken; what follows it is spoiled in a
    // different way in each case. In "cut short" the body has 11 bytes and the frame 15, of which
    // 8 are sent: the length, the result byte and "ten". In the last case the escape, the carriage
    // return and the direction mark each become a space, while the line break stays.
    const struct {
        const char* what;
        QByteArray bytes;
        bool given;
        QString text;
    } cases[] = {
        {"silent after taking", "\x06", false, {}},
        {"a length and no more", "\x06" + tooLong.left(2), false, {}},
        {"too long", "\x06" + tooLong + QByteArray(64, 'x'), false, {}},
        {"cut short", "\x06" + framed(QByteArray(1, '\0') + "ten bytes.").left(8), false, {}},
        {"an unknown result", "\x06" + framed("\x07" "word"), false, {}},
        {"invalid UTF-8", "\x06" + framed(QByteArray(1, '\0') + "caf\xe9"), false, {}},
        {"terminal controls", "\x06" + framed(QByteArray(1, '\0') + "red \x1b[31m\rline\nnext \xe2\x80\xae."), true,
         QStringLiteral("red  [31m line\nnext  .")},
    };
    for (const auto& c : cases) {
        reply = c.bytes;
        EventIntake sender(name);
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(sender.start({QStringLiteral("/x.app")}, QStringLiteral("/"), 3000, 500), EventIntake::Role::Forwarded) << c.what;
        // A generous limit: it is there to catch a wait that does not end, not to measure speed.
        EXPECT_LT(clock.elapsed(), 20000) << c.what;
        // Once the events have been taken, the sender must not keep them, or both programs would
        // handle the same file.
        EXPECT_TRUE(sender.initialEvents().isEmpty()) << c.what;
        EXPECT_EQ(sender.forwardedAnswer().given, c.given) << c.what;
        EXPECT_EQ(sender.forwardedAnswer().text, c.text) << c.what;
    }
}

// A running program's intake, listening, with what it received and logged.
class ListeningIntake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(first.start({}, QStringLiteral("/")), EventIntake::Role::Primary);
    }
    // The members build on one another: the name needs the folder, the intake the name and the spy
    // the intake. They must stay in this order, which also makes them go away in reverse.
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    EventIntake first{name};
    QSignalSpy received{&first, &EventIntake::eventReceived};
    fw::SystemLogCapture log;
};

TEST_F(ListeningIntake, AGarbledMessageIsRefusedAndTheListenerGoesOn) {
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        QByteArray junk(4, '\0');
        // The announced length, 8, matches the 8 bytes of "garbage!", so the message is read to
        // its end and refused for its content, not for its size.
        qToBigEndian<quint32>(8, junk.data());
        socket.write(junk + "garbage!");
        socket.flush();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("EventIntake refused a malformed message")), 2000);
        QByteArray tooLong(4, '\0');
        // Only the length is sent, one above the limit. The refusal has to come without waiting
        // for a body, since none will follow.
        qToBigEndian<quint32>(quint32(EventIntake::kMaxPayload + 1), tooLong.data());
        QLocalSocket second;
        second.connectToServer(name);
        ASSERT_TRUE(second.waitForConnected(2000));
        second.write(tooLong);
        second.flush();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("EventIntake refused a message that is too long")), 2000);
    }
    EXPECT_EQ(received.count(), 0);
    EventIntake later(name);
    EXPECT_EQ(later.start({QStringLiteral("/x.app")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    // Counts the one good message: neither refused sender produced an event, and the listener
    // still serves.
    EXPECT_EQ(received.count(), 1);
}

TEST(EventIntake, AStaleSocketLeftByAnEndedProgramIsTakenOver) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    {
        QFile stale(name);
        // A plain file at the socket's path: connecting to it fails, and the intake has to replace
        // it in order to listen.
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // nothing listens there
    }
    EventIntake intake(name);
    EXPECT_EQ(intake.start({}, QStringLiteral("/"), 500), EventIntake::Role::Primary);
    EXPECT_TRUE(intake.isListening());
}

TEST(EventIntake, TheDefaultNameBelongsToTheUserAndTheBundle) {
    const QString name = EventIntake::defaultServerName(QStringLiteral("com.crateloom.Crateloom/../x"));
    // The slashes are taken out and the dots stay, so "Crateloom/../x" becomes "Crateloom..x" and
    // the bundle name cannot lead to another folder.
    EXPECT_TRUE(name.contains(QStringLiteral("com.crateloom.Crateloom..x")));
    EXPECT_FALSE(name.contains(QStringLiteral("/../")));
}

TEST(EventIntake, EventsWaitWhileOneIsHandledAndFilesAreGatheredIntoOneEvent) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    EventIntake first(name);
    ASSERT_EQ(first.start({}, QStringLiteral("/")), EventIntake::Role::Primary);
    int depth = 0;
    int deepest = 0;
    QList<AppleEvent> got;
    QObject::connect(&first, &EventIntake::eventReceived, [&](const AppleEvent& event) {
        // Counts how many handler calls are running at once. If an event were delivered while
        // another is being handled, the depth would reach 2 and deepest would keep it.
        deepest = std::max(deepest, ++depth);
        got << event;
        // Only the first event starts the others, so the four starts below happen while its
        // handler is still running.
        if (got.size() == 1) {
            // Like a box the handler shows: a nested loop, while more starts hand files over.
            for (int i = 0; i < 3; ++i) {
                EventIntake other(name);
                EXPECT_EQ(other.start({QStringLiteral("/f%1.app").arg(i)}, QStringLiteral("/")),
                          EventIntake::Role::Forwarded);
            }
            EventIntake link(name);
            EXPECT_EQ(link.start({QStringLiteral("crateloom://a=1")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
            // Four starts leave two waiting events: the three files are merged into one open
            // event, and the link stays separate behind it.
            EXPECT_EQ(first.waitingEvents(), 2);
        }
        --depth;
    });
    EventIntake second(name);
    ASSERT_EQ(second.start({QStringLiteral("/first.app")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    EXPECT_EQ(deepest, 1);
    // The first file, the gathered files and the link make three. All have been handled by the
    // time the outer start returns.
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(paths(got.at(1)),
              (QStringList{QStringLiteral("/f0.app"), QStringLiteral("/f1.app"), QStringLiteral("/f2.app")}));
    EXPECT_EQ(got.at(2).text, QStringLiteral("crateloom://a=1"));

    // While a modal window is up, events wait for it to go.
    QDialog box;
    box.setModal(true);
    // show() returns at once, unlike exec(), so the test can go on while the modal window is up.
    box.show();
    EventIntake later(name);
    // The start still counts as forwarded although its event is only queued; otherwise the sender
    // would have to wait for as long as the dialog stays open.
    ASSERT_EQ(later.start({QStringLiteral("/later.app")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    EXPECT_EQ(got.size(), 3);
    EXPECT_EQ(first.waitingEvents(), 1);
    // The sender is told at once that the running program takes it later.
    EXPECT_TRUE(later.forwardedAnswer().given);
    EXPECT_TRUE(later.forwardedAnswer().text.endsWith(QStringLiteral("shows a dialog: it takes this when the dialog is closed.")))
        << later.forwardedAnswer().text.toStdString();
    box.hide();
    // Hiding the dialog does not deliver the event on the spot, so the test lets the event loop
    // run until it arrives.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 4, 2000);
    EXPECT_EQ(paths(got.at(3)), QStringList{QStringLiteral("/later.app")});
}

// The listening socket: only this user may connect to it; one that an ended
// program left behind is taken over; and it goes with the program, so that
// the next start is the first again.
TEST(EventIntake, TheSocketIsTheUsersAloneAndGoesWithItsProgram) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    {
        // A socket bound by a program that ended without removing it.
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The structure is zeroed and the copy stops one byte short of its size, so the path
        // always ends in a zero byte.
        std::strncpy(addr.sun_path, QFile::encodeName(name).constData(), sizeof addr.sun_path - 1);
        // bind() creates the socket's file and close() leaves it in place. With no listener behind
        // it, a connection is refused, which is how the file can be told from a running program's
        // socket.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }
    {
        EventIntake first(name);
        ASSERT_EQ(first.start({}, QStringLiteral("/"), 500), EventIntake::Role::Primary);
        ASSERT_TRUE(first.isListening());
        struct stat st {};
        // lstat() looks at the entry itself, so a link at this path would not pass for the socket.
        ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // Mode 0600 leaves reading and writing to the owner; on Linux, connecting to a socket
        // needs the right to write to it.
        EXPECT_EQ(st.st_mode & 0777, mode_t(0600));
        QSignalSpy received(&first, &EventIntake::eventReceived);
        EventIntake second(name);
        EXPECT_EQ(second.start({QStringLiteral("/x.app")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
        EXPECT_EQ(received.count(), 1);
    }
    // Checked after the block has ended and destroyed the intake, which must have removed its
    // socket file.
    EXPECT_FALSE(QFileInfo::exists(name));
    EventIntake next(name);
    EXPECT_EQ(next.start({}, QStringLiteral("/"), 500), EventIntake::Role::Primary);
    EXPECT_TRUE(next.isListening());
}

// A sender that sends its message a byte at a time is read to its end; one
// that goes on sending past the length it announced is cut off once that
// much is read, and the listener goes on serving.
TEST_F(ListeningIntake, SlowAndEndlessSendersAreServedOrCutOffInBoundedMemory) {
    {
        QLocalSocket slow;
        slow.connectToServer(name);
        ASSERT_TRUE(slow.waitForConnected(2000));
        // The encoded message includes its 4-byte length, so the length itself also arrives in
        // pieces.
        const QByteArray message = EventIntake::encode({AppleEvent::getURL(QStringLiteral("crateloom://wrap=slow"))});
        for (char byte : message) {
            slow.write(&byte, 1);
            slow.flush();
            // Lets the event loop run between the bytes, so the intake sees the message incomplete
            // many times over and must neither refuse it nor handle it early.
            QTest::qWait(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
        // Looks at what has already arrived before waiting for more, because the answer may have
        // come in while the loop was running.
        QTRY_VERIFY_WITH_TIMEOUT(slow.bytesAvailable() >= 1 || slow.waitForReadyRead(10), 5000);
        EXPECT_EQ(slow.read(1), QByteArray(1, '\x06'));
    }
    {
        QLocalSocket endless;
        endless.connectToServer(name);
        ASSERT_TRUE(endless.waitForConnected(2000));
        QByteArray header(4, '\0');
        // The largest length that is allowed, so the header passes and the intake begins to read
        // the body.
        qToBigEndian<quint32>(quint32(EventIntake::kMaxPayload), header.data());
        endless.write(header);
        const QByteArray block(256 * 1024, 'x');
        // Sends at most 8 blocks of 256 KiB, 2 MiB in all, and stops as soon as the refusal is
        // logged.
        for (int i = 0; i < 8 && !log.contains(QStringLiteral("EventIntake refused a malformed message")); ++i) {
            endless.write(block);
            endless.waitForBytesWritten(200);
            QTest::qWait(1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("EventIntake refused a malformed message")), 5000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(first.openConnections(), 0, 5000);
    EventIntake later(name);
    EXPECT_EQ(later.start({QStringLiteral("/x.app")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    // The slow sender's link and the later file; the endless sender added nothing.
    EXPECT_EQ(received.count(), 2);
}

TEST_F(ListeningIntake, OpenConnectionsAndBufferedBytesAreCapped) {
    {
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        // The loop includes its upper bound, so it opens one connection more than the limit, and
        // the last one is the one to be turned away.
        for (int i = 0; i <= EventIntake::kMaxConnections; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(name);
            ASSERT_TRUE(idle.back()->waitForConnected(2000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("EventIntake refused a connection: too many are open")), 2000);
        // Connecting succeeds even for the surplus one, because the system accepts it into the
        // queue first; the refusal shows when the intake closes it again.
        QTRY_VERIFY_WITH_TIMEOUT(idle.back()->state() == QLocalSocket::UnconnectedState, 2000);
        EXPECT_EQ(first.openConnections(), EventIntake::kMaxConnections);
    }
    // The idle sockets were closed at the end of the block. Waiting for them to be released keeps
    // them out of the next part, which tests the limit on bytes.
    QTRY_COMPARE_WITH_TIMEOUT(first.openConnections(), 0, 5000);
    {
        // Senders that each stay under the message bound but never finish.
        std::vector<std::unique_ptr<QLocalSocket>> slow;
        QByteArray header(4, '\0');
        qToBigEndian<quint32>(quint32(EventIntake::kMaxPayload), header.data());
        // One byte less than the header announces, so each message is allowed but never complete,
        // and its bytes have to stay in the buffer.
        const QByteArray body(EventIntake::kMaxPayload - 1, 'x');
        // Adds senders until their bytes together pass the total limit, though no single one
        // breaks the limit for a message.
        for (qint64 sent = 0; sent <= EventIntake::kMaxBuffered; sent += body.size()) {
            slow.push_back(std::make_unique<QLocalSocket>());
            slow.back()->connectToServer(name);
            ASSERT_TRUE(slow.back()->waitForConnected(2000));
            slow.back()->write(header + body);
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("EventIntake refused a message: too much is waiting to be read")),
                                 10000);
    }
    // Once they are gone, the intake takes a start as before.
    QTRY_COMPARE_WITH_TIMEOUT(first.openConnections(), 0, 5000);
    EventIntake later(name);
    EXPECT_EQ(later.start({QStringLiteral("/x.app")}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    EXPECT_EQ(received.count(), 1);
}

namespace {

// A connection to the socket at name that says nothing; invalid when the
// listener's queue is full for now.
fw::UniqueFd silentConnection(const QString& name) {
    // Without blocking, connect() fails at once when the queue is full. A blocking call could stop
    // this thread, which also has to run the listener that empties the queue.
    fw::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(name).constData(), sizeof address.sun_path - 1);
    // Closes the socket on failure, so the caller can tell the two outcomes apart with valid().
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd.reset();
    return fd;
}

} // namespace

// Another process of the user holds many connections open and says nothing:
// a later start's files still reach the running program, or the start says
// it was not answered; it never becomes a second program.
TEST_F(ListeningIntake, HeldSilentConnectionsNeitherKeepAStartOutNorMakeASecondProgram) {
    std::vector<fw::UniqueFd> held;
    // The clock is declared in the loop's header and started in the first round, so the limit of
    // 30 seconds covers all 200 connections together.
    for (QElapsedTimer clock; held.size() < 200;) {
        if (!clock.isValid())
            clock.start();
        ASSERT_LT(clock.elapsed(), 30000);
        // A full queue gives an invalid descriptor, which is dropped; the next round tries again
        // after the listener has had its turn.
        if (fw::UniqueFd fd = silentConnection(name); fd.valid())
            held.push_back(std::move(fd));
        QCoreApplication::processEvents(); // the listener takes what it has room for
    }
    // 200 connections are held at the sender's end, yet the intake never keeps more than its
    // limit.
    EXPECT_EQ(first.openConnections(), EventIntake::kMaxConnections);

    EventIntake later(name);
    const EventIntake::Role role = later.start({QStringLiteral("/held.app")}, QStringLiteral("/"));
    // Whether the file gets through depends on timing, so both Forwarded and Unanswered are
    // accepted. Primary is not: it would mean two programs running for one user.
    ASSERT_NE(role, EventIntake::Role::Primary);
    EXPECT_FALSE(later.isListening());
    EXPECT_TRUE(first.isListening());
    // If the start says the file was forwarded, it must have arrived exactly once, and the log
    // must show that a silent connection gave way to it.
    if (role == EventIntake::Role::Forwarded) {
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(paths(received.at(0).at(0).value<AppleEvent>()), QStringList{QStringLiteral("/held.app")});
        EXPECT_TRUE(log.contains(QStringLiteral("EventIntake dropped a silent connection to make room for another")));
    }
}

// A listener that takes a connection and never answers, and one that never
// takes one (its queue full): the start ends in its time as unanswered, and
// the listener's socket stays where it is.
TEST(EventIntake, AListenerThatTakesNothingLeavesTheStartUnanswered) {
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "accepts and says nothing" : "accepts nothing");
        QTemporaryDir dir;
        const QString name = uniqueServerName(dir);
        fw::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(name).constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The smallest queue, so that a few connections which nobody accepts are enough to fill
        // it.
        ASSERT_EQ(::listen(listener.get(), 0), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &before), 0);
        std::vector<fw::UniqueFd> held;
        std::unique_ptr<QSocketNotifier> taking;
        if (accepts) {
            taking = std::make_unique<QSocketNotifier>(listener.get(), QSocketNotifier::Read);
            // Runs whenever a connection is waiting, which can only happen while start() lets this
            // thread's events through.
            QObject::connect(taking.get(), &QSocketNotifier::activated, [&] {
                // The descriptor is kept, because closing it would end the connection, and the
                // sender would see that instead of silence.
                held.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            });
        } else {
            // Its queue fills and stays full.
            for (int i = 0; i < 8; ++i)
                if (fw::UniqueFd fd = silentConnection(name); fd.valid())
                    held.push_back(std::move(fd));
        }
        EventIntake start(name);
        QElapsedTimer clock;
        clock.start();
        // Neither listener says a word, so the events were not taken; the start must not claim
        // Forwarded, nor become Primary while another program holds the socket.
        EXPECT_EQ(start.start({QStringLiteral("/a.app")}, QStringLiteral("/"), 1000), EventIntake::Role::Unanswered);
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_FALSE(start.isListening());
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &after), 0);
        // The same inode before and after means that the socket file was neither removed nor
        // replaced by a new one of the same name.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

namespace {

// Sets an environment variable for the length of a scope and puts the old state back at its end.
// The old value is read in the initializers, before the body changes it.
struct EnvironmentSetting {
    EnvironmentSetting(const char* name, const QByteArray& value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name)) {
        // A null value removes the variable, while an empty one that is not null sets it to
        // nothing.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentSetting() {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* name;
    QByteArray old;
    // Tells a variable that was not set from one that was set to nothing, which the saved value
    // alone would not show.
    bool had;
};

// Gives the permission bits together with the set-id and sticky bits, without the file type. A
// path that does not exist gives 0, which no test here takes for a valid mode.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(EventIntake, TheSocketLiesInAFolderOnlyTheUserCanEnter) {
    QTemporaryDir dir;
    // Moves the temporary folder into the test's own, so that the fallback folder is made there
    // and not among the user's real files.
    EnvironmentSetting tmp("TMPDIR", QFile::encodeName(dir.path()));
    // The fallback's name ends in the user's number: for user 1000 it is "crateloom-1000".
    const QString fallback = dir.filePath(QStringLiteral("crateloom-%1").arg(::getuid()));
    const QString own = QStringLiteral("/com.example.app.intake");

    // A runtime folder of the user's alone is used.
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("run"))).constData(), 0700);
    {
        EnvironmentSetting runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("run"))));
        EXPECT_EQ(EventIntake::defaultServerName(QStringLiteral("com.example.app")), dir.filePath(QStringLiteral("run")) + own);
        // One that others may enter is not; neither is a missing one.
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("run"))).constData(), 0755);
        // Mode 0755 lets others enter and read but not write, and that is already enough to pass
        // the folder over.
        EXPECT_EQ(EventIntake::defaultServerName(QStringLiteral("com.example.app")), fallback + own);
        // The fallback did not exist before this call, so it must have been created with mode
        // 0700.
        EXPECT_EQ(modeOf(fallback), mode_t(0700));
    }
    // The earlier setting ended with its block. From here on the variable is not set at all, so
    // each call goes to the fallback folder.
    EnvironmentSetting noRuntime("XDG_RUNTIME_DIR", QByteArray());
    // A folder of ours left open to others is closed before use.
    ::chmod(QFile::encodeName(fallback).constData(), 0777);
    EXPECT_EQ(EventIntake::defaultServerName(QStringLiteral("com.example.app")), fallback + own);
    // The folder belongs to this user, so its mode is put right, from 0777 to 0700, and the folder
    // is used rather than refused.
    EXPECT_EQ(modeOf(fallback), mode_t(0700));

    // A link put in its place is not followed: no name, and the program runs on alone.
    ASSERT_TRUE(QDir(fallback).removeRecursively());
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    // The real folder had to be removed first, so that the link can take its name.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), fallback));
    fw::SystemLogCapture log;
    const QString none = EventIntake::defaultServerName(QStringLiteral("com.example.app"));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("EventIntake found no folder of this user's alone for its socket")));
    EventIntake alone(none);
    // Without a socket name there is nobody to forward to and nothing to listen on. The start
    // becomes Primary and keeps its own file to open, so the user loses only the link between
    // programs.
    EXPECT_EQ(alone.start({QStringLiteral("/a.app")}, QStringLiteral("/")), EventIntake::Role::Primary);
    EXPECT_FALSE(alone.isListening());
    EXPECT_EQ(alone.initialEvents().size(), 1);
    // Nothing was written through the link, so the folder it points to is still empty.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
}

TEST(EventIntake, ASecondStartHandsNothingToAListenerOfAnotherUser) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    // Through this pipe the child says that it is listening and as whom: "o" for another user, "s"
    // for the same one.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Empties the output buffers before the fork; otherwise both processes would hold the same
    // unwritten text and could print it twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends only through _exit() or the parent's kill, so no destructors run in it; its
    // copy of the temporary folder object would otherwise delete the folder under the parent.
    if (child == 0) {
        // Listens as user nobody (the socket's credentials are taken at listen).
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, QFile::encodeName(name).constData(), sizeof addr.sun_path - 1);
        // Binds before changing the user, because the temporary folder belongs to the user running
        // the test and another one could not create the socket in it.
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(2);
        // The group is changed first, because the right to change it is lost along with the
        // superuser's identity. Without that right, other is false and the child goes on as the
        // same user.
        const bool other = ::geteuid() == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        if (::listen(s, 4) != 0)
            ::_exit(3);
        (void)!::write(ready[1], other ? "o" : "s", 1);
        for (;;) {
            const int c = ::accept(s, nullptr, nullptr);
            if (c < 0)
                ::_exit(4);
            // The child answers every message with the byte for "taken". A start that looked only
            // at the answer would therefore hand over its file; the listener's user has to be
            // checked before anything is sent.
            char buffer[4096];
            (void)!::read(c, buffer, sizeof buffer);
            ::send(c, "\x06", 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }
    ::close(ready[1]);
    char kind = 0;
    // Waits until the child is listening. The parent has closed its own writing end, so if the
    // child fails early, this read returns 0 and does not hang.
    ASSERT_EQ(::read(ready[0], &kind, 1), 1);
    ::close(ready[0]);
    fw::SystemLogCapture log;
    EventIntake second(name);
    const EventIntake::Role role = second.start({QStringLiteral("/secret.app")}, QStringLiteral("/"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The outcome depends on the rights the test runs with, since only the superuser can make the
    // child another user.
    if (kind == 'o') {
        // Primary here means that this start handles its own file, without a socket of its own.
        EXPECT_EQ(role, EventIntake::Role::Primary);
        EXPECT_TRUE(log.contains(QStringLiteral("EventIntake.forward refused a listener of another user at ") + name));
        EXPECT_FALSE(second.isListening()); // the other's socket is left alone
        EXPECT_EQ(second.initialEvents().size(), 1);
    } else {
        // Not the superuser: the listener can only be this user's, and it is trusted.
        EXPECT_EQ(role, EventIntake::Role::Forwarded);
    }
}
