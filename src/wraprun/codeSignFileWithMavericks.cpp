/*
 * Signs a whole bundle through codesign's --deep option: one call for a plain copy, two for a
 * sandboxed copy that has main entitlements. Each call goes through signOnce, which logs the
 * command and boils the result down to a failed flag and a display text. The sandbox passes depend
 * on their order: the deep one stamps everything with the helpers' entitlements, then a shallow
 * one signs the outer item again with its own. A failed pass adds a critical error to the run and
 * ends the work.
 */
#include "wraprun/codeSignFileWithMavericks.h"

#include "signing/IdentityStore.h"
#include "wraprun/StepTools.h"
#include "wraprun/codeSigningFunctions.h"

namespace wraprun {

namespace {
struct Outcome {
    bool failed = false;
    QString answer; // for display: trimmed, the item's path taken out
};

// The exit code decides; the text is only shown, since a path or a name that
// holds "error" says nothing about the signing.
Outcome signOnce(RunContext& run, const fw::FileRef& item, const QStringList& arguments) {
    const QString tool = codeSigningFunctions::codesignMacPath();
    // codesign is handed the certificate where the identity's name is
    // ambiguous; the log keeps the name.
    QStringList called = arguments;
    // Replaces only the value after the first "-s", and only in the copy, so arguments still holds
    // the name for the log. The base list puts "-s" ahead of any path.
    if (const qsizetype at = called.indexOf(QStringLiteral("-s")); at >= 0 && at + 1 < called.size())
        called[at + 1] = signing::IdentityStore::signingNameFor(called[at + 1]);
    const ToolRun call = runTool(tool, called);
    run.addLogMessage(commandLine(tool, arguments));
    Outcome outcome;
    // A missing tool counts as a failure whatever exit code comes with it.
    outcome.failed = call.missing || call.exitCode != 0;
    QString text = call.output;
    outcome.answer = text.remove(item->nativePath()).trimmed();
    if (outcome.failed && outcome.answer.isEmpty())
        outcome.answer = QStringLiteral("Unknown error; code: ") + QString::number(call.exitCode);
    // Failure text is left to the caller, which puts it in its error message.
    if (!outcome.failed && !outcome.answer.isEmpty())
        run.addLogMessage(outcome.answer);
    return outcome;
}

QString quotedName(const fw::FileRef& item) { return QLatin1Char('"') + item->name() + QLatin1Char('"'); }
} // namespace

void codeSignFileWithMavericks(RunContext& run, const fw::FileRef& item, const DeepSigningSettings& settings) {
    QStringList base{QStringLiteral("-vvvv"), QStringLiteral("-f")};
    if (!settings.timeStamp)
        base << QStringLiteral("--timestamp=none");
    base << QStringLiteral("--deep") << QStringLiteral("-s") << settings.signingIdentity << item->nativePath();

    if (!settings.useSandbox || !settings.mainEntitlements) {
        const Outcome outcome = signOnce(run, item, base);
        if (outcome.failed)
            run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to sign ") + quotedName(item) + QLatin1Char(' ')
                                              + outcome.answer);
        return;
    }
    // Never null here: without inherited entitlements, or with inheritance off, this falls back to
    // the main ones, which were checked above.
    const fw::FileRef helpers = settings.useInhertiance && settings.inheritedEntitlements
                                    ? settings.inheritedEntitlements
                                    : settings.mainEntitlements;
    const Outcome nested =
        signOnce(run, item, base + QStringList{QStringLiteral("--entitlement"), helpers->nativePath()});
    if (nested.failed) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to sign nested code ") + quotedName(item)
                                          + QLatin1Char(' ') + nested.answer);
        return;
    }
    // With --deep left in, this pass would sign the nested code again and replace the helpers'
    // entitlements with the main ones. The -f that stays in the list lets it overwrite the outer
    // signature made by the first pass.
    QStringList own = base;
    own.removeOne(QStringLiteral("--deep"));
    const Outcome outer =
        signOnce(run, item, own + QStringList{QStringLiteral("--entitlement"), settings.mainEntitlements->nativePath()});
    if (outer.failed)
        run.addMessage(RunContext::kCriticalError,
                       QStringLiteral("Failed to sign package ") + item->name() + QLatin1Char(' ') + outer.answer);
    else
        run.addMessage(RunContext::kCodeSigned, RunContext::signedItem(item->name(), item));
}

} // namespace wraprun
