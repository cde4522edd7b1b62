/*
 * Runs one help-book scan as a sheet and hands back what was found. scanHelp starts the worker and
 * waits in a nested event loop, while a timer polls the shared ScanState and turns its stage into
 * label text, progress, an error or the result. The worker never touches a control; it only writes
 * to the state. Each way out joins the worker before the sheet closes. The state is created and
 * the timer started only in the constructor, so each object serves a single scan.
 */
#include "helpbook/helpScannerMini.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "docframework/Localized.h"
#include "framework/Localized.h"

namespace {
QString text(const char* key, const char* english) {
    return docframework::localizedConstant(key, QString::fromUtf8(english));
}
// Replaces one placeholder per call, so a message with three of them is passed through three
// times.
QString fill(QString message, const QString& placeholder, const QString& value) {
    return fw::replaceFirst(std::move(message), placeholder, value);
}
} // namespace

QString helpScannerMini::kScanning() { return text("helpScannerMini.kScanning", "Scanning..."); }
QString helpScannerMini::kSearchingForHtmlFilesFoundXSoFar() {
    return text("helpScannerMini.kSearchingForHtmlFilesFoundXSoFar", "Searching for HTML files, found <x> so far...");
}
QString helpScannerMini::kExaminingTheFileFilenameXOfY() {
    return text("helpScannerMini.kExaminingTheFileFilenameXOfY", "Examining the file \"<filename>\" ( <x> of <y> )");
}
QString helpScannerMini::kFilenameDoesNotApeparToBeAValidHelpDocument() {
    return text("helpScannerMini.kFilenameDoesNotApeparToBeAValidHelpDocument",
                "\"<filename>\" doesn't appear to be valid Help.");
}
QString helpScannerMini::kNoValidHtmlFilesWereFoundWithTheFolder() {
    return text("helpScannerMini.kNoValidHtmlFilesWereFoundWithTheFolder",
                "No valid HTML files were found with the folder.");
}
QString helpScannerMini::kcantfindAppleTitle() {
    return text("helpScannerMini.kcantfindAppleTitle",
                "Unable to find the \"Help Book Identifier\" within this help book, make sure the index page contains "
                "a \"AppleTitle\" meta tag.");
}

helpScannerMini::helpScannerMini(QWidget* parent) : QDialog(parent), mState(std::make_shared<helpbook::ScanState>()) {
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // A maximum of -1: the range is unknown until the pages are counted.
    ProgressBar1->setRange(0, 0);
    errorExp = new QLabel(this);
    errorExp->setObjectName(QStringLiteral("errorExp"));
    errorExp->setWordWrap(true);
    QFont small = errorExp->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    errorExp->setFont(small);
    errorExp->hide();
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // A push button in a QDialog is auto-default unless told otherwise, and Return would then
    // cancel the scan.
    cancelButton->setAutoDefault(false);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(errorExp);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &helpScannerMini::cancelButton_Action);

    updateTimer.setInterval(300);
    connect(&updateTimer, &QTimer::timeout, this, &helpScannerMini::updateTimer_Action);
    // Ticks may come before scanHelp has started the worker; the idle stage ignores them.
    updateTimer.start();
}

helpScannerMini::~helpScannerMini() { stopWorker(); }

// Raises the cancel flag, then blocks until the worker has returned. Without a running worker it
// does nothing, so every exit path can call it, even one after another.
void helpScannerMini::stopWorker() {
    if (!scanning.running())
        return;
    mState->cancel = true;
    scanning.join();
}

// QDialog sends both Escape and the closing of a visible window here. Going through Cancel joins
// the worker and clears the result, which the inherited version would not do.
void helpScannerMini::reject() { cancelButton_Action(); }

std::shared_ptr<fw::Dictionary> helpScannerMini::scanHelp(const fw::FileRef& folder, QWidget* parent) {
    if (parent && parent != parentWidget())
        setParent(parent, windowFlags() | Qt::Sheet);
    Label1->setText(kScanning());
    rootFolder = folder;
    if (folder && folder->isFolder()) {
        // The messages are stored before the thread starts, so the worker finds them ready and
        // needs no lookup of its own.
        mState->noPagesMessage = kNoValidHtmlFilesWereFoundWithTheFolder();
        mState->noTitleMessage = kcantfindAppleTitle();
        const QString root = folder->nativePath();
        // The job captures its own reference to the state and a plain path string, not the dialog.
        auto state = mState;
        scanning.start(this, [root, state] {
            helpbook::runHelpScan(root, *state);
            return state->stage.load();
        }, {});
    } else {
        // Runs before the sheet is opened, which then appears already showing the error and stays
        // until it is cancelled.
        displayError((folder ? folder->name() : QString()) + QStringLiteral(" is not a folder or bundle"),
                     QStringLiteral("Please use Help Folders or Help Bundles for application help."));
    }
    QEventLoop wait;
    connect(this, &QDialog::finished, &wait, &QEventLoop::quit);
    open();
    if (onShown)
        onShown(*this);
    // onShown may already have closed the sheet. The finished signal is then spent, a quit sent
    // before exec has no effect, and the loop would never end.
    if (isVisible())
        wait.exec();
    stopWorker();
    return rValue;
}

void helpScannerMini::updateTimer_Action() {
    using helpbook::scanningStages;
    switch (mState->stage.load()) {
    case scanningStages::idle:
        break;
    case scanningStages::searching:
        Label1->setText(fill(kSearchingForHtmlFilesFoundXSoFar(), QStringLiteral("<x>"), QString::number(mState->pageCount())));
        break;
    case scanningStages::examining: {
        const qsizetype count = mState->pageCount();
        // The worker's index counts from 0 and the display from 1: index 4 of 12 pages reads "( 5
        // of 12 )", and page(4) gives the name.
        const int value = mState->currentHTMLFile.load() + 1;
        ProgressBar1->setRange(0, int(count));
        ProgressBar1->setValue(value);
        QString message = kExaminingTheFileFilenameXOfY();
        message = fill(message, QStringLiteral("<filename>"), fw::FileHandle(mState->page(value - 1)).name());
        message = fill(message, QStringLiteral("<x>"), QString::number(value));
        message = fill(message, QStringLiteral("<y>"), QString::number(count));
        Label1->setText(message);
        break;
    }
    case scanningStages::failed: {
        QString message;
        {
            // Held only for the copy. displayError joins the worker, which could wait forever for
            // this mutex if it were still locked.
            QMutexLocker lock(&mState->mutex);
            message = mState->errorMessage;
        }
        displayError(fill(kFilenameDoesNotApeparToBeAValidHelpDocument(), QStringLiteral("<filename>"),
                          rootFolder ? rootFolder->name() : QString()),
                     message);
        break;
    }
    case scanningStages::finished: {
        stopWorker();
        updateTimer.stop();
        QMutexLocker lock(&mState->mutex);
        rValue = mState->rValue;
        // Unlocked before done, so that nothing reacting to the closing sheet runs with the mutex
        // held.
        lock.unlock();
        done(QDialog::Accepted);
        break;
    }
    }
}

// Leaves the sheet open with the error in place of the progress. The timer is stopped so that no
// later tick overwrites the text or reports the failure again; the user leaves through Cancel, and
// scanHelp returns nil.
void helpScannerMini::displayError(const QString& title, const QString& message) {
    stopWorker();
    updateTimer.stop();
    ProgressBar1->hide();
    errorExp->show();
    Label1->setText(title);
    errorExp->setText(message);
    QApplication::beep();
}

void helpScannerMini::cancelButton_Action() {
    stopWorker();
    updateTimer.stop();
    // Drops the result, since nil is how scanHelp tells its caller that there is no usable book.
    rValue = nullptr;
    done(QDialog::Rejected);
}
