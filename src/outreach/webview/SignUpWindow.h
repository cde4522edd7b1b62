#pragma once
// The mailing-list window as its helper program shows it: the maker's
// sign-up page in a web view, out of sight until it has loaded, with a
// message and Try Again when it can't be reached. The page's two exits,
// signed up and cancelled, are caught as the view is about to load them;
// either closes the window. The window records nothing itself: it says
// subscribed(), and the program that started it keeps the answer.
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace wrappingWindow {
class ProgressWheel;
}

class SignUpWindow : public QWidget {
    Q_OBJECT
public:
    struct Addresses {
        QUrl signUp;
        QString thanks;
        QString cancel;
    };

    explicit SignUpWindow(const Addresses& addresses, const QString& title);
    ~SignUpWindow() override;

    // Loads the sign-up page and shows the window, centred over over (the
    // frame of the window that asked) when that is given and the window is
    // not yet showing.
    void open(const QUrl& signUp, const QRect& over = {});

    // The view is about to load address: true cancels the load.
    bool CancelLoad(const QUrl& address);
    // The view has loaded a document.
    void DocumentComplete(const QUrl& address);
    // The sign-up page did not load (no network, no answer in time).
    void loadFailed();
    void retryLoad();

    QWebEngineView* HTMLViewer1 = nullptr;
    wrappingWindow::ProgressWheel* pWheel = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* failureMessage = nullptr;
    QPushButton* retryButton = nullptr;
    // How long the sign-up page may take before the window gives up on it.
    QTimer* loadTimeout = nullptr;

signals:
    // The thanks page was asked for: the user has signed up.
    void subscribed();

private:
    void loadSignUpPage();
    Addresses m_addresses;
    QString m_mainURL;
    QWebEngineProfile* m_profile = nullptr;
    bool m_loadingSignUpPage = false;
};
