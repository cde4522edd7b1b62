#pragma once
// The state of one wrapping run that its steps share, and the run's message
// channel. The run's window owns one RunContext per run and forwards its
// step methods to the functions of this folder, which all take the context.
//
// Threads: the steps run on the run's worker thread and read the document
// only through `document`, a snapshot made on the main thread before the
// run. addMessage and addLogMessage may be called from any thread. What a
// step changes in the document is changed in the snapshot (so later steps
// see it) and handed to the main thread through writeBack; the window applies
// the pending changes when it receives the type-7 message, before it saves.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/documentSnapshot.h"
#include "framework/Dictionary.h"
#include "framework/FileHandle.h"
#include "framework/Variant.h"

class crateloomDocument;
class documentTypeContainer;
class helpSettings;
class otherOptions;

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

    // --- Display preferences ("wrappingPreferences" of the user defaults) ------
    // Read when the context is made; a test sets them directly.
    bool displayOrphanedUTIs = true;
    bool displaySignedItems = false;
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
    // The log line of a message: the type's prefix and the text (for a pair,
    // its first item) with "&&" written as "&"; null when there is none.
    static QString logLine(int type, const fw::Variant& value);
    static QString prefix(int type);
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
    QMutex m_writeBackMutex;
    QWaitCondition m_writeBackLanded;
    std::deque<std::function<void(crateloomDocument&)>> m_pendingChanges;
    int64_t m_updatesSent = 0;
    int64_t m_updatesLanded = 0;
    bool m_abandoned = false;
};
