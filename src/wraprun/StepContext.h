#pragma once
// What the steps of one wrapping run share: the copy being worked on, the
// tables the run prepared for it, and the channel of its typed messages.
// The run owns it; a step reads the tables and reports through addMessage,
// which may be called from any thread.
#include <QHash>
#include <QList>
#include <QStringList>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>

#include "framework/FileHandle.h"

namespace wraprun {

enum messageType : int {
    progressText = 0,
    masRejection = 1,
    finished = 2,
    autoFixed = 3,
    criticalError = 4,
    potentialIssue = 5,
    entitlementToReport = 6,
    documentValuesUpdated = 7,
    removedFile = 8,
    codeSignedFile = 9,
    permissionCorrected = 10,
    phaseTitle = 11,
    retinaAsset = 12,
    successRow = 13,
};

// Relative paths are looked up ignoring letter case: keys are folded once.
class PathSet {
public:
    void insert(const QString& relativePath) { m_keys.insert(relativePath.toCaseFolded()); }
    bool contains(const QString& relativePath) const { return m_keys.contains(relativePath.toCaseFolded()); }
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
    bool contains(const QString& relativePath) const { return m_entries.contains(relativePath.toCaseFolded()); }
    const Entry* find(const QString& relativePath) const {
        const auto it = m_entries.constFind(relativePath.toCaseFolded());
        return it == m_entries.cend() ? nullptr : &*it;
    }

private:
    QHash<QString, Entry> m_entries;
};

class RunContext {
public:
    using Message = QPair<int, QString>;

    // Posts one run message: types 1, 4 and 5 mark the run as having
    // problems, 4 also aborts it; the text goes to the document log behind
    // the prefix of its type.
    void addMessage(int type, const QString& text);
    // A line of the document's log.
    void addLogMessage(const QString& line);

    // Where the messages and log lines go besides the context's own record;
    // set by the run before a step starts.
    std::function<void(int, const QString&)> messageSink;
    std::function<void(const QString&)> logSink;

    QList<Message> messages() const;
    QStringList log() const;
    bool encounteredErrors() const { return m_errors.load(); }
    int aborted() const { return m_aborted.load(); }

    // The item's path inside the copy, letter case ignored when the copy's
    // path is taken off: "" for the copy, "/..." for what it holds, the whole
    // path for anything outside it.
    QString relativePath(const fw::FileRef& item) const;
    QString relativePath(const QString& nativePath) const;

    fw::FileRef wrappedApplication;
    fw::FileRef targetFolder;
    fw::FileRef packagedApplication;

    // Executables and bundles the scanner found (without the Not executable ones).
    ExecutableTable executableFile;
    // The architectures kept: 1 PowerPC, 2 Intel 32-bit, 4 Intel 64-bit, 8 PowerPC 64-bit.
    int architectures = 6;
    // Signs one item (file, is it the copy itself, command line out, forced
    // identity) and answers "" or the reason: the document's signing service.
    std::function<QString(const fw::FileRef&, bool, QString&, bool)> codesignFile;
    bool showSignedFiles = false;
    // Signing names already signed or tried in this run.
    PathSet signedFiles;
    // Of those, the ones the signing service was really called for.
    PathSet signingAttempts;
    // The per-file actions: Ignore, Delete, Requires Identity.
    PathSet searchIgnoreFiles;
    PathSet userSelectedFilesToRemove;
    PathSet forceIdentityForFile;
    // Items of one folder whose names differ only in letter case: the run's
    // tables cannot tell them apart, so no step acts on either of them.
    PathSet letterCaseClashes;

    // The cleaning rules, as the run prepared them from the document: the
    // run's signing identity (empty when it does not sign), the extensions to
    // remove, and the ".lproj" names to remove (matched exactly) when the
    // language rule holds for this build.
    QString codesignature;
    PathSet searchExtensions;
    QSet<QString> cleanTheseLanguages;
    bool cleanLanguages = false;
    // Repairs a fixable framework: 2 when the repair failed; text gets the report.
    std::function<int(const fw::FileRef&, QString&)> repairFramework;

    std::atomic<quint64> recoveredSpace{0};

private:
    mutable QMutex m_mutex;
    QList<Message> m_messages;
    QStringList m_log;
    std::atomic<bool> m_errors{false};
    std::atomic<int> m_aborted{0};
};

} // namespace wraprun
