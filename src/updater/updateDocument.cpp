/*
 * Reads, checks, filters and writes the update feed, a text of key:value lines in which each
 * release starts at a beginUpdate line. Reading goes from openFile or raw bytes into
 * createFromData, which splits the lines, proves the Ed25519 signature over the bytes after its
 * line, and only then fills the entries. Writing goes the other way: createData lists the entries
 * and signText puts the signature lines in front. updatesForThisMachine then picks from the parsed
 * entries those newer than the running build that fit the system version and processor. The two
 * file digest helpers at the end work on a package, not on the feed.
 */
#include "updater/updateDocument.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <unistd.h>

#include <cstring>

#include "bridge/ApplicationObject.h"
#include "bridge/MakerAddresses.h"
#include "bridge/VersionNumbers.h"
#include "docframework/DialogService.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "updater/PackageDigest.h"

namespace {

// The line end the writer uses; the reader accepts CR, LF and CR LF.
constexpr char kLineEnd = '\n';

struct Line {
    qsizetype start = 0; // first byte of the line
    qsizetype end = 0;   // one past its last byte (before the line end)
    qsizetype next = 0;  // one past its line end
};

// Gives offsets into data, not copies. Empty lines are kept, with start equal to end, and a line
// end at the very end of data adds no further line. For "a:1\r\nb" the first line has start 0, end
// 3 and next 5, the second start 5 and end 6.
QList<Line> splitLines(const QByteArray& data) {
    QList<Line> lines;
    const char* d = data.constData();
    const qsizetype n = data.size();
    qsizetype start = 0;
    while (start < n) {
        // memchr finds line ends far faster than a loop over every byte.
        const void* lf = std::memchr(d + start, '\n', size_t(n - start));
        const qsizetype lfAt = lf ? static_cast<const char*>(lf) - d : n;
        // The search for CR stops at the LF just found, so the earlier of the two ends the line; a
        // CR found here with no LF right after it ends a line by itself.
        const void* cr = std::memchr(d + start, '\r', size_t(lfAt - start));
        qsizetype end = cr ? static_cast<const char*>(cr) - d : lfAt;
        qsizetype next = end < n ? end + 1 : n;
        if (cr && next == lfAt)
            ++next; // CR LF
        lines.append({start, end, next});
        start = next;
    }
    return lines;
}

// A line's key and value, pointing into the feed's bytes (no copies: a
// feed has tens of thousands of lines).
struct KeyValue {
    QByteArrayView key;
    QByteArrayView value;

    bool is(QByteArrayView name) const {
        return key.size() == name.size() && key.compare(name, Qt::CaseInsensitive) == 0;
    }
};

// Splits at the first colon only, so a value may hold colons of its own, as a download address
// does. A line without a colon becomes a key with an empty value. Nothing is trimmed, and both
// views are good only while data lives unchanged.
KeyValue keyValue(const QByteArray& data, const Line& line) {
    const QByteArrayView text(data.constData() + line.start, line.end - line.start);
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return {text, {}};
    return {text.first(colon), text.sliced(colon + 1)};
}

QString text(QByteArrayView value) { return QString::fromUtf8(value); }

// Text that is empty, not a decimal number or too large for 32 bits gives 0. As a build, 0 is not
// newer than a running build of 0 or more; as a minOS it sets no lower bound.
int32_t number(QByteArrayView value) {
    bool ok = false;
    const int32_t n = value.toInt(&ok, 10);
    return ok ? n : 0;
}

// These let unique_ptr release the OpenSSL objects on every early return below.
struct PKeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& signature, const QByteArray& message) {
    // The calls below pass the fixed lengths 32 and 64 with bare pointers, so a shorter array
    // would be read past its end without this check.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()), 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL takes the whole message in
    // one call instead of in pieces.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: 0 is a wrong signature, and other values report errors that must not
    // count as success.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
}

// Returns the 64 raw signature bytes, or an empty array when the key can't be parsed, is of
// another kind or signing fails. signText relies on empty meaning failure.
QByteArray signEd25519(const QByteArray& privateKeyPem, const QByteArray& message) {
    // The BIO reads straight from the PEM's memory without copying it, so privateKeyPem must stay
    // alive until the key is parsed.
    BIO* bio = BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size()));
    std::unique_ptr<EVP_PKEY, PKeyFree> key(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    // A PEM can hold a private key of another algorithm, whose signature the reader's Ed25519
    // check could not accept.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return {};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    size_t length = 64;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) != 1)
        return {};
    return signature;
}

void integrityFailure() {
    docframework::dialogs().showMessageBox(updateDocument::integrityMessage(), nullptr);
}

} // namespace

// --- updateInfomation -----------------------------------------------------------------

updateInfomation::updateInfomation() { setReleaseDate(QDate::currentDate()); }

// Takes the day as text in the YYYYMMDD form and does not check it.
updateInfomation::updateInfomation(const QString& releaseDay) : releaseDateString(releaseDay) {}

// Cuts the text by position: "20240309" gives 2024, 3 and 9. Parts that are missing or not numeric
// read as 0, which makes the QDate invalid.
QDate updateInfomation::releaseDate() const {
    return QDate(releaseDateString.mid(0, 4).toInt(), releaseDateString.mid(4, 2).toInt(),
                 releaseDateString.mid(6, 2).toInt());
}

void updateInfomation::setReleaseDate(const QDate& date) {
    releaseDateString = QString::asprintf("%04d%02d%02d", date.year(), date.month(), date.day());
}

// Expects the six-digit form that OSVersion builds, two digits for each part. 101500 gives
// "10.15", as a patch of 0 is left out, and 110203 gives "11.2.3".
QString updateInfomation::minOSDisplayString() const {
    const QString digits = QString::number(MinOS);
    const int major = digits.left(2).toInt();
    const int minor = digits.mid(2, 2).toInt();
    const int patch = digits.mid(4, 2).toInt();
    QString text = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    if (patch != 0)
        text += QLatin1Char('.') + QString::number(patch);
    return text;
}

// --- Keys of the writer ---------------------------------------------------------------

FeedSigningKeys FeedSigningKeys::fromSettings() {
    FeedSigningKeys keys;
    const QString pem = qEnvironmentVariable("CRATELOOM_FEED_SIGNING_KEY");
    // This variable holds the path of a PEM file, while the two HMAC variables below hold the keys
    // themselves. A file that can't be read is logged and leaves the key empty, so signText later
    // returns nothing and writeFile reports the failure.
    if (!pem.isEmpty()) {
        const fw::CheckedRead read = fw::readRegularFile(pem, 64 * 1024);
        if (read.error)
            fw::systemLog(QStringLiteral("updateDocument: the signing key can't be read: ") + read.error->message);
        else
            keys.ed25519PrivateKeyPem = read.data;
    }
    keys.feedHmacKey = qgetenv("CRATELOOM_FEED_HMAC_KEY");
    keys.fileHmacKey = qgetenv("CRATELOOM_FILE_HMAC_KEY");
    return keys;
}

// --- updateDocument ---------------------------------------------------------------------

bool updateDocument::includeTestVersions = false;

bool updateDocument::isSecureLink(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

QString updateDocument::integrityMessage() {
    return QStringLiteral(
        "Update System failed to verify the integrity of the update file. Please report this to Tallowick.");
}

// The key is base64 text, decoded anew by each createFromData that reaches the signature check.
// The reference is to one shared value, so assigning to it changes the key for later feeds.
QString& updateDocument::feedPublicKey() {
    static QString key = MakerAddresses::kUpdateFeedPublicKey;
    return key;
}

// This number is compared with an entry's build: the nonRelease number when it is above 0, else
// the major version.
int32_t updateDocument::BuildVersion() {
    const ApplicationVersion v = App().version();
    return v.nonRelease > 0 ? v.nonRelease : v.major;
}

QString updateDocument::versionString() { return App().version().shortVersion; }

QByteArray updateDocument::createData(const FeedSigningKeys& keys) const {
    QList<QByteArray> lines;
    for (const auto& e : update) {
        // Must come first in each entry, since the reader assigns every following field to the
        // entry this line opened.
        lines << "beginUpdate";
        lines << "build:" + QByteArray::number(e->build);
        lines << "releaseDate:" + e->releaseDateString.toUtf8();
        lines << "download:" + e->downloadLink.toUtf8();
        lines << "minOS:" + QByteArray::number(e->MinOS);
        lines << "architecture:" + e->architectures.toUtf8();
        lines << "displayVersion:" + e->displayVersion.toUtf8();
        // Percent-encoding keeps line breaks in the change notes from ending the line; the reader
        // decodes them. The other fields are written as they stand and so must not contain line
        // breaks.
        lines << "changes:" + QUrl::toPercentEncoding(e->versionChanges);
        if (!e->downloadDisplaySize.isEmpty())
            lines << "downloadSize:" + e->downloadDisplaySize.toUtf8();
        if (e->isTestVersion)
            lines << "isTestVersion:YES";
        if (e->disabled)
            lines << "disabled:YES";
        lines << "fileSignature:" + e->fileSignature.toUtf8();
        lines << "fileSHA256:" + e->fileSHA256.toUtf8();
    }
    return signText(lines.join(kLineEnd), keys);
}

// The Ed25519 signature covers exactly the entries, that is, the bytes after the line end of the
// feedSignature line, which is the range createFromData verifies. Changing what is joined between
// the two breaks every feed written. Returns an empty array when signing fails.
QByteArray updateDocument::signText(const QByteArray& entries, const FeedSigningKeys& keys) {
    const QByteArray signature = signEd25519(keys.ed25519PrivateKeyPem, entries);
    if (signature.isEmpty())
        return {};
    QByteArray text = "feedSignature:" + signature.toBase64() + kLineEnd + entries;
    if (!keys.feedHmacKey.isEmpty()) {
        // First, and over everything after it: what older readers check.
        const QByteArray mac = QMessageAuthenticationCode::hash(text, keys.feedHmacKey, QCryptographicHash::Sha256);
        // This line stands before feedSignature and so outside the Ed25519 signature;
        // createFromData matches no key named "signature" and passes over it.
        text = "signature:" + mac.toHex() + kLineEnd + text;
    }
    return text;
}

bool updateDocument::writeFile(const fw::FileRef& file) const {
    const QByteArray text = createData(FeedSigningKeys::fromSettings());
    // The tests run in this order so that nothing is written without a file or a signed text.
    // saveAtomically's result counts as true when it failed.
    if (!file || text.isEmpty() || fw::saveAtomically(file->nativePath(), text)) {
        docframework::dialogs().showMessageBox(QStringLiteral("Unable to save the file, sorry"), nullptr);
        return false;
    }
    return true;
}

// Keeps the feed's order and shares the entries with the document. The build must be strictly
// greater, so running build 200 is not offered 200 again. The architecture is looked for as a part
// of the entry's text, so one entry can name several.
QList<std::shared_ptr<updateInfomation>> updateDocument::availableUpdates(int32_t build, int32_t systemVersion,
                                                                          const QString& architecture) const {
    QList<std::shared_ptr<updateInfomation>> result;
    for (const auto& e : update) {
        if (e->build > build && e->MinOS <= systemVersion &&
            e->architectures.contains(architecture, Qt::CaseInsensitive) && !e->disabled &&
            (!e->isTestVersion || includeTestVersions))
            result << e;
    }
    return result;
}

// The second pass offers entries that name only i386 when none names this machine's own
// architecture. Where systemArchitecture already answers i386, it repeats the same search.
QList<std::shared_ptr<updateInfomation>> updateDocument::updatesForThisMachine() const {
    auto list = availableUpdates(BuildVersion(), OSVersion(), systemArchitecture());
    if (list.isEmpty())
        list = availableUpdates(BuildVersion(), OSVersion(), QStringLiteral("i386"));
    return list;
}

std::unique_ptr<updateDocument> updateDocument::createFromData(const QByteArray& data) {
    if (data.size() > kMaximumFeedSize) {
        fw::systemLog(QStringLiteral("updateDocument.createFromData the feed is larger than 1 MiB."));
        return nullptr;
    }
    const QList<Line> lines = splitLines(data);

    // The signature first, over the raw bytes: nothing of a feed that fails
    // it is read.
    qsizetype signatures = 0;
    // Points into lines, which is const and so never moves its elements.
    const Line* signatureLine = nullptr;
    bool entrySeen = false;
    bool signatureAfterEntry = false;
    for (const Line& line : lines) {
        const KeyValue kv = keyValue(data, line);
        if (kv.is("beginUpdate")) {
            entrySeen = true;
        } else if (kv.is("feedSignature")) {
            ++signatures;
            signatureLine = &line;
            // The signature covers only what follows its line, so an entry standing before it
            // would be unsigned; such a feed is refused as a whole.
            signatureAfterEntry = signatureAfterEntry || entrySeen;
        }
    }
    // Data with neither a signature nor an entry is taken as no feed at all and gives nullptr
    // without a message; entries without a signature do raise one.
    if (signatures == 0) {
        if (entrySeen)
            integrityFailure();
        return nullptr;
    }
    if (signatures > 1 || signatureAfterEntry) {
        integrityFailure();
        return nullptr;
    }
    // With this option a character outside the base64 alphabet fails the decoding instead of being
    // skipped, and the result then tests false below.
    const auto signature = QByteArray::fromBase64Encoding(keyValue(data, *signatureLine).value.trimmed().toByteArray(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    const auto publicKey =
        QByteArray::fromBase64Encoding(feedPublicKey().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || !publicKey ||
        !verifyEd25519(*publicKey, *signature, data.mid(signatureLine->next))) {
        integrityFailure();
        return nullptr;
    }

    auto doc = std::make_unique<updateDocument>();
    // Lines above the signature are not covered by it. As the signature must precede the first
    // beginUpdate, their fields end up here and are dropped with it.
    updateInfomation scratch; // what stands before the first entry
    updateInfomation* e = &scratch;
    const QString today = scratch.releaseDateString; // asked once, not for every entry
    // Unknown keys are ignored. When a key is repeated within an entry the last one wins, except
    // for the two flags.
    for (const Line& line : lines) {
        const KeyValue kv = keyValue(data, line);
        if (kv.key.isEmpty())
            continue;
        if (kv.is("beginUpdate")) {
            doc->update << std::make_shared<updateInfomation>(today);
            e = doc->update.last().get();
        } else if (kv.is("build")) {
            e->build = number(kv.value);
        } else if (kv.is("releaseDate")) {
            e->releaseDateString = text(kv.value);
        } else if (kv.is("download")) {
            e->downloadLink = text(kv.value);
        } else if (kv.is("minOS")) {
            e->MinOS = number(kv.value);
        } else if (kv.is("architecture")) {
            e->architectures = text(kv.value);
        } else if (kv.is("displayVersion")) {
            e->displayVersion = text(kv.value);
        } else if (kv.is("changes")) {
            e->versionChanges = QString::fromUtf8(QByteArray::fromPercentEncoding(kv.value.toByteArray()));
        } else if (kv.is("downloadSize")) {
            e->downloadDisplaySize = text(kv.value);
        } else if (kv.is("isTestVersion")) {
            // Once set, the flag stays set: a later line with another value in the same entry
            // can't clear it. The same goes for disabled.
            e->isTestVersion = e->isTestVersion || kv.value.compare("YES", Qt::CaseInsensitive) == 0;
        } else if (kv.is("disabled")) {
            e->disabled = e->disabled || kv.value.compare("YES", Qt::CaseInsensitive) == 0;
        } else if (kv.is("fileSignature")) {
            e->fileSignature = text(kv.value);
        } else if (kv.is("fileSHA256")) {
            // Hex digits mean the same in either case, so spacing and case are evened out here,
            // before anything compares the digest.
            e->fileSHA256 = text(kv.value).trimmed().toLower();
        }
    }
    // A signed feed may still carry a link the download would refuse; the
    // entry goes at once, so no road (the browser's included) is offered it.
    doc->update.removeIf([](const std::shared_ptr<updateInfomation>& entry) {
        // Returning false keeps the entry. One with no link at all stays, since it holds no
        // address to refuse.
        if (entry->downloadLink.isEmpty() || isSecureLink(QUrl(entry->downloadLink)))
            return false;
        fw::systemLog(QStringLiteral("updateDocument: the entry of build %1 is dropped, its download address is not https: %2")
                          .arg(entry->build)
                          .arg(entry->downloadLink));
        return true;
    });
    // A document returned from here therefore has at least one entry; a signed feed left with none
    // gives nullptr without a message.
    if (doc->update.isEmpty())
        return nullptr;
    return doc;
}

std::unique_ptr<updateDocument> updateDocument::openFile(const fw::FileRef& file) {
    if (!file)
        return nullptr;
    // One byte more than a feed may have, so a read filled up to this limit fails createFromData's
    // size check instead of being parsed as a cut-off feed.
    const fw::CheckedRead read = fw::readRegularFile(file->nativePath(), kMaximumFeedSize + 1);
    if (read.error) {
        fw::systemLog(QStringLiteral("updateDocument.openFile ") + read.error->message);
        return nullptr;
    }
    return createFromData(read.data);
}

QString updateDocument::systemArchitecture() {
    // The machine's own processor: there is no Finder here whose
    // architecture would stand for it.
    return QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64") ? QStringLiteral("X86_64")
                                                                         : QStringLiteral("i386");
}

// Two digits for each part make versions comparable as plain integers: 10.15.7 becomes 101507,
// below 110203 for 11.2.3. This is the scale of an entry's MinOS.
int32_t updateDocument::OSVersion() {
    const auto v = Halyard2015::operatingSystemVersion();
    const QString digits = QString::asprintf("%02d%02d%02d", v.majorVersion, v.minorVersion, v.patchVersion);
    return digits.toInt();
}

// An HMAC-SHA256 of the file's bytes in base64, fed through readFile's callback. Empty when there
// is no file, no key or the read fails.
QString updateDocument::createFileSignature(const fw::FileRef& file, const QByteArray& fileKey) {
    if (!file || fileKey.isEmpty())
        return {};
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, fileKey);
    if (!PackageDigest::readFile(file->nativePath(), [&mac](const char* d, qsizetype n) { mac.addData(d, n); }))
        return {};
    const QByteArray b64 = mac.result().toBase64();
    QByteArray lines;
    // The 32 bytes of the MAC make 44 base64 characters, so the loop runs once and the result has
    // no line break, which a feed line could not carry.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        lines += (i ? "\n" : "") + b64.mid(i, 76);
    return QString::fromLatin1(lines);
}

// An empty result means the file could not be read; an empty file still has a digest.
QString updateDocument::fileSHA256(const QString& path) {
    PackageDigest digest;
    if (!PackageDigest::readFile(path, [&digest](const char* d, qsizetype n) { digest.add(d, n); }))
        return {};
    return digest.hex();
}
