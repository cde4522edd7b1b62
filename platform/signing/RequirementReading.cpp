/*
 * Builds, prints and evaluates code-signing requirements in their binary form: big-endian words
 * and length-prefixed data, with operators before their operands. The recursive functions share
 * one RequirementReader and its moving position, so each operation must consume exactly its own
 * operands, or the next is read from the wrong place. expressionStart checks the envelope before a
 * reader is made. Printing, evaluating and explaining are separate walks over the same bytes,
 * judged against facts the caller supplies. A null result means the expression could not be read
 * or judged, and stays apart from false until the outermost functions.
 */
#include "signing/RequirementReading.h"

#include "signing/SignatureReading.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace signing::reading {

RequirementWriter& RequirementWriter::op(uint32_t v) {
    char b[4];
    writeBE32(b, v);
    out.append(b, 4);
    return *this;
}

// The length written is the unpadded one. Padding is counted on the whole output, which works
// because op and data both leave it a multiple of four: five bytes take 4 + 5 + 3 = 12.
RequirementWriter& RequirementWriter::data(std::string_view bytes) {
    op(uint32_t(bytes.size()));
    out += bytes;
    while (out.size() % 4)
        out += '\0';
    return *this;
}

std::optional<uint32_t> RequirementReader::u32() {
    if (m_at + 4 > int(m_blob.size())) {
        m_ok = false;
        return std::nullopt;
    }
    const uint32_t v = readBE32(m_blob.data() + m_at);
    m_at += 4;
    return v;
}

std::optional<std::string> RequirementReader::data() {
    auto len = u32();
    if (!len || *len > uint32_t(int(m_blob.size()) - m_at)) {
        m_ok = false;
        return std::nullopt;
    }
    std::string bytes(m_blob.substr(size_t(m_at), *len));
    // Steps over the padding too, so a length of 5 moves by 8. A blob may end without its last
    // padding; the position is then held at the end, which keeps the remaining size from going
    // negative.
    m_at += int((*len + 3) & ~3u);
    if (m_at > int(m_blob.size()))
        m_at = int(m_blob.size());
    return bytes;
}

std::string wrapBlob(uint32_t magic, std::string_view payload) {
    std::string out(8, '\0');
    writeBE32(out.data(), magic);
    // The length field counts the eight header bytes: a payload of 20 gives 28.
    writeBE32(out.data() + 4, uint32_t(payload.size()) + 8);
    out += payload;
    return out;
}

std::string requirementBlob(std::string_view expression) {
    RequirementWriter form;
    form.op(kExpressionForm);
    return wrapBlob(kRequirementMagic, form.out + std::string(expression));
}

// The stored length must equal the blob's size exactly, so trailing bytes are refused as well as
// missing ones. The answer, 12, is the place after the magic, length and form words.
std::optional<int> expressionStart(std::string_view blob) {
    if (blob.size() < 12 || readBE32(blob.data()) != kRequirementMagic)
        return std::nullopt;
    const uint32_t length = readBE32(blob.data() + 4);
    if (length != uint32_t(blob.size()) || readBE32(blob.data() + 8) != kExpressionForm)
        return std::nullopt;
    return 12;
}

int requirementCount(std::string_view set) {
    if (set.size() < 12 || readBE32(set.data()) != kRequirementsMagic)
        return 0;
    const uint32_t count = readBE32(set.data() + 8);
    // Computed in 64 bits so that a large count cannot wrap round. An index that does not fit
    // counts as no entries, which keeps the loop in designatedOf inside the set.
    return 12 + uint64_t(count) * 8 <= uint64_t(set.size()) ? int(count) : 0;
}

std::optional<std::string> designatedOf(std::string_view set) {
    const int count = requirementCount(set);
    for (int i = 0; i < count; ++i) {
        // An index entry is a type and an offset from the start of the set: entry 1 has them at 20
        // and 24. An entry of another type, or whose offset leaves no room for a blob header, is
        // passed over, while a designated one with a bad size ends the search.
        const uint32_t type = readBE32(set.data() + 12 + i * 8);
        const uint32_t offset = readBE32(set.data() + 16 + i * 8);
        if (type != kDesignatedType || uint64_t(offset) + 8 > uint64_t(set.size()))
            continue;
        const uint32_t size = readBE32(set.data() + offset + 4);
        if (size < 12 || uint64_t(offset) + size > uint64_t(set.size()))
            return std::nullopt;
        return std::string(set.substr(offset, size));
    }
    return std::nullopt;
}

std::string adhocDesignatedRequirement(std::string_view cdHash) {
    RequirementWriter w;
    w.op(opCDHash).data(cdHash.substr(0, 20));
    return requirementBlob(w.out);
}

std::string oidText(std::string_view content) {
    std::string der;
    der += char(0x06);
    // The bare OID content is given its DER tag and length. A single length byte holds at most
    // 127; more would need the long form, so the text is then empty.
    if (content.size() > 127)
        return {};
    der += char(content.size());
    der += content;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, long(der.size()));
    if (!object)
        return {};
    char text[128];
    // The last argument asks for dotted numbers even where OpenSSL knows a name; the comparisons
    // in extensionMeaning rely on that.
    OBJ_obj2txt(text, sizeof text, object, 1);
    ASN1_OBJECT_free(object);
    return text;
}

std::string slotText(int32_t slot) {
    if (slot == 0)
        return "leaf";
    if (slot == -1)
        return "root";
    return std::to_string(slot);
}

namespace {

// A value stands bare when it is a word (a final line end after it, as
// the text form has always let pass); otherwise it is quoted.
std::string quoted(const std::string& value) {
    // ABC123 stays bare and com.example.app is quoted for its dots. An empty value needs its own
    // test, because the search finds no offending character in it.
    const size_t end = value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
    const bool bare = end != 0 && !value.empty() && (end == std::string::npos || (end == value.size() - 1 && value[end] == '\n'));
    if (bare)
        return value;
    std::string escaped;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return '"' + escaped + '"';
}

std::optional<std::string> matchText(RequirementReader& r) {
    auto match = r.u32();
    if (!match)
        return std::nullopt;
    // This match carries no value, so it must be answered before data() is called, or the next
    // operation's bytes would be taken for one.
    if (*match == matchExists)
        return " /* exists */";
    auto value = r.data();
    if (!value)
        return std::nullopt;
    const std::string v = quoted(*value);
    switch (*match) {
    case matchEqual: return " = " + v;
    case matchContains: return " ~ " + v;
    case matchBeginsWith: return " = " + v + '*';
    case matchEndsWith: return " = *" + v;
    default: return std::nullopt;
    }
}

} // namespace

// Recurses in prefix order, so a right operand can be found only after the left one was read. The
// depth limit bounds the recursion on deeply nested input. An unknown operation gives null,
// because without knowing its operands nothing after it can be located.
std::optional<std::string> expressionText(RequirementReader& r, int depth) {
    if (depth > kMaxRequirementDepth)
        return std::nullopt;
    auto op = r.u32();
    if (!op)
        return std::nullopt;
    switch (*op) {
    case opFalse: return "never";
    case opTrue: return "always";
    case opIdent: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        return "identifier " + quoted(*d);
    }
    case opAppleAnchor: return "anchor apple";
    case opAppleGenericAnchor: return "anchor apple generic";
    case opAnchorHash: {
        auto slot = r.u32();
        auto d = r.data();
        if (!slot || !d)
            return std::nullopt;
        return "certificate " + slotText(int32_t(*slot)) + " = H\"" + hex(*d) + '"';
    }
    case opCDHash: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        return "cdhash H\"" + hex(*d) + '"';
    }
    case opAnd:
    case opOr: {
        auto a = expressionText(r, depth + 1);
        auto b = a ? expressionText(r, depth + 1) : std::nullopt;
        if (!b)
            return std::nullopt;
        return *a + (*op == opAnd ? " and " : " or ") + *b;
    }
    case opNot: {
        auto a = expressionText(r, depth + 1);
        if (!a)
            return std::nullopt;
        return "! (" + *a + ')';
    }
    case opCertField:
    case opCertGeneric: {
        auto slot = r.u32();
        auto key = r.data();
        if (!slot || !key)
            return std::nullopt;
        const std::string field = *op == opCertGeneric ? "field." + oidText(*key) : *key;
        auto m = matchText(r);
        if (!m)
            return std::nullopt;
        return "certificate " + slotText(int32_t(*slot)) + '[' + field + ']' + *m;
    }
    default:
        return std::nullopt;
    }
}

std::string requirementText(std::string_view blob) {
    auto start = expressionStart(blob);
    if (!start)
        return {};
    RequirementReader r(blob, *start);
    return expressionText(r, 0).value_or(std::string());
}

namespace {

// The chain is ordered leaf first: in a chain of three, slot 0 is the leaf, 1 the intermediate,
// and both 2 and -1 the root. Other negative slots and slots past the end give null, which callers
// treat as a missing certificate.
const RequirementCertificate* certAt(const RequirementFacts& facts, int32_t slot) {
    if (facts.chain.empty())
        return nullptr;
    if (slot == -1)
        return facts.chain.back();
    if (slot < 0 || size_t(slot) >= facts.chain.size())
        return nullptr;
    return facts.chain[size_t(slot)];
}

// Texts compare as the code points they spell: for well-formed UTF-8 the
// bytes' equality, prefixes, suffixes and inclusion are the code points'.
std::optional<bool> matches(RequirementReader& r, const std::optional<std::string>& actual) {
    auto match = r.u32();
    if (!match)
        return std::nullopt;
    if (*match == matchExists)
        return actual.has_value();
    // The value is read before the test for a missing field, so that the reader stands after this
    // clause even when there is nothing to compare.
    auto value = r.data();
    if (!value || !wellFormedUtf8(*value))
        return std::nullopt;
    if (!actual)
        return false;
    const std::string_view a = *actual, v = *value;
    switch (*match) {
    case matchEqual: return a == v;
    case matchContains: return a.find(v) != std::string_view::npos;
    case matchBeginsWith: return a.substr(0, v.size()) == v;
    // Without the length test the subtraction would wrap round when the actual value is shorter
    // than the suffix.
    case matchEndsWith: return a.size() >= v.size() && a.substr(a.size() - v.size()) == v;
    default: return false;
    }
}

} // namespace

// Null passes up through every operator, so negating an operation that cannot be judged does not
// make it true.
std::optional<bool> evaluateRequirement(RequirementReader& r, const RequirementFacts& facts, int depth) {
    if (depth > kMaxRequirementDepth)
        return std::nullopt;
    auto op = r.u32();
    if (!op)
        return std::nullopt;
    switch (*op) {
    case opFalse: return false;
    case opTrue: return true;
    case opIdent: {
        auto d = r.data();
        if (!d || !wellFormedUtf8(*d))
            return std::nullopt;
        return facts.identifier == *d;
    }
    case opAppleAnchor:
    case opAppleGenericAnchor: return facts.anchorTrusted;
    case opAnchorHash: {
        auto slot = r.u32();
        auto d = r.data();
        if (!slot || !d)
            return std::nullopt;
        const RequirementCertificate* cert = certAt(facts, int32_t(*slot));
        return cert && cert->sha1() == *d;
    }
    case opCDHash: {
        auto d = r.data();
        if (!d)
            return std::nullopt;
        // Compares only as many bytes as the requirement stores. An empty value is refused, since
        // it is a prefix of every hash and would match any code.
        return !d->empty() && std::string_view(facts.cdHash).substr(0, d->size()) == *d;
    }
    case opAnd:
    case opOr: {
        // Both operands are evaluated even when the first settles the result, because the second
        // must be consumed for the reader to reach what follows. So "false and unknown" gives
        // null, not false.
        auto a = evaluateRequirement(r, facts, depth + 1);
        auto b = a ? evaluateRequirement(r, facts, depth + 1) : std::nullopt;
        if (!b)
            return std::nullopt;
        return *op == opAnd ? (*a && *b) : (*a || *b);
    }
    case opNot: {
        auto a = evaluateRequirement(r, facts, depth + 1);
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
        // A missing certificate leaves the value unset, and matches is still called to consume the
        // rest of the clause.
        const RequirementCertificate* cert = certAt(facts, int32_t(*slot));
        std::optional<std::string> actual;
        if (cert && *op == opCertField)
            actual = cert->field(*key);
        if (cert && *op == opCertGeneric)
            actual = cert->extensionHex(oidText(*key));
        return matches(r, actual);
    }
    default:
        return std::nullopt;
    }
}

bool satisfiesRequirement(std::string_view blob, const RequirementFacts& facts) {
    auto start = expressionStart(blob);
    if (!start)
        return false;
    RequirementReader r(blob, *start);
    return evaluateRequirement(r, facts, 0).value_or(false);
}

namespace {

// What the well-known certificate extensions of the requirements mark.
std::string extensionMeaning(const std::string& oid) {
    if (oid == "1.2.840.113635.100.6.2.6")
        return "the Developer ID intermediate's marker";
    if (oid == "1.2.840.113635.100.6.2.1")
        return "the Worldwide Developer Relations intermediate's marker";
    if (oid == "1.2.840.113635.100.6.1.13")
        return "the Developer ID Application marker";
    if (oid == "1.2.840.113635.100.6.1.14")
        return "the Developer ID Installer marker";
    return {};
}

std::string certificateName(const RequirementFacts& facts, int32_t slot) {
    const RequirementCertificate* cert = certAt(facts, slot);
    const std::string which = "certificate " + slotText(slot);
    return cert ? which + " (\u201c" + cert->field("subject.CN").value_or(std::string()) + "\u201d)" : which;
}

// Why one clause that evaluated false does not hold, for the user: the
// requirement's text alone rarely says it.
std::string clauseProblem(std::string_view blob, int start, const RequirementFacts& facts,
                          const std::string& anchorProblem, int depth) {
    // Two readers start at the same clause: one is used up spelling it, the other picks out the
    // operands for the reason. The clause has already been evaluated to false, so its operands are
    // known to be readable.
    RequirementReader t(blob, start);
    const std::optional<std::string> text = expressionText(t, depth);
    const std::string clause = text ? *text : std::string("(unreadable clause)");
    RequirementReader r(blob, start);
    const auto op = r.u32();
    const std::string head = "\u201c" + clause + "\u201d does not hold: ";
    switch (op.value_or(~0u)) {
    case opIdent:
        return head + "the code's identifier is \u201c" + facts.identifier + "\u201d";
    case opAppleAnchor:
    case opAppleGenericAnchor:
        return head + "the signer's certificate chain does not end in a certificate of the trust store" +
               (anchorProblem.empty() ? std::string() : " (" + anchorProblem + ")");
    case opCertField:
    case opCertGeneric: {
        const int32_t slot = int32_t(r.u32().value_or(0));
        const std::string key = r.data().value_or(std::string());
        // This check must come first, because the field lookup below uses the certificate without
        // testing for null again.
        if (!certAt(facts, slot))
            return head + "the signer's chain has " + std::to_string(facts.chain.size()) +
                   " certificate(s), so there is no certificate " + slotText(slot);
        if (*op == opCertGeneric) {
            const std::string oid = oidText(key);
            const std::string meaning = extensionMeaning(oid);
            std::string why = head + certificateName(facts, slot) + " has no extension " + oid +
                              (meaning.empty() ? std::string() : " (" + meaning + ")");
            // In a chain of only leaf and root, slot 1 is the root itself, where a longer chain
            // has its intermediate; hence the added hint.
            if (slot == 1 && facts.chain.size() == 2)
                why += "; the signer was issued straight by the root, without the intermediate "
                       "certificate that identities of this kind are issued by";
            return why;
        }
        const std::optional<std::string> actual = certAt(facts, slot)->field(key);
        return head + certificateName(facts, slot) + "'s " + key +
               (actual ? " is \u201c" + *actual + "\u201d" : std::string(" is not set"));
    }
    case opCDHash:
        return head + "the code directory's hash differs";
    default:
        return head.substr(0, head.size() - 2);
    }
}

// Evaluates like evaluateRequirement and, when the outcome is false, keeps in `why`
// the first clause that failed and the reason.
std::optional<bool> explain(std::string_view blob, RequirementReader& r, const RequirementFacts& facts,
                            const std::string& anchorProblem, int depth, std::string& why) {
    if (depth > kMaxRequirementDepth)
        return std::nullopt;
    const int start = r.at();
    const auto op = r.u32();
    if (!op)
        return std::nullopt;
    if (*op == opAnd || *op == opOr) {
        // Each side has its own reason, so that the failed half of an "or" that holds leaves
        // nothing in why. In an "and" the left failure wins; an "or" that fails reports both
        // sides.
        std::string whyA, whyB;
        auto a = explain(blob, r, facts, anchorProblem, depth + 1, whyA);
        auto b = a ? explain(blob, r, facts, anchorProblem, depth + 1, whyB) : std::nullopt;
        if (!b)
            return std::nullopt;
        if (*op == opAnd) {
            if (!*a || !*b)
                why = !*a ? whyA : whyB;
            return *a && *b;
        }
        if (!*a && !*b)
            why = whyA + "; and " + whyB;
        return *a || *b;
    }
    // The operator was read only to look for "and" or "or". Going back lets evaluateRequirement
    // read the clause from its start. A negation is therefore explained as one clause, without a
    // reason from inside it.
    r.seek(start);
    auto value = evaluateRequirement(r, facts, depth);
    if (value && !*value)
        why = clauseProblem(blob, start, facts, anchorProblem, depth);
    return value;
}

} // namespace

std::string unsatisfiedReason(std::string_view blob, const RequirementFacts& facts, const std::string& anchorProblem) {
    auto start = expressionStart(blob);
    if (!start)
        return "the requirement is damaged";
    RequirementReader r(blob, *start);
    // An empty answer means that the requirement holds; the fixed sentences cover a bad envelope
    // and a null evaluation.
    std::string why;
    const auto value = explain(blob, r, facts, anchorProblem, 0, why);
    if (!value)
        return "the requirement holds an operation that cannot be evaluated";
    return *value ? std::string() : why;
}

} // namespace signing::reading
