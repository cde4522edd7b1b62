/*
 * Asks codesign and spctl about an item and turns their printed text into short answers, and lists
 * signing identities from the identity store. Each query runs its tool once and then cuts the
 * item's path or surrounding text out of the output. How success is judged differs: the Gatekeeper
 * check goes by the exit code, while the authority and entitlements queries go by whether the
 * expected text is found.
 */
#include "wraprun/codeSigningFunctions.h"

#include "macos/PlatformRoot.h"
#include "signing/IdentityStore.h"
#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
fw::FileRef toolItem(const QString& macPath) { return fw::FileHandle::make(macos::platformPath(macPath)); }

QString pathIfPresent(const QString& macPath) { return toolPresent(macPath) ? macPath : QString(); }

// Lowers everything first, then raises a letter only at the start or right after white space:
// "code is INVALID" becomes "Code Is Invalid", while "(bad" stays as it is because the bracket
// uses up the word start.
QString titleCase(const QString& text) {
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}
} // namespace

fw::FileRef codeSigningFunctions::codesignCommand() { return toolItem(codesignMacPath()); }
fw::FileRef codeSigningFunctions::codesignAllocate() { return toolItem(QStringLiteral("/usr/bin/codesign_allocate")); }
fw::FileRef codeSigningFunctions::productBuild() { return toolItem(productBuildMacPath()); }
fw::FileRef codeSigningFunctions::gateKeeper() { return toolItem(gateKeeperMacPath()); }
QString codeSigningFunctions::productBuildPath() { return pathIfPresent(productBuildMacPath()); }
QString codeSigningFunctions::gateKeeperPath() { return pathIfPresent(gateKeeperMacPath()); }
bool codeSigningFunctions::gateKeeperAvailable() { return !gateKeeperPath().isEmpty(); }

// codesign lists the certificate chain from the signing certificate up to the root, so the first
// Authority line names the signer. An ad hoc signature has no such line and ends in false.
bool codeSigningFunctions::codeSignature(const fw::FileRef& item, QString& authority) {
    const ToolRun run = runTool(codesignMacPath(), {QStringLiteral("-d"), QStringLiteral("-vvvv"), item->nativePath()});
    if (run.missing || run.output.isEmpty())
        return false;
    QString text = run.output.trimmed();
    const qsizetype at = text.indexOf(item->nativePath());
    if (at >= 0)
        text.remove(at, item->nativePath().size());
    static const QString key = QStringLiteral("Authority=");
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The key must open the line, in any letter case; "Authority=Example CA" yields "Example
        // CA".
        if (line.left(key.size()).compare(key, Qt::CaseInsensitive) == 0) {
            authority = line.mid(key.size());
            return true;
        }
    }
    return false;
}

bool codeSigningFunctions::entitlements(const fw::FileRef& item, QString& text) {
    const ToolRun run = runTool(codesignMacPath(), {QStringLiteral("-d"), QStringLiteral("--entitlements"),
                                                    QStringLiteral("-"), item->nativePath()});
    // Assigned before the checks, so the caller's text is overwritten on false too and then holds
    // the tool's message.
    text = run.output;
    if (run.missing)
        return false;
    // Whatever precedes the document type is dropped, the XML declaration included, which is why a
    // fresh declaration is put in front.
    const qsizetype doc = text.indexOf(QStringLiteral("<!DOC"), 0, Qt::CaseInsensitive);
    if (doc < 0)
        return false;
    text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + text.mid(doc);
    return true;
}

QString codeSigningFunctions::codeSignVerify(const fw::FileRef& item) {
    const ToolRun run = runTool(codesignMacPath(), {QStringLiteral("--verify"), QStringLiteral("-vvvv"),
                                                    item->nativePath()});
    QString text = run.output;
    // The text for a missing tool is returned whole; otherwise every occurrence of the item's path
    // is removed.
    return run.missing ? text : text.remove(item->nativePath());
}

QString codeSigningFunctions::gateKeeperVerify(const fw::FileRef& item) {
    const ToolRun run = runTool(gateKeeperMacPath(), {QStringLiteral("--assess"), QStringLiteral("--verbose=4"),
                                                      item->nativePath()});
    if (run.missing)
        return run.output;
    if (run.exitCode == 0)
        return QStringLiteral("Accepted");
    // A rejection without any text gives an empty string, so callers must not read empty as
    // accepted.
    if (run.output.isEmpty())
        return {};
    QString text = run.output;
    // With exit code 3 and "/A/B.app: rejected" as the first line, the path and colon go, the rest
    // is trimmed, and the answer is "3 Rejected".
    const QString withColon = item->nativePath() + QLatin1Char(':');
    const qsizetype at = text.indexOf(withColon);
    if (at >= 0)
        text.remove(at, withColon.size());
    const QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return QString::number(run.exitCode) + QLatin1Char(' ') + titleCase(first);
}

QStringList codeSigningFunctions::certificates(bool trustedOnly, bool validNow,
                                               const std::optional<QString>& keychain) {
    signing::IdentityQuery query;
    query.trustedOnly = trustedOnly;
    // The wish for validity now is passed as a null QDateTime, not as the current time.
    if (validNow)
        query.validOn = QDateTime();
    // A given keychain becomes the whole search list; without one the query keeps its default.
    if (keychain)
        query.searchList = QStringList{*keychain};
    QStringList labels;
    // Labels keep the order of the store's answer, and identities sharing a label each add an
    // entry.
    for (const signing::Identity& identity : signing::IdentityStore::open().find(query))
        labels.append(identity.label);
    return labels;
}

} // namespace wraprun
