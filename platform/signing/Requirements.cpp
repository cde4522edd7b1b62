#include "signing/Requirements.h"

#include "signing/MachO.h"
#include "signing/Signature.h"

#include <QRegularExpression>

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace signing {

namespace {

enum Op : uint32_t {
    opFalse = 0,
    opTrue = 1,
    opIdent = 2,
    opAppleAnchor = 3,
    opAnchorHash = 4,
    opAnd = 6,
    opOr = 7,
    opCDHash = 8,
    opNot = 9,
    opCertField = 11,
    opCertGeneric = 14,
    opAppleGenericAnchor = 15,
};
enum Match : uint32_t { matchExists = 0, matchEqual = 1, matchContains = 2, matchBeginsWith = 3, matchEndsWith = 4 };
constexpr uint32_t kExpressionForm = 1;
constexpr uint32_t kDesignatedType = 3;
constexpr int kMaxDepth = 64;

// Requirement expressions as bytes.
class Writer {
public:
    Writer& op(uint32_t v) { appendBE32(out, v); return *this; }
    Writer& slot(int32_t v) { appendBE32(out, uint32_t(v)); return *this; }
    Writer& data(const QByteArray& bytes) {
        appendBE32(out, uint32_t(bytes.size()));
        out += bytes;
        while (out.size() % 4)
            out.append('\0');
        return *this;
    }
    QByteArray out;
};

QByteArray oidContent(const char* dotted) {
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    QByteArray content;
    if (object) {
        const int size = OBJ_length(object);
        content = QByteArray(reinterpret_cast<const char*>(OBJ_get0_data(object)), size);
        ASN1_OBJECT_free(object);
    }
    return content;
}

QString oidText(const QByteArray& content) {
    QByteArray der;
    der.append(char(0x06));
    if (content.size() > 127)
        return {};
    der.append(char(content.size()));
    der += content;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, long(der.size()));
    if (!object)
        return {};
    char text[128];
    OBJ_obj2txt(text, sizeof text, object, 1);
    ASN1_OBJECT_free(object);
    return QString::fromLatin1(text);
}

// Reads an expression; every read is bounded by the blob.
class Reader {
public:
    Reader(const QByteArray& blob, int start) : m_blob(blob), m_at(start) {}
    bool ok() const { return m_ok; }
    int at() const { return m_at; }
    void seek(int at) { m_at = at; }
    std::optional<uint32_t> u32() {
        if (m_at + 4 > m_blob.size()) {
            m_ok = false;
            return std::nullopt;
        }
        const uint32_t v = readBE32(m_blob.constData() + m_at);
        m_at += 4;
        return v;
    }
    std::optional<QByteArray> data() {
        auto len = u32();
        if (!len || *len > uint32_t(m_blob.size() - m_at)) {
            m_ok = false;
            return std::nullopt;
        }
        QByteArray bytes = m_blob.mid(m_at, int(*len));
        m_at += int((*len + 3) & ~3u);
        if (m_at > m_blob.size())
            m_at = int(m_blob.size());
        return bytes;
    }

private:
    const QByteArray& m_blob;
    int m_at;
    bool m_ok = true;
};

QString slotText(int32_t slot) {
    if (slot == 0)
        return QStringLiteral("leaf");
    if (slot == -1)
        return QStringLiteral("root");
    return QString::number(slot);
}

QString quoted(const QString& value) {
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (bare.match(value).hasMatch())
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

std::optional<QString> matchText(Reader& r) {
    auto match = r.u32();
    if (!match)
        return std::nullopt;
    if (*match == matchExists)
        return QStringLiteral(" /* exists */");
    auto value = r.data();
    if (!value)
        return std::nullopt;
    const QString v = quoted(QString::fromUtf8(*value));
    switch (*match) {
    case matchEqual: return QStringLiteral(" = ") + v;
    case matchContains: return QStringLiteral(" ~ ") + v;
    case matchBeginsWith: return QStringLiteral(" = ") + v + QLatin1Char('*');
    case matchEndsWith: return QStringLiteral(" = *") + v;
    default: return std::nullopt;
    }
}

std::optional<QString> text(Reader& r, int depth) {
    if (depth > kMaxDepth)
        return std::nullopt;
    auto op = r.u32();
    if (!op)
        return std::nullopt;
    switch (*op) {
    case opFalse: return QStringLiteral("never");
    case opTrue: return QStringLiteral("always");
    case opIdent: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        return QStringLiteral("identifier ") + quoted(QString::fromUtf8(*d));
    }
    case opAppleAnchor: return QStringLiteral("anchor apple");
    case opAppleGenericAnchor: return QStringLiteral("anchor apple generic");
    case opAnchorHash: {
        auto slot = r.u32();
        auto d = r.data();
        if (!slot || !d)
            return std::nullopt;
        return QStringLiteral("certificate %1 = H\"%2\"").arg(slotText(int32_t(*slot)), QString::fromLatin1(d->toHex()));
    }
    case opCDHash: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        return QStringLiteral("cdhash H\"%1\"").arg(QString::fromLatin1(d->toHex()));
    }
    case opAnd:
    case opOr: {
        auto a = text(r, depth + 1);
        auto b = a ? text(r, depth + 1) : std::nullopt;
        if (!b)
            return std::nullopt;
        return *a + (*op == opAnd ? QStringLiteral(" and ") : QStringLiteral(" or ")) + *b;
    }
    case opNot: {
        auto a = text(r, depth + 1);
        if (!a)
            return std::nullopt;
        return QStringLiteral("! (") + *a + QLatin1Char(')');
    }
    case opCertField:
    case opCertGeneric: {
        auto slot = r.u32();
        auto key = r.data();
        if (!slot || !key)
            return std::nullopt;
        const QString field = *op == opCertGeneric ? QStringLiteral("field.") + oidText(*key) : QString::fromUtf8(*key);
        auto m = matchText(r);
        if (!m)
            return std::nullopt;
        return QStringLiteral("certificate %1[%2]%3").arg(slotText(int32_t(*slot)), field, *m);
    }
    default:
        return std::nullopt;
    }
}

const Certificate* certAt(const RequirementContext& ctx, int32_t slot) {
    if (ctx.chain.empty())
        return nullptr;
    if (slot == -1)
        return &ctx.chain.back();
    if (slot < 0 || size_t(slot) >= ctx.chain.size())
        return nullptr;
    return &ctx.chain[size_t(slot)];
}

std::optional<bool> matches(Reader& r, const std::optional<QString>& actual) {
    auto match = r.u32();
    if (!match)
        return std::nullopt;
    if (*match == matchExists)
        return actual.has_value();
    auto value = r.data();
    if (!value)
        return std::nullopt;
    if (!actual)
        return false;
    const QString v = QString::fromUtf8(*value);
    switch (*match) {
    case matchEqual: return *actual == v;
    case matchContains: return actual->contains(v);
    case matchBeginsWith: return actual->startsWith(v);
    case matchEndsWith: return actual->endsWith(v);
    default: return false;
    }
}

std::optional<QString> certField(const Certificate& cert, const QString& field) {
    QString value;
    if (field == QLatin1String("subject.CN"))
        value = cert.commonName();
    else if (field == QLatin1String("subject.OU"))
        value = cert.organizationalUnit();
    else if (field == QLatin1String("subject.O"))
        value = cert.organization();
    else if (field == QLatin1String("issuer.CN"))
        value = cert.issuerCommonName();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// nullopt: damaged or unknown; the evaluation then fails.
std::optional<bool> evaluate(Reader& r, const RequirementContext& ctx, int depth) {
    if (depth > kMaxDepth)
        return std::nullopt;
    auto op = r.u32();
    if (!op)
        return std::nullopt;
    switch (*op) {
    case opFalse: return false;
    case opTrue: return true;
    case opIdent: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        return ctx.identifier == QString::fromUtf8(*d);
    }
    case opAppleAnchor:
    case opAppleGenericAnchor: return ctx.anchorTrusted;
    case opAnchorHash: {
        auto slot = r.u32();
        auto d = r.data();
        if (!slot || !d)
            return std::nullopt;
        const Certificate* cert = certAt(ctx, int32_t(*slot));
        return cert && cert->sha1() == *d;
    }
    case opCDHash: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        return !d->isEmpty() && ctx.cdHash.startsWith(*d);
    }
    case opAnd:
    case opOr: {
        auto a = evaluate(r, ctx, depth + 1);
        auto b = a ? evaluate(r, ctx, depth + 1) : std::nullopt;
        if (!b)
            return std::nullopt;
        return *op == opAnd ? (*a && *b) : (*a || *b);
    }
    case opNot: {
        auto a = evaluate(r, ctx, depth + 1);
        if (!a)
            return std::nullopt;
        return !*a;
    }
    case opCertField:
    case opCertGeneric: {
        auto slot = r.u32();
        auto key = r.data();
        if (!slot || !key)
            return std::nullopt;
        const Certificate* cert = certAt(ctx, int32_t(*slot));
        std::optional<QString> actual;
        if (cert && *op == opCertField)
            actual = certField(*cert, QString::fromUtf8(*key));
        if (cert && *op == opCertGeneric) {
            const QByteArray dotted = oidText(*key).toLatin1();
            if (auto ext = cert->extensionValue(dotted.constData()))
                actual = QString::fromLatin1(ext->toHex());
        }
        return matches(r, actual);
    }
    default:
        return std::nullopt;
    }
}

// What the well-known certificate extensions of the requirements mark.
QString extensionMeaning(const QString& oid) {
    if (oid == QLatin1String("1.2.840.113635.100.6.2.6"))
        return QStringLiteral("the Developer ID intermediate's marker");
    if (oid == QLatin1String("1.2.840.113635.100.6.2.1"))
        return QStringLiteral("the Worldwide Developer Relations intermediate's marker");
    if (oid == QLatin1String("1.2.840.113635.100.6.1.13"))
        return QStringLiteral("the Developer ID Application marker");
    if (oid == QLatin1String("1.2.840.113635.100.6.1.14"))
        return QStringLiteral("the Developer ID Installer marker");
    return {};
}

QString certificateName(const RequirementContext& ctx, int32_t slot) {
    const Certificate* cert = certAt(ctx, slot);
    const QString which = QStringLiteral("certificate %1").arg(slotText(slot));
    return cert ? which + QStringLiteral(" (\u201c") + cert->commonName() + QStringLiteral("\u201d)") : which;
}

// Why one clause that evaluated false does not hold, for the user: the
// requirement's text alone rarely says it.
QString clauseProblem(const QByteArray& blob, int start, const RequirementContext& ctx, int depth) {
    Reader t(blob, start);
    const QString clause = text(t, depth).value_or(QStringLiteral("(unreadable clause)"));
    Reader r(blob, start);
    const auto op = r.u32();
    const QString head = QStringLiteral("\u201c") + clause + QStringLiteral("\u201d does not hold: ");
    switch (op.value_or(~0u)) {
    case opIdent:
        return head + QStringLiteral("the code's identifier is \u201c") + ctx.identifier + QStringLiteral("\u201d");
    case opAppleAnchor:
    case opAppleGenericAnchor:
        return head + QStringLiteral("the signer's certificate chain does not end in a certificate of the trust store") +
               (ctx.anchorProblem.isEmpty() ? QString() : QStringLiteral(" (") + ctx.anchorProblem + QLatin1Char(')'));
    case opCertField:
    case opCertGeneric: {
        const int32_t slot = int32_t(r.u32().value_or(0));
        const auto key = r.data().value_or(QByteArray());
        if (!certAt(ctx, slot))
            return head + QStringLiteral("the signer's chain has %1 certificate(s), so there is no certificate %2")
                              .arg(ctx.chain.size())
                              .arg(slotText(slot));
        if (*op == opCertGeneric) {
            const QString oid = oidText(key);
            const QString meaning = extensionMeaning(oid);
            QString why = head + certificateName(ctx, slot) + QStringLiteral(" has no extension ") + oid +
                          (meaning.isEmpty() ? QString() : QStringLiteral(" (") + meaning + QLatin1Char(')'));
            if (slot == 1 && ctx.chain.size() == 2)
                why += QStringLiteral("; the signer was issued straight by the root, without the intermediate "
                                      "certificate that identities of this kind are issued by");
            return why;
        }
        const auto actual = certField(*certAt(ctx, slot), QString::fromUtf8(key));
        return head + certificateName(ctx, slot) + QStringLiteral("'s ") + QString::fromUtf8(key) +
               (actual ? QStringLiteral(" is \u201c") + *actual + QStringLiteral("\u201d") : QStringLiteral(" is not set"));
    }
    case opCDHash:
        return head + QStringLiteral("the code directory's hash differs");
    default:
        return head.chopped(2);
    }
}

// Evaluates like evaluate() and, when the outcome is false, keeps in `why`
// the first clause that failed and the reason.
std::optional<bool> explain(const QByteArray& blob, Reader& r, const RequirementContext& ctx, int depth, QString& why) {
    if (depth > kMaxDepth)
        return std::nullopt;
    const int start = r.at();
    const auto op = r.u32();
    if (!op)
        return std::nullopt;
    if (*op == opAnd || *op == opOr) {
        QString whyA, whyB;
        auto a = explain(blob, r, ctx, depth + 1, whyA);
        auto b = a ? explain(blob, r, ctx, depth + 1, whyB) : std::nullopt;
        if (!b)
            return std::nullopt;
        if (*op == opAnd) {
            if (!*a || !*b)
                why = !*a ? whyA : whyB;
            return *a && *b;
        }
        if (!*a && !*b)
            why = whyA + QStringLiteral("; and ") + whyB;
        return *a || *b;
    }
    r.seek(start);
    auto value = evaluate(r, ctx, depth);
    if (value && !*value)
        why = clauseProblem(blob, start, ctx, depth);
    return value;
}

std::optional<int> expressionStart(const QByteArray& blob) {
    if (blob.size() < 12 || readBE32(blob.constData()) != kRequirementMagic)
        return std::nullopt;
    const uint32_t length = readBE32(blob.constData() + 4);
    if (length != uint32_t(blob.size()) || readBE32(blob.constData() + 8) != kExpressionForm)
        return std::nullopt;
    return 12;
}

} // namespace

QByteArray designatedRequirement(const QString& identifier, const std::optional<Certificate>& leaf,
                                 const QByteArray& cdHashBytes) {
    Writer w;
    if (!leaf) {
        w.op(opCDHash).data(cdHashBytes.left(20));
    } else {
        const CertificateKind kind = kindOf(*leaf);
        const bool developerId =
            kind == CertificateKind::DeveloperIdApplication || kind == CertificateKind::DeveloperIdInstaller;
        const bool appleIssued = kind != CertificateKind::Other;
        // and(and(and(...))) nests to the left, as the compiler of the text form does.
        if (developerId) {
            w.op(opAnd).op(opAnd).op(opAnd).op(opAnd);
            w.op(opIdent).data(identifier.toUtf8());
            w.op(opAppleGenericAnchor);
            w.op(opCertGeneric).slot(1).data(oidContent(oid::kDeveloperIdIntermediate)).op(matchExists);
            w.op(opCertGeneric).slot(0).data(oidContent(kind == CertificateKind::DeveloperIdInstaller
                                                            ? oid::kDeveloperIdInstaller
                                                            : oid::kDeveloperIdApplication)).op(matchExists);
            w.op(opCertField).slot(0).data("subject.OU").op(matchEqual).data(leaf->organizationalUnit().toUtf8());
        } else if (appleIssued) {
            w.op(opAnd).op(opAnd).op(opAnd);
            w.op(opIdent).data(identifier.toUtf8());
            w.op(opAppleGenericAnchor);
            w.op(opCertField).slot(0).data("subject.CN").op(matchEqual).data(leaf->commonName().toUtf8());
            w.op(opCertGeneric).slot(1).data(oidContent(oid::kWorldwideDeveloperIntermediate)).op(matchExists);
        } else {
            w.op(opAnd);
            w.op(opIdent).data(identifier.toUtf8());
            w.op(opAnchorHash).slot(0).data(leaf->sha1());
        }
    }
    QByteArray payload;
    appendBE32(payload, kExpressionForm);
    payload += w.out;
    return wrapBlob(kRequirementMagic, payload);
}

QByteArray requirementsSet(const std::optional<QByteArray>& designated) {
    QByteArray payload;
    if (!designated) {
        appendBE32(payload, 0);
        return wrapBlob(kRequirementsMagic, payload);
    }
    appendBE32(payload, 1);
    appendBE32(payload, kDesignatedType);
    appendBE32(payload, 20); // 8 header + 4 count + 8 index
    payload += *designated;
    return wrapBlob(kRequirementsMagic, payload);
}

int requirementCount(const QByteArray& set) {
    if (set.size() < 12 || readBE32(set.constData()) != kRequirementsMagic)
        return 0;
    const uint32_t count = readBE32(set.constData() + 8);
    return 12 + uint64_t(count) * 8 <= uint64_t(set.size()) ? int(count) : 0;
}

std::optional<QByteArray> designatedOf(const QByteArray& set) {
    const int count = requirementCount(set);
    for (int i = 0; i < count; ++i) {
        const uint32_t type = readBE32(set.constData() + 12 + i * 8);
        const uint32_t offset = readBE32(set.constData() + 16 + i * 8);
        if (type != kDesignatedType || uint64_t(offset) + 8 > uint64_t(set.size()))
            continue;
        const uint32_t size = readBE32(set.constData() + offset + 4);
        if (size < 12 || uint64_t(offset) + size > uint64_t(set.size()))
            return std::nullopt;
        return set.mid(int(offset), int(size));
    }
    return std::nullopt;
}

QString requirementText(const QByteArray& blob) {
    auto start = expressionStart(blob);
    if (!start)
        return {};
    Reader r(blob, *start);
    return text(r, 0).value_or(QString());
}

QString unsatisfiedReason(const QByteArray& blob, const RequirementContext& context) {
    auto start = expressionStart(blob);
    if (!start)
        return QStringLiteral("the requirement is damaged");
    Reader r(blob, *start);
    QString why;
    const auto value = explain(blob, r, context, 0, why);
    if (!value)
        return QStringLiteral("the requirement holds an operation that cannot be evaluated");
    return *value ? QString() : why;
}

bool satisfies(const QByteArray& blob, const RequirementContext& context) {
    auto start = expressionStart(blob);
    if (!start)
        return false;
    Reader r(blob, *start);
    return evaluate(r, context, 0).value_or(false);
}

} // namespace signing
