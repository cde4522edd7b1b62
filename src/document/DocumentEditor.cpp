// Binding the settings document to its one editor window: the settings it
// guarantees before the window exists, and the filling of every control.
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTextEdit>

#include "document/DocumentServices.h"
#include "document/DocumentSettings.h"
#include "document/codeSigningSettings.h"
#include "document/scriptEditor.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "services/TWWindowRestoration.h"

using namespace document;

namespace {

const char* const kMinimumVersions[] = {"10.4",  "10.5",  "10.6",    "10.6.6", "10.7",    "10.7.3", "10.8",   "10.8.3",
                                        "10.9",  "10.9.5", "10.10", "10.10.2", "10.11", "10.11.5", "10.12"};

// 128 bits of the system's random generator as 32 lower-case hex digits.
QString newWrapToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString token;
    for (quint32 w : words)
        token += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return token;
}

bool isWrapToken(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return pattern.match(text).hasMatch();
}

// Settings saved before get the new token at once, so that a link made
// before the next save already names the document after a restart. Only
// that key changes; settings never saved get it with their first save.
void storeWrapToken(const fw::FileRef& settingsFile, const QString& token) {
    if (!settingsFile || !settingsFile->exists())
        return;
    const NSDictionaryRef stored = NSDictionary::dictionaryWithContentsOfFolderItem(settingsFile);
    const NSDictionaryRef changed = stored ? stored->mutableCopy() : nullptr;
    if (!changed)
        return;
    changed->value(QStringLiteral("wrapToken"), fw::Variant(token));
    if (!changed->writeToFolderitem(settingsFile, true))
        fw::systemLog(QStringLiteral("crateloomDocument could not store the wrap token in ") + settingsFile->nativePath());
}

} // namespace

scriptEditor* crateloomDocument::editor() const { return qobject_cast<scriptEditor*>(window()); }

TWDocBasedWindow* crateloomDocument::createWindow() {
    ensureSettings();
    for (const char* key : {"versionNumber", "codesigning", "help", "packaging", "docTypes", "appleOnlineServices"}) {
        const QString k = QString::fromLatin1(key);
        if (!settingsDictionary(k))
            setSettingsDictionary(k, NSDictionary::make());
    }
    // The token a build script's link carries must outlive this launch: it
    // goes with the settings and is kept while it is sound.
    const QString stored = settings::textAt(scriptSettings, QStringLiteral("wrapToken"), QString());
    if (isWrapToken(stored)) {
        wrapToken = stored;
    } else {
        wrapToken = newWrapToken();
        scriptSettings->value(QStringLiteral("wrapToken"), fw::Variant(wrapToken));
        storeWrapToken(mainDataFile(), wrapToken);
    }

    scriptEditor* w = scriptEditor::make();
    w->setDocument(shared_from_this());
    w->setScriptFile(xojoScriptFile());
    displaySettings(w);
    if (file())
        TWWindowRestoration::restoreWindowData(w, file());
    return w;
}

void crateloomDocument::displaySettings(scriptEditor* w) {
    if (!w)
        return;
    auto self = std::static_pointer_cast<crateloomDocument>(shared_from_this());
    w->updatingInterface = true;

    const Halyard2014::TWVersionNumber minimum = minimumOSVersion();
    QStringList rows{scriptEditor::kdontChange()};
    for (const char* text : kMinimumVersions) {
        const Halyard2014::TWVersionNumber v = Halyard2014::TWVersionNumberMake(QString::fromLatin1(text));
        if (minimum.major == 0 || v.major > minimum.major || (v.major == minimum.major && v.minor >= minimum.minor))
            rows << QString::fromLatin1(text);
    }
    w->setMinOSVersions(rows);

    const NSDictionaryRef codesigning = settingsDictionary(QStringLiteral("codesigning"));
    const NSDictionaryRef packaging = settingsDictionary(QStringLiteral("packaging"));
    w->setResetPermissionsOption(resetPermissions() ? 1 : 0);
    w->setSigningIdentity(signingIdentity());
    // The mode a wrap uses: an older yes/no value is read by the identity.
    const auto signing = this->codesigning();
    w->setSandboxMode(signing ? int(signing->sandbox()) : 0);
    w->setAppleServices(settingsDictionary(QStringLiteral("appleOnlineServices")));
    w->setUseInheritance(settings::boolAt(codesigning, QStringLiteral("useInhertiance"), true));
    w->updateEntitlements();
    w->setIconInBuildOnly(iconInBuildOnly());
    w->setHelpDocument(self);
    w->setPackageType(int(settings::integerAt(packaging, QStringLiteral("packageType"), 0)));
    w->setDocumentTypes(settingsDictionary(QStringLiteral("docTypes")));
    w->setURLAliasesDocument(self);
    w->setMainKeys(plistValues());
    w->updateSimpleInterface();
    w->setUTIDocument(self);
    w->setUTIAction(UTIAction());
    w->setVersionNumberFormat(
        int(settings::integerAt(settingsDictionary(QStringLiteral("versionNumber")), QStringLiteral("format"), 0)));
    w->updateIconPreview();
    w->updatingInterface = false;

    w->setMigrationDocument(self);
    w->setContainerMigration(useContainerMigration());
    const fw::FileRef credits = creditsFile(false);
    if (credits && credits->exists() && services().openRTFDFile && w->AboutBoxCredits()) {
        // Showing the stored credits is no edit of them.
        const QSignalBlocker quiet(w->AboutBoxCredits());
        services().openRTFDFile(w->AboutBoxCredits(), credits);
    }
    w->setInterface(lastPage(), false);
    if (developedWith != toolXojo)
        w->hideXojoElements();
    const QString dmgTemplate = settings::textAt(packaging, QStringLiteral("DMGCanvasTemplate"), {});
    w->setDMGCanvasTemplate(dmgTemplate.isEmpty() ? nullptr : std::make_shared<TWBookmark>(dmgTemplate));
    w->setWrapToLocation(customWrapToLocation());
}
