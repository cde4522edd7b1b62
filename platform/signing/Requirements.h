#pragma once
// Code requirements in their compiled form: the designated requirement the
// signer writes for a kind of certificate, its text form, and its
// evaluation against a signature.
#include "signing/Certificate.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace signing {

// What a requirement is evaluated against.
struct RequirementContext {
    QString identifier;
    QByteArray cdHash;                 // full SHA-256 of the CodeDirectory
    std::vector<Certificate> chain;    // leaf first
    bool anchorTrusted = false;        // the chain ends in the trust store
    QString anchorProblem;             // why not, when known
};

// The designated requirement for code signed with this leaf (or ad hoc:
// no leaf, the CDHash pins it).
QByteArray designatedRequirement(const QString& identifier, const std::optional<Certificate>& leaf,
                                 const QByteArray& cdHash = {});
// A requirements set holding one designated requirement (empty: no entries).
QByteArray requirementsSet(const std::optional<QByteArray>& designated);
// The designated requirement of a set, when it has one.
std::optional<QByteArray> designatedOf(const QByteArray& requirementsSetBlob);
// The number of requirements in a set (0 when damaged).
int requirementCount(const QByteArray& requirementsSetBlob);

// The text form ("identifier \"x\" and anchor apple generic and ..."); empty
// when the blob is damaged.
QString requirementText(const QByteArray& requirementBlob);
// Whether the requirement holds; unknown operations do not.
bool satisfies(const QByteArray& requirementBlob, const RequirementContext& context);
// Why the requirement does not hold: the first clause that fails and the
// reason, in a sentence; empty when it holds.
QString unsatisfiedReason(const QByteArray& requirementBlob, const RequirementContext& context);

} // namespace signing
