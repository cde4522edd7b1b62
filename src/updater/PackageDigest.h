#pragma once
// The SHA-256 digest of an update package, taken as its bytes stream past
// (from the network, or from a file in pieces), so no package is ever held
// whole in memory.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <functional>

class PackageDigest {
public:
    void add(const char* data, qsizetype size) { hash_.addData(QByteArrayView(data, size)); }
    // Lower-case hex.
    QString hex() const { return QString::fromLatin1(hash_.result().toHex()); }
    void reset() { hash_.reset(); }

    // Feeds a regular file's bytes to sink in pieces; false when it is no
    // regular file or can't be read.
    static bool readFile(const QString& path, const std::function<void(const char*, qsizetype)>& sink);

private:
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};
