/*
 * Builds designated requirements and requirements sets as bytes, and passes reading and evaluation
 * on to signing::reading. That layer works on std::string and string_view, so the functions here
 * convert from and to Qt types at the boundary. What a signer writes depends on the leaf
 * certificate: its kind selects the clauses, and no leaf means a requirement made from the CDHash.
 * The result of designatedRequirement is meant to go into requirementsSet, and designatedOf takes
 * it out again.
 */
#include "signing/Requirements.h"
#include "signing/ByteViews.h"

#include "signing/MachO.h"
#include "signing/RequirementReading.h"
#include "signing/Signature.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace signing {

namespace {

using reading::RequirementWriter;
using reading::matchEqual;
using reading::matchExists;
using reading::opAnchorHash;
using reading::opAnd;
using reading::opAppleGenericAnchor;
using reading::opCertField;
using reading::opCertGeneric;
using reading::opIdent;
using reading::kDesignatedType;

// Gives the DER content octets of a dotted OID, without tag and length. The second argument of
// OBJ_txt2obj admits numeric form only, and text that does not parse gives an empty array.
QByteArray oidContent(const char* dotted) {
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    QByteArray content;
    if (object) {
        const int size = OBJ_length(object);
        // Copied here because the data pointer belongs to the object freed next.
        content = QByteArray(reinterpret_cast<const char*>(OBJ_get0_data(object)), size);
        ASN1_OBJECT_free(object);
    }
    return content;
}

// The context as the evaluator takes it; it refers to the context's chain.
struct Facts {
    // Fills certificates completely before taking any address, since facts.chain points at its
    // elements and a growing vector would move them.
    explicit Facts(const RequirementContext& ctx) {
        facts.identifier = ctx.identifier.toStdString();
        facts.cdHash = ctx.cdHash.toStdString();
        facts.anchorTrusted = ctx.anchorTrusted;
        certificates.reserve(ctx.chain.size());
        for (const Certificate& cert : ctx.chain)
            certificates.emplace_back(cert.plain());
        for (const reading::ChainCertificate& cert : certificates)
            facts.chain.push_back(&cert);
    }
    // A copy's chain would still point into the source's certificates, so copying is ruled out.
    Facts(const Facts&) = delete;
    Facts& operator=(const Facts&) = delete;
    std::vector<reading::ChainCertificate> certificates;
    reading::RequirementFacts facts;
};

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
        // Operators come before their operands, so five clauses need four ands in front:
        // and(and(and(and(identifier, anchor), intermediate), leaf), OU). Adding or removing a
        // clause means changing this count too.
        w.op(opAnd).op(opAnd).op(opAnd).op(opAnd);
        w.op(opIdent).data(view(identifier.toUtf8()));
        w.op(opAppleGenericAnchor);
        // Slot 0 is the leaf and slot 1 the certificate after it in the chain.
        w.op(opCertGeneric).slot(1).data(view(oidContent(oid::kDeveloperIdIntermediate))).op(matchExists);
        w.op(opCertGeneric).slot(0).data(view(oidContent(kind == CertificateKind::DeveloperIdInstaller
                                                             ? oid::kDeveloperIdInstaller
                                                             : oid::kDeveloperIdApplication))).op(matchExists);
        w.op(opCertField).slot(0).data("subject.OU").op(matchEqual).data(view(leaf->organizationalUnit().toUtf8()));
    } else if (appleIssued) {
        // Four clauses, hence three ands.
        w.op(opAnd).op(opAnd).op(opAnd);
        w.op(opIdent).data(view(identifier.toUtf8()));
        w.op(opAppleGenericAnchor);
        w.op(opCertField).slot(0).data("subject.CN").op(matchEqual).data(view(leaf->commonName().toUtf8()));
        w.op(opCertGeneric).slot(1).data(view(oidContent(oid::kWorldwideDeveloperIntermediate))).op(matchExists);
    } else {
        w.op(opAnd);
        w.op(opIdent).data(view(identifier.toUtf8()));
        // Without an Apple chain to name, the leaf's own SHA-1 pins the signer.
        w.op(opAnchorHash).slot(0).data(view(leaf->sha1()));
    }
    return bytes(reading::requirementBlob(w.out));
}

QByteArray requirementsSet(const std::optional<QByteArray>& designated) {
    QByteArray payload;
    // A set without entries still carries its count, zero.
    if (!designated) {
        appendBE32(payload, 0);
        return wrapBlob(kRequirementsMagic, payload);
    }
    appendBE32(payload, 1);
    appendBE32(payload, kDesignatedType);
    // The offset counts from the start of the whole blob, not of the payload: magic and length
    // take 8 bytes, the count 4, type and offset 8, so the requirement begins at byte 20.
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

// The temporary Facts lives until the full expression ends, so the chain pointers hold for the
// whole call.
QString unsatisfiedReason(const QByteArray& blob, const RequirementContext& context) {
    return QString::fromStdString(
        reading::unsatisfiedReason(view(blob), Facts(context).facts, context.anchorProblem.toStdString()));
}

bool satisfies(const QByteArray& blob, const RequirementContext& context) {
    return reading::satisfiesRequirement(view(blob), Facts(context).facts);
}

} // namespace signing
