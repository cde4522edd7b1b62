#pragma once
// The SHA-256 digest of an update package, taken as its bytes stream past
// (from the network, or from a file in pieces), so no package is ever held
// whole in memory.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// OpenSSL's SHA-256, which uses the processor's hash instructions.
class PackageDigest {
public:
    PackageDigest();
    ~PackageDigest();
    PackageDigest(const PackageDigest&) = delete;
    PackageDigest& operator=(const PackageDigest&) = delete;

    void add(const char* data, qsizetype size);
    // Lower-case hex of what was added so far.
    QString hex() const;
    void reset();

    // Feeds a regular file's bytes to sink in pieces; false when it is no
    // regular file or can't be read.
    static bool readFile(const QString& path, const std::function<void(const char*, qsizetype)>& sink);

private:
    struct Context;
    std::unique_ptr<Context> m_ctx;
};
