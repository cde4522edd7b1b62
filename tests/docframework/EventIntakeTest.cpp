// The program's intake of files and URLs: command-line arguments, and a
// second start forwarding them to the running program over a local socket.
#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include "docframework/EventIntake.h"
#include "framework/SystemLog.h"

namespace {

QString uniqueServerName(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("intake.sock")); }

QStringList paths(const AppleEvent& e) {
    QStringList out;
    for (const auto& f : e.fileList.value_or(QList<fw::FileRef>()))
        out << f->nativePath();
    return out;
}

QByteArray payloadOf(const QList<AppleEvent>& events) { return EventIntake::encode(events).mid(4); }

} // namespace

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
    EXPECT_EQ(events.at(1).text, QStringLiteral("crateloom://wrap=%2FA.app"));
    EXPECT_TRUE(EventIntake::eventsFromArguments({}, QStringLiteral("/")).isEmpty());
}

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

    QByteArray wrongMagic = payload;
    wrongMagic[0] = 'X';
    QByteArray wrongVersion = payload;
    wrongVersion[4] = 9;
    QByteArray hugeCount = payload;
    qToBigEndian<quint32>(0xFFFFFFFFu, hugeCount.data() + 5);
    QByteArray unknownKind = payload;
    unknownKind[9] = 42;
    const QByteArray relative = payloadOf({AppleEvent::openDocuments({fw::FileHandle::make(QStringLiteral("rel/a.app"))})});
    const QByteArray otherScheme = payloadOf({AppleEvent::getURL(QStringLiteral("file:///etc/passwd"))});
    QByteArray nulInPath = payloadOf({AppleEvent::openDocuments({fw::FileHandle::make(QStringLiteral("/tmp/ab"))})});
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
    ASSERT_EQ(first.initialEvents().size(), 1);
    EXPECT_EQ(paths(first.initialEvents().at(0)), QStringList{QStringLiteral("/work/mine.app")});

    QSignalSpy received(&first, &EventIntake::eventReceived);
    EventIntake second(name);
    EXPECT_EQ(second.start({QStringLiteral("b.pkg"), QStringLiteral("crateloom://wrap=x")}, QStringLiteral("/elsewhere")),
              EventIntake::Role::Forwarded);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(second.initialEvents().isEmpty());
    ASSERT_EQ(received.count(), 2);
    const auto opened = received.at(0).at(0).value<AppleEvent>();
    EXPECT_EQ(paths(opened), QStringList{QStringLiteral("/elsewhere/b.pkg")});
    EXPECT_EQ(received.at(1).at(0).value<AppleEvent>().text, QStringLiteral("crateloom://wrap=x"));

    // A start without arguments asks the running program to come forward.
    EventIntake third(name);
    EXPECT_EQ(third.start({}, QStringLiteral("/")), EventIntake::Role::Forwarded);
    ASSERT_EQ(received.count(), 3);
    EXPECT_EQ(received.at(2).at(0).value<AppleEvent>().eventID, QStringLiteral("rapp"));
}

TEST(EventIntake, AGarbledMessageIsRefusedAndTheListenerGoesOn) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    EventIntake first(name);
    ASSERT_EQ(first.start({}, QStringLiteral("/")), EventIntake::Role::Primary);
    QSignalSpy received(&first, &EventIntake::eventReceived);
    fw::SystemLogCapture log;
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        QByteArray junk(4, '\0');
        qToBigEndian<quint32>(8, junk.data());
        socket.write(junk + "garbage!");
        socket.flush();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("EventIntake refused a malformed message")), 2000);
        QByteArray tooLong(4, '\0');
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
    EXPECT_EQ(received.count(), 1);
}

TEST(EventIntake, AStaleSocketLeftByAnEndedProgramIsTakenOver) {
    QTemporaryDir dir;
    const QString name = uniqueServerName(dir);
    {
        QFile stale(name);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // nothing listens there
    }
    EventIntake intake(name);
    EXPECT_EQ(intake.start({}, QStringLiteral("/"), 500), EventIntake::Role::Primary);
    EXPECT_TRUE(intake.isListening());
}

TEST(EventIntake, TheDefaultNameBelongsToTheUserAndTheBundle) {
    const QString name = EventIntake::defaultServerName(QStringLiteral("com.crateloom.Crateloom/../x"));
    EXPECT_TRUE(name.contains(QStringLiteral("com.crateloom.Crateloom..x")));
    EXPECT_FALSE(name.contains(QStringLiteral("/../")));
}
