#pragma once
// The error reporter: an exception that no code handled becomes a report
// with facts about the program and the computer, appended to the error
// report log and offered as an e-mail the user reviews in the mail program;
// the feedback road mails the same facts without showing the window. The
// program transmits nothing itself. Every report or feedback makes a new
// window. Main thread.
#include <QDateTime>
#include <QWidget>
#include <functional>
#include <optional>

#include "nativeui/Dotwell.h"
#include "shell/ShellServices.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QMenu;

class errorReporter2016r1 : public QWidget {
    Q_OBJECT
public:
    // Made hidden; its facts are gathered here.
    explicit errorReporter2016r1(QWidget* parent = nullptr);

    void reportError(const shell::ErrorReport& exception);
    void sendFeedback();

    // --- Shared --------------------------------------------------------------------
    static void init();
    static void addToMenu(QMenu* menu);
    static bool menuHandler();
    static shell::ErrorReport generateError(int errorNumber, const QString& message);
    static void addOtherError(const QString& message);
    static QString& temporaryInfo();
    using collectInfoDelegate = std::function<QString()>;
    static collectInfoDelegate& gatherInforFunction();
    // Seconds as words ("1 hour, 2 minutes and 5 seconds") or a clock ("01:02:05").
    static QString secondsToTime(double seconds, bool words);
    static QString codeSignature();
    // The physical-memory text of the system lines ("16GB", "1,024 MB").
    static QString memoryText(quint64 megabytes);
    // The version text: "3.6.1 (3)", or five plain parts without a short version.
    static QString versionText(const QString& shortVersion, int major, int minor, int bug, int stage, int nonRelease);
    // Secrets out of a text that is shown, logged and mailed.
    static QString withoutSecrets(const QString& text);
    // The address reports and feedback go to: the setting
    // "supportEmailAddress", else the maker's.
    static QString supportAddress();
    // The longest mailto address a mail handler is given here.
    static constexpr qsizetype kLongestMailURL = 128 * 1024;
    // The mailto address for a title and report text, cut at a line end to
    // fit, the cut one naming the log.
    static QString mailURL(const QString& title, const QString& text, const QString& logPath);

    // Localisable texts.
    static QString defaultErrorMessage();
    static QString defaultErrorExplaination();
    static QString kEmailSupport();
    static QString kNotCodeSigned();

    // The facts, filled when the window is made.
    QString applicationName;
    QString bundleIdentifier;
    QString applicationInformation;
    QString systemInformation;
    std::optional<DWPicture> appIconRef;

    QWidget* CautionIcon = nullptr;
    QLabel* message = nullptr;
    QLabel* explaination = nullptr;
    QPlainTextEdit* information = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* quitButton = nullptr;
    QPushButton* cancelButton = nullptr;

    // The error report log: "<data>/<bundle id>/<name> error report.log".
    QString reportFile() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutControls();
    QWidget* m_content = nullptr;
    void gatherFacts();
    void setTitle(const QString& text);
    QString reportText(const shell::ErrorReport* exception);
    void writeLogEntry();
    void sendViaMail();
    static QString getOtherErrors();
    void paintIcon();
};

namespace outreach {
// Fills the shell's reportError and sendFeedback (the Help menu's support
// item joins with the promotion items); called at start-up.
void registerErrorReporter();
} // namespace outreach
