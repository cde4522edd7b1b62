// The mailing-list window: its address, its answers and its two exits, and
// a sign-up page served by a local server into the real web view.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "PromotionFixture.h"
#include "outreach/subscribe.h"
#include "support/HttpTestServer.h"
#include "wraprun/RunDisplays.h"

namespace {

using fixtures::HttpReply;
using fixtures::HttpTestServer;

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
        subscribe::site() = savedSite;
        subscribe::message.clear();
        subscribe::isDeveloper = false;
        PromotionFixture::TearDown();
    }
    // The page of the window's web view, which the plug-in made.
    static QWebEnginePage* pageOf(subscribe* window) {
        auto* view = qobject_cast<QWebEngineView*>(window->HTMLViewer1);
        return view ? view->page() : nullptr;
    }
    static bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
        for (int waited = 0; waited < ms && !condition(); waited += 20)
            QTest::qWait(20);
        return condition();
    }
    QString savedSite = subscribe::site();
    HttpTestServer server{HttpTestServer::Scheme::Http};
};

TEST_F(Subscribe, TheSignUpAddressCarriesTheCategoryTheMessageAndTheName) {
    QUrlQuery query(subscribe::signUpAddress());
    EXPECT_EQ(subscribe::signUpAddress().path(), QStringLiteral("/v5/inproductSignup.php"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("category")), QStringLiteral("developer"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("msg"), QUrl::FullyDecoded), subscribe::message);
    EXPECT_FALSE(query.queryItemValue(QStringLiteral("appName"), QUrl::FullyDecoded).isEmpty());
    subscribe::message.clear();
    subscribe::isDeveloper = false;
    EXPECT_TRUE(subscribe::signUpAddress().toString(QUrl::FullyEncoded).contains(QStringLiteral("?category=all&appName=")));
}

TEST_F(Subscribe, OnlyTheTwoExitsAreCaughtWhole) {
    subscribe* window = subscribe::shared();
    const QString thanks = subscribe::thanksAddress();
    struct Case {
        QString address;
        bool cancelled;
        subscribe::subscribedStatus status;
    } cases[] = {
        {thanks + QStringLiteral("?x=1"), false, subscribe::notAnswered},
        {subscribe::site() + QStringLiteral("other.html"), false, subscribe::notAnswered},
        {subscribe::cancelAddress(), true, subscribe::notAnswered},
        {thanks.toUpper().replace(QStringLiteral("HTTP://"), QStringLiteral("http://")), true, subscribe::subscribed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window->CancelLoad(QUrl(c.address)), c.cancelled) << c.address.toStdString();
        EXPECT_EQ(subscribe::status(), c.status) << c.address.toStdString();
    }
    EXPECT_TRUE(window->Timer1->isActive());
    QPointer<subscribe> guard(window);
    QTest::qWait(50);
    EXPECT_EQ(counter->names, QStringList{QStringLiteral("subscribeWindow.subscriptionChange")});
    settle();
    // The timer closed the window, and a subscriber keeps 2.
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(subscribe::status(), subscribe::subscribed);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Subscribe, ASubscriberIsAskedAgainAndOptionOffersReset) {
    subscribe::setStatus(subscribe::subscribed);
    QMenu menu;
    subscribe::addToMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("@ Subscribe to our mailing list"));

    dialogs.answer(docframework::DialogButton::Cancel);
    menu.actions()[0]->trigger();
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    const auto ask = dialogs.shownOf(DialogResponder::Shown::Message)[0].message;
    EXPECT_EQ(ask.message, QStringLiteral("You've already subscribed, are you sure you want to subscribe again?"));
    EXPECT_EQ(ask.actionCaption, QStringLiteral("Subscribe"));
    EXPECT_TRUE(ask.cancelShown);
    EXPECT_FALSE(ask.alternateShown);
    EXPECT_FALSE(subscribe::shared()->isVisible());

    optionKey = true;
    dialogs.answer(docframework::DialogButton::Alternate);
    menu.actions()[0]->trigger();
    EXPECT_TRUE(dialogs.shownOf(DialogResponder::Shown::Message)[1].message.alternateShown);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message)[1].message.alternateCaption, QStringLiteral("Reset"));
    EXPECT_EQ(subscribe::status(), subscribe::notAnswered);
    EXPECT_FALSE(subscribe::shared()->isVisible());
    settle();
    EXPECT_EQ(counter->names.size(), 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Subscribe, ClosingRecordsADeclineUnlessSubscribedAndASilentCallLoadsOnlyForANewUser) {
    subscribe::setStatus(subscribe::declined);
    QPointer<subscribe> window = subscribe::shared();
    window->showSubscribeWindow(true);
    settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(server.requestCount(), 0);

    subscribe::setStatus(subscribe::notAnswered);
    window = subscribe::shared();
    window->close();
    settle();
    EXPECT_EQ(subscribe::status(), subscribe::declined);
    subscribe::setStatus(subscribe::subscribed);
    window = subscribe::shared();
    window->close();
    EXPECT_EQ(subscribe::status(), subscribe::subscribed);
}

TEST_F(Subscribe, TheSignUpPageLoadsOutOfSightThenShowsAndItsThanksPageClosesTheWindow) {
    QPointer<subscribe> window = subscribe::shared();
    EXPECT_EQ(server.requestCount(), 0); // nothing loads before the user asks
    window->showSubscribeWindow(false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(420, 175));
    EXPECT_EQ(window->HTMLViewer1->y(), -213);
    EXPECT_TRUE(window->pWheel->isVisible());
    window->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-loading")));

    ASSERT_TRUE(waitFor([&] { return window && window->HTMLViewer1->y() == 0; }));
    EXPECT_FALSE(window->pWheel->isVisible());
    ASSERT_EQ(server.requestCount(QStringLiteral("/v5/inproductSignup.php")), 1);
    EXPECT_TRUE(server.requests()[0].startsWith(QStringLiteral("/v5/inproductSignup.php?category=developer&msg=")));
    // Let the page paint before the picture is taken.
    QTest::qWait(500);
    window->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-loaded")));

    // A link elsewhere loads in the view; the page does not show as the sign-up page.
    ASSERT_TRUE(pageOf(window));
    pageOf(window)->runJavaScript(QStringLiteral("document.getElementById('other').click()"));
    ASSERT_TRUE(waitFor([&] { return server.requestCount(QStringLiteral("/other.html")) == 1; }));
    EXPECT_EQ(subscribe::status(), subscribe::notAnswered);

    // The thanks page is never fetched: its request marks the subscription and closes the window.
    pageOf(window)->runJavaScript(
        QStringLiteral("location.href = '%1'").arg(subscribe::thanksAddress()));
    ASSERT_TRUE(waitFor([&] { return window.isNull(); }));
    EXPECT_EQ(subscribe::status(), subscribe::subscribed);
    EXPECT_EQ(server.requestCount(QStringLiteral("/moreButton/signupThanks_sm_page.php")), 0);
}

TEST_F(Subscribe, AnUnreachablePageSaysSoOverTheAskingWindowAndTryAgainLoadsIt) {
    // A port nobody listens on, as without a network: the connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    subscribe::site() = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort);
    QWidget asker;
    asker.setWindowTitle(QStringLiteral("asker"));
    asker.setGeometry(200, 150, 500, 300);
    asker.show();
    asker.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&asker));

    QMenu menu;
    subscribe::addToMenu(&menu);
    menu.actions()[0]->trigger();
    QPointer<subscribe> window = subscribe::shared();
    ASSERT_TRUE(window->isVisible());
    // Over the window that asked for it.
    EXPECT_LT((window->frameGeometry().center() - asker.frameGeometry().center()).manhattanLength(), 6);
    ASSERT_TRUE(waitFor([&] { return window && window->retryButton->isVisible(); }, 30000));
    EXPECT_TRUE(window->failureMessage->isVisible());
    EXPECT_TRUE(window->failureMessage->text().startsWith(QStringLiteral("The sign-up page could not be reached.")));
    EXPECT_FALSE(window->pWheel->isVisible());
    EXPECT_EQ(window->HTMLViewer1->y(), -213);
    EXPECT_EQ(subscribe::status(), subscribe::notAnswered);
    window->grab().save(testsupport::screenshotPath(QStringLiteral("subscribe-unreachable")));

    // Once the site answers, Try Again shows the page.
    subscribe::site() = server.url(QStringLiteral("/")).toString();
    QTest::mouseClick(window->retryButton, Qt::LeftButton);
    EXPECT_FALSE(window->retryButton->isVisible());
    EXPECT_TRUE(window->pWheel->isVisible());
    ASSERT_TRUE(waitFor([&] { return window && window->HTMLViewer1->y() == 0; }));
    EXPECT_FALSE(window->failureMessage->isVisible());
    EXPECT_EQ(server.requestCount(QStringLiteral("/v5/inproductSignup.php")), 1);
    window->close();
}

} // namespace
