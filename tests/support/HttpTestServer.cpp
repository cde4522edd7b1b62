/*
 * Serves scripted HTTP answers on a loopback port, over plain TCP or over TLS with certificates
 * generated in the process. The constructor starts a thread, moves a worker onto it and waits
 * until the worker listens; from then on sockets live and are served there. A request's head is
 * collected, its target logged and its path looked up, and a copy of the matching reply is written
 * in one of several delivery modes. Callers and worker meet in one shared state, where a mutex
 * guards replies and counters. Teardown stops and deletes the worker on its own thread before that
 * thread quits.
 */
#include "support/HttpTestServer.h"
#include "support/Identities.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace fixtures {

// --- Certificates -----------------------------------------------------------------

namespace {

// These deleters let unique_ptr own OpenSSL objects, so a require() that throws halfway through a
// certificate still frees what was made.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    return key;
}

// OpenSSL parses the value text against the context: "hash" digests the public key of cert,
// "keyid:always" copies the key identifier of issuer. So the key must be set, and the issuer must
// have its own identifier, before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    // Position -1 appends. The certificate stores a copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// issuer null: self-signed (an authority).
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altNames,
                     long serial) {
    Cert cert(X509_new());
    require(cert != nullptr, "new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from a day ago, so a small clock difference can't make it "not yet valid", until 3650
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 3650);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Crateloom Tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    // A self-signed certificate is its own signer. Its subject name must be complete by now,
    // because the issuer name is copied from it.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Read in this branch only, so authorities can pass null. Clients match the host against
        // these names, and an address needs an IP entry.
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Signing comes last because the signature covers every field and extension set above.
    require(X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

QByteArray keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // data points into the BIO's own memory, so the bytes are copied before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

struct ServerIdentity {
    QByteArray certificatePem;
    QByteArray keyPem;
};

// QTemporaryDir deletes its folder when destroyed, so caFile names a readable file only while this
// object lives.
struct Materials {
    QTemporaryDir folder;
    QString caFile;
    ServerIdentity trusted, untrusted, wrongHost;
};

// Built on the first call and then shared. Initialising a local static is thread-safe, and if it
// throws, the next call tries again. The object is never deleted, so references to it stay valid.
const Materials& materials() {
    static Materials* made = [] {
        auto* m = new Materials;
        require(m->folder.isValid(), "folder");
        Key caKey = newKey();
        Cert ca = makeCertificate(caKey.get(), "Crateloom Test TLS Authority", nullptr, nullptr, nullptr, 1);
        Key otherKey = newKey();
        // Same name and serial as the first authority but another key: matching issuers by name
        // can't tell the two apart, only the key identifier and the signature can.
        Cert other = makeCertificate(otherKey.get(), "Crateloom Test TLS Authority", nullptr, nullptr, nullptr, 1);
        // One key serves all three leaves, so they differ only in their issuer or host name.
        Key serverKey = newKey();
        Cert trusted = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(),
                                       "IP:127.0.0.1,DNS:localhost", 2);
        Cert untrusted = makeCertificate(serverKey.get(), "127.0.0.1", other.get(), otherKey.get(),
                                         "IP:127.0.0.1,DNS:localhost", 2);
        // Serial 3, since this authority already issued 2, and issuer plus serial must identify a
        // certificate.
        Cert wrongHost = makeCertificate(serverKey.get(), "updates.invalid", ca.get(), caKey.get(),
                                         "DNS:updates.invalid", 3);
        const QByteArray key = keyPem(serverKey.get());
        m->trusted = {pemOf(trusted.get()), key};
        m->untrusted = {pemOf(untrusted.get()), key};
        m->wrongHost = {pemOf(wrongHost.get()), key};
        m->caFile = m->folder.filePath(QStringLiteral("test-ca.pem"));
        QFile file(m->caFile);
        require(file.open(QIODevice::WriteOnly) && file.write(pemOf(ca.get())) > 0, "write");
        return m;
    }();
    return *made;
}

// Unlisted codes get a filler phrase, which keeps the status line in three parts; clients go by
// the number.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Limits what readRequest() buffers for a connection whose head has not ended yet.
constexpr qint64 kMaxRequestHead = 64 * 1024;

} // namespace

HttpReply HttpReply::ok(QByteArray body, QByteArray contentType) {
    HttpReply reply;
    reply.body = std::move(body);
    reply.headers.emplaceBack("Content-Type", std::move(contentType));
    return reply;
}

HttpReply HttpReply::withStatus(int status, QByteArray body) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplaceBack("Content-Type", "text/html");
    return reply;
}

HttpReply HttpReply::redirect(const QString& location, int status) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplaceBack("Location", location.toUtf8());
    return reply;
}

// --- The server ---------------------------------------------------------------------

// Lives on the server's thread; HttpTestServer talks to it under the mutex.
class ServerWorker : public QObject {
public:
    // Runs on the thread that creates the server, so it makes no sockets; start() does that on the
    // server's thread. The state is borrowed and must outlive the worker.
    ServerWorker(HttpTestServer::State* state) : m_state(state) {}
    void start();
    void stop();

private:
    void accept(QTcpSocket* socket);
    void readRequest(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpReply& reply);

    HttpTestServer::State* m_state;
    std::unique_ptr<QTcpServer> m_server;
};

// scheme and certificate are set before the worker starts and only read afterwards, so they need
// no lock. port is atomic because one thread writes it and others read it. The members after the
// mutex are guarded by it.
struct HttpTestServer::State {
    HttpTestServer::Scheme scheme;
    HttpTestServer::Certificate certificate;
    QThread thread;
    ServerWorker* worker = nullptr;
    std::atomic<quint16> port{0};
    mutable QMutex mutex;
    QHash<QString, HttpReply> replies;
    HttpReply fallback = HttpReply::withStatus(404, "<html><body>Not found</body></html>");
    // Holds full targets, while counts is keyed by path: "/a?x=1" and "/a?x=2" make two entries
    // here and a count of 2 for "/a".
    QStringList requests;
    QHash<QString, int> counts;
};

void ServerWorker::start() {
    if (m_state->scheme == HttpTestServer::Scheme::Https) {
        const Materials& m = materials();
        const ServerIdentity& id = m_state->certificate == HttpTestServer::Certificate::Trusted     ? m.trusted
                                   : m_state->certificate == HttpTestServer::Certificate::Untrusted ? m.untrusted
                                                                                                   : m.wrongHost;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(id.certificatePem, QSsl::Pem));
        config.setPrivateKey(QSslKey(id.keyPem, QSsl::Ec, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new QSslServer;
        ssl->setSslConfiguration(config);
        m_server.reset(ssl);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // Fires when a connection enters the pending queue, which a TLS socket does only after its
    // handshake. The loop empties the queue, as several may be waiting.
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            accept(socket);
    });
    require(m_server->listen(QHostAddress::LocalHost, 0), "listen");
    // The chosen port is known only after listen() has succeeded.
    m_state->port = m_server->serverPort();
}

// Must run on the server's thread. Open sockets are aborted first, since stalled and endless ones
// would not end by themselves; they are children of the server, so reset() deletes any that
// remain.
void ServerWorker::stop() {
    if (m_server) {
        for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>())
            socket->abort();
        m_server->close();
    }
    m_server.reset();
}

void ServerWorker::accept(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The request may have arrived before readyRead was connected, and no further signal would
    // announce it.
    if (socket->bytesAvailable() > 0)
        readRequest(socket);
}

// Gathers the head across calls in a property of the socket, so it goes away with the socket, and
// answers once. A request body is not waited for.
void ServerWorker::readRequest(QTcpSocket* socket) {
    // Later bytes, such as a request body, are read and dropped so they don't pile up in the
    // buffer.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // Searched in the joined text, so a blank line split between two packets is still found.
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHead)
            socket->abort();
        else
            socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1" and the path "/a". A line without a second
    // word gives an empty target, which is logged too.
    const QString target = requestLine.size() >= 2 ? QString::fromUtf8(requestLine[1]) : QString();
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    HttpReply reply;
    {
        // The reply is copied under the lock and written after its release, so slow sockets don't
        // hold up setReply().
        QMutexLocker lock(&m_state->mutex);
        m_state->requests.append(target);
        m_state->counts[path] += 1;
        reply = m_state->replies.value(path, m_state->fallback);
    }
    answer(socket, reply);
}

void ServerWorker::answer(QTcpSocket* socket, const HttpReply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // An endless reply sends no length even if contentLength is set; the closing connection marks
    // the end of its body.
    const bool endless = reply.delivery == HttpReply::Delivery::Endless;
    const qint64 length = reply.contentLength.value_or(reply.body.size());
    if (length >= 0 && !endless)
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    out += "Connection: close\r\n\r\n";

    using D = HttpReply::Delivery;
    switch (reply.delivery) {
    case D::Whole:
        socket->write(out + reply.body);
        // Closes only after the pending bytes are written, so the body isn't cut.
        socket->disconnectFromHost();
        break;
    case D::Stall:
        // Content-Length still announces the full body unless overridden, so the client can tell
        // that bytes are missing.
        socket->write(out + reply.body.left(reply.sendBeforeStop));
        break;
    case D::CloseEarly:
        socket->write(out + reply.body.left(reply.sendBeforeStop));
        socket->disconnectFromHost();
        break;
    case D::Trickle: {
        socket->write(out);
        // A child of the socket, so it ends when the client leaves. The body is captured by value
        // because the reply is gone by the first tick.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = reply.body] {
            // Tested before writing, so the connection closes one interval after the last byte:
            // three bytes take four ticks.
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid(*sent, 1));
            ++*sent;
        });
        timer->start(reply.trickleIntervalMs);
        break;
    }
    case D::Endless: {
        // An empty chunk would write nothing, so no signal would come to trigger the next refill.
        const QByteArray chunk = reply.body.isEmpty() ? QByteArray(16 * 1024, 'x') : reply.body;
        socket->write(out + chunk);
        // Refilled as the client drains it, so memory stays bounded on both
        // sides; from the event loop, since a TLS socket reports bytes
        // written while it is still inside write. A TLS socket says
        // bytesWritten when it has encrypted what it was given, which is
        // long before the network takes it: while too much waits encrypted
        // nothing is added, so its draining (encryptedBytesWritten) must
        // refill too, or the stream stops for good once it is empty.
        auto scheduled = std::make_shared<bool>(false);
        auto* ssl = qobject_cast<QSslSocket*>(socket);
        const auto refill = [socket, ssl, chunk, scheduled] {
            // Many signals can arrive before the event loop runs; the flag merges them into one
            // refill.
            if (*scheduled)
                return;
            *scheduled = true;
            QTimer::singleShot(0, socket, [socket, ssl, chunk, scheduled] {
                *scheduled = false;
                const qint64 pending = socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
                // Below 262144 waiting bytes one more chunk is added, so the backlog stays under
                // that limit plus one chunk.
                if (pending < 256 * 1024)
                    socket->write(chunk);
            });
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        if (ssl)
            QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket, refill);
        break;
    }
    }
}

HttpTestServer::HttpTestServer(Scheme scheme, Certificate certificate) : m_state(std::make_unique<State>()) {
    m_state->scheme = scheme;
    m_state->certificate = certificate;
    if (scheme == Scheme::Https)
        materials(); // made here, so a failure names the test that needed it
    m_state->thread.setObjectName(QStringLiteral("HttpTestServer"));
    m_state->thread.start();
    // Has no parent, since an object with a parent can't change threads.
    m_state->worker = new ServerWorker(m_state.get());
    m_state->worker->moveToThread(&m_state->thread);
    // Blocks until start() has returned, so the port is set when it is checked below.
    QMetaObject::invokeMethod(m_state->worker, [w = m_state->worker] { w->start(); }, Qt::BlockingQueuedConnection);
    require(m_state->port != 0, "no port");
}

// Server and sockets must be destroyed on their own thread, so the worker is stopped and deleted
// there while this call waits. The thread must have finished before the state that holds it goes.
HttpTestServer::~HttpTestServer() {
    QMetaObject::invokeMethod(
        m_state->worker,
        [w = m_state->worker] {
            w->stop();
            delete w;
        },
        Qt::BlockingQueuedConnection);
    m_state->thread.quit();
    m_state->thread.wait();
}

void HttpTestServer::setReply(const QString& path, HttpReply reply) {
    QMutexLocker lock(&m_state->mutex);
    m_state->replies.insert(path, std::move(reply));
}

void HttpTestServer::setFallback(HttpReply reply) {
    QMutexLocker lock(&m_state->mutex);
    m_state->fallback = std::move(reply);
}

// Splits at the first '?', because setPath() would encode it as part of the path. The host is the
// address named in the trusted certificate.
QUrl HttpTestServer::url(const QString& path) const {
    QUrl url;
    url.setScheme(m_state->scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    const qsizetype query = path.indexOf(QLatin1Char('?'));
    url.setPath(query < 0 ? path : path.left(query));
    if (query >= 0)
        url.setQuery(path.mid(query + 1));
    return url;
}

quint16 HttpTestServer::port() const { return m_state->port; }

int HttpTestServer::requestCount() const {
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->requests.size());
}

// Takes the path without its query; a path never requested gives 0.
int HttpTestServer::requestCount(const QString& path) const {
    QMutexLocker lock(&m_state->mutex);
    return m_state->counts.value(path);
}

QStringList HttpTestServer::requests() const {
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

QString HttpTestServer::caFile() { return materials().caFile; }

// The initialisers save the old value before the body overwrites it. The flag is needed because
// qgetenv() returns an empty array for both an unset and an empty variable.
TlsCaEnvironment::TlsCaEnvironment()
    : m_old(qgetenv("CRATELOOM_TLS_CA_FILE")), m_hadOld(qEnvironmentVariableIsSet("CRATELOOM_TLS_CA_FILE")) {
    qputenv("CRATELOOM_TLS_CA_FILE", HttpTestServer::caFile().toUtf8());
}

TlsCaEnvironment::~TlsCaEnvironment() {
    if (m_hadOld)
        qputenv("CRATELOOM_TLS_CA_FILE", m_old);
    else
        qunsetenv("CRATELOOM_TLS_CA_FILE");
}

} // namespace fixtures
