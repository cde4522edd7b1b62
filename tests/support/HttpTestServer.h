#pragma once
// A scripted HTTP and HTTPS server on 127.0.0.1 (port 0: the system picks
// one), for tests that must not touch the internet. Each test starts its own.
// The server runs on a thread of its own, so a client that waits in a nested
// event loop, or blocks, still gets its answer.
//
// HTTPS uses a test authority made once per process; point the program's
// TLS setting at it with TlsCaEnvironment (CRATELOOM_TLS_CA_FILE). The server
// can also present a certificate of an authority nobody trusts, or a trusted
// one issued for another host, to try the client's checks.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace fixtures {

// One scripted answer.
struct HttpReply {
    enum class Delivery {
        Whole,      // headers and body, then the connection closes
        Stall,      // headers and the first `sendBeforeStop` body bytes, then silence (kept open)
        CloseEarly, // headers and the first `sendBeforeStop` body bytes, then the connection closes
        Trickle,    // headers, then one body byte every `trickleIntervalMs`
        Endless,    // headers without a length, then the body over and over until the client leaves
    };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent as given, after the status line
    QByteArray body;
    // The Content-Length sent: the body's size when unset (a different value
    // lies); no Content-Length header at all when negative.
    std::optional<qint64> contentLength;
    Delivery delivery = Delivery::Whole;
    qint64 sendBeforeStop = 0;
    int trickleIntervalMs = 1000;

    static HttpReply ok(QByteArray body, QByteArray contentType = "application/octet-stream");
    static HttpReply withStatus(int status, QByteArray body = {});
    // A redirect (302 unless said) to an absolute or relative address.
    static HttpReply redirect(const QString& location, int status = 302);
};

class HttpTestServer {
public:
    enum class Scheme { Http, Https };
    enum class Certificate {
        Trusted,   // issued by the test authority for 127.0.0.1 and localhost
        Untrusted, // issued for 127.0.0.1 by an authority outside every trust list
        WrongHost, // issued by the test authority, but for another host name
    };

    explicit HttpTestServer(Scheme scheme = Scheme::Https, Certificate certificate = Certificate::Trusted);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // The answer for a path (without query); replaces an earlier one. Paths
    // without an answer get the fallback, a 404 page unless set.
    void setReply(const QString& path, HttpReply reply);
    void setFallback(HttpReply reply);

    // "https://127.0.0.1:<port><path>" (or http).
    QUrl url(const QString& path = QStringLiteral("/")) const;
    quint16 port() const;

    // Requests whose head was read completely, in all and for one path.
    int requestCount() const;
    int requestCount(const QString& path) const;
    // Their targets (path and query) in the order they came.
    QStringList requests() const;

    // The test authority's certificate (PEM file), made once per process.
    static QString caFile();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Sets CRATELOOM_TLS_CA_FILE to the test authority for the life of the
// object, and puts back what was there before.
class TlsCaEnvironment {
public:
    TlsCaEnvironment();
    ~TlsCaEnvironment();
    TlsCaEnvironment(const TlsCaEnvironment&) = delete;
    TlsCaEnvironment& operator=(const TlsCaEnvironment&) = delete;

private:
    QByteArray m_old;
    bool m_hadOld;
};

} // namespace fixtures
