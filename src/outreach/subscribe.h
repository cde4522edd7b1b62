#pragma once
// The mailing-list window: the maker's sign-up page in a web view, loaded
// only when the user asks (Help menu, the promotion popover). The view comes
// from a plug-in (SignUpView.h); without it the window can't open, and the
// user is told why. The page's two
// exits, signed up and cancelled, are caught as the view is about to load
// them; whether the user has subscribed is kept in "userSubscribedStatus"
// and each change is announced as "subscribeWindow.subscriptionChange".
// The window itself sends nothing: what the page sends is the user's doing.
// One shared window; a closed one is deleted. Main thread.
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class SignUpView;
class SignUpViewMaker;

namespace wrappingWindow {
class ProgressWheel;
}

class subscribe : public QWidget {
    Q_OBJECT
public:
    enum subscribedStatus { notAnswered = 0, declined = 1, subscribed = 2 };

    // The shared window, made hidden on first use and after each close.
    static subscribe* shared();
    // The web view's maker, from the plug-in in the program's bundle, loaded
    // on first use; null when it can't be, with why in whyNot.
    static SignUpViewMaker* viewMaker(QString* whyNot = nullptr);

    explicit subscribe(QWidget* parent = nullptr);
    ~subscribe() override;

    // Shown (unless silent) over the window that asked, the program's
    // active one when none is given.
    void showSubscribeWindow(bool silent, QWidget* over = nullptr);
    // The viewer is about to load address: true cancels the load.
    bool CancelLoad(const QUrl& address);
    // The viewer has loaded a document.
    void DocumentComplete(const QUrl& address);
    // The sign-up page did not load (no network, no answer in time): the
    // window says so and offers to try again.
    void loadFailed();
    void retryLoad();

    // --- Shared -------------------------------------------------------------------------
    static bool isDeveloper;
    static QString message;
    // The maker's site, ending with "/"; the three addresses are paths under it.
    static QString& site();
    static subscribedStatus status();
    static void setStatus(subscribedStatus value);
    static bool hasSubscribed() { return status() == subscribed; }
    static void addToMenu(QMenu* menu);
    static bool menuHandler();
    static void showSubscribeWindowNotSilent();

    static constexpr const char* kChangeNotification = "subscribeWindow.subscriptionChange";
    static QUrl signUpAddress();
    static QString thanksAddress();
    static QString cancelAddress();

    QString mainURL;
    // The web view's widget; null without the plug-in.
    QWidget* HTMLViewer1 = nullptr;
    wrappingWindow::ProgressWheel* pWheel = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* failureMessage = nullptr;
    QPushButton* retryButton = nullptr;
    // How long the sign-up page may take before the window gives up on it.
    QTimer* loadTimeout = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void announce();
    void loadSignUpPage();
    std::unique_ptr<SignUpView> m_view;
    bool m_loadingSignUpPage = false;
    bool m_silent = true;
};
