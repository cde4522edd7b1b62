// The entitlements step: the document's sandbox entitlements completed
// and checked against the store's rules and the minimum system version.
#include <QMutex>
#include <QMutexLocker>

#include "document/DocumentSettings.h"
#include "document/crateloomDocument.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/StepSupport.h"

using wraprun::quoted;

namespace sandboxEntitlements {

namespace {
// A function-local static exists from its first use, so registration works even while other files'
// static objects are still being built.
QMutex& tableMutex() {
    static QMutex m;
    return m;
}
// Read and written only under tableMutex(). It is an empty function until a table is registered.
std::function<std::shared_ptr<fw::Dictionary>()>& registeredTable() {
    static std::function<std::shared_ptr<fw::Dictionary>()> table;
    return table;
}
std::shared_ptr<fw::Dictionary> defaultTable() {
    auto d = fw::Dictionary::make();
    const char* const names[][2] = {
        {"com.apple.security.temporary-exception.audio-unit-host", "Temporary-Unsafe Audio plugins"},
        {"com.apple.security.temporary-exception.mach-lookup.global-name", "Temporary-Mach Lookups"},
        {"com.apple.security.files.user-selected.executable", "Create Executable files"},
        {"com.apple.security.personal-information.calendars", "Calendar Access"},
        {"com.apple.security.personal-information.addressbook", "Contacts Access"},
        {"com.apple.security.personal-information.location", "Computers physical location"},
        {"com.apple.security.temporary-exception.files.absolute-path.read-only", "Temporary-Absolute Path: Read Only"},
        {"com.apple.security.temporary-exception.files.absolute-path.read-write", "Temporary-Absolute Path: Read & Write"},
        {"com.apple.security.temporary-exception.files.home-relative-path.read-only", "Temporary-Relative Path: Read Only"},
        {"com.apple.security.temporary-exception.files.home-relative-path.read-write", "Temporary-Relative Path: Read & Write"},
        {"com.apple.security.temporary-exception.apple-events", "Temporary-Apple Events"},
    };
    for (const auto& pair : names)
        d->setValue(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
    return d;
}
} // namespace

// Copies the function under the lock but calls it after the lock is released, so a table builder
// that itself registers or looks up a table doesn't deadlock on the mutex, which isn't recursive.
std::shared_ptr<fw::Dictionary> HumanReadableKeys() {
    std::function<std::shared_ptr<fw::Dictionary>()> table;
    {
        QMutexLocker lock(&tableMutex());
        table = registeredTable();
    }
    return table ? table() : defaultTable();
}

// Replaces whatever was registered before; an empty function brings the default table back.
void registerHumanReadableKeys(std::function<std::shared_ptr<fw::Dictionary>()> table) {
    QMutexLocker lock(&tableMutex());
    registeredTable() = std::move(table);
}

} // namespace sandboxEntitlements

namespace wrappingWindow {

namespace {

const QString kSandboxKey = QStringLiteral("com.apple.security.app-sandbox");
const QString kMachLookupKey = QStringLiteral("com.apple.security.temporary-exception.mach-lookup.global-name");
const QString kLaunchServices = QStringLiteral("com.apple.coreservices.launchservicesd");
const QString kAppleEventsKey = QStringLiteral("com.apple.security.temporary-exception.apple-events");
const QString kScriptingTargetsKey = QStringLiteral("com.apple.security.scripting-targets");
const QString kMail = QStringLiteral("com.apple.mail");

// The key loop of processEntitlements names these keys in a message without looking at their
// values. The list uses kMachLookupKey, so that constant has to stay defined above it: constants
// in one file are built in the order they are written.
const QStringList kReportedOnly = {
    QStringLiteral("com.apple.security.temporary-exception.audio-unit-host"),
    kMachLookupKey,
    QStringLiteral("com.apple.security.files.user-selected.executable"),
    QStringLiteral("com.apple.security.personal-information.calendars"),
    QStringLiteral("com.apple.security.personal-information.addressbook"),
    QStringLiteral("com.apple.security.personal-information.location"),
};
// For these keys the loop also reads the listed paths and rejects the bare root.
const QStringList kPathKeys = {
    QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only"),
    QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write"),
    QStringLiteral("com.apple.security.temporary-exception.files.home-relative-path.read-only"),
    QStringLiteral("com.apple.security.temporary-exception.files.home-relative-path.read-write"),
};
const QStringList kUnscriptable = {QStringLiteral("com.apple.finder"), QStringLiteral("com.apple.terminal"),
                                   QStringLiteral("com.apple.systemevents"), QStringLiteral("com.apple.systempreferences")};

// Python applications need the launch-services lookup; true when it was added.
bool addLaunchServicesLookup(RunContext& run, NSDictionary& ents) {
    macos::id value = ents.valueForKey(kMachLookupKey);
    // A missing value, a text and a list can all be extended. Anything else is reported and kept,
    // since replacing it would lose what the user entered.
    if (value && !dynamic_cast<macos::NSString*>(value) && !dynamic_cast<macos::NSArray*>(value)) {
        run.addMessage(RunContext::kPotentialIssue,
                       quoted(kMachLookupKey) + QStringLiteral(" is neither a text nor a list and was left as it is."));
        return false;
    }
    const QStringList names = wraprun::textList(run, value, kMachLookupKey);
    if (RunContext::isOne(kLaunchServices, names))
        return false;
    // Builds a new list instead of adding to the one found, which may not be mutable. A single
    // text "com.example.a" becomes a list of "com.example.a" and the launch-services name; a
    // missing value becomes a list of that name alone.
    auto list = NSArray::make();
    if (auto* existing = dynamic_cast<macos::NSArray*>(value))
        static_cast<macos::NSMutableArray*>(list->Handle)->addObjectsFromArray(existing);
    else if (value)
        list->addObjectHandle(value); // one text counts as a list of one
    list->addString(kLaunchServices);
    ents.value(kMachLookupKey, fw::Variant(list));
    return true;
}

// Adds Mail's basic scripting targets unless Mail is covered; true when added.
bool addMailScriptingTargets(RunContext& run, NSDictionary& ents) {
    macos::id targets = ents.valueForKey(kScriptingTargetsKey);
    NSDictionaryRef dictionary;
    if (targets) {
        auto* existing = dynamic_cast<macos::NSDictionary*>(targets);
        if (!existing) {
            run.addMessage(RunContext::kPotentialIssue, quoted(kScriptingTargetsKey) +
                                                            QStringLiteral(" is not a dictionary and was left as it is."));
            return false;
        }
        // An entry for Mail counts as covered whatever groups it holds, so the user's own choice
        // isn't widened.
        if (existing->objectForKey(kMail))
            return false;
        // Works on a mutable copy that keeps the targets of other applications; storing it under
        // the key below puts it in place of the old dictionary.
        dictionary = NSDictionary::make(existing->mutableCopy(), false);
    } else {
        dictionary = NSDictionary::make();
    }
    auto groups = NSArray::make();
    groups->addString(QStringLiteral("com.apple.mail.compose"));
    dictionary->value(kMail, fw::Variant(groups));
    ents.value(kScriptingTargetsKey, fw::Variant(dictionary));
    run.addMessage(RunContext::kAutoFix, QStringLiteral("Basic Scripting Targets have been added for Apple Mail."));
    return true;
}

} // namespace

// Completes the run's snapshot first, then checks it, and hands a copy to the document only if
// something has to be saved. The version checks read minSystemVersion, which processPropertyList
// sets, so that step has to come before this one.
void processEntitlements(RunContext& run) {
    NSDictionary& ents = *run.entitlements();
    bool needSaving = false;
    run.addMessage(RunContext::kProgress, QStringLiteral("Verifying the App Sandbox entitlements..."));

    // Only a missing key is added; a value already there stays as it is.
    if (!ents.hasKey(kSandboxKey)) {
        ents.value(kSandboxKey, fw::Variant(true));
        needSaving = true;
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Sandbox enabled key was added to the entitlements"));
    }
    // Done before the count test and the key loop, so that an added lookup counts as a capability
    // and is reported with the others.
    if (run.developedWith() == crateloomDocument::toolPython && addLaunchServicesLookup(run, ents)) {
        needSaving = true;
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Mach Sevice Lookup was added for py2app support"));
    }
    // The sandbox key is present by now, so a count of one means that nothing else is requested.
    if (ents.count() == 1)
        run.addMessage(RunContext::kPotentialIssue,
                       QStringLiteral("App Sandbox enabled, No capabilites specified, please double check."));
    if ((ents.hasKey(QStringLiteral("com.apple.security.files.bookmarks.app-scope")) ||
         ents.hasKey(QStringLiteral("com.apple.security.files.bookmarks.document-scope"))) &&
        run.minSystemVersion < 100703)
        run.addMessage(RunContext::kPotentialIssue,
                       QStringLiteral("Security-Scoped Bookmarks are only supported on OS X 10.7.3 or newer."));
    // Two ranges lack support: up to 10.7.4, and 10.8 to 10.8.2. So 100704 and 100802 give the
    // message, while 100705 and 100803 don't.
    if (ents.hasKey(QStringLiteral("com.apple.security.application-groups")) &&
        (run.minSystemVersion <= 100704 || (run.minSystemVersion >= 100800 && run.minSystemVersion <= 100802)))
        run.addMessage(RunContext::kPotentialIssue,
                       QStringLiteral("Application Groups are supported on 10.7.5 or 10.8.3 or newer."));

    // Fetched once for the whole loop, because each call makes a new table. A key the table
    // doesn't know is shown as the key itself.
    const auto readable = sandboxEntitlements::HumanReadableKeys();
    auto readableName = [&readable](const QString& key) { return readable->lookup(key, key).toText(); };
    // addMailScriptingTargets can add a key to the entitlements while this loop runs, so it has to
    // walk a list of keys and not the live dictionary.
    for (const QString& key : ents.allKeys()) {
        if (RunContext::isOne(key, kReportedOnly)) {
            run.addMessage(RunContext::kAppleEntitlement, readableName(key));
        } else if (RunContext::isOne(key, kPathKeys)) {
            const QString name = readableName(key);
            run.addMessage(RunContext::kAppleEntitlement, name);
            // Only a path that is exactly "/" is rejected, with one message for each; "/Users/"
            // passes.
            for (const QString& path : wraprun::textList(run, ents.valueForKey(key), key))
                if (path == QLatin1String("/"))
                    run.addMessage(RunContext::kMASRejection,
                                   name + QStringLiteral(" cannot use ") + quoted(QStringLiteral("/")) + QStringLiteral(" as it's path."));
        } else if (key.compare(kAppleEventsKey, Qt::CaseInsensitive) == 0) {
            run.addMessage(RunContext::kAppleEntitlement, readableName(key));
            // A target the store refuses is only reported and stays in the list. Mail is allowed
            // but gets scripting targets as well; if it is listed twice, the second addition finds
            // Mail covered and returns false, which leaves needSaving as it was.
            for (const QString& target : wraprun::textList(run, ents.valueForKey(key), key)) {
                if (RunContext::isOne(target, kUnscriptable))
                    run.addMessage(RunContext::kMASRejection, target + QStringLiteral(" is not allowed to be scripted."));
                else if (target.compare(kMail, Qt::CaseInsensitive) == 0 && addMailScriptingTargets(run, ents))
                    needSaving = true;
            }
        }
    }

    // Entitlements that needed no change must still be written when their file doesn't exist yet.
    // A null file doesn't force a save.
    const fw::FileRef file = run.entitlementsMainFile();
    if (file && !file->exists())
        needSaving = true;
    if (!needSaving)
        return;
    // The document gets its own copy: the snapshot stays the run's.
    const NSDictionaryRef copy = NSDictionary::make(settings::deepMutableCopy(ents.Handle), false);
    // The lambda captures the copy by value, so it refers to none of this function's locals. It
    // sets the flag together with the entitlements, so the document doesn't hold new ones that
    // aren't marked for saving.
    run.writeBack([copy](crateloomDocument& doc) {
        doc.mainEntitlements = copy;
        doc.entitlementsNeedSaving = true;
    });
    run.addMessage(RunContext::kDocumentUpdated, QStringLiteral("Updating document after fixing the entitlements."));
}

} // namespace wrappingWindow
