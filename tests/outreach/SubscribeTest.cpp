// The mailing-list window as its helper shows it: its two exits, and a
// sign-up page served by a local server into the real web view; and the
// program's side: the address and the question a subscriber is asked.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <tuple>

#include "PromotionFixture.h"
#include "outreach/subscribe.h"
#include "outreach/webview/SignUpWindow.h"
#include "support/HttpTestServer.h"
#include "wraprun/RunDisplays.h"

namespace {

using fixtures::HttpReply;
using fixtures::HttpTestServer;

// These tests run the mailing-list window against a local server and check the program's side of
// it: the sign-up address, the question put to a subscriber and the status kept. The fixture
// points the site at its server before anything builds an address, as the sign-up, thanks and
// cancel addresses all derive from it. The window loads the page out of sight, shows it when it is
// ready and catches the two exit addresses before they are fetched. A caught thanks page is
// reported through a signal, which the fixture counts. The window does not store the status
// itself.
class Subscribe : public PromotionFixture {
protected:
    void SetUp() override {
        PromotionFixture::SetUp();
        subscribe::isDeveloper = true;
        subscribe::message = QStringLiteral("\u270F\uFE0F Sign up & hear");
        subscribe::site() = server.url(QStringLiteral("/")).toString();
        subscribe::setStatus(subscribe::notAnswered);
        server.setReply(QStringLiteral("/v5/inproductSignup.php"),
                        HttpReply::ok("<html><body style='font-family:sans-serif'><h3>Join the list</h3>"
                                      "<a id='other' href='/other.html'>Other</a></body></html>",
                                      "text/html"));
        server.setReply(QStringLiteral("/other.html"), HttpReply::ok("<html><body>Other page</body></html>", "text/html"));
    }
    void TearDown() override {
        // site() gives a reference to a value that outlives the test, so the address changed in
        // SetUp has to be put back.
        subscribe::site() = savedSite;
        subscribe::message.clear();
        subscribe::isDeveloper = false;
        PromotionFixture::TearDown();
    }
    // The window as the helper makes it, counting its sign-ups.
    std::unique_ptr<SignUpWindow> makeWindow() {
        // The three addresses are worked out here, once. A test that changes the site must do so
        // before making the window, or the window would watch for exits on the old site.
        auto window = std::make_unique<SignUpWindow>(
            SignUpWindow::Addresses{subscribe::signUpAddress(), subscribe::thanksAddress(), subscribe::cancelAddress()},
            QStringLiteral("Crateloom"));
        QObject::connect(window.get(), &SignUpWindow::subscribed, [this] { ++signUps; });
        return window;
    }
    // Polls about every 20 ms and keeps the event loop running meanwhile, which the web view and
    // the server need to make progress. The condition is asked once more at the end, so one that
    // comes true during the last wait still counts.
    static bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
        for (int waited = 0; waited < ms && !condition(); waited += 20)
            QTest::qWait(20);
        return condition();
    }
    // Read when the fixture is constructed, which is before SetUp replaces the site with the
    // server's address.
    QString savedSite = subscribe::site();
    HttpTestServer server{HttpTestServer::Scheme::Http};
    int signUps = 0;
};

TEST_F(Subscribe, TheSignUpAddressCarriesTheCategoryTheMessageAndTheName) {
    QUrlQuery query(subscribe::signUpAddress());
    EXPECT_EQ(subscribe::signUpAddress().path(), QStringLiteral("/v5/inproductSignup.php"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("category")), QStringLiteral("developer"));
    // The message contains an ampersand. Had it been sent unencoded, the value would end at "Sign
    // up" and the rest would be taken for another parameter.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("msg"), QUrl::FullyDecoded), subscribe::message);
    EXPECT_FALSE(query.queryItemValue(QStringLiteral("appName"), QUrl::FullyDecoded).isEmpty());
    subscribe::message.clear();
    subscribe::isDeveloper = false;
    // With no message the parameter is left out altogether instead of being sent empty: appName
    // follows directly on the category, which is now "all".
    EXPECT_TRUE(subscribe::signUpAddress().toString(QUrl::FullyEncoded).contains(QStringLiteral("?category=all&appName=")));
}

TEST_F(Subscribe, OnlyTheTwoExitsAreCaughtWhole) {
    const auto window = makeWindow();
    // Shown without open(), so no page is requested and CancelLoad can be tried on its own.
    window->show();
    const QString thanks = subscribe::thanksAddress();
    // signUps is the running total after the case, not the number it adds. The thanks address with
    // a query added is let through, so a match needs the whole address, while the last case shows
    // that upper and lower case do not matter.
    struct Case {
        QString address;
        bool cancelled;
        int signUps;
    } cases[] = {
        {thanks + QStringLiteral("?x=1"), false, 0},
        {subscribe::site() + QStringLiteral("other.html"), false, 0},
        {subscribe::cancelAddress(), true, 0},
        {thanks.toUpper().replace(QStringLiteral("HTTP://"), QStringLiteral("http://")), true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window->CancelLoad(QUrl(c.address)), c.cancelled) << c.address.toStdString();
        EXPECT_EQ(signUps, c.signUps) << c.address.toStdString();
    }
    // Catching an exit only starts the timer. The window is still there when CancelLoad returns,
    // and it closes when the event loop runs below.
    EXPECT_TRUE(window->Timer1->isActive());
    QTest::qWait(50);
    settle();
    // The timer closed the window; the window itself recorded nothing.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(subscribe::status(), subscribe::notAnswered);
    EXPECT_TRUE(counter->names.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Subscribe, ASubscriberIsAskedAgainAndOptionOffersReset) {
    subscribe::setStatus(subscribe::subscribed);
    QMenu menu;
    subscribe::addToMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("@ Subscribe to our mailing list"));

    // The answer is laid ready before the trigger, because the dialog is asked and answered within
    // that call.
    dialogs.answer(docframework::DialogButton::Cancel);
    menu.actions()[0]->trigger();
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    const auto ask = dialogs.shownOf(DialogResponder::Shown::Message)[0].message;
    EXPECT_EQ(ask.message, QStringLiteral("You've already subscribed, are you sure you want to subscribe again?"));
    EXPECT_EQ(ask.actionCaption, QStringLiteral("Subscribe"));
    EXPECT_TRUE(ask.cancelShown);
    EXPECT_FALSE(ask.alternateShown);
    // Cancel leaves everything as it was: no helper is started to show the window.
    EXPECT_FALSE(subscribe::helperRunning());

    // The Option key is what adds the third button; the question asked without it, above, had
    // none.
    optionKey = true;
    dialogs.answer(docframework::DialogButton::Alternate);
    menu.actions()[0]->trigger();
    EXPECT_TRUE(dialogs.shownOf(DialogResponder::Shown::Message)[1].message.alternateShown);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message)[1].message.alternateCaption, QStringLiteral("Reset"));
    // Reset forgets the subscription without opening the sign-up window, so the next request will
    // not ask this question again.
    EXPECT_EQ(subscribe::status(), subscribe::notAnswered);
    EXPECT_FALSE(subscribe::helperRunning());
    settle();
    EXPECT_EQ(counter->names.size(), 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Subscribe, TheSignUpPageLoadsOutOfSightThenShowsAndItsThanksPageClosesTheWindow) {
    const auto window = makeWindow();
    EXPECT_EQ(server.requestCount(), 0); // nothing loads before the window opens
    window->open(subscribe::signUpAddress());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->HTMLViewer1->parentWidget()->size(), QSize(420, 175));
    // The view is held above its 175 high container while it loads, with the wheel shown in its
    // place. Its move to 0 is the sign of a finished load, which is what the tests wait for.
    EXPECT_EQ(window->HTMLViewer1->y(), -213);
    EXPECT_TRUE(window->pWheel->isVisible());
    window->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-loading")));

    ASSERT_TRUE(waitFor([&] { return window->HTMLViewer1->y() == 0; }));
    EXPECT_FALSE(window->pWheel->isVisible());
    ASSERT_EQ(server.requestCount(QStringLiteral("/v5/inproductSignup.php")), 1);
    // The category comes first and the message next; the server records the address with its
    // query, just as it was requested.
    EXPECT_TRUE(server.requests()[0].startsWith(QStringLiteral("/v5/inproductSignup.php?category=developer&msg=")));
    // Let the page paint before the picture is taken.
    QTest::qWait(500);
    window->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-loaded")));

    // A link elsewhere loads in the view; the page does not show as the sign-up page.
    QWebEnginePage* page = window->HTMLViewer1->page();
    // The script runs in the web engine's own time and the call returns at once, so the wait is
    // for the request to reach the server.
    page->runJavaScript(QStringLiteral("document.getElementById('other').click()"));
    ASSERT_TRUE(waitFor([&] { return server.requestCount(QStringLiteral("/other.html")) == 1; }));
    EXPECT_EQ(signUps, 0);

    // The thanks page is never fetched: its request is a sign-up and closes the window.
    page->runJavaScript(QStringLiteral("location.href = '%1'").arg(subscribe::thanksAddress()));
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(signUps, 1);
    // The sign-up was counted from the address alone, and the server was not asked for the page.
    EXPECT_EQ(server.requestCount(QStringLiteral("/moreButton/signupThanks_sm_page.php")), 0);
}

TEST_F(Subscribe, AnUnreachablePageSaysSoOverTheAskingWindowAndTryAgainLoadsIt) {
    QWidget asker;
    asker.setWindowTitle(QStringLiteral("asker"));
    asker.setGeometry(200, 150, 500, 300);
    asker.show();
    asker.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&asker));
    // The state shared by both failures, a refused connection and a site that stays silent:
    // message shown, wheel gone and the view still out of sight.
    const auto saysUnreachable = [](SignUpWindow& window) {
        EXPECT_TRUE(window.failureMessage->isVisible());
        EXPECT_TRUE(window.failureMessage->text().startsWith(QStringLiteral("The sign-up page could not be reached.")));
        EXPECT_FALSE(window.pWheel->isVisible());
        EXPECT_EQ(window.HTMLViewer1->y(), -213);
    };

    // A port nobody listens on, as without a network: the connection is refused.
    quint16 closedPort = 0;
    {
        // The system picks a free port for the probe. When the block ends the probe is destroyed
        // and stops listening, which leaves a port number that refuses connections.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    {
        // Kept to restore the server's address for the second half. The site is changed before the
        // window is made, since both its exits and the page to open are built from it.
        const QString answeringSite = subscribe::site();
        subscribe::site() = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort);
        const auto refused = makeWindow();
        refused->open(subscribe::signUpAddress(), asker.frameGeometry());
        ASSERT_TRUE(refused->isVisible());
        // Over the window that asked for it.
        EXPECT_LT((refused->frameGeometry().center() - asker.frameGeometry().center()).manhattanLength(), 6);
        ASSERT_TRUE(waitFor([&] { return refused->retryButton->isVisible(); }, 30000));
        saysUnreachable(*refused);
        refused->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-unreachable")));
        subscribe::site() = answeringSite;
    }

    // A site that doesn't answer in time says the same; once it answers, Try Again shows the page.
    fixtures::HttpReply silent = HttpReply::ok("<html><body>late</body></html>", "text/html");
    // The server takes the request but does not complete the answer, so only the window's own time
    // limit can end the load.
    silent.delivery = HttpReply::Delivery::Stall;
    server.setReply(QStringLiteral("/v5/inproductSignup.php"), silent);
    const auto window = makeWindow();
    // Half a second instead of the usual limit, so that the test reaches the failure quickly.
    window->loadTimeout->setInterval(500);
    window->open(subscribe::signUpAddress(), asker.frameGeometry());
    ASSERT_TRUE(waitFor([&] { return window->retryButton->isVisible(); }, 30000));
    saysUnreachable(*window);

    server.setReply(QStringLiteral("/v5/inproductSignup.php"),
                    HttpReply::ok("<html><body><h3>Join the list</h3></body></html>", "text/html"));
    // Raised before the click, because with 500 ms left in place a slow but good load could be cut
    // off as well.
    window->loadTimeout->setInterval(30000);
    QTest::mouseClick(window->retryButton, Qt::LeftButton);
    EXPECT_FALSE(window->retryButton->isVisible());
    EXPECT_TRUE(window->pWheel->isVisible());
    ASSERT_TRUE(waitFor([&] { return window->HTMLViewer1->y() == 0; }));
    EXPECT_FALSE(window->failureMessage->isVisible());
    // The stalled request and the one from Try Again. The refused window went to another port and
    // is not counted here.
    EXPECT_EQ(server.requestCount(QStringLiteral("/v5/inproductSignup.php")), 2);
    window->close();
}

// Like every window with a close box: a menu bar whose File > Close
// (Ctrl+W) closes the window, as Escape does, with the page in focus.
TEST_F(Subscribe, TheWindowCarriesAMenuBarAndClosesWithCtrlWOrEscape) {
    // Both ways of closing go through the same steps, each with a window of its own, as the first
    // is closed by the time the second is tried.
    for (const auto& [name, key, modifiers] : {std::tuple{"Ctrl+W", Qt::Key_W, Qt::ControlModifier},
                                               std::tuple{"Escape", Qt::Key_Escape, Qt::NoModifier}}) {
        const auto window = makeWindow();
        window->open(subscribe::signUpAddress());
        ASSERT_TRUE(waitFor([&] { return window->HTMLViewer1->y() == 0; })) << name;
        auto* bar = window->findChild<QMenuBar*>(QStringLiteral("windowMenuBar"));
        ASSERT_TRUE(bar) << name;
        EXPECT_TRUE(bar->isVisible());
        QStringList menus;
        for (QAction* top : bar->actions())
            menus << top->text();
        EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit")}));
        // The view's top edge is converted to the window's coordinates, so that it can be compared
        // with the height of the bar.
        EXPECT_GE(window->HTMLViewer1->mapTo(window.get(), QPoint(0, 0)).y(), bar->height()) << "the page shows below the bar";
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->HTMLViewer1->setFocus();
        QTest::qWait(200);
        if (QString(name) == QStringLiteral("Ctrl+W")) {
            QTest::qWait(300);
            window->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-menu-bar")));
        }
        // The web view may hand the focus on to a widget inside it, so the key is sent to
        // whichever widget really has it, or to the window if none does. This shows that the page
        // does not swallow the key.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(focused, key, modifiers);
        EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000)) << name;
    }
}

} // namespace
