/*
 * Wraps keychain certificates, identities and code signatures in objects, and judges whether a
 * certificate is fit to use. The free functions run a keychain query through copyMatching and wrap
 * what comes back; the certificate's accessors read their fields from a values dictionary that is
 * fetched on first use and kept with the wrapper. A certificate's status is settled by its dates,
 * then by the system's trust evaluation, then by its signing chain if it is trusted or by its
 * issuer's status if it isn't. The verdict is cached, with lastError and missingAuthority as its
 * explanation. Code objects cache their signing information in the same way.
 */
#include "identities/Security.h"

#include "bridge/Halyard2015.h"
#include "docframework/Localized.h"
#include "document/SigningServices.h"
#include "framework/SystemLog.h"
#include "macos/CoreFoundation.h"
#include "signing/IdentityStore.h"
#include "signing/Security.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>

namespace Security {

namespace {

// Seconds from the start of 1970 to the start of 2001 UTC, the date the framework counts from:
// 11323 days of 86400 seconds. It is added to turn a record's number into Unix time and subtracted
// to put the clock on the record's scale.
constexpr double kSecondsTo2001 = 978307200.0;
// Apple's chains are three deep; a walk longer than this is no chain.
constexpr int kMaxChainLevels = 16;

// Upper case matters: judgeSigning compares the result with ==, though most other comparisons here
// ignore case.
QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

// Returns a +1 dictionary that the caller must adopt. The strings come from make and are adopted,
// while numberWithBool hands out a borrowed object, so that one is retained instead.
macos::NSDictionary* query(std::initializer_list<std::pair<const char*, QString>> entries) {
    auto* q = macos::NSMutableDictionary::make();
    for (const auto& [key, value] : entries) {
        macos::Strong text = macos::Strong::adopt(macos::NSString::make(value));
        q->setObject(text.get(), QString::fromLatin1(key));
    }
    macos::Strong yes(macos::NSNumber::numberWithBool(true));
    q->setObject(yes.get(), QStringLiteral("r_Ref"));
    return q;
}

// Runs a query; the framework's array or single object (+1), or the status.
macos::id copyMatching(std::initializer_list<std::pair<const char*, QString>> entries, int32_t& status) {
    macos::Strong q = macos::Strong::adopt(query(entries));
    macos::id result = nullptr;
    status = macos::SecItemCopyMatching(static_cast<macos::NSDictionary*>(q.get()), &result);
    // Null stands for failure, and finding nothing counts as failure too; the status then tells
    // the caller why.
    return status == macos::errSecSuccess ? result : nullptr;
}

// The array owns its elements and is released soon after by the callers that ran a query, so each
// wrapper takes a reference of its own (the true).
template <class T>
std::vector<std::shared_ptr<T>> wrapAll(macos::id array) {
    std::vector<std::shared_ptr<T>> out;
    const uint64_t count = Halyard2015::NSArrayCount(array);
    for (uint64_t i = 0; i < count; ++i)
        out.push_back(std::make_shared<T>(Halyard2015::NSArrayObjectAtIndex(array, i), true));
    return out;
}

QString ymd(const QDateTime& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

QString authorityError(const QString& issuer, const QString& reason) {
    return QStringLiteral("Error with Authority Certificate \"%1\", error %2").arg(issuer, reason);
}

} // namespace

// Without a limit in the query the framework answers with a single object, not an array. It
// arrives at +1 and the wrapper takes that reference over, hence the false.
SecCertificateRef certificateNamed(const QString& name, QString& error) {
    error.clear();
    int32_t status = 0;
    macos::id found = copyMatching({{"labl", name}, {"class", QStringLiteral("cert")}}, status);
    if (!found) {
        error = SecCopyErrorMessageString(status);
        return nullptr;
    }
    return std::make_shared<SecCertificate>(found, false);
}

// The status is dropped here, so a failed query and a label nobody bears both give an empty
// vector. Where the reason matters, certificateNamed has to be asked, as authorityCertificate
// does.
std::vector<SecCertificateRef> certificatesNamed(const QString& name) {
    int32_t status = 0;
    macos::Strong found = macos::Strong::adopt(copyMatching(
        {{"labl", name}, {"class", QStringLiteral("cert")}, {"m_Limit", QStringLiteral("m_LimitAll")}}, status));
    return found ? wrapAll<SecCertificate>(found.get()) : std::vector<SecCertificateRef>{};
}

// Gives the first identity under the label whose certificate is Valid, else the first one found,
// so a result doesn't mean that the identity is usable: the caller still has to look at its
// certificate's status.
SecIdentityRef identityNamed(const QString& name, QString& error) {
    error.clear();
    int32_t status = 0;
    macos::Strong found = macos::Strong::adopt(copyMatching(
        {{"labl", name}, {"class", QStringLiteral("idnt")}, {"m_Limit", QStringLiteral("m_LimitAll")}}, status));
    if (!found) {
        error = SecCopyErrorMessageString(status);
        return nullptr;
    }
    // A renewal leaves the expired identity beside the new one under one label.
    const std::vector<SecIdentityRef> identities = wrapAll<SecIdentity>(found.get());
    // Asking for the status runs the whole evaluation of that certificate. The result stays cached
    // in the identity's certificate object, so a caller who asks again pays nothing.
    for (const SecIdentityRef& identity : identities)
        if (SecCertificateRef cert = identity->certificate();
            cert && cert->status().compare(SecCertificate::kStatusAllGood(), Qt::CaseInsensitive) == 0)
            return identity;
    // A query can succeed with an empty array; front() below needs at least one element.
    if (identities.empty()) {
        error = SecCopyErrorMessageString(macos::errSecItemNotFound);
        return nullptr;
    }
    return identities.front();
}

// Gathers candidates by label and, for the two names with a marker, also by extension, then
// prefers a Valid one. With candidates but none Valid, the first is returned and error stays
// empty, so the caller can show what is wrong with it.
SecCertificateRef authorityNamed(const QString& name, QString& error) {
    error.clear();
    // The marker extension each of Apple's intermediates carries: a chain
    // that verifies may well hold the authority under another common name.
    const char* marker = nullptr;
    if (name.compare(QLatin1String("Apple Worldwide Developer Relations Certification Authority"), Qt::CaseInsensitive) == 0)
        marker = signing::oid::kWorldwideDeveloperIntermediate;
    else if (name.compare(QLatin1String("Developer ID Certification Authority"), Qt::CaseInsensitive) == 0)
        marker = signing::oid::kDeveloperIdIntermediate;
    std::vector<SecCertificateRef> candidates = certificatesNamed(name);
    // A failed listing counts as an empty one, so the candidates found by label still stand.
    if (marker) {
        for (const SecCertificateRef& cert : codesigningCertificates().value_or(std::vector<SecCertificateRef>{})) {
            auto* raw = dynamic_cast<macos::SecCertificate*>(cert->ID());
            if (!raw || !raw->certificate().isCertificateAuthority() || !raw->certificate().hasExtension(marker))
                continue;
            // The same certificate may already be there from the search by label. The wrappers are
            // different objects, so sameness is decided by fingerprint.
            const QByteArray print = cert->fingerprint();
            if (std::none_of(candidates.begin(), candidates.end(),
                             [&](const SecCertificateRef& c) { return c->fingerprint() == print; }))
                candidates.push_back(cert);
        }
    }
    if (candidates.empty()) {
        error = name + QStringLiteral(" is missing");
        return nullptr;
    }
    for (const SecCertificateRef& cert : candidates)
        if (cert->status().compare(SecCertificate::kStatusAllGood(), Qt::CaseInsensitive) == 0)
            return cert;
    return candidates.front();
}

// No filter by purpose is applied: this lists what the identity query matches, and isCodesigning
// tells the signing certificates apart. nullopt means the query failed, which includes an empty
// keychain.
std::optional<std::vector<SecIdentityRef>> codesigningIdentities(const QString&) {
    int32_t status = 0;
    macos::Strong found = macos::Strong::adopt(
        copyMatching({{"class", QStringLiteral("idnt")}, {"m_Limit", QStringLiteral("m_LimitAll")}}, status));
    if (!found)
        return std::nullopt;
    return wrapAll<SecIdentity>(found.get());
}

std::optional<std::vector<SecCertificateRef>> codesigningCertificates(const QString&) {
    int32_t status = 0;
    macos::Strong found = macos::Strong::adopt(
        copyMatching({{"class", QStringLiteral("cert")}, {"m_Limit", QStringLiteral("m_LimitAll")}}, status));
    if (!found)
        return std::nullopt;
    return wrapAll<SecCertificate>(found.get());
}

// Inside this namespace the unqualified name is this function; the framework's own needs macos::.
// A status without a text gives an empty string.
QString SecCopyErrorMessageString(int32_t status) {
    macos::Strong text = macos::Strong::adopt(macos::SecCopyErrorMessageString(status, nullptr));
    return text ? static_cast<macos::NSString*>(text.get())->string() : QString();
}

// The framework's dictionaries are keyed by the contents of its string constants, not by their
// names, so the constant is looked up by symbol name at run time. An unknown symbol gives an empty
// string.
QString keyID(const QString& symbolName) {
    macos::NSString* value = macos::exportedStringConstant(QStringLiteral("Security"), symbolName);
    return value ? value->string() : QString();
}

// --- SecCertificate ------------------------------------------------------------

SecCertificate::SecCertificate(macos::id reference, bool retain) : CocoaObject(reference, retain) {}

// iValues came from a Copy call, so this object owns one reference to it.
SecCertificate::~SecCertificate() {
    if (iValues)
        iValues->release();
    iValues = nullptr;
}

// The values that iStatus can take. The code compares them as text without regard to case.
DOCFRAMEWORK_CONSTANT(SecCertificate::, "SecCertificate", kStatusAllGood, QStringLiteral("Valid"))
DOCFRAMEWORK_CONSTANT(SecCertificate::, "SecCertificate", kStatusExpired, QStringLiteral("Expired"))
DOCFRAMEWORK_CONSTANT(SecCertificate::, "SecCertificate", kStatusInvalid, QStringLiteral("Invalid"))
DOCFRAMEWORK_CONSTANT(SecCertificate::, "SecCertificate", kStatusAuthorityInvalid, QStringLiteral("Invalid issuer"))

QByteArray SecCertificate::fingerprint() const {
    // The SHA-1 of the certificate, used to recognise one certificate behind different wrappers.
    // Empty when the wrapped object isn't a certificate.
    auto* cert = dynamic_cast<macos::SecCertificate*>(ID());
    return cert ? cert->certificate().sha1() : QByteArray();
}

// Returns one record of the certificate by the name of its constant, or nil when it is absent. The
// first call fetches all the records at once (a null key list asks for everything) and later calls
// read the kept dictionary. A failed fetch leaves iValues null, so the next call tries again.
fw::Variant SecCertificate::getValue(const QString& oidName) {
    auto* cert = dynamic_cast<macos::SecCertificate*>(ID());
    if (!iValues && cert) {
        macos::NSError* error = nullptr;
        iValues = macos::SecCertificateCopyValues(cert, nullptr, &error);
        if (error) {
            lastError = Halyard2015::description(error);
            error->release();
        }
    }
    if (!iValues)
        return {};
    macos::id entry = static_cast<macos::NSDictionary*>(iValues)->valueForKey(keyID(oidName));
    if (!entry)
        return {};
    return Halyard2015::XojoValue(entry, false);
}

// Digs a labelled field out of a record shaped as a dictionary whose "value" is an array of
// {label, value} dictionaries. The first entry with the label wins, even if its value is neither
// bytes nor text and the answer is then empty. A record whose "value" is no array also gives an
// empty string.
QString SecCertificate::extractValue(const fw::Variant& record, const QString& label) {
    const auto dict = record.dictionary();
    if (!dict)
        return {};
    const auto list = dict->lookup(fw::Variant(QStringLiteral("value")), fw::Variant()).array();
    if (!list)
        return {};
    for (qsizetype i = 0; i < list->size(); ++i) {
        const auto entry = list->at(i).dictionary();
        if (!entry)
            continue;
        const fw::Variant name = entry->lookup(fw::Variant(QStringLiteral("label")), fw::Variant());
        if (!name.isText() || name.toText().compare(label, Qt::CaseInsensitive) != 0)
            continue;
        const fw::Variant value = entry->lookup(fw::Variant(QStringLiteral("value")), fw::Variant());
        // Bytes become one Latin-1 character each, so toLatin1() gets them back unchanged: byte
        // 0xAB turns into U+00AB and then into 0xAB again. The key identifier methods depend on
        // this round trip.
        if (auto block = value.object<fw::MemoryBlock>())
            return QString::fromLatin1(block->bytes());
        return value.isText() ? value.toText() : QString();
    }
    return {};
}

// A missing record gives a message, while a record without the label gives an empty string.
QString SecCertificate::textOf(const QString& oid, const QString& label) {
    const fw::Variant record = getValue(oid);
    if (record.isNil())
        return oid + QStringLiteral(" not found");
    return extractValue(record, label);
}

QString SecCertificate::longDescription() {
    auto* cert = dynamic_cast<macos::SecCertificate*>(ID());
    macos::NSError* error = nullptr;
    macos::Strong text = macos::Strong::adopt(macos::SecCertificateCopyLongDescription(nullptr, cert, &error));
    if (error) {
        lastError = Halyard2015::description(error);
        error->release();
    }
    return text ? static_cast<macos::NSString*>(text.get())->string() : QString();
}

QString SecCertificate::subjectSummary() {
    macos::Strong text =
        macos::Strong::adopt(macos::SecCertificateCopySubjectSummary(dynamic_cast<macos::SecCertificate*>(ID())));
    return text ? static_cast<macos::NSString*>(text.get())->string() : QString();
}

// The summary up to its first colon: "Developer ID Application: Example" gives "Developer ID
// Application". A summary without a colon is returned whole.
QString SecCertificate::shortName() {
    const QString summary = subjectSummary();
    const qsizetype colon = summary.indexOf(QLatin1Char(':'));
    return colon < 0 ? summary : summary.left(colon);
}

// Decided by the wording of the subject, not by an extension of the certificate.
bool SecCertificate::isAppStore() {
    return ::identityMenu::isAppStoreApplication(shortName());
}

// The issuer's common name, which the authority lookup then uses as a keychain label. Without the
// record the result is a message and not an empty string, so testing for emptiness doesn't reveal
// a missing issuer.
QString SecCertificate::issuedBy() {
    const fw::Variant record = getValue(QStringLiteral("kSecOIDX509V1IssuerName"));
    if (record.isNil())
        return QStringLiteral("kSecOIDX509V1IssuerName not found");
    return extractValue(record, keyID(QStringLiteral("kSecOIDCommonName")));
}

QString SecCertificate::subjectOrganization() {
    const fw::Variant record = getValue(QStringLiteral("kSecOIDX509V1SubjectName"));
    if (record.isNil())
        return QStringLiteral("kSecOIDX509V1SubjectName not found");
    return extractValue(record, keyID(QStringLiteral("kSecOIDOrganizationName")));
}

QString SecCertificate::subjectOrganizationalUnit() {
    const fw::Variant record = getValue(QStringLiteral("kSecOIDX509V1SubjectName"));
    if (record.isNil())
        return QStringLiteral("kSecOIDX509V1SubjectName not found");
    return extractValue(record, keyID(QStringLiteral("kSecOIDOrganizationalUnitName")));
}

// The identifier of the issuer's key, in hex, to be matched against subjectKeyIdentifier() of a
// candidate issuer. The two methods' "not found" texts differ, so two certificates that both lack
// the record don't match by accident.
QString SecCertificate::authorityKeyIdentifier() {
    const fw::Variant record = getValue(QStringLiteral("kSecOIDAuthorityKeyIdentifier"));
    if (record.isNil())
        return QStringLiteral("kSecOIDAuthorityKeyIdentifier not found");
    return hex(extractValue(record, QStringLiteral("Key Identifier")).toLatin1());
}

QString SecCertificate::subjectKeyIdentifier() {
    const fw::Variant record = getValue(QStringLiteral("kSecOIDSubjectKeyIdentifier"));
    if (record.isNil())
        return QStringLiteral("kSecOIDSubjectKeyIdentifier not found");
    return hex(extractValue(record, QStringLiteral("Key Identifier")).toLatin1());
}

// The tests build on each other: a missing record is reported as such, and the key identifiers are
// compared once the certificate is known to be an authority.
SecCertificate::certificateKind SecCertificate::kind() {
    const fw::Variant record = getValue(QStringLiteral("kSecOIDBasicConstraints"));
    if (record.isNil())
        return noBasicConstraints;
    if (extractValue(record, QStringLiteral("Certificate Authority")).compare(QLatin1String("Yes"), Qt::CaseInsensitive) != 0)
        return notAnAuthority;
    // A root signs itself, so both identifiers name the same key. A root that carries no authority
    // key identifier compares unequal here and is called intermediate; computeStatus asks
    // selfSigned() as well for that reason.
    if (subjectKeyIdentifier().compare(authorityKeyIdentifier(), Qt::CaseInsensitive) == 0)
        return rootAuthority;
    return intermediateAuthority;
}

// True for a certificate that states it is no authority and lists code signing among its extended
// key usages. One without basic constraints is turned down at the first test.
bool SecCertificate::isCodesigning() {
    if (kind() != notAnAuthority)
        return false;
    const fw::Variant record = getValue(QStringLiteral("kSecOIDExtendedKeyUsage"));
    const auto dict = record.dictionary();
    if (!dict)
        return false;
    const auto list = dict->lookup(fw::Variant(QStringLiteral("value")), fw::Variant()).array();
    if (!list)
        return false;
    // The purposes are held as encoded bytes, not as dotted text, so each is compared through its
    // hex form. Entries that aren't byte blocks are passed over.
    for (qsizetype i = 0; i < list->size(); ++i)
        if (auto block = list->at(i).object<fw::MemoryBlock>())
            if (hex(block->bytes()).compare(QLatin1String("2B06010505070303"), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

// Reads a date record, whose value is a number of seconds from the start of 2001. raw receives
// that number and is left alone when there is no date.
std::optional<QDateTime> SecCertificate::dateOf(const char* oidName, double* raw) {
    const fw::Variant record = getValue(QString::fromLatin1(oidName));
    const auto dict = record.dictionary();
    if (!dict || !dict->hasKey(fw::Variant(QStringLiteral("value"))))
        return std::nullopt;
    const fw::Variant value = dict->value(fw::Variant(QStringLiteral("value")));
    if (!value.isNumber())
        return std::nullopt;
    const double seconds = value.toDouble();
    if (raw)
        *raw = seconds;
    // For example 700000000 + 978307200 = 1678307200, which is 2023-03-08 20:26:40 UTC. The result
    // is in the system's time zone, so the day shown can differ from the UTC day.
    return QDateTime::fromSecsSinceEpoch(qint64(seconds + kSecondsTo2001), QTimeZone::systemTimeZone());
}

// Each successful call writes a line to the system log with the raw number and the day.
std::optional<QDateTime> SecCertificate::startDate() {
    double raw = 0;
    std::optional<QDateTime> date = dateOf("kSecOIDX509V1ValidityNotBefore", &raw);
    if (date)
        fw::systemLog(QStringLiteral("Security.SecCertificate.startDate.Get %1 %2").arg(QString::number(raw, 'f', 0), ymd(*date)));
    return date;
}

std::optional<QDateTime> SecCertificate::expiryDate() { return dateOf("kSecOIDX509V1ValidityNotAfter"); }

QString SecCertificate::serialNumber() {
    macos::NSError* error = nullptr;
    macos::Strong serial = macos::Strong::adopt(
        macos::SecCertificateCopySerialNumber(dynamic_cast<macos::SecCertificate*>(ID()), &error));
    if (error) {
        lastError = Halyard2015::description(error);
        error->release();
    }
    return serial ? hex(static_cast<macos::NSData*>(serial.get())->byteArray()) : QString();
}

// The key is copied just to see whether there is one, and released at once.
bool SecCertificate::hasPublicKey() {
    macos::SecKey* key = nullptr;
    const int32_t status = macos::SecCertificateCopyPublicKey(dynamic_cast<macos::SecCertificate*>(ID()), &key);
    if (key)
        key->release();
    if (status != 0 || !key) {
        lastError = SecCopyErrorMessageString(status);
        return false;
    }
    return true;
}

// Finds the issuer in two steps: a search by label, whose failure supplies the error text, and
// then a match by key identifier among all bearers of the label. computeStatus tells the outcomes
// apart by these exact texts, so a change of wording here must be made there too.
SecCertificateRef SecCertificate::authorityCertificate(QString& error) {
    const certificateKind k = kind();
    if (k == rootAuthority || k == noBasicConstraints) {
        error = QStringLiteral("This is a root certificate");
        return nullptr;
    }
    const QString issuer = issuedBy();
    // This object isn't returned; it proves that the label exists and, if it doesn't, leaves the
    // framework's message in error.
    SecCertificateRef first = certificateNamed(issuer, error);
    if (!first)
        return nullptr;
    // Several certificates may bear the issuer's label (a renewal, an
    // impostor): the issuer is the one whose key this certificate names.
    const QString wanted = authorityKeyIdentifier();
    for (const SecCertificateRef& candidate : certificatesNamed(issuer))
        if (candidate->subjectKeyIdentifier().compare(wanted, Qt::CaseInsensitive) == 0)
            return candidate;
    error = QStringLiteral("Authority Certificate's identifier doesn't match");
    return nullptr;
}

// The verdict is worked out once per object. A later change of the clock or the keychain isn't
// noticed by this wrapper, and a new one is needed to judge again.
QString SecCertificate::status() {
    if (!iStatus.isEmpty())
        return iStatus;
    std::vector<QByteArray> walked;
    return computeStatus(walked);
}

// walked holds the fingerprints of the certificates already visited on the way up from the one
// first asked about. It is shared through the recursion so that loops and endless chains can be
// stopped.
QString SecCertificate::computeStatus(std::vector<QByteArray>& walked) {
    if (!iStatus.isEmpty())
        return iStatus;
    // Valid is the starting point, and each failure below replaces it as it returns.
    iStatus = kStatusAllGood();
    // The clock is moved to the records' scale, so raw numbers can be compared with no time zone
    // involved.
    const double now = double(QDateTime::currentSecsSinceEpoch()) - kSecondsTo2001;
    auto seconds = [this](const char* oid) -> std::optional<double> {
        const auto dict = getValue(QString::fromLatin1(oid)).dictionary();
        if (!dict || !dict->hasKey(fw::Variant(QStringLiteral("value"))))
            return std::nullopt;
        const fw::Variant v = dict->value(fw::Variant(QStringLiteral("value")));
        return v.isNumber() ? std::optional<double>(v.toDouble()) : std::nullopt;
    };
    const std::optional<double> from = seconds("kSecOIDX509V1ValidityNotBefore");
    if (!from) {
        lastError = QStringLiteral("Start Date not found");
        return iStatus = kStatusInvalid();
    }
    // Both limits are inclusive: a certificate is still good in the very second it starts and in
    // the one it ends.
    if (now < *from) {
        const std::optional<QDateTime> start = startDate();
        lastError = QStringLiteral("Not yet valid: ") + (start ? ymd(*start) : QString());
        return iStatus = kStatusInvalid();
    }
    const std::optional<double> until = seconds("kSecOIDX509V1ValidityNotAfter");
    if (!until) {
        lastError = QStringLiteral("Expiry Date not found");
        return iStatus = kStatusInvalid();
    }
    if (*until < now) {
        lastError = QStringLiteral("Certificate has expired");
        return iStatus = kStatusExpired();
    }

    // The dates hold; the store's evaluation decides whether anything
    // trusted stands behind the certificate.
    walked.push_back(fingerprint());
    macos::SecTrustRef trust = nullptr;
    bool trusted = false;
    QString reason;
    int64_t trustError = 0;
    // If no trust object can be made, trusted stays false with an empty reason, and the walk to
    // the issuer below decides.
    if (macos::SecTrustCreateWithCertificates(ID(), nullptr, &trust) == 0) {
        macos::NSError* error = nullptr;
        trusted = macos::SecTrustEvaluateWithError(trust, &error);
        if (error) {
            reason = error->localizedDescription();
            trustError = error->code();
            error->release();
        }
        trust->release();
    }
    const certificateKind k = kind();
    // A trusted root stays Valid although lastError receives a note, so a filled lastError alone
    // doesn't mean failure. A trusted leaf may still be marked down by judgeSigning; a trusted
    // intermediate is accepted as it is.
    if (trusted) {
        auto* raw = dynamic_cast<macos::SecCertificate*>(ID());
        if (k == rootAuthority || k == noBasicConstraints || (raw && raw->certificate().selfSigned()))
            lastError = authorityError(issuedBy(), QStringLiteral("This is a root certificate"));
        else if (raw && k == notAnAuthority)
            judgeSigning(raw->certificate());
        return iStatus;
    }
    // The certificate itself is already in the list, so 16 levels may go on to their issuer and
    // the 17th, with a size of 17, stops.
    if (walked.size() > size_t(kMaxChainLevels)) {
        lastError = QStringLiteral("Issuer chain too long");
        return iStatus = kStatusAuthorityInvalid();
    }
    QString why;
    SecCertificateRef issuer = authorityCertificate(why);
    if (issuer) {
        // Each lookup wraps the issuer in a new object with no cached status, so a loop wouldn't
        // end by itself. The fingerprint shows that a certificate has been seen before.
        if (std::find(walked.begin(), walked.end(), issuer->fingerprint()) != walked.end()) {
            lastError = QStringLiteral("Issuer chain loops");
            return iStatus = kStatusAuthorityInvalid();
        }
        const QString issuerStatus = issuer->computeStatus(walked);
        // Whatever is wrong with the issuer, this certificate becomes "Invalid issuer"; just the
        // explanation differs. The fault thus travels down the chain, each level naming the one
        // directly above it.
        if (issuerStatus.compare(kStatusAllGood(), Qt::CaseInsensitive) != 0) {
            lastError = issuerStatus.compare(kStatusExpired(), Qt::CaseInsensitive) == 0
                            ? QStringLiteral("Issuer expired")
                            : QStringLiteral("Issuer cert error \"%1\" %2").arg(issuer->subjectSummary(), issuerStatus);
            return iStatus = kStatusAuthorityInvalid();
        }
        // A valid issuer: what fails is this certificate itself.
        lastError = trustError == macos::errSecCertificateRevoked ? QStringLiteral("Certificate has been revoked") : reason;
        return iStatus = kStatusInvalid();
    }
    // The label exists but no bearer has the right key. This is kept apart from a missing issuer,
    // and missingAuthority stays unset.
    if (why == QLatin1String("Authority Certificate's identifier doesn't match")) {
        lastError = authorityError(issuedBy(), why);
        return iStatus = kStatusAuthorityInvalid();
    }
    // Any other text came from the search by label in certificateNamed, which means no certificate
    // was obtained for the issuer.
    if (why != QLatin1String("This is a root certificate")) {
        // Nothing of the issuer anywhere: name it, so the user knows what to install.
        missingAuthority = issuedBy();
        lastError = missingAuthority + QStringLiteral(" is missing");
        return iStatus = kStatusAuthorityInvalid();
    }
    // A self-signed certificate that the trust store doesn't hold: nothing
    // vouches for it.
    lastError = authorityError(issuedBy(), why == QLatin1String("This is a root certificate")
                                               ? QStringLiteral("This is a root certificate, ") + reason
                                               : why + QStringLiteral(", ") + reason);
    return iStatus = kStatusAuthorityInvalid();
}

// A trusted leaf is judged along its own chain as codesign and the
// assessment will judge code signed with it: a chain that ends in the trust
// store but lacks the intermediate its kind asks for signs code that fails
// its designated requirement.
void SecCertificate::judgeSigning(const signing::Certificate& leaf) {
    // The certificates stored along with the matching identity are handed to the verdict. If no
    // identity has this fingerprint, the leaf is judged with an empty list.
    const signing::IdentityStore store = signing::IdentityStore::open();
    std::vector<signing::Certificate> extra;
    const QString sha1 = hex(leaf.sha1());
    for (const signing::Identity& identity : store.identities())
        if (identity.sha1 == sha1) {
            extra = identity.extraCertificates;
            break;
        }
    const signing::SigningVerdict verdict = store.judgeSigning(leaf, extra);
    // A missing authority takes precedence over an unmet requirement, since it names something to
    // install. With neither, iStatus keeps the Valid set by computeStatus.
    if (!verdict.missingAuthority.isEmpty()) {
        missingAuthority = verdict.missingAuthority;
        lastError = missingAuthority + QStringLiteral(" is missing");
        iStatus = kStatusAuthorityInvalid();
    } else if (!verdict.unsatisfied.isEmpty()) {
        lastError = verdict.unsatisfied;
        iStatus = kStatusInvalid();
    }
}

// A diagnostic that logs each stage of reading the start date: the record, its raw value and the
// converted date. It drops the kept values and fetches them anew, so dateOf at the end reads the
// fresh dictionary.
void SecCertificate::startDateTest() {
    fw::systemLog(QStringLiteral("Security.SecCertificate.startDateTest"));
    if (iValues)
        iValues->release();
    macos::NSError* error = nullptr;
    iValues = macos::SecCertificateCopyValues(dynamic_cast<macos::SecCertificate*>(ID()), nullptr, &error);
    // After a failure iValues is null, so the next getValue fetches again rather than using a
    // released dictionary.
    if (!iValues) {
        fw::systemLog(QStringLiteral("Error: ") + Halyard2015::description(error));
        if (error)
            error->release();
        return;
    }
    macos::id record = static_cast<macos::NSDictionary*>(iValues)->valueForKey(keyID(QStringLiteral("kSecOIDX509V1ValidityNotBefore")));
    fw::systemLog(Halyard2015::description(record));
    macos::id value = record ? static_cast<macos::NSDictionary*>(record)->valueForKey(QStringLiteral("value")) : nullptr;
    fw::systemLog(QStringLiteral("value: ") + Halyard2015::description(value));
    if (std::optional<QDateTime> date = dateOf("kSecOIDX509V1ValidityNotBefore"))
        fw::systemLog(QStringLiteral("Not Valid Before date: ") + QLocale().toString(date->date(), QLocale::ShortFormat));
}

// --- SecIdentity ---------------------------------------------------------------

SecCertificateRef SecIdentity::certificate() {
    // The wrapper is kept, so all callers share one object and with it the cached status. A
    // failure isn't kept and the next call tries again.
    if (iCertificate)
        return iCertificate;
    // The macos:: type is the framework's raw reference; the unqualified name in this namespace is
    // the shared pointer to the wrapper.
    macos::SecCertificateRef cert = nullptr;
    if (macos::SecIdentityCopyCertificate(dynamic_cast<macos::SecIdentity*>(ID()), &cert) != 0 || !cert)
        return nullptr;
    iCertificate = std::make_shared<SecCertificate>(cert, false);
    return iCertificate;
}

// --- SecCode ---------------------------------------------------------------------

SecCode::~SecCode() {
    // Releases the reference gained from the copy call in iValues().
    if (miValues)
        miValues->release();
    miValues = nullptr;
}

// The code object of the running program itself, or null with a line in the log.
std::shared_ptr<SecCode> SecCode::copySelf() {
    macos::SecCodeRef self = nullptr;
    const int32_t status = macos::SecCodeCopySelf(0, &self);
    if (status != 0) {
        fw::systemLog(QStringLiteral("Security.SecCode.copySelf error: ") + SecCopyErrorMessageString(status));
        return nullptr;
    }
    return std::make_shared<SecCode>(self, false);
}

// Checks the signature on disk. The return value is the answer: message is filled just when the
// framework supplies an error object, and its text is made from the status, not from that object.
bool SecCode::validate(bool nested, bool strict, QString& message) {
    // Both options together give 0x8 | 0x10 | 0x80 = 0x98; with neither, the flags are 0.
    uint32_t flags = 0;
    if (nested)
        flags |= 0x8;
    if (strict)
        flags |= 0x10 | 0x80;
    // Each check answers for itself: an earlier failure's message must not
    // stand beside a later success.
    message.clear();
    macos::NSError* error = nullptr;
    const int32_t status = macos::SecStaticCodeCheckValidityWithErrors(dynamic_cast<macos::SecStaticCode*>(ID()), flags,
                                                                        nullptr, &error);
    if (error) {
        message = SecCopyErrorMessageString(status);
        error->release();
    }
    return status == 0;
}

int32_t SecCode::checkValidity(uint32_t flags) {
    return macos::SecCodeCheckValidity(dynamic_cast<macos::SecCode*>(ID()), flags, nullptr);
}

// Fetches the signing information on first use and keeps it. The result is borrowed; when the copy
// fails it is null and the next call asks again.
macos::id SecCode::iValues() {
    if (!miValues) {
        macos::NSDictionary* info = nullptr;
        macos::SecCodeCopySigningInformation(dynamic_cast<macos::SecCode*>(ID()), 15, &info);
        miValues = info;
    }
    return miValues;
}

// The object returned belongs to the kept dictionary, so it must be retained if it is to outlive
// this one. Null stands for no information as well as for no such entry.
macos::id SecCode::entry(const char* constantName) {
    auto* dict = static_cast<macos::NSDictionary*>(iValues());
    return dict ? dict->valueForKey(keyID(QString::fromLatin1(constantName))) : nullptr;
}

QString SecCode::textEntry(const char* constantName) {
    macos::id value = entry(constantName);
    return value ? Halyard2015::XojoValue(value).toText() : QString();
}

// The signing time as the signer's own clock gave it; secureSignedTimeStamp() reads the one
// vouched for by a timestamp server. Seconds are multiplied by 1000 before the cut to an integer,
// so 1.5 s stays 1500 ms.
std::optional<QDateTime> SecCode::unsecureSignedTimeStamp() {
    auto* date = dynamic_cast<macos::NSDate*>(entry("kSecCodeInfoTime"));
    if (!date)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(Halyard2015::XojoValue(date).get<fw::Date>().secondsSince1970() * 1000));
}

std::optional<QDateTime> SecCode::secureSignedTimeStamp() {
    auto* date = dynamic_cast<macos::NSDate*>(entry("kSecCodeInfoTimestamp"));
    if (!date)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(Halyard2015::XojoValue(date).get<fw::Date>().secondsSince1970() * 1000));
}

QString SecCode::teamIdentifier() { return textEntry("kSecCodeInfoTeamIdentifier"); }
QString SecCode::requirements() { return textEntry("kSecCodeInfoRequirements"); }
QString SecCode::format() { return textEntry("kSecCodeInfoFormat"); }
QString SecCode::identifier() { return textEntry("kSecCodeInfoIdentifier"); }
macos::id SecCode::trust() { return entry("kSecCodeInfoTrust"); }

// Nil when the signature carries no entitlements dictionary.
fw::Variant SecCode::entitlements() {
    macos::id value = entry("kSecCodeInfoEntitlementsDict");
    return value ? Halyard2015::XojoValue(value) : fw::Variant();
}

// nullopt when the signing information lists no certificates. The wrappers hold references of
// their own and may outlive this object.
std::optional<std::vector<SecCertificateRef>> SecCode::certificates() {
    macos::id list = entry("kSecCodeInfoCertificates");
    if (!list)
        return std::nullopt;
    return wrapAll<SecCertificate>(list);
}

// Makes the code object for a path, or null if that fails. No signature is checked at this point;
// validate() or checkValidity() does that.
std::shared_ptr<SecStaticCode> SecStaticCode::createWithPath(const QString& path) {
    // The URL is borrowed and therefore retained, whereas the code object comes at +1 and is taken
    // over by the wrapper.
    macos::Strong url(macos::NSURL::fileURLWithPath(path));
    macos::SecStaticCodeRef code = nullptr;
    macos::SecStaticCodeCreateWithPath(static_cast<macos::NSURL*>(url.get()), 0, &code);
    return code ? std::make_shared<SecStaticCode>(code, false) : nullptr;
}

int32_t SecStaticCode::checkValidity(uint32_t flags) {
    return macos::SecStaticCodeCheckValidity(dynamic_cast<macos::SecStaticCode*>(ID()), flags, nullptr);
}

} // namespace Security
