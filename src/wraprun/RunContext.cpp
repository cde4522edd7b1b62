/*
 * Holds the state that the steps of a run share and carries their messages, log lines and document
 * changes outward. A step reports through addMessage, which updates the error flags, writes to the
 * snapshot's log and posts to the notification center. Settings are read from the snapshot, while
 * changes meant for the live document are queued with writeBack and carried out by
 * applyWriteBacks. A change has to be queued before its kDocumentUpdated message is sent: that
 * message counts as sent, applyWriteBacks counts as landed, and waitForWriteBacks blocks until the
 * counts meet or the changes are abandoned. One mutex guards the queue, both counters and the
 * abandoned flag.
 */
#include "wraprun/RunContext.h"


#include "document/DocumentSettings.h"
#include "document/SigningServices.h"
#include "document/UTIItem.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/otherOptions.h"
#include "document/versionNumberSettings.h"
#include "macos/Foundation.h"
#include "macos/UserDefaults.h"
#include "nativeui/Dotwell.h"
#include "services/twNotificationCenter.h"

// Fills in whatever the snapshot lacks, because the accessors below use document and its settings
// without a null test. The snapshot is shared, so dictionaries made here also appear for its other
// holders.
RunContext::RunContext(std::shared_ptr<documentSnapshot> doc) : document(std::move(doc)) {
    if (!document)
        document = std::make_shared<documentSnapshot>();
    if (!document->settings)
        document->settings = NSDictionary::make();
    if (!document->entitlements)
        document->entitlements = NSDictionary::make();
    readDisplayPreferences();
}

RunContext::~RunContext() = default;

void RunContext::readDisplayPreferences() {
    auto* defaults = macos::NSUserDefaults::standardUserDefaults();
    macos::NSDictionary* prefs = defaults ? defaults->dictionaryForKey(QStringLiteral("wrappingPreferences")) : nullptr;
    // No preferences at all, a missing key and a value that is no number all give the fallback.
    auto flag = [prefs](const char* key, bool fallback) {
        if (!prefs)
            return fallback;
        auto* number = dynamic_cast<macos::NSNumber*>(prefs->objectForKey(QString::fromLatin1(key)));
        return number ? number->boolValue() : fallback;
    };
    displayOrphanedUTIs = flag("displayOrphanedUTIs", true);
    displaySignedItems = flag("displaySignedItems", false);
    displayPermissionCorrections = flag("displayPermissionCorrections", false);
}

QString RunContext::kUpdatedTheDocumentPropertyListValues() {
    return QStringLiteral("Updated the document property list values.");
}
QString RunContext::kTestApplicationWithQuarantine() { return QStringLiteral("Test Application with Quarantine"); }

// Gives the plain name without an icon and a pair of name and picture with one. logLine accepts
// both shapes and takes the name from the first element.
fw::Variant RunContext::signedItem(const QString& name, const fw::FileRef& item) {
    std::optional<DWPicture> icon = item ? Dotwell::iconForFile(item) : std::nullopt;
    if (!icon)
        return fw::Variant(name);
    return fw::Variant(fw::Array::make(fw::Array::ElementKind::Variant,
                                       {fw::Variant(name), fw::Variant(std::make_shared<RunPicture>(std::move(*icon)))}));
}

// Types without a prefix give an empty text, and logLine uses that to decide whether a value
// without text is worth a line.
QString RunContext::prefix(int type) {
    switch (type) {
    case kMASRejection: return QStringLiteral("MAS Rejection: ");
    case kAutoFix: return QStringLiteral("Auto Fixed: ");
    case kCriticalError: return QStringLiteral("Critical Error: ");
    case kPotentialIssue: return QStringLiteral("Potential Issue: ");
    case kRemovedFile: return QStringLiteral("Removed: ");
    case kCodeSigned: return QStringLiteral("code signed: ");
    case kPermissionCorrected: return QStringLiteral("fixedPermissions: ");
    case kRetinaAsset: return QStringLiteral("retinaAsset: ");
    default: return {};
    }
}

// Takes the text from a plain string or from the first element of an array; other values are
// converted only for types that have a prefix. A null result tells addMessage to write no line.
QString RunContext::logLine(int type, const fw::Variant& value) {
    const QString pre = prefix(type);
    QString text;
    bool hasText = false;
    if (value.isText()) {
        text = value.get<QString>();
        hasText = true;
    } else if (auto pair = value.array(); pair && pair->size() > 0 && pair->at(0).isText()) {
        text = pair->at(0).get<QString>();
        hasText = true;
    } else if (!pre.isEmpty() && !value.isNil() && !value.objectRef()) {
        // A value that can't be converted must not end the run over a log line; the prefix is then
        // logged alone.
        try {
            text = value.toText();
        } catch (...) {
        }
    }
    if (!hasText && pre.isEmpty())
        return {};
    // Message texts write an ampersand as "&&" for display, so "Compiling && Verifying" is logged
    // as "Compiling & Verifying".
    return pre + text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Updates the run's state before the message is posted, so a receiver already finds the flags and
// the count in place. Auto fixes and progress do not count as errors.
void RunContext::addMessage(int type, const fw::Variant& value) {
    if (type == kMASRejection || type == kCriticalError || type == kPotentialIssue)
        encounteredErrors = true;
    // A critical error aborts the run only if abortedByCriticalError asks for it.
    if (type == kCriticalError)
        aborted = abortedByCriticalError;
    // Counted before posting: otherwise a waiter could find the counts equal while the message is
    // still on its way.
    if (type == kDocumentUpdated) {
        std::lock_guard lock(m_writeBackMutex);
        ++m_updatesSent;
    }
    const QString line = logLine(type, value);
    if (!line.isNull())
        writeLog(line);
    postMessage(type, value);
}

void RunContext::addLogMessage(const QString& text) { writeLog(text); }

void RunContext::postMessage(int type, const fw::Variant& value) {
    twNotificationCenter::send(QStringLiteral("wrappingWindowMessage"),
                               fw::Array::make(fw::Array::ElementKind::Variant, {fw::Variant(int32_t(type)), value}),
                               fw::Variant());
}

void RunContext::writeLog(const QString& line) {
    if (document)
        document->addLogMessage(line);
}

// Compares whole names without regard to case; an empty list gives false.
bool RunContext::isOne(const QString& name, const QStringList& list) {
    for (const QString& entry : list)
        if (name.compare(entry, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// --- Write-backs ----------------------------------------------------------------

void RunContext::writeBack(std::function<void(crateloomDocument&)> change) {
    // An empty function would throw when applyWriteBacks called it, so it is not queued.
    if (!change)
        return;
    std::lock_guard lock(m_writeBackMutex);
    m_pendingChanges.push_back(std::move(change));
}

// Runs the queued changes in the order they were queued, saves the document and wakes the waiter.
// It saves and counts even when the queue is empty, because the message that led here was counted
// as well.
void RunContext::applyWriteBacks(crateloomDocument& doc) {
    std::deque<std::function<void(crateloomDocument&)>> changes;
    {
        // The queue is taken over under the lock, but the changes run without it, so a step can
        // queue more in the meantime.
        std::lock_guard lock(m_writeBackMutex);
        changes.swap(m_pendingChanges);
    }
    for (auto& change : changes)
        change(doc);
    doc.markAsDirty();
    doc.Save();
    std::lock_guard lock(m_writeBackMutex);
    // Raised once for each call, not for each change: three changes behind one message make one
    // sent and one landed. It comes after Save so that a waiter resumes only once Save has
    // returned.
    ++m_updatesLanded;
    m_writeBackLanded.notify_all();
}

// Drops the queued changes and releases any waiter, for when the document will not take them. The
// flag makes waitForWriteBacks return false even though the counts now match.
void RunContext::abandonWriteBacks() {
    std::lock_guard lock(m_writeBackMutex);
    m_pendingChanges.clear();
    m_abandoned = true;
    m_updatesLanded = m_updatesSent;
    m_writeBackLanded.notify_all();
}

// Returns true once as many updates have landed as were sent, at once if none is outstanding, and
// false after abandonment. It blocks its thread, so the thread that is to call applyWriteBacks
// must not wait here.
bool RunContext::waitForWriteBacks() {
    std::unique_lock lock(m_writeBackMutex);
    m_writeBackLanded.wait(lock, [this] { return m_updatesLanded >= m_updatesSent || m_abandoned; });
    return !m_abandoned;
}

// --- Settings of the snapshot ------------------------------------------------------

NSDictionaryRef RunContext::settings() const { return document->settings; }
NSDictionaryRef RunContext::plistValues() const { return settings::dictionaryAt(settings(), QStringLiteral("plistValues")); }
// A newly made dictionary is stored in the settings before it is returned, so what the caller
// writes is found by later calls of plistValues.
NSDictionaryRef RunContext::ensuredPlistValues() {
    if (auto values = plistValues())
        return values;
    auto values = NSDictionary::make();
    settings()->value(QStringLiteral("plistValues"), fw::Variant(values));
    return values;
}
NSDictionaryRef RunContext::entitlements() const { return document->entitlements; }
std::shared_ptr<documentTypeContainer> RunContext::docTypes() const {
    return SettingsView::over<documentTypeContainer>(settings::dictionaryAt(settings(), QStringLiteral("docTypes")));
}
std::shared_ptr<otherOptions> RunContext::others() const {
    return SettingsView::over<otherOptions>(settings::dictionaryAt(settings(), QStringLiteral("others")));
}
std::shared_ptr<helpSettings> RunContext::help() const {
    return SettingsView::over<helpSettings>(settings::dictionaryAt(settings(), QStringLiteral("help")));
}
// A missing setting gives 0, which applyDeclarations treats as merge.
int RunContext::UTIAction() const { return int(settings::integerAt(settings(), QStringLiteral("UTIAction"), 0)); }
NSArrayRef RunContext::URlAliases() const { return settings::arrayAt(settings(), QStringLiteral("CFBundleURLTypes")); }
// Exported and imported types share one array in the settings; this and the next method each pick
// their part of it.
NSArrayRef RunContext::UTExportedTypeDeclarations() const {
    return UTIDeclarations::exported(settings::arrayAt(settings(), QStringLiteral("UTTypeDeclarations")));
}
NSArrayRef RunContext::UTImportedTypeDeclarations() const {
    return UTIDeclarations::imported(settings::arrayAt(settings(), QStringLiteral("UTTypeDeclarations")));
}
// Hands the versions in the bundle's info dictionary, if there is one, to the document's version
// settings, along with whether the signing identity is an App Store certificate.
std::pair<QString, QString> RunContext::versionNumberProcess() const {
    std::optional<versionNumberSettings::VersionPair> current;
    if (document->bundle && document->bundle->infoDictionary)
        current = versionNumberSettings::VersionPair{
            settings::textAt(document->bundle->infoDictionary, QStringLiteral("CFBundleShortVersionString"), {}),
            settings::textAt(document->bundle->infoDictionary, QStringLiteral("CFBundleVersion"), {})};
    // Without stored version settings a default object does the work, so process is called in
    // either case.
    auto view = SettingsView::over<versionNumberSettings>(settings::dictionaryAt(settings(), QStringLiteral("versionNumber")));
    if (!view)
        view = std::make_shared<versionNumberSettings>();
    const auto signing = SettingsView::over<codeSigningSettings>(settings::dictionaryAt(settings(), QStringLiteral("codesigning")));
    const QString identity = signing ? signing->signingIdentity() : QString();
    return view->process(current, identityMenu::isAppStoreCert(identity));
}
// A chosen file that no longer exists counts as no icon, which sends processApplicationIcon to the
// name in the Info.plist.
bool RunContext::hasValidIcon() const { return document->customIconFile && document->customIconFile->exists(); }
fw::FileRef RunContext::customIconFile() const { return document->customIconFile; }
fw::FileRef RunContext::entitlementsMainFile() const { return document->entitlementsMainFile; }
int RunContext::developedWith() const { return document->developedWith; }

// With the application at "/A/My.app", "/A/My.app/Contents/x" becomes "/Contents/x" with its
// leading slash, and the application itself becomes empty. Paths outside it come back unchanged.
QString RunContext::relativePath(const QString& nativePath) const {
    if (!wrappedApplication)
        return nativePath;
    const QString base = wrappedApplication->nativePath();
    // The prefix alone is not enough: "/A/My.app2/x" starts with the same text but has no slash
    // after it. The size is compared first so that at() never reads past the end.
    if (nativePath.startsWith(base, Qt::CaseInsensitive)
        && (nativePath.size() == base.size() || nativePath.at(base.size()) == QLatin1Char('/')))
        return nativePath.mid(base.size());
    return nativePath;
}

QString RunContext::relativePath(const fw::FileRef& item) const {
    return item ? relativePath(item->nativePath()) : QString();
}
