#pragma once
// The code-signing options of a document ("codesigning") and the signing of
// one file with them.
#include <QString>
#include <QStringList>

#include "document/SettingsView.h"
#include "framework/FileHandle.h"

class codeSigningSettings : public SettingsView {
public:
    using SettingsView::SettingsView;

    // Signs file in place. isWrappedApplication: file is the wrapped bundle
    // itself (it only chooses the entitlements file). forcedIdentity is the
    // signing engine's own note and changes nothing here. command receives
    // the command line, for display and logs; unchanged when nothing ran.
    // Answers the empty text when signed, else what went wrong.
    // One signing call, prepared from the settings: running it touches no
    // settings, so it may run on any thread.
    struct SigningJob {
        QString refusal;   // set: the item is not signed, for this reason
        QString tool;      // empty: codesign is not there
        QStringList arguments;
        QString itemPath;
        QString command;   // for display only
        // "" or the reason it failed; shownCommand gets the display line.
        QString run(QString& shownCommand) const;
    };
    SigningJob prepareSigning(const fw::FileRef& file, bool isWrappedApplication, bool forcedIdentity = false) const;
    // What the calls for the items of one kind share: the settings read, the
    // identity's name resolved in the store and the tool found. A walk over
    // thousands of items prepares it once per kind and each item's call from
    // it, the same call prepareSigning makes.
    struct SigningCall {
        QString refusal; // set: no item of this kind is signed, for this reason
        QString tool;
        QStringList before, after;           // the arguments around the item's path
        QStringList shownBefore, shownAfter; // the same, as shown
    };
    SigningCall signingCall(bool isWrappedApplication) const;
    static SigningJob prepareSigning(const fw::FileRef& file, const SigningCall& call);
    QString codesignFile(const fw::FileRef& file, bool isWrappedApplication, QString& command,
                         bool forcedIdentity = false) const;
    bool useSandbox() const;

    static QString kErrorNoEntitlementsFileSpecified(const QString& language = {});

    QString signingIdentity() const { return textValue(QStringLiteral("signingIdentity")); }
    void signingIdentity(const QString& v) { storeText(QStringLiteral("signingIdentity"), v); }
    QString installerIdentity() const { return textValue(QStringLiteral("installerIdentity")); }
    void installerIdentity(const QString& v) { storeText(QStringLiteral("installerIdentity"), v); }
    // 0 only for the Mac App Store, 1 always, 2 never; older files keep a
    // Boolean here, read by the kind of the signing identity.
    int64_t sandbox() const;
    void sandbox(int64_t v) { storeInteger(QStringLiteral("sandbox"), v); }
    // Needs a system of at least 10.9, whatever is stored.
    bool useMavericks() const;
    void useMavericks(bool v) { storeBoolUnlessDefault(QStringLiteral("useMavericks"), v, false); }
    bool timeStamp() const { return boolValue(QStringLiteral("timeStamp"), true); }
    void timeStamp(bool v) { storeBool(QStringLiteral("timeStamp"), v); }
    bool showSignedFiles() const { return boolValue(QStringLiteral("showSignedFiles"), true); }
    void showSignedFiles(bool v) { storeBoolUnlessDefault(QStringLiteral("showSignedFiles"), v, true); }
    // nil when no path is stored. Setting nil clears the path; a file that
    // does not exist changes nothing.
    fw::FileRef entitlementsFile() const;
    void entitlementsFile(const fw::FileRef& file);
    QString bundleIdentifier() const { return textValue(QStringLiteral("bundleIdentifier")); }
    void bundleIdentifier(const QString& v) { storeTextUnlessEmpty(QStringLiteral("bundleIdentifier"), v); }
    // Plain paths. Older files hold them escaped for a shell: a stored text
    // that names nothing and holds a backslash is read unescaped.
    QString entitlementsFilePath() const { return storedPath(QStringLiteral("entitlementsFilePath")); }
    void entitlementsFilePath(const QString& v) { storeTextUnlessEmpty(QStringLiteral("entitlementsFilePath"), v); }
    bool useInhertiance() const { return boolValue(QStringLiteral("useInhertiance"), true); }
    void useInhertiance(bool v) { storeBoolUnlessDefault(QStringLiteral("useInhertiance"), v, true); }
    QString inheritedEntitlements() const { return storedPath(QStringLiteral("inheritedEntitlements")); }
    void inheritedEntitlements(const QString& v) { storeTextUnlessEmpty(QStringLiteral("inheritedEntitlements"), v); }
    bool useDebuggingIdentity() const { return boolValue(QStringLiteral("useDebuggingIdentity"), true); }
    void useDebuggingIdentity(bool v) { storeBoolUnlessDefault(QStringLiteral("useDebuggingIdentity"), v, true); }

    // The text a shell reads back as the single word text.
    static QString shellQuoted(const QString& text);
    // The text a shell-form path stands for (fw::FileHandle::shellUnescaped).
    static QString shellUnescaped(const QString& text);

private:
    QString storedPath(const QString& key) const;
};
