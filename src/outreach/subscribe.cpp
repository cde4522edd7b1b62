#include "outreach/subscribe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <unistd.h>

#include "bridge/MakerAddresses.h"
#include "docframework/DialogService.h"
#include "docframework/MenuHandlers.h"
#include "framework/Variant.h"
#include "nativeui/NativeControls.h"
#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"
#include "services/ServiceDialogs.h"
#include "services/twNotificationCenter.h"
#include "wraprun/RunDisplays.h"

bool subscribe::isDeveloper = false;
QString subscribe::message;

namespace {

const QString kStatusKey = QStringLiteral("userSubscribedStatus");

QPointer<subscribe>& theWindow() {
    static QPointer<subscribe> window;
    return window;
}

// Set once the program has begun to quit: a close then records nothing.
bool& quitting() {
    static bool flag = false;
    return flag;
}

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

bool sameAddress(const QUrl& address, const QString& other) {
    return address.toString(QUrl::FullyEncoded).compare(QUrl(other).toString(QUrl::FullyEncoded), Qt::CaseInsensitive) == 0;
}

// The page's navigation requests reach the window before anything loads.
class SignUpPage final : public QWebEnginePage {
public:
    SignUpPage(QWebEngineProfile* profile, subscribe* window) : QWebEnginePage(profile, window), m_window(window) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return !(m_window && m_window->CancelLoad(url));
    }

private:
    QPointer<subscribe> m_window;
};

// Chromium's sandbox refuses to start as root; as any other user it stays on.
void allowWebViewAsRoot() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace

QString& subscribe::site() {
    static QString address = MakerAddresses::kMailingListSite;
    return address;
}

subscribe* subscribe::shared() {
    if (!theWindow())
        theWindow() = new subscribe;
    return theWindow();
}

subscribe::subscribe(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("subscribe"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(420, 175);
    static const bool watching = [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { quitting() = true; });
        return true;
    }();
    Q_UNUSED(watching);

    allowWebViewAsRoot();
    HTMLViewer1 = new QWebEngineView(this);
    HTMLViewer1->setObjectName(QStringLiteral("HTMLViewer1"));
    // A profile of its own that keeps nothing on disk; it outlives its page
    // (see the destructor).
    m_profile = new QWebEngineProfile;
    auto* page = new SignUpPage(m_profile, this);
    page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    HTMLViewer1->setPage(page);
    HTMLViewer1->setGeometry(0, -213, 420, 175);
    connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) {
        if (ok)
            DocumentComplete(page->url());
        else if (m_loadingSignUpPage)
            loadFailed();
    });

    pWheel = new wrappingWindow::ProgressWheel(this);
    pWheel->setObjectName(QStringLiteral("pWheel"));
    pWheel->setGeometry(194, 72, 32, 32);

    failureMessage = new QLabel(QStringLiteral("The sign-up page could not be reached.\n"
                                               "Check the internet connection and try again."),
                                this);
    failureMessage->setObjectName(QStringLiteral("failureMessage"));
    failureMessage->setAlignment(Qt::AlignCenter);
    failureMessage->setWordWrap(true);
    failureMessage->setGeometry(20, 40, 380, 48);
    failureMessage->hide();
    retryButton = new QPushButton(QStringLiteral("Try Again"), this);
    retryButton->setObjectName(QStringLiteral("retryButton"));
    retryButton->setGeometry(150, 104, 120, 30);
    retryButton->hide();
    connect(retryButton, &QPushButton::clicked, this, &subscribe::retryLoad);

    loadTimeout = new QTimer(this);
    loadTimeout->setSingleShot(true);
    loadTimeout->setInterval(30000);
    connect(loadTimeout, &QTimer::timeout, this, [this] {
        if (!m_loadingSignUpPage)
            return;
        HTMLViewer1->stop();
        loadFailed();
    });

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { close(); });

    const std::pair<const char*, QWebEnginePage::WebAction> editing[] = {{"EditCut", QWebEnginePage::Cut},
                                                                         {"EditCopy", QWebEnginePage::Copy},
                                                                         {"EditPaste", QWebEnginePage::Paste},
                                                                         {"EditSelectAll", QWebEnginePage::SelectAll}};
    for (const auto& [name, action] : editing)
        docframework::menuHandlers(this).bind(QLatin1String(name), [this, action = action] {
            HTMLViewer1->triggerPageAction(action);
            return true;
        });
    docframework::menuHandlers(this).bind(QStringLiteral("EditClear"), [this] {
        HTMLViewer1->page()->runJavaScript(QStringLiteral("document.execCommand('delete')"));
        return true;
    });

    // Opening: the alert panel's animation, the program's name as the title.
    tillerset::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::AlertPanel);
    setWindowTitle(tillerset::localizedAppName());
    if (tillerset::vibrancyAvailable()) {
        tillerset::setAppearance(this, QStringLiteral("NSAppearanceNameVibrantLight"));
        tillerset::makeVibrant(this, tillerset::isElCapitanOrNewer() ? 8 : 1, false);
    }
}

subscribe::~subscribe() {
    // The page goes before its profile.
    QWebEnginePage* page = HTMLViewer1->page();
    delete HTMLViewer1;
    delete page;
    delete m_profile;
}

subscribe::subscribedStatus subscribe::status() {
    const int32_t stored = Preferences::integerForKey(kStatusKey);
    return stored == subscribed ? subscribed : stored == declined ? declined : notAnswered;
}

void subscribe::setStatus(subscribedStatus value) { Preferences::setIntegerforKey(int32_t(value), kStatusKey); }

void subscribe::announce() {
    twNotificationCenter::send(QString::fromLatin1(kChangeNotification), fw::Variant(), fw::Variant());
}

QUrl subscribe::signUpAddress() {
    QString address = site() + QStringLiteral("v5/inproductSignup.php?category=") +
                      (isDeveloper ? QStringLiteral("developer") : QStringLiteral("all"));
    if (!message.isEmpty())
        address += QStringLiteral("&msg=") + encoded(message);
    address += QStringLiteral("&appName=") + encoded(tillerset::localizedAppName());
    return QUrl(address, QUrl::StrictMode);
}

QString subscribe::thanksAddress() { return site() + QStringLiteral("moreButton/signupThanks_sm_page.php"); }

QString subscribe::cancelAddress() { return site() + QStringLiteral("v5/cancelAction"); }

void subscribe::showSubscribeWindow(bool silent, QWidget* over) {
    bool load = !silent || status() == notAnswered;
    if (!silent && status() == subscribed) {
        docframework::MessageDialogRequest ask;
        ask.message = QStringLiteral("You've already subscribed, are you sure you want to subscribe again?");
        ask.explanation = QStringLiteral("Maybe you've unsubscribed and would like to join our mailing list again, to get "
                                         "the best offers and latest news.");
        ask.actionCaption = QStringLiteral("Subscribe");
        ask.cancelShown = true;
        ask.alternateShown = ServiceDialogs::optionKeyDown();
        ask.alternateCaption = QStringLiteral("Reset");
        switch (docframework::dialogs().showMessageDialog(ask)) {
        case docframework::DialogButton::Cancel:
            return;
        case docframework::DialogButton::Alternate:
            setStatus(notAnswered);
            announce();
            return;
        case docframework::DialogButton::Action:
            load = true;
            break;
        }
    }
    if (!load) {
        close();
        return;
    }
    m_silent = m_silent && silent;
    loadSignUpPage();
    if (!silent) {
        if (!over)
            over = QApplication::activeWindow();
        // Asked from a popover: over the window the popover points into.
        if (over && over != this && (over->windowFlags() & Qt::Tool) == Qt::Tool && over->parentWidget())
            over = over->parentWidget()->window();
        if (!isVisible() && over && over != this)
            tillerset::placeOver(this, over);
        show();
        raise();
        activateWindow();
    }
}

void subscribe::loadSignUpPage() {
    const QUrl address = signUpAddress();
    mainURL = address.toString(QUrl::FullyEncoded);
    failureMessage->hide();
    retryButton->hide();
    HTMLViewer1->move(0, -213);
    pWheel->show();
    m_loadingSignUpPage = true;
    loadTimeout->start();
    HTMLViewer1->load(address);
}

void subscribe::loadFailed() {
    m_loadingSignUpPage = false;
    loadTimeout->stop();
    HTMLViewer1->move(0, -213);
    pWheel->hide();
    failureMessage->show();
    retryButton->show();
    // A page loaded unasked stays out of sight: only a window the user asked
    // for says the page failed.
    if (!m_silent) {
        show();
        retryButton->setFocus();
    }
}

void subscribe::retryLoad() { loadSignUpPage(); }

bool subscribe::CancelLoad(const QUrl& address) {
    if (sameAddress(address, thanksAddress())) {
        setStatus(subscribed);
        announce();
        Timer1->start();
        return true;
    }
    if (sameAddress(address, cancelAddress())) {
        Timer1->start();
        return true;
    }
    return false;
}

void subscribe::DocumentComplete(const QUrl& address) {
    if (!sameAddress(address, mainURL))
        return;
    m_loadingSignUpPage = false;
    loadTimeout->stop();
    failureMessage->hide();
    retryButton->hide();
    HTMLViewer1->move(0, 0);
    pWheel->hide();
    show();
}

void subscribe::closeEvent(QCloseEvent* event) {
    if (!quitting() && status() != subscribed)
        setStatus(declined);
    event->accept();
}

void subscribe::addToMenu(QMenu* menu) {
    if (!menu)
        return;
    QAction* item = menu->addAction(QStringLiteral("@ Subscribe to our mailing list"));
    item->setObjectName(QStringLiteral("HelpSubscribe"));
    QObject::connect(item, &QAction::triggered, [] { menuHandler(); });
}

bool subscribe::menuHandler() {
    shared()->showSubscribeWindow(false);
    return true;
}

void subscribe::showSubscribeWindowNotSilent() { shared()->showSubscribeWindow(false); }
