#include "document/codeSigningSettings.h"

#include <QFileInfo>
#include <QStringList>

#include "bridge/VersionNumbers.h"
#include "docframework/Localized.h"
#include "framework/Exceptions.h"
#include "document/SigningServices.h"
#include "services/TWShell.h"

QString codeSigningSettings::kErrorNoEntitlementsFileSpecified() {
    return docframework::localizedConstant(
        "codeSigningSettings.kErrorNoEntitlementsFileSpecified",
        QStringLiteral("Internal Error: Sandboxing is enabled, but no Entitlements File has been specified."));
}

int64_t codeSigningSettings::sandbox() const {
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
    const bool appStore = identityMenu::isAppStoreCert(signingIdentity());
    if (v.get<bool>())
        return appStore ? 0 : 1;
    return appStore ? 2 : 0;
}

bool codeSigningSettings::useMavericks() const {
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
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString codeSigningSettings::shellUnescaped(const QString& text) { return fw::FileHandle::shellUnescaped(text); }

QString codeSigningSettings::codesignFile(const fw::FileRef& file, bool isWrappedApplication, QString& command,
                                          bool /*forcedIdentity*/) const {
    if (!file)
        return QStringLiteral("NIL File passed to be code signed.");
    if (!file->exists())
        return QStringLiteral("File doesn't exist");
    if (!file->isReadable())
        return QStringLiteral("Unable to read the file");
    if (!file->isWriteable())
        return QStringLiteral("Unable to write to the file");
    if (file->isAlias())
        return QStringLiteral("This file is an Alias");

    const QString identity = signingIdentity();
    QStringList arguments{QStringLiteral("-f")};
    QStringList shown{QStringLiteral("-f")};
    if (!timeStamp()) {
        arguments << QStringLiteral("--timestamp=none");
        shown << QStringLiteral("--timestamp=none");
    }
    if (useMavericks()) {
        arguments << QStringLiteral("--deep");
        shown << QStringLiteral("--deep");
    }
    arguments << QStringLiteral("-s") << identity << file->nativePath();
    shown << QStringLiteral("-s ") + shellQuoted(identity) << file->shellPath();
    if (useSandbox()) {
        const QString entitlements =
            useInhertiance() && !isWrappedApplication ? inheritedEntitlements() : entitlementsFilePath();
        if (entitlements.isEmpty())
            return kErrorNoEntitlementsFileSpecified();
        arguments << QStringLiteral("--entitlements") << entitlements;
        shown << QStringLiteral("--entitlement ") + fw::FileHandle(entitlements).shellPath();
    }

    const QString tool = codeSigningFunctions::codesignPath();
    if (tool.isEmpty()) {
        // Never fall back on whatever the host may have under that name.
        command = shown.join(QLatin1Char(' '));
        return QStringLiteral("The codesign tool was not found at /usr/bin/codesign.");
    }
    TWShell shell(false);
    shell.execute(tool, arguments);
    command = tool + QLatin1Char(' ') + shown.join(QLatin1Char(' '));

    const int status = shell.ShellRef->exitCode();
    if (status == 0)
        return {};
    QString output = shell.result();
    output.replace(file->nativePath() + QLatin1Char(':'), QString(), Qt::CaseInsensitive);
    output = output.trimmed();
    if (output.isEmpty())
        return QStringLiteral("codesign ended with exit code %1.").arg(status);
    return output;
}
