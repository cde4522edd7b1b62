/*
 * Fetches pages from a scripted test server to see which certificates net::tlsConfiguration() lets
 * through and whether the server plays its scripts. Plain fetches go through get(), which asks for
 * the configuration anew at each call, so the setting has to be in place before the call. The
 * endless stream is driven by hand, because get() returns only once a reply has finished.
 */
#include "network/TlsSettings.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"

namespace {

using fixtures::HttpReply;
using fixtures::HttpTestServer;

// Limits for hangs only: a busy machine may stall a transfer for seconds
// without anything being wrong, so they are far beyond any real wait.
constexpr int kTlsSettingsTestHangLimitMs = 120000;

struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// Waits in a nested event loop, so a fetch looks synchronous to the tests. finished also comes for
// failures and for the transfer limit, which ends the loop in those cases too.
Outcome get(const QUrl& url) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(net::tlsConfiguration());
    request.setTransferTimeout(kTlsSettingsTestHangLimitMs);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Outcome outcome{reply->error(), reply->readAll()};
    delete reply;
    return outcome;
}

TEST(TlsSettings, TrustsTheAuthorityOfTheSettingAndStillChecksPeerAndHost) {
    // Only the first row may pass. The second has the same certificate without the setting, which
    // shows that the setting made the difference. The last two keep the setting on, so their
    // refusal comes from the certificate.
    const struct {
        const char* name;
        HttpTestServer::Certificate certificate;
        bool setting;
        bool accepted;
    } cases[] = {
        {"trusted through the setting", HttpTestServer::Certificate::Trusted, true, true},
        {"trusted, setting unset", HttpTestServer::Certificate::Trusted, false, false},
        {"unknown authority", HttpTestServer::Certificate::Untrusted, true, false},
        {"another host's certificate", HttpTestServer::Certificate::WrongHost, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server(HttpTestServer::Scheme::Https, c.certificate);
        server.setReply(QStringLiteral("/feed"), HttpReply::ok("hello"));
        std::optional<fixtures::TlsCaEnvironment> env;
        if (c.setting)
            env.emplace();
        const Outcome outcome = get(server.url(QStringLiteral("/feed")));
        if (c.accepted) {
            EXPECT_EQ(outcome.error, QNetworkReply::NoError);
            EXPECT_EQ(outcome.body, "hello");
        } else {
            // The exact error matters: a transfer stopped by the hang limit ends in
            // OperationCanceledError and must not count as a refusal.
            EXPECT_EQ(outcome.error, QNetworkReply::SslHandshakeFailedError);
        }
    }
}

TEST(TlsSettings, AnUnreadableSettingAddsNothing) {
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("ca.pem"));
    // A plain open for reading waits on a pipe that has no writer, so code treating this one as a
    // file would hang. The assertion keeps a failed mkfifo from leaving merely an absent file to
    // test.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    qputenv(net::kCaFileVariable, pipe.toUtf8());
    const auto before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    EXPECT_EQ(net::tlsConfiguration().caCertificates().size(), before); // and it returned: the pipe never blocked
    qunsetenv(net::kCaFileVariable);
}

TEST(HttpTestServerScript, CountsRequestsAndPlaysEachDelivery) {
    HttpTestServer server(HttpTestServer::Scheme::Http);
    HttpReply early = HttpReply::ok("0123456789");
    early.delivery = HttpReply::Delivery::CloseEarly;
    // Four of the ten bytes go out before the stop, so the client is to report a closed
    // connection, not a short success.
    early.sendBeforeStop = 4;
    server.setReply(QStringLiteral("/early"), early);
    server.setReply(QStringLiteral("/moved"), HttpReply::redirect(QStringLiteral("/early")));
    HttpReply trickle = HttpReply::ok("abc");
    trickle.delivery = HttpReply::Delivery::Trickle;
    trickle.trickleIntervalMs = 20;
    server.setReply(QStringLiteral("/slow"), trickle);

    EXPECT_EQ(get(server.url(QStringLiteral("/slow"))).body, "abc");
    EXPECT_EQ(get(server.url(QStringLiteral("/early"))).error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(get(server.url(QStringLiteral("/nothing?x=1"))).error, QNetworkReply::ContentNotFoundError);
    get(server.url(QStringLiteral("/moved")));
    // Four calls of get() plus the request that /moved leads to make five. That one goes to
    // /early, hence the two below.
    EXPECT_EQ(server.requestCount(), 5); // the redirect is followed by default
    EXPECT_EQ(server.requestCount(QStringLiteral("/early")), 2);
    EXPECT_EQ(server.requests().at(2), QStringLiteral("/nothing?x=1"));
}

} // namespace

namespace {

TEST(HttpTestServerScript, OverTlsFollowsRedirectsAndStreamsWithoutEnd) {
    fixtures::TlsCaEnvironment trust;
    HttpTestServer server;
    server.setReply(QStringLiteral("/moved"), HttpReply::redirect(QStringLiteral("/here")));
    server.setReply(QStringLiteral("/here"), HttpReply::ok("arrived"));
    HttpReply endless = HttpReply::ok(QByteArray(64 * 1024, 'x'));
    endless.delivery = HttpReply::Delivery::Endless;
    server.setReply(QStringLiteral("/endless"), endless);
    EXPECT_EQ(get(server.url(QStringLiteral("/moved"))).body, "arrived");

    QNetworkAccessManager manager;
    QNetworkRequest request(server.url(QStringLiteral("/endless")));
    request.setSslConfiguration(net::tlsConfiguration());
    request.setTransferTimeout(kTlsSettingsTestHangLimitMs);
    QNetworkReply* reply = manager.get(request);
    // A client that stops reading for a while, as a busy machine's does:
    // the stream waits for it in the server's buffers, then goes on.
    reply->setReadBufferSize(64 * 1024);
    qint64 received = 0;
    bool paused = false, resumed = false;
    bool stoppedHere = false; // the transfer limit cancels with the same error
    QEventLoop loop;
    // Works in three stages. Past 1 MiB it arms the timer once, then returns without reading until
    // the timer has fired. After that it reads on, and past 64 MiB it aborts, which makes finished
    // fire and ends the loop.
    const auto take = [&] {
        if (paused && !resumed)
            return;
        received += reply->readAll().size();
        if (received > 1024 * 1024 && !paused) {
            paused = true;
            QTimer::singleShot(1000, reply, [&] {
                resumed = true;
                // This read makes room again: with the read buffer full, no new data would come in
                // to call take.
                received += reply->readAll().size();
            });
        }
        if (received > 64 * 1024 * 1024 && !stoppedHere) {
            stoppedHere = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(stoppedHere);
    EXPECT_GT(received, 64 * 1024 * 1024);
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    delete reply;
}

} // namespace
