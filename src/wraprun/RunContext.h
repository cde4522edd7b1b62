#pragma once
// The state of one wrapping run that its steps share, and the run's message
// channel. The run owns one RunContext; the checks of the bundle and the
// steps that change the copy (copying, cleaning, permission reset, signing,
// packaging) are functions of this folder that all take it.
//
// Threads: the steps run on the run's worker thread and read the document
// only through `document`, a snapshot made on the main thread before the
// run. addMessage and addLogMessage may be called from any thread. What a
// step changes in the document is changed in the snapshot (so later steps
// see it) and handed to the main thread through writeBack; the window applies
// the pending changes when it receives the type-7 message, before it saves.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "bridge/NativeServices.h"
#include "document/codeSigningSettings.h"
#include "document/documentSnapshot.h"
#include "executables/archBits.h"
#include "framework/Dictionary.h"
#include "framework/FileHandle.h"
#include "framework/Variant.h"

class crateloomDocument;
class documentTypeContainer;
class helpSettings;
class otherOptions;

namespace wraprun {

// Relative paths are looked up ignoring letter case, as the bundle's volume
// may: keys are folded once.
class PathSet {
public:
    void insert(const QString& relativePath) { m_keys.insert(relativePath.toCaseFolded()); }
    bool remove(const QString& relativePath) { return m_keys.remove(relativePath.toCaseFolded()); }
    bool contains(const QString& relativePath) const { return m_keys.contains(relativePath.toCaseFolded()); }
    void clear() { m_keys.clear(); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    qsizetype size() const { return m_keys.size(); }

private:
    QSet<QString> m_keys;
};

// The scanner's findings: each executable or bundle by relative path, with
// the relative paths of what it found inside a bundle (its main executable
// first). A plain executable has none.
class ExecutableTable {
public:
    struct Entry {
        QString relativePath;
        QStringList items;
        int bundleStatus = 0; // a framework: 1 fixable, 2 cannot be fixed
    };
    void insert(const QString& relativePath, const QStringList& items = {}, int bundleStatus = 0) {
        m_entries.insert(relativePath.toCaseFolded(), Entry{relativePath, items, bundleStatus});
    }
    bool remove(const QString& relativePath) { return m_entries.remove(relativePath.toCaseFolded()); }
    bool contains(const QString& relativePath) const { return m_entries.contains(relativePath.toCaseFolded()); }
    const Entry* find(const QString& relativePath) const {
        const auto it = m_entries.constFind(relativePath.toCaseFolded());
        return it == m_entries.cend() ? nullptr : &*it;
    }
    void clear() { m_entries.clear(); }
    qsizetype size() const { return m_entries.size(); }

private:
    QHash<QString, Entry> m_entries;
};

} // namespace wraprun

// A picture carried by a run message: the icon of a signed item.
struct RunPicture : fw::Object {
    explicit RunPicture(DWPicture p) : picture(std::move(p)) {}
    DWPicture picture;
};

class RunContext {
public:
    // The kinds of run message.
    enum messageType : int {
        kProgress = 0,
        kMASRejection = 1,
        kFinished = 2,
        kAutoFix = 3,
        kCriticalError = 4,
        kPotentialIssue = 5,
        kAppleEntitlement = 6,
        kDocumentUpdated = 7,
        kRemovedFile = 8,
        kCodeSigned = 9,
        kPermissionCorrected = 10,
        kPhaseTitle = 11,
        kRetinaAsset = 12,
        kSuccessRow = 13,
    };
    // Why a run stopped early; 0 while it goes on.
    enum abortReason : int { notAborted = 0, abortedByCriticalError = 2 };

    explicit RunContext(std::shared_ptr<documentSnapshot> document);
    virtual ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    // --- Run fields ------------------------------------------------------------
    std::shared_ptr<documentSnapshot> document; // set for the whole run
    // The Info.plist as the run builds it: the top level is changeable, what
    // lies inside is treated as unchangeable (steps store new arrays).
    NSDictionaryRef applicationPropertyList;
    bool buildingForMAS = false;
    // The pairs of the URL request that started the run, without "wrap"; nil otherwise.
    std::shared_ptr<fw::Dictionary> extraPlistKeys;
    // major x 10000 + minor x 100 + patch, set by the Info.plist step.
    int32_t minSystemVersion = 0;
    std::atomic<bool> encounteredErrors{false};
    std::atomic<int> aborted{notAborted};
    fw::FileRef wrappedApplication;
    fw::FileRef targetFolder;
    fw::FileRef packagedApplication;

    // --- What the copy-changing steps share ------------------------------------------
    // The architectures the copy keeps of the main executable's (the log
    // names them), and those that the copy drops from every executable: only
    // what the cleaning option names (PowerPC, one Intel kind), never the
    // architectures the option leaves alone.
    archBits architectures{archBits::kIntel32 | archBits::kIntel64};
    archBits removedArchitectures;
    // Executables and bundles the scanner found (without the Not executable ones).
    wraprun::ExecutableTable executableFile;
    // Signs one item (file, is it the copy itself, command line out, forced
    // identity) and answers "" or the reason: the document's signing service.
    std::function<QString(const fw::FileRef&, bool, QString&, bool)> codesignFile;
    // The same call prepared on the walking thread (reading the settings), so
    // that files can be signed side by side and several in one call of the
    // tool: the call itself may run on any thread. Used when signingThreads > 1.
    std::function<codeSigningSettings::SigningJob(const fw::FileRef&, bool, bool)> prepareSigning;
    int signingThreads = 1;
    // Called after each signing call has been reported (progress); unset: nothing.
    std::function<void()> signedOne;
    // How far the running step has got, 0 to 1 (a packaging tool's bytes);
    // unset: nothing.
    std::function<void(double fraction)> stepFraction;
    // Signing names already signed or tried in this run.
    wraprun::PathSet signedFiles;
    // Of those, the ones the signing service was really called for.
    wraprun::PathSet signingAttempts;
    // The per-file actions: Ignore, Delete, Requires Identity.
    wraprun::PathSet searchIgnoreFiles;
    wraprun::PathSet userSelectedFilesToRemove;
    wraprun::PathSet forceIdentityForFile;
    // Executables whose findings promise a UUID ("Will inject UUID"): the
    // cleaning gives the copy's file one.
    wraprun::PathSet injectUUIDFiles;
    // Items of one folder whose names differ only in letter case: the run's
    // tables cannot tell them apart, so no step acts on either of them.
    wraprun::PathSet letterCaseClashes;
    // The cleaning rules, as the run prepared them from the document: the
    // run's signing identity (empty when it does not sign), the extensions to
    // remove, and the ".lproj" names to remove (matched exactly) when the
    // language rule holds for this build.
    QString codesignature;
    wraprun::PathSet searchExtensions;
    QSet<QString> cleanTheseLanguages;
    bool cleanLanguages = false;
    // Repairs a fixable framework: 2 when the repair failed; text gets the report.
    std::function<int(const fw::FileRef&, QString&)> repairFramework;
    std::atomic<quint64> recoveredSpace{0};

    // The item's path inside the copy, letter case ignored when the copy's
    // path is taken off: "" for the copy, "/..." for what it holds, the whole
    // path for anything outside it.
    QString relativePath(const fw::FileRef& item) const;
    QString relativePath(const QString& nativePath) const;

    // --- Display preferences ("wrappingPreferences" of the user defaults) ------
    // Read when the context is made; a test sets them directly.
    bool displayOrphanedUTIs = true;
    bool displaySignedItems = false; // each signed item a message, else a log line
    bool displayPermissionCorrections = false;
    void readDisplayPreferences();

    // --- Captions ------------------------------------------------------------------
    static QString kUpdatedTheDocumentPropertyListValues(); // "Updated the document property list values."
    static QString kTestApplicationWithQuarantine();        // "Test Application with Quarantine"

    // --- Messages (any thread) -------------------------------------------------------
    // Records errors (types 1, 4, 5) and aborts (type 4), writes the log line
    // of the message when it has one, then posts "wrappingWindowMessage" with
    // the pair (type, value). Returns at once.
    void addMessage(int type, const fw::Variant& value);
    void addMessage(int type, const QString& text) { addMessage(type, fw::Variant(text)); }
    // The log line of a message: the type's prefix and the text (for a pair,
    // its first item) with "&&" written as "&"; null when there is none.
    static QString logLine(int type, const fw::Variant& value);
    static QString prefix(int type);
    // The value of a type-9 message: the pair of the signed item's name and
    // its icon; the name alone when the item has no icon.
    static fw::Variant signedItem(const QString& name, const fw::FileRef& item);
    // Appends to the document's log.
    void addLogMessage(const QString& text);

    // True when name equals an entry of list, letter case ignored.
    static bool isOne(const QString& name, const QStringList& list);

    // --- Write-backs to the document -------------------------------------------------
    // Queues change for the main thread; it runs on the live document when
    // the next type-7 message is delivered (applyWriteBacks), before the save.
    void writeBack(std::function<void(crateloomDocument&)> change);
    // Main thread, on delivery of a type-7 message: applies the queued
    // changes in order, marks the document edited and saves it, then counts
    // the message as landed.
    void applyWriteBacks(crateloomDocument& document);
    // Main thread: the type-7 message arrived without a document to apply it
    // to (or the window is closing): the queued changes are dropped and the
    // message counts as landed, so no waiter blocks for ever.
    void abandonWriteBacks();
    // Worker: blocks until every type-7 message sent so far has landed (its
    // changes applied and the document saved); true unless some were
    // abandoned. Signing waits here, since it reads the saved entitlements.
    bool waitForWriteBacks();

    // --- The document's settings, read from the snapshot -------------------------------
    NSDictionaryRef settings() const;                 // never nil
    NSDictionaryRef plistValues() const;              // nil when absent
    // "plistValues", made (in the snapshot) when absent.
    NSDictionaryRef ensuredPlistValues();
    NSDictionaryRef entitlements() const;             // never nil
    std::shared_ptr<documentTypeContainer> docTypes() const;
    std::shared_ptr<otherOptions> others() const;
    std::shared_ptr<helpSettings> help() const;
    int UTIAction() const;
    NSArrayRef URlAliases() const;
    NSArrayRef UTExportedTypeDeclarations() const;
    NSArrayRef UTImportedTypeDeclarations() const;
    std::pair<QString, QString> versionNumberProcess() const;
    bool hasValidIcon() const;
    fw::FileRef customIconFile() const; // nil without a custom icon
    fw::FileRef entitlementsMainFile() const;
    int developedWith() const;

protected:
    // Where a message goes once recorded: by default the notification centre.
    virtual void postMessage(int type, const fw::Variant& value);
    // Where a log line goes: by default the document's log.
    virtual void writeLog(const QString& line);

private:
    // Standard ones: QWaitCondition unlocks and relocks a QMutex inside Qt,
    // where ThreadSanitizer cannot see it, and then takes the waiting
    // thread for the mutex's holder.
    std::mutex m_writeBackMutex;
    std::condition_variable m_writeBackLanded;
    std::deque<std::function<void(crateloomDocument&)>> m_pendingChanges;
    int64_t m_updatesSent = 0;
    int64_t m_updatesLanded = 0;
    bool m_abandoned = false;
};
