#pragma once
// The update window: fetches the signed feed over HTTPS, offers the first
// release that suits this machine, downloads its package into a private
// folder, checks it (the feed's digest, then the installer signature
// through pkgutil) and installs it with the platform's installer through
// the privileged runner, quitting only once that succeeded. One window at a
// time (the accessor); closing it ends it. Main thread.
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "framework/ThreadJob.h"
#include "services/PrivilegedRunner.h"
#include "updater/PackageDigest.h"
#include "updater/updateDocument.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class UpdateEngineTest;

class TWUpdateEnginev7 : public QWidget {
    Q_OBJECT
public:
    // The single window, made hidden on first use.
    static TWUpdateEnginev7* instance();
    // The window while it exists; nullptr otherwise.
    static TWUpdateEnginev7* existing();

    // --- Shared, set by the application at launch ------------------------------------
    static QString updateFileURL;
    static QString packageSignature;
    static bool includeTestVersion;
    static bool isSilent;
    // The SHA-256 (hex) the package certificate must bear; the maker's
    // setting by default; empty: not pinned.
    static QString& packageFingerprint();

    // What a transfer may take; tests shorten them.
    struct Limits {
        qint64 feedBytes = updateDocument::kMaximumFeedSize;
        qint64 packageBytes = qint64(2) * 1024 * 1024 * 1024;
        int stallTimeoutMs = 30000;   // no byte for this long ends a transfer
        int feedDeadlineMs = 60000;   // the feed as a whole
        int maximumRedirects = 5;
    };
    static Limits& limits();
    // Quits the program the normal way (documents are asked about); tests
    // replace it.
    static std::function<void()>& quitApplication();

    // The codes of fileCheckSocket_Error beside the HTTP statuses.
    static constexpr int kHostNotFound = 103;

    // The name a download is saved under: the last path segment of the
    // address, percent-decoded, when it is a plain ".pkg" name; else "update.pkg".
    static QString downloadName(const QUrl& url);
    // Makes the download folder (mode 0700) when missing; the error when it
    // is a link, no folder, or not private and the user's own.
    static std::optional<QString> prepareDownloadFolder(const QString& path);

    void checkforupdate();
    void automatedUpdateCheck();

    // --- Handlers ----------------------------------------------------------------------
    void updateButton_Action();
    void updateButton_ContextualMenuAction(const QString& itemText);
    void fileCheckSocket_PageReceived(const QByteArray& content);
    void fileCheckSocket_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes);
    void fileCheckSocket_DownloadComplete(const QString& file);
    // `what` says in words what failed; without it, the code's own meaning.
    void fileCheckSocket_Error(int code, const QString& what = {});
    // The meaning of a failure's code (the network's numbering, or the
    // framework's host-not-found) in words.
    static QString failureDescription(int code);
    // true keeps the window open.
    bool CancelClose(bool appQuitting);

    // --- State ---------------------------------------------------------------------------
    int mode = 0; // 0 idle, 1 checking, 2 downloading
    QString downloadFolder;
    std::shared_ptr<updateInfomation> updateToDownload;
    bool installing() const { return m_installation.running(); }
    // While a package's digest and signature are checked off this thread.
    bool verifying() const { return m_check.running(); }

    QLabel* appIcon = nullptr;
    QLabel* message = nullptr;
    QTextEdit* updateDetails = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* downloadFileDetails = nullptr;
    QPushButton* updateButton = nullptr;

    static QString kUpdateAvailable();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The installer ended, with its outcome, which the window shows itself:
    // only the window's test listens.
    friend class ::UpdateEngineTest;
    Q_SIGNAL void installationFinished(bool succeeded);

    explicit TWUpdateEnginev7(QWidget* parent = nullptr);
    ~TWUpdateEnginev7() override;

    void compactForm();
    void fullForm();
    void layoutControls();
    void startTransfer(const QUrl& url, bool feed);
    void sendRequest(const QUrl& url); // one hop of a transfer
    void abortTransfer();
    void transferFinished();
    void refuse(const QString& text); // a log line when silent, else a sheet; then the window closes
    void failVerification(const QString& text, const QString& file);
    struct PackageCheck;
    // The failure text, or nothing when the package may be installed. Runs
    // on the check's own thread: it reads only what the check carries.
    static std::optional<QString> verifyPackage(const PackageCheck& check);
    // Checks the file on a thread of its own, the window busy meanwhile,
    // and then calls then with verifyPackage's answer on this thread.
    void checkPackage(const QString& file, std::function<void(const std::optional<QString>&)> then);
    void finishCheck(const std::optional<QString>& failure);
    void startDownload(const QString& link);
    void UpdateThisApp(const QString& file);
    void install(const QString& file);
    // The installer's end: the program quits, or the window shows its error.
    void installed(const PrivilegedRunner::Outcome& outcome);
    void removePartial();

    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_deadline = nullptr;
    bool m_feedTransfer = false;
    QUrl m_origin;
    int m_redirects = 0;
    QByteArray m_feedBody;
    std::unique_ptr<QFile> m_part;
    QString m_partPath;
    QString m_packagePath;
    PackageDigest m_digest;
    qint64 m_received = 0;
    std::optional<int> m_failure; // the code a transfer ended with by our decision
    QString m_failureWhat;        // and why, in words
    fw::ThreadJob<PrivilegedRunner::Outcome> m_installation;
    fw::ThreadJob<std::optional<QString>> m_check; // while a package is checked
    // What the check's answer goes to (nothing once the window closed), and
    // whether the offer's line was shown before the busy bar hid it.
    std::function<void(const std::optional<QString>&)> m_checkThen;
    bool m_checkDetailsShown = false;
    bool m_detailsOnBar = false;
};
