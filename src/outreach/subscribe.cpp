#include "outreach/subscribe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QPluginLoader>
#include <QTimer>

#include "bridge/MakerAddresses.h"
#include "docframework/DialogService.h"
#include "docframework/MenuHandlers.h"
#include "framework/Variant.h"
#include "macos/Bundle.h"
#include "nativeui/NativeControls.h"
#include "nativeui/WindowAppearance.h"
#include "outreach/SignUpView.h"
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

// Says why the window can't open, over the window that asked.
void tellViewMissing(const QString& why) {
    docframework::dialogs().showMessageBox(
        QStringLiteral("The mailing-list window can't open: %1").arg(why), QApplication::activeWindow());
}

} // namespace

QString& subscribe::site() {
    static QString address = MakerAddresses::kMailingListSite;
    return address;
}

SignUpViewMaker* subscribe::viewMaker(QString* whyNot) {
    // Loaded once; a plug-in that is missing or broken is looked for again
    // at the next request.
    static SignUpViewMaker* maker = nullptr;
    if (maker)
        return maker;
    macos::NSBundle* bundle = macos::NSBundle::mainBundle();
    const QString path = outreach::signUpViewPlugin(bundle ? bundle->bundlePath() : QCoreApplication::applicationDirPath());
    QString failure;
    if (!QFileInfo::exists(path)) {
        failure = QStringLiteral("its web view, \u201c%1\u201d, is missing.").arg(path);
    } else {
        QPluginLoader loader(path);
        maker = qobject_cast<SignUpViewMaker*>(loader.instance());
        if (!maker)
            failure = QStringLiteral("its web view, \u201c%1\u201d, did not load (%2).").arg(path, loader.errorString());
    }
    if (!maker && whyNot)
        *whyNot = failure;
    return maker;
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

    if (SignUpViewMaker* maker = viewMaker()) {
        m_view = maker->makeView(this);
        m_view->cancelLoad = [this](const QUrl& address) { return CancelLoad(address); };
        m_view->loadFinished = [this](const QUrl& address, bool loaded) {
            if (loaded)
                DocumentComplete(address);
            else if (m_loadingSignUpPage)
                loadFailed();
        };
        HTMLViewer1 = m_view->widget();
        HTMLViewer1->setObjectName(QStringLiteral("HTMLViewer1"));
        HTMLViewer1->setGeometry(0, -213, 420, 175);
    }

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
        if (m_view)
            m_view->stop();
        loadFailed();
    });

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { close(); });

    const std::pair<const char*, SignUpView::Edit> editing[] = {{"EditCut", SignUpView::Edit::Cut},
                                                                {"EditCopy", SignUpView::Edit::Copy},
                                                                {"EditPaste", SignUpView::Edit::Paste},
                                                                {"EditSelectAll", SignUpView::Edit::SelectAll},
                                                                {"EditClear", SignUpView::Edit::Delete}};
    for (const auto& [name, action] : editing)
        docframework::menuHandlers(this).bind(QLatin1String(name), [this, action = action] {
            if (m_view)
                m_view->edit(action);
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

// The view goes first, while the window it calls back is whole.
subscribe::~subscribe() { m_view.reset(); }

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
    if (!m_view)
        return;
    const QUrl address = signUpAddress();
    mainURL = address.toString(QUrl::FullyEncoded);
    failureMessage->hide();
    retryButton->hide();
    HTMLViewer1->move(0, -213);
    pWheel->show();
    m_loadingSignUpPage = true;
    loadTimeout->start();
    m_view->load(address);
}

void subscribe::loadFailed() {
    m_loadingSignUpPage = false;
    loadTimeout->stop();
    if (HTMLViewer1)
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
    showSubscribeWindowNotSilent();
    return true;
}

void subscribe::showSubscribeWindowNotSilent() {
    QString why;
    if (!viewMaker(&why)) {
        tellViewMissing(why);
        return;
    }
    shared()->showSubscribeWindow(false);
}
