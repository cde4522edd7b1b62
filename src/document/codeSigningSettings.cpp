/*
 * Turns the signing options of a document into a codesign command line and runs it. signingCall()
 * collects what depends on the settings alone, prepareSigning() checks one file and joins it with
 * that call, and SigningJob::run() starts the tool. Problems travel as a refusal text from call to
 * job to result, where an empty text means success. Each command exists twice, as an argument list
 * to execute and as quoted text to show.
 */
#include "document/codeSigningSettings.h"

#include "services/ShellProcess.h"

#include <QFileInfo>
#include <QStringList>

#include "bridge/VersionNumbers.h"
#include "docframework/Localized.h"
#include "framework/Exceptions.h"
#include "document/SigningServices.h"
#include "services/TWShell.h"
#include "signing/IdentityStore.h"

DOCFRAMEWORK_CONSTANT(codeSigningSettings::, "codeSigningSettings", kErrorNoEntitlementsFileSpecified,
                      QStringLiteral("Internal Error: Sandboxing is enabled, but no Entitlements File has been specified."))

int64_t codeSigningSettings::sandbox() const {
    // Yields the sandbox mode that useSandbox() interprets: 0 follows the identity, 1 is on, and
    // other numbers are off. A missing or unreadable value counts as 0.
    const QString key = QStringLiteral("sandbox");
    fw::Variant v;
    try {
        v = lookup(key, fw::Variant());
    } catch (const fw::RuntimeException&) {
        return 0;
    }
    if (v.isNil())
        return 0;
    if (v.isNumber())
        return integerValue(key, 0);
    if (v.kind() != fw::Kind::Boolean)
        return 0; // text or a container: not a mode at all
    // A stored boolean is translated so that useSandbox() gives back that same boolean. With an
    // App Store identity, true becomes 0 and false becomes 2; with another identity, true becomes
    // 1 and false becomes 0. The two methods must therefore be changed together.
    const bool appStore = identityMenu::isAppStoreCert(signingIdentity());
    if (v.get<bool>())
        return appStore ? 0 : 1;
    return appStore ? 2 : 0;
}

bool codeSigningSettings::useMavericks() const {
    // The option has no effect before macOS 10.9, even when the document has it switched on.
    return boolValue(QStringLiteral("useMavericks"), false) && Halyard2015::operatingSystemIsAtLeastVersion(10, 9, 0);
}

bool codeSigningSettings::useSandbox() const {
    switch (sandbox()) {
    case 0: return identityMenu::isAppStoreCert(signingIdentity());
    case 1: return true;
    default: return false;
    }
}

fw::FileRef codeSigningSettings::entitlementsFile() const {
    const QString path = entitlementsFilePath();
    return path.isEmpty() ? nullptr : fw::FileHandle::make(path);
}

// A nil file clears the setting, but a file that doesn't exist is ignored and the former path
// stays.
void codeSigningSettings::entitlementsFile(const fw::FileRef& file) {
    if (!file)
        removeKey(QStringLiteral("entitlementsFilePath"));
    else if (file->exists())
        entitlementsFilePath(file->nativePath());
}

QString codeSigningSettings::storedPath(const QString& key) const {
    const QString stored = textValue(key);
    if (stored.contains(QLatin1Char('\\')) && !QFileInfo::exists(stored))
        return shellUnescaped(stored);
    return stored;
}

QString codeSigningSettings::shellQuoted(const QString& text) {
    QString out = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString codeSigningSettings::shellUnescaped(const QString& text) { return fw::FileHandle::shellUnescaped(text); }

// Reads only the settings and no file, so one call can be combined with several files. Options
// that come before the file path go into before and the rest into after; an option added to one
// list needs its counterpart in the shown list.
codeSigningSettings::SigningCall codeSigningSettings::signingCall(bool isWrappedApplication) const {
    SigningCall call;
    const QString identity = signingIdentity();
    call.before << QStringLiteral("-f");
    call.shownBefore << QStringLiteral("-f");
    if (!timeStamp()) {
        call.before << QStringLiteral("--timestamp=none");
        call.shownBefore << QStringLiteral("--timestamp=none");
    }
    if (useMavericks()) {
        call.before << QStringLiteral("--deep");
        call.shownBefore << QStringLiteral("--deep");
    }
    // The tool receives the name that the identity store gives for this identity, while the shown
    // command keeps the identity as the settings hold it.
    call.before << QStringLiteral("-s") << signing::IdentityStore::signingNameFor(identity);
    call.shownBefore << QStringLiteral("-s ") + shellQuoted(identity);
    if (useSandbox()) {
        // Inherited entitlements are used only when inheritance is on and the item is not the
        // wrapped application; the wrapped application itself takes the document's entitlements
        // file.
        const QString entitlements =
            useInhertiance() && !isWrappedApplication ? inheritedEntitlements() : entitlementsFilePath();
        if (entitlements.isEmpty()) {
            call.refusal = kErrorNoEntitlementsFileSpecified();
            return call;
        }
        call.after << QStringLiteral("--entitlements") << entitlements;
        call.shownAfter << QStringLiteral("--entitlement ") + fw::FileHandle(entitlements).shellPath();
    }
    call.tool = codeSigningFunctions::codesignPath();
    return call;
}

codeSigningSettings::SigningJob codeSigningSettings::prepareSigning(const fw::FileRef& file, bool isWrappedApplication,
                                                                    bool /*forcedIdentity*/) const {
    return prepareSigning(file, signingCall(isWrappedApplication));
}

// The file's own problems are tested before the call's refusal, so a missing file is reported as
// such even when the entitlements are missing too. A job with a refusal carries no command or
// arguments.
codeSigningSettings::SigningJob codeSigningSettings::prepareSigning(const fw::FileRef& file, const SigningCall& call) {
    SigningJob job;
    if (!file) {
        job.refusal = QStringLiteral("NIL File passed to be code signed.");
        return job;
    }
    if (!file->exists())
        job.refusal = QStringLiteral("File doesn't exist");
    else if (!file->isReadable())
        job.refusal = QStringLiteral("Unable to read the file");
    else if (!file->isWriteable())
        job.refusal = QStringLiteral("Unable to write to the file");
    else if (file->isAlias())
        job.refusal = QStringLiteral("This file is an Alias");
    else
        job.refusal = call.refusal;
    if (!job.refusal.isEmpty())
        return job;
    job.arguments = call.before;
    job.arguments << file->nativePath();
    job.arguments += call.after;
    QStringList shown = call.shownBefore;
    shown << file->shellPath();
    shown += call.shownAfter;
    job.tool = call.tool;
    job.itemPath = file->nativePath();
    // Without a tool the shown command starts at its options, and run() then reports that the tool
    // is missing.
    job.command = job.tool.isEmpty() ? shown.join(QLatin1Char(' ')) : job.tool + QLatin1Char(' ') + shown.join(QLatin1Char(' '));
    return job;
}

QString codeSigningSettings::SigningJob::run(QString& shownCommand) const {
    if (!refusal.isEmpty())
        return refusal; // nothing ran: the caller's command line stays
    // Set before the tool is checked, so the caller can show the command even when it could not be
    // started.
    shownCommand = command;
    if (tool.isEmpty()) {
        // Never fall back on whatever the host may have under that name.
        return QStringLiteral("The codesign tool was not found at /usr/bin/codesign.");
    }
    ShellProcess shell;
    shell.execute(tool, arguments);
    const int status = shell.exitCode();
    if (status == 0)
        return {};
    QString output = shell.result();
    // Messages that begin with the item's path are shortened: "/A/b.app: no identity found"
    // becomes "no identity found".
    output.replace(itemPath + QLatin1Char(':'), QString(), Qt::CaseInsensitive);
    output = output.trimmed();
    // A failure must not return an empty text, which callers would take for success, so the exit
    // code stands in when the tool printed nothing else.
    if (output.isEmpty())
        return QStringLiteral("codesign ended with exit code %1.").arg(status);
    return output;
}

QString codeSigningSettings::codesignFile(const fw::FileRef& file, bool isWrappedApplication, QString& command,
                                          bool forcedIdentity) const {
    return prepareSigning(file, isWrappedApplication, forcedIdentity).run(command);
}
