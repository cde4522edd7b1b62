#pragma once
// The update feed: lines of key, colon and value that list each release.
// The program trusts a feed only through its Ed25519 signature (the
// "feedSignature:" line, checked with the public key the program carries)
// and a package only through the SHA-256 digest its entry gives
// ("fileSHA256:"). The keyed hashes of older feeds ("signature:" and
// "fileSignature:") are still written, when the writer holds the keys, so
// readers that know only them go on reading new feeds; this reader ignores
// them, since a key every reader holds is no secret. Main thread.
#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

#include "framework/FileHandle.h"

// One release of the feed.
class updateInfomation {
public:
    updateInfomation();
    // With a release day ("yyyyMMdd") already known: the reader's entries.
    explicit updateInfomation(const QString& releaseDay);

    int32_t build = 0;
    QString releaseDateString;
    QString downloadLink;
    int32_t MinOS = 100900;
    QString architectures = QStringLiteral("i386, x86_64");
    QString displayVersion;
    QString versionChanges = QStringLiteral("Version Changes");
    QString downloadDisplaySize;
    QString fileSignature; // the keyed hash of older readers; not checked here
    QString fileSHA256;    // the package's digest, lower-case hex
    bool isTestVersion = false;
    bool disabled = false;

    // The date of releaseDateString ("yyyyMMdd"); invalid when it holds none.
    QDate releaseDate() const;
    void setReleaseDate(const QDate& date);
    // MinOS as a version: 100900 gives "10.9", 101203 "10.12.3".
    QString minOSDisplayString() const;
};

// What the feed's writer signs with: settings of the writer only, never of
// the program. Empty parts are left out of the feed.
struct FeedSigningKeys {
    QByteArray ed25519PrivateKeyPem; // signs "feedSignature:"; required for a feed the program reads
    QByteArray feedHmacKey;          // "signature:" for older readers
    QByteArray fileHmacKey;          // their "fileSignature:" of a package

    // CRATELOOM_FEED_SIGNING_KEY (a PEM file), CRATELOOM_FEED_HMAC_KEY and
    // CRATELOOM_FILE_HMAC_KEY.
    static FeedSigningKeys fromSettings();
};

class updateDocument {
public:
    // A feed larger than this is no feed.
    static constexpr qsizetype kMaximumFeedSize = 1024 * 1024;
    static QString integrityMessage();

    QList<std::shared_ptr<updateInfomation>> update;

    static int32_t BuildVersion();
    static QString versionString();
    // Process-wide; once true it stays true.
    static bool includeTestVersions;
    // The public key feeds are checked with (raw 32 bytes in Base64); the
    // maker's by default, tests set their own.
    static QString& feedPublicKey();

    // The feed text, signed with keys; an empty text when a key can't be used.
    QByteArray createData(const FeedSigningKeys& keys) const;
    // The signature lines put before a feed's entries text, as createData does.
    static QByteArray signText(const QByteArray& entries, const FeedSigningKeys& keys);
    // createData with the writer's settings, saved atomically; false with
    // the message box "Unable to save the file, sorry" when it fails.
    bool writeFile(const fw::FileRef& file) const;

    QList<std::shared_ptr<updateInfomation>> availableUpdates(int32_t build, int32_t systemVersion,
                                                              const QString& architecture) const;
    QList<std::shared_ptr<updateInfomation>> updatesForThisMachine() const;

    // nullptr when the text holds no entry, or fails its signature (then the
    // integrity message has been shown).
    static std::unique_ptr<updateDocument> createFromData(const QByteArray& data);
    static std::unique_ptr<updateDocument> openFile(const fw::FileRef& file);

    // An https address with a host: the only kind an update is fetched from
    // or handed to the browser.
    static bool isSecureLink(const QUrl& url);

    static QString systemArchitecture();
    static int32_t OSVersion();
    // The keyed hash of older readers, made with the writer's file key;
    // empty when there is no key or the file can't be read.
    static QString createFileSignature(const fw::FileRef& file, const QByteArray& fileKey);
    // The file's SHA-256 in lower-case hex, read in pieces; empty when it
    // can't be read (a pipe, a folder, a missing file).
    static QString fileSHA256(const QString& path);
};
