#pragma once
// The disk-image signer's engine: the list of images with their status, the
// task queue, the one tool process (codesign, spctl) and the signer's
// readiness. It needs no display: the window shows what it keeps and calls
// its operations; tests and benchmarks drive it directly. One task runs at a
// time; a signature check reads the whole image, so it runs on a worker
// thread and reports back to the main thread by a queued call, while the
// main thread keeps serving the window. Main thread only otherwise.
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "services/ShellProcess.h"

namespace Security {
class SecCertificate;
}

class DMGSignerQueue : public QObject {
    Q_OBJECT
public:
    enum dmgStatus { untested = 0, processing = 1, notSigned = 2, signedUnverified = 3, failed = 4, verified = 5 };
    enum dmgAction { test = 0, sign = 1 };
    enum signerOperationalStatus { unavailable = 0, signOnly = 2, signAndVerify = 3 };

    // One image of the list. Entries are told apart by their path, exactly.
    struct Entry {
        fw::FileRef file; // nil for a remembered path whose file has gone
        QString fileName;
        QString path;
        QString displayPath;
        QString message;
        QString codeSignature; // always "[" + text + "]"
        int status = untested;
        std::optional<DWPicture> icon; // the window's to fill
    };
    struct Task {
        int action = test;
        fw::FileRef file;
    };

    static const QString kcaptionSign, kCaptionSignDMG, kCaptionSignAll, kCaptionSignThisDMG, kCaptionRetest,
        kCaptionCSUntested, kCaptionCSNotSigned, kCaptionCSError, kErrorMEssageLocked, kErrorMessageFileMissing;
    static const QString kDiskImageType; // "com.apple.disk-image-udif"
    // The kind of certificate an image must be signed with, and signed by.
    static const QString kDeveloperIDApplication;

    explicit DMGSignerQueue(QObject* parent = nullptr);
    // Stops the running tool and drops the queue; a check in flight is
    // waited for, its result dropped.
    ~DMGSignerQueue() override;

    // Set before the first task runs (the window's Open event).
    bool isSierra = false; // 10.12 or newer: signed images are assessed
    // 10.11.5 or newer: images can be signed at all. The running system's
    // answer at construction.
    bool canSign = false;
    QString trashPath;
    // A tool still running after this long is stopped and its entry fails.
    int toolTimeLimitMs = 10 * 60 * 1000;
    // The most of a tool's output an entry's message keeps.
    static constexpr qsizetype kMaxToolOutput = 64 * 1024;

    // The identity chosen for signing: its name as codesign takes it, and
    // whether it can sign disk images (see usableIdentity).
    // signingName: what codesign is handed for it (see
    // IdentityStore::signingName); the name itself when empty.
    void setIdentity(const QString& name, bool usable, const QString& signingName = {});
    QString identityName() const { return m_identityName; }
    // A certificate that is valid up its chain, not an App Store one, and of
    // the kind the test accepts.
    static bool usableIdentity(Security::SecCertificate& certificate);

    // --- The queue's operations --------------------------------------------------
    void addDMG(const fw::FileRef& file);
    void addDMGFromPath(const QString& path);
    void addTask(int action, const fw::FileRef& file, bool startNow);
    void executeFirstAction();
    bool hasTasks() const { return !m_queue.isEmpty(); }
    int findIndexViaPath(const QString& path) const;
    void updateDMGStatus(const QString& path, int status, const QString& message, const QString& codeSignature);
    void updateSignerStatus();
    void signButton_Action();
    // Removes rows (any order); tasks already queued for their files still
    // run, their results dropped.
    void removeRows(QList<int> rows);
    // Drops every waiting task and stops the running tool (its entry then
    // fails); a check in flight ends on its own.
    void stopAll();

    // --- What the window shows ------------------------------------------------------
    const std::vector<Entry>& entries() const { return m_entries; }
    Entry& entry(int row) { return m_entries.at(size_t(row)); }
    int count() const { return int(m_entries.size()); }
    const QList<Task>& operationQueue() const { return m_queue; }
    // A tool or a check is running.
    bool isBusy() const { return m_terminalTag.has_value() || m_checking; }
    int signerStatus() const { return m_signerStatus; }
    QString signerStatusMessage() const { return m_signerStatusMessage; }
    bool signEnabled() const { return m_signEnabled; }
    QString signCaption() const { return m_signCaption; }

signals:
    void entryAdded(int row);
    void entryChanged(int row);
    void entrySelected(int row);
    // Readiness, the sign button or the number of rows changed.
    void signerStatusChanged();
    // The queue ran dry with nothing running.
    void queueDrained();

private:
    struct CheckResult {
        QString error;
        QString signer;
    };
    static CheckResult checkSignature(const QString& path);
    void fail(const QString& path, const QString& message);
    // The checks made before an image is read; the failure text, if any.
    std::optional<QString> refusal(const fw::FileRef& file) const;
    void startCheck(const Task& task);
    void checkFinished(const Task& task, const CheckResult& result);
    void runTool(const Task& task, const QString& tool, const QStringList& arguments);
    void maTerminal_Completed();
    void joinWorker();
    void newTerminal();

    std::vector<Entry> m_entries;
    QList<Task> m_queue;
    std::optional<Task> m_terminalTag;
    std::unique_ptr<ShellProcess> maTerminal;
    // A stopped process object takes no further runs; it is kept until
    // its completion has returned.
    std::unique_ptr<ShellProcess> m_retiredTerminal;
    QTimer m_toolTimer;
    bool m_timedOut = false;
    QString m_toolName;
    bool m_checking = false;
    std::thread m_worker;
    QString m_identityName;
    QString m_signingName;
    bool m_identityUsable = false;
    int m_signerStatus = unavailable;
    QString m_signerStatusMessage;
    bool m_signEnabled = false;
    QString m_signCaption;
};
