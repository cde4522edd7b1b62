/*
 * Shows a sign-up page in a small window of fixed size and reads the user's answer from where the
 * page tries to go next. open() starts a load with the web view parked above the visible area and
 * a progress wheel in its place. DocumentComplete() then brings the view in, while a failed load
 * or the time-out ends in loadFailed() with its retry button. Navigation requests pass through
 * CancelLoad(), which catches the two exit addresses and closes the window by a short timer.
 * m_loadingSignUpPage ties these paths together: it is true from the start of a load until that
 * load succeeds or fails.
 */
#include "outreach/webview/SignUpWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <unistd.h>

#include "nativeui/NativeControls.h"
#include "nativeui/WindowAppearance.h"
#include "wraprun/RunDisplays.h"

namespace {

// Both sides go through QUrl's fully encoded form, so an address with a raw space equals the same
// one written with %20. Case is ignored over the whole address, path and query included: /Thanks
// matches /thanks.
bool sameAddress(const QUrl& address, const QString& other) {
    return address.toString(QUrl::FullyEncoded).compare(QUrl(other).toString(QUrl::FullyEncoded), Qt::CaseInsensitive) == 0;
}

// The page's navigation requests reach the window before anything loads.
class SignUpPage final : public QWebEnginePage {
public:
    SignUpPage(QWebEngineProfile* profile, SignUpWindow& window) : QWebEnginePage(profile, &window), m_window(window) {}

protected:
    // The sense is turned round here: CancelLoad() says true to stop a load, the engine expects
    // true to go ahead.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return !m_window.CancelLoad(url); }

private:
    SignUpWindow& m_window;
};

} // namespace

SignUpWindow::SignUpWindow(const Addresses& addresses, const QString& title)
    : QWidget(nullptr, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint), m_addresses(addresses) {
    setObjectName(QStringLiteral("subscribe"));
    // Like every window with a close box it carries a menu bar (this
    // program's own: the editor's bar lives in another process) whose File >
    // Close (Ctrl+W) closes it, as Escape does. The page shows below the bar.
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("windowMenuBar"));
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    QAction* closeItem = file->addAction(QStringLiteral("Close"));
    closeItem->setObjectName(QStringLiteral("FileClose"));
    closeItem->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W)});
    connect(closeItem, &QAction::triggered, this, &QWidget::close);
    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    auto* escape = new QAction(this);
    escape->setObjectName(QStringLiteral("closeOnEscape"));
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(escape, &QAction::triggered, this, &QWidget::close);
    // An action answers its shortcut only once a shown widget holds it, and this one is in no
    // menu.
    addAction(escape);
    // No layout is used, so the bar's height is taken from its size hint and the 175 pixels of
    // content are placed below it by hand; the window's fixed height must stay the sum of the two.
    const int barHeight = bar->sizeHint().height();
    bar->setGeometry(0, 0, 420, barHeight);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setGeometry(0, barHeight, 420, 175);
    setFixedSize(420, 175 + barHeight);

    // The engine's sandbox refuses to start as root; as any other user it stays on.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // A profile of its own that keeps nothing on disk; it outlives its page
    // (see the destructor).
    m_profile = new QWebEngineProfile;
    HTMLViewer1 = new QWebEngineView(content);
    HTMLViewer1->setObjectName(QStringLiteral("HTMLViewer1"));
    auto* page = new SignUpPage(m_profile, *this);
    page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    HTMLViewer1->setPage(page);
    // At y = -213 with a height of 175 the view ends at -38, wholly above its parent, which clips
    // it. It can load there unseen without being hidden; loadSignUpPage() and loadFailed() put it
    // back to the same place.
    HTMLViewer1->setGeometry(0, -213, 420, 175);
    // The page's own editing commands, for its form's fields.
    for (const QWebEnginePage::WebAction action : {QWebEnginePage::Undo, QWebEnginePage::Redo, QWebEnginePage::Cut,
                                                   QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll})
        edit->addAction(page->action(action));
    // A failure counts only while the sign-up page itself is loading. Once that page is up, a
    // later load that fails or is cancelled must not replace it with the failure message.
    connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool loaded) {
        if (loaded)
            DocumentComplete(page->url());
        else if (m_loadingSignUpPage)
            loadFailed();
    });

    // Centred in the content: (420 - 32) / 2 = 194 across and (175 - 32) / 2 = 71.5, rounded to
    // 72, down.
    pWheel = new wrappingWindow::ProgressWheel(content);
    pWheel->setObjectName(QStringLiteral("pWheel"));
    pWheel->setGeometry(194, 72, 32, 32);

    failureMessage = new QLabel(QStringLiteral("The sign-up page could not be reached.\n"
                                               "Check the internet connection and try again."),
                                content);
    failureMessage->setObjectName(QStringLiteral("failureMessage"));
    failureMessage->setAlignment(Qt::AlignCenter);
    failureMessage->setWordWrap(true);
    failureMessage->setGeometry(20, 40, 380, 48);
    failureMessage->hide();
    retryButton = new QPushButton(QStringLiteral("Try Again"), content);
    retryButton->setObjectName(QStringLiteral("retryButton"));
    retryButton->setGeometry(150, 104, 120, 30);
    retryButton->hide();
    connect(retryButton, &QPushButton::clicked, this, &SignUpWindow::retryLoad);

    loadTimeout = new QTimer(this);
    loadTimeout->setSingleShot(true);
    loadTimeout->setInterval(30000);
    connect(loadTimeout, &QTimer::timeout, this, [this] {
        if (!m_loadingSignUpPage)
            return;
        // The load is stopped first, so that a late answer does not bring the page in over the
        // failure message. Should stopping report a failed load as well, a second loadFailed()
        // leaves the same state.
        HTMLViewer1->stop();
        loadFailed();
    });

    // CancelLoad() runs inside the engine's navigation callback. The 10 ms let that call return
    // before the window closes.
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { close(); });

    // Opening: the alert panel's animation, the program's name as the title.
    tillerset::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::AlertPanel);
    setWindowTitle(title);
    if (tillerset::vibrancyAvailable()) {
        tillerset::setAppearance(this, QStringLiteral("NSAppearanceNameVibrantLight"));
        tillerset::makeVibrant(this, tillerset::isElCapitanOrNewer() ? 8 : 1, false);
    }
}

// The page is a child of this window, so left to Qt it would be deleted only after this body, when
// the profile is already gone. Hence the explicit order of page, view, profile.
SignUpWindow::~SignUpWindow() {
    // The page goes before its profile.
    delete HTMLViewer1->page();
    delete HTMLViewer1;
    delete m_profile;
}

void SignUpWindow::open(const QUrl& signUp, const QRect& over) {
    m_addresses.signUp = signUp;
    loadSignUpPage();
    // A window already on screen stays where the user put it. An empty rectangle, the default, is
    // not valid and leaves the placing to the system.
    if (!isVisible() && over.isValid()) {
        QRect frame(QPoint(), frameGeometry().size());
        frame.moveCenter(over.center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void SignUpWindow::loadSignUpPage() {
    // Kept in encoded form for DocumentComplete(), which tells the sign-up page from other
    // documents by it.
    m_mainURL = m_addresses.signUp.toString(QUrl::FullyEncoded);
    failureMessage->hide();
    retryButton->hide();
    HTMLViewer1->move(0, -213);
    pWheel->show();
    // The flag and the timer are set before the load begins, so its result finds them ready.
    // Starting a running timer restarts it, which gives each new attempt the full 30 seconds.
    m_loadingSignUpPage = true;
    loadTimeout->start();
    HTMLViewer1->load(m_addresses.signUp);
}

void SignUpWindow::loadFailed() {
    m_loadingSignUpPage = false;
    loadTimeout->stop();
    HTMLViewer1->move(0, -213);
    pWheel->hide();
    failureMessage->show();
    retryButton->show();
    retryButton->setFocus();
}

void SignUpWindow::retryLoad() { loadSignUpPage(); }

bool SignUpWindow::CancelLoad(const QUrl& address) {
    if (sameAddress(address, m_addresses.thanks)) {
        // The signal goes out before the closing timer starts, so listeners have the answer while
        // the window still exists. The thanks address is tested first and would win if both exits
        // were the same.
        emit subscribed();
        Timer1->start();
        return true;
    }
    if (sameAddress(address, m_addresses.cancel)) {
        Timer1->start();
        return true;
    }
    return false;
}

void SignUpWindow::DocumentComplete(const QUrl& address) {
    // Only the document at the requested address reveals the view; another one leaves the wheel,
    // the flag and the time-out as they are.
    if (!sameAddress(address, m_mainURL))
        return;
    m_loadingSignUpPage = false;
    loadTimeout->stop();
    failureMessage->hide();
    retryButton->hide();
    HTMLViewer1->move(0, 0);
    pWheel->hide();
    show();
}
