#include "signing/Requirements.h"
#include "signing/ByteViews.h"

#include "signing/MachO.h"
#include "signing/RequirementReading.h"
#include "signing/Signature.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace signing {

namespace {

using reading::RequirementReader;
using reading::RequirementWriter;
using reading::matchEqual;
using reading::matchExists;
using reading::opAnchorHash;
using reading::opAnd;
using reading::opAppleAnchor;
using reading::opAppleGenericAnchor;
using reading::opCDHash;
using reading::opCertField;
using reading::opCertGeneric;
using reading::opFalse;
using reading::opIdent;
using reading::opNot;
using reading::opOr;
using reading::opTrue;
using reading::kDesignatedType;
constexpr int kMaxDepth = reading::kMaxRequirementDepth;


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

QString oidText(const std::string& content) { return QString::fromStdString(reading::oidText(content)); }

QString slotText(int32_t slot) { return QString::fromStdString(reading::slotText(slot)); }

const Certificate* certAt(const RequirementContext& ctx, int32_t slot) {
    if (ctx.chain.empty())
        return nullptr;
    if (slot == -1)
        return &ctx.chain.back();
    if (slot < 0 || size_t(slot) >= ctx.chain.size())
        return nullptr;
    return &ctx.chain[size_t(slot)];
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

// A certificate of the chain as the evaluator asks about it.
class CertificateFacts final : public reading::RequirementCertificate {
public:
    explicit CertificateFacts(const Certificate& cert) : m_cert(cert) {}
    std::string sha1() const override { return m_cert.sha1().toStdString(); }
    std::optional<std::string> field(const std::string& name) const override {
        const std::optional<QString> value = certField(m_cert, QString::fromStdString(name));
        if (!value)
            return std::nullopt;
        return value->toStdString();
    }
    std::optional<std::string> extensionHex(const std::string& dottedOid) const override {
        const std::optional<QByteArray> value = m_cert.extensionValue(dottedOid.c_str());
        if (!value)
            return std::nullopt;
        return value->toHex().toStdString();
    }

private:
    const Certificate& m_cert;
};

// The context as the evaluator takes it; it refers to the context's chain.
struct Facts {
    explicit Facts(const RequirementContext& ctx) {
        facts.identifier = ctx.identifier.toStdString();
        facts.cdHash = ctx.cdHash.toStdString();
        facts.anchorTrusted = ctx.anchorTrusted;
        certificates.reserve(ctx.chain.size());
        for (const Certificate& cert : ctx.chain)
            certificates.emplace_back(cert);
        for (const CertificateFacts& cert : certificates)
            facts.chain.push_back(&cert);
    }
    Facts(const Facts&) = delete;
    Facts& operator=(const Facts&) = delete;
    std::vector<CertificateFacts> certificates;
    reading::RequirementFacts facts;
};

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
    RequirementReader t(view(blob), start);
    const std::optional<std::string> text = reading::expressionText(t, depth);
    const QString clause = text ? QString::fromStdString(*text) : QStringLiteral("(unreadable clause)");
    RequirementReader r(view(blob), start);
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
        const std::string key = r.data().value_or(std::string());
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
        const auto actual = certField(*certAt(ctx, slot), QString::fromStdString(key));
        return head + certificateName(ctx, slot) + QStringLiteral("'s ") + QString::fromStdString(key) +
               (actual ? QStringLiteral(" is \u201c") + *actual + QStringLiteral("\u201d") : QStringLiteral(" is not set"));
    }
    case opCDHash:
        return head + QStringLiteral("the code directory's hash differs");
    default:
        return head.chopped(2);
    }
}

// Evaluates like reading::evaluateRequirement and, when the outcome is false, keeps in `why`
// the first clause that failed and the reason.
std::optional<bool> explain(const QByteArray& blob, RequirementReader& r, const RequirementContext& ctx, int depth, QString& why) {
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
    auto value = reading::evaluateRequirement(r, Facts(ctx).facts, depth);
    if (value && !*value)
        why = clauseProblem(blob, start, ctx, depth);
    return value;
}

std::optional<int> expressionStart(const QByteArray& blob) { return reading::expressionStart(view(blob)); }

} // namespace

QByteArray designatedRequirement(const QString& identifier, const std::optional<Certificate>& leaf,
                                 const QByteArray& cdHashBytes) {
    if (!leaf)
        return bytes(reading::adhocDesignatedRequirement(view(cdHashBytes)));
    RequirementWriter w;
    const CertificateKind kind = kindOf(*leaf);
    const bool developerId =
        kind == CertificateKind::DeveloperIdApplication || kind == CertificateKind::DeveloperIdInstaller;
    const bool appleIssued = kind != CertificateKind::Other;
    // and(and(and(...))) nests to the left, as the compiler of the text form does.
    if (developerId) {
        w.op(opAnd).op(opAnd).op(opAnd).op(opAnd);
        w.op(opIdent).data(view(identifier.toUtf8()));
        w.op(opAppleGenericAnchor);
        w.op(opCertGeneric).slot(1).data(view(oidContent(oid::kDeveloperIdIntermediate))).op(matchExists);
        w.op(opCertGeneric).slot(0).data(view(oidContent(kind == CertificateKind::DeveloperIdInstaller
                                                             ? oid::kDeveloperIdInstaller
                                                             : oid::kDeveloperIdApplication))).op(matchExists);
        w.op(opCertField).slot(0).data("subject.OU").op(matchEqual).data(view(leaf->organizationalUnit().toUtf8()));
    } else if (appleIssued) {
        w.op(opAnd).op(opAnd).op(opAnd);
        w.op(opIdent).data(view(identifier.toUtf8()));
        w.op(opAppleGenericAnchor);
        w.op(opCertField).slot(0).data("subject.CN").op(matchEqual).data(view(leaf->commonName().toUtf8()));
        w.op(opCertGeneric).slot(1).data(view(oidContent(oid::kWorldwideDeveloperIntermediate))).op(matchExists);
    } else {
        w.op(opAnd);
        w.op(opIdent).data(view(identifier.toUtf8()));
        w.op(opAnchorHash).slot(0).data(view(leaf->sha1()));
    }
    return bytes(reading::requirementBlob(w.out));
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

int requirementCount(const QByteArray& set) { return reading::requirementCount(view(set)); }

std::optional<QByteArray> designatedOf(const QByteArray& set) {
    const std::optional<std::string> designated = reading::designatedOf(view(set));
    if (!designated)
        return std::nullopt;
    return bytes(*designated);
}

QString requirementText(const QByteArray& blob) { return QString::fromStdString(reading::requirementText(view(blob))); }

QString unsatisfiedReason(const QByteArray& blob, const RequirementContext& context) {
    auto start = expressionStart(blob);
    if (!start)
        return QStringLiteral("the requirement is damaged");
    RequirementReader r(view(blob), *start);
    QString why;
    const auto value = explain(blob, r, context, 0, why);
    if (!value)
        return QStringLiteral("the requirement holds an operation that cannot be evaluated");
    return *value ? QString() : why;
}

bool satisfies(const QByteArray& blob, const RequirementContext& context) {
    return reading::satisfiesRequirement(view(blob), Facts(context).facts);
}

} // namespace signing
