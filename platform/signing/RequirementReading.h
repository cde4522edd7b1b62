#pragma once
// Code requirements in their compiled form, on the C++ library alone: the
// reader of their expressions, their text form, the requirements set's
// index, and the writer of their bytes. The signing library evaluates them
// against a signer's chain on top of these; codesign's light road prints
// them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signing::reading {

enum RequirementOp : uint32_t {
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
enum RequirementMatch : uint32_t { matchExists = 0, matchEqual = 1, matchContains = 2, matchBeginsWith = 3, matchEndsWith = 4 };
inline constexpr uint32_t kExpressionForm = 1;
inline constexpr uint32_t kDesignatedType = 3;
// How deep expressions nest before a reader gives up on them.
inline constexpr int kMaxRequirementDepth = 64;

// Requirement expressions as bytes.
class RequirementWriter {
public:
    RequirementWriter& op(uint32_t v);
    RequirementWriter& slot(int32_t v) { return op(uint32_t(v)); }
    RequirementWriter& data(std::string_view bytes);
    std::string out;
};

// Reads an expression; every read is bounded by the blob.
class RequirementReader {
public:
    RequirementReader(std::string_view blob, int start) : m_blob(blob), m_at(start) {}
    bool ok() const { return m_ok; }
    int at() const { return m_at; }
    void seek(int at) { m_at = at; }
    std::optional<uint32_t> u32();
    std::optional<std::string> data();

private:
    std::string_view m_blob;
    int m_at;
    bool m_ok = true;
};

// magic, length, payload.
std::string wrapBlob(uint32_t magic, std::string_view payload);
// A requirement blob of the expression's bytes.
std::string requirementBlob(std::string_view expression);
// Where a requirement blob's expression starts; none when it is damaged.
std::optional<int> expressionStart(std::string_view requirementBlob);
// The number of requirements in a set (0 when damaged).
int requirementCount(std::string_view requirementsSetBlob);
// The designated requirement of a set, when it has one.
std::optional<std::string> designatedOf(std::string_view requirementsSetBlob);
// The designated requirement of ad-hoc code: its CDHash pins it.
std::string adhocDesignatedRequirement(std::string_view cdHash);

// The text form of the expression the reader stands at; none when damaged.
std::optional<std::string> expressionText(RequirementReader& r, int depth);
// The text form of a requirement ("identifier \"x\" and anchor apple generic
// and ..."); empty when the blob is damaged.
std::string requirementText(std::string_view requirementBlob);
// The dotted form of an OID's DER content; empty when it is none.
std::string oidText(std::string_view content);
// How the text form names a certificate of the chain ("leaf", "root", "1").
std::string slotText(int32_t slot);

// A certificate of the signer's chain, as a requirement asks about it.
class RequirementCertificate {
public:
    virtual ~RequirementCertificate() = default;
    virtual std::string sha1() const = 0; // of the DER form
    // "subject.CN", "subject.OU", "subject.O" or "issuer.CN", as UTF-8;
    // none when it is unset or another field.
    virtual std::optional<std::string> field(const std::string& name) const = 0;
    // The content of the extension of that dotted OID in lower-case
    // hexadecimal; none when the certificate has none.
    virtual std::optional<std::string> extensionHex(const std::string& dottedOid) const = 0;
};

// What a requirement is evaluated against.
struct RequirementFacts {
    std::string identifier;                           // UTF-8
    std::string cdHash;                               // full SHA-256 of the CodeDirectory
    std::vector<const RequirementCertificate*> chain; // leaf first
    bool anchorTrusted = false;                       // the chain ends in the trust store
};
// The expression the reader stands at, evaluated; none when it is damaged,
// unknown or compares a text that is not UTF-8 (the evaluation then fails).
std::optional<bool> evaluateRequirement(RequirementReader& r, const RequirementFacts& facts, int depth);
// Whether the requirement holds; unknown operations do not.
bool satisfiesRequirement(std::string_view requirementBlob, const RequirementFacts& facts);
// Why the requirement does not hold: the first clause that fails and the
// reason, in a sentence (anchorProblem: why the chain is not trusted, when
// known); empty when it holds.
std::string unsatisfiedReason(std::string_view requirementBlob, const RequirementFacts& facts,
                              const std::string& anchorProblem);

} // namespace signing::reading
