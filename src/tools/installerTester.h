#pragma once
// The installer tester: one window per installer package. It shows the
// package's icon and title, who signed it, what its payload installs and the
// copies of its application already on the computer; a test run moves the
// copies the user ticks to the Trash, installs the package with
// administrator rights and logs every step. One window runs one test.
#include <QWidget>
#include <atomic>
#include <memory>

#include "framework/FileHandle.h"
#include "framework/ThreadJob.h"
#include "framework/Variant.h"
#include "services/TWRestorableWindow.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class ImageWell;
class cacheCanvas;
class folderItemListBox;
class InstallerTesterTest;
namespace BlockPlugin {
struct Delegate;
}

class installerTester : public QWidget, public TWRestorableWindow {
    Q_OBJECT
public:
    static constexpr const char* kLogNotification = "installerTesterLogMessage";

    explicit installerTester(QWidget* parent = nullptr);
    ~installerTester() override;

    // The package shown; nil for a bare tester. Setting it examines the
    // package: its two pkgutil runs, which read the whole package, go on a
    // thread of their own while the window says the package is being
    // examined, and examined() follows when the results show. A window is
    // given one package, once.
    fw::FileRef installerPackage() const { return minstallerPackage; }
    void setInstallerPackage(const fw::FileRef& package);

    // Posts one line for this window's log; any thread.
    void addLog(const QString& text);

    // Restoration: the window is restored through its package file.
    std::optional<QJsonValue> storeData() override { return std::nullopt; }
    QString classIdentifier() override { return QStringLiteral("installerTester"); }
    void restoreData(const std::optional<QJsonValue>&) override {}
    void prepareToShow() override {}

    // Control handlers, as the window's controls call them.
    bool packageName_MouseDown();
    bool fileListBackButton_MouseDown();
    void RunInstaller_Action();

    // Whether the package's tools are still running.
    bool isExamining() const { return m_examination.running(); }

    // Whether the signature check passed (pkgutil exited with 0).
    bool signatureChecked() const { return m_signatureChecked; }
    // The pkgutil status line when the check failed ("Status: no signature").
    QString signatureStatus() const { return m_signatureStatus; }
    // Whether a test run has been started in this window.
    bool runStarted() const { return m_runStarted; }

    // The installed copy revealed at the end of a run is shown through the
    // workspace; tests watch it there.

    // The controls, by their names.
    QStackedWidget* PagePanel1 = nullptr;
    ImageWell* ImageWell1 = nullptr;
    QLabel* packageName = nullptr;
    QLabel* packageCodeSignature = nullptr;
    QLabel* installedCopiesTitle = nullptr;
    folderItemListBox* matchingApplications = nullptr;
    QPushButton* RunInstaller = nullptr;
    QListWidget* packageContents = nullptr;
    QLabel* fileListBackButton = nullptr;
    QTextEdit* log = nullptr;
    cacheCanvas* Canvas1 = nullptr;

    // The block of a move to the Trash in flight; nil otherwise.
    void* myBlock = nullptr;

    // Waits for every test run's installation to end (the program's quit).
    static void waitForInstallations();

signals:
    void examined();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Whether the installation thread has ended: the test waits for it
    // before it looks at the log; the quit waits for every one instead.
    friend class ::InstallerTesterTest;
    bool installationFinished() const;

    struct Listener;
    struct Sender;
    void notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant& second);
    struct Examination;
    void examinePackage();
    // The finished examination's results onto the controls.
    void showExamination(const Examination& examination);
    void slide(int toPage, bool forward);
    void layoutControls();
    void URLSRecycled(void* newURLs, void* error);
    void startInstallation();
    void updateInstallButton();

    fw::FileRef minstallerPackage;
    QWidget* m_content = nullptr;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<Sender> m_sender;
    bool m_signatureChecked = false;
    QString m_signatureStatus;
    bool m_examinedPackage = false; // the payload could be listed
    bool m_runStarted = false;
    std::shared_ptr<std::atomic<bool>> m_installationDone;
    fw::ThreadJob<Examination> m_examination; // while the tools run
};

namespace tools {
// Registers the tester as the shell's installer-tester maker and as the
// window class "installerTester" (a bare tester of the restoration).
void registerInstallerTester();
} // namespace tools
