#pragma once
// The mailing-list window: the maker's sign-up page in a web view, opened
// only when the user asks (Help menu, the promotion popover). The window is
// shown by a helper program in the program's bundle (webview/), started on
// the first request and ended with the program, so that the web engine is
// neither linked nor started at a start of the program; without the helper
// the window can't open, and the user is told why. Whether the user has
// subscribed is kept here, in "userSubscribedStatus", from what the helper
// says (signed up) and does (its window closed: declined, unless
// subscribed); each sign-up is announced as
// "subscribeWindow.subscriptionChange". The window itself sends nothing:
// what the page sends is the user's doing. Main thread.
#include <QString>
#include <QUrl>

class QMenu;

class subscribe {
public:
    enum subscribedStatus { notAnswered = 0, declined = 1, subscribed = 2 };

    // The helper's place in a bundle: the program's own holds it.
    static QString helperPath(const QString& bundlePath);
    // Whether the helper runs.
    static bool helperRunning();
    // Ends a running helper and the web engine's processes under it (a
    // request to end, then a kill after three seconds), and waits for it.
    static void endHelper();

    static bool isDeveloper;
    static QString message;
    // The maker's site, ending with "/"; the three addresses are paths under it.
    static QString& site();
    static subscribedStatus status();
    static void setStatus(subscribedStatus value);
    static bool hasSubscribed() { return status() == subscribed; }
    static void addToMenu(QMenu* menu);
    static bool menuHandler();
    // Asks a subscriber whether to subscribe again, then opens the window
    // over the program's active one.
    static void showSubscribeWindowNotSilent();

    static constexpr const char* kChangeNotification = "subscribeWindow.subscriptionChange";
    // Sends kChangeNotification.
    static void announce();
    static QUrl signUpAddress();
    static QString thanksAddress();
    static QString cancelAddress();

private:
    static void openWindow();
};
