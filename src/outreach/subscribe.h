#pragma once
// The mailing-list window: the maker's sign-up page in a web view, loaded
// only when the user asks (Help menu, the promotion popover). The page's two
// exits, signed up and cancelled, are caught as the view is about to load
// them; whether the user has subscribed is kept in "userSubscribedStatus"
// and each change is announced as "subscribeWindow.subscriptionChange".
// The window itself sends nothing: what the page sends is the user's doing.
// One shared window; a closed one is deleted. Main thread.
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QMenu;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace wrappingWindow {
class ProgressWheel;
}

class subscribe : public QWidget {
    Q_OBJECT
public:
    enum subscribedStatus { notAnswered = 0, declined = 1, subscribed = 2 };

    // The shared window, made hidden on first use and after each close.
    static subscribe* shared();

    explicit subscribe(QWidget* parent = nullptr);
    ~subscribe() override;

    void showSubscribeWindow(bool silent);
    // The viewer is about to load address: true cancels the load.
    bool CancelLoad(const QUrl& address);
    // The viewer has loaded a document.
    void DocumentComplete(const QUrl& address);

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
    QWebEngineView* HTMLViewer1 = nullptr;
    wrappingWindow::ProgressWheel* pWheel = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void announce();
    QWebEngineProfile* m_profile = nullptr;
};
