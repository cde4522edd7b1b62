#include "network/TlsSettings.h"

#include <QSslCertificate>

#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"

namespace net {

QSslConfiguration tlsConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString path = qEnvironmentVariable(kCaFileVariable);
    if (path.isEmpty())
        return config;
    // A setting, yet read like any file: a pipe or a huge file never blocks a request.
    const fw::CheckedRead read = fw::readRegularFile(path, 4 * 1024 * 1024);
    const QList<QSslCertificate> extra =
        read.error ? QList<QSslCertificate>() : QSslCertificate::fromData(read.data, QSsl::Pem);
    if (extra.isEmpty()) {
        fw::systemLog(QStringLiteral("TLS: no certificate in ") + path);
        return config;
    }
    QList<QSslCertificate> all = config.caCertificates();
    all += extra;
    config.setCaCertificates(all);
    return config;
}

} // namespace net
