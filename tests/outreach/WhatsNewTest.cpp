// The what's-new check against a local HTTPS server, with its shared settings file.
#include <QFile>
#include <QMenu>
#include <sys/stat.h>

#include "PromotionFixture.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"
#include "outreach/Promotion.h"
#include "outreach/whatsNewLite.h"
#include "shell/AppResources.h"
#include "support/HttpTestServer.h"

namespace {

using fixtures::HttpReply;
using fixtures::HttpTestServer;

// These tests run the what's-new check against a local HTTPS server, with a clock they set
// themselves and a settings file in a temporary folder. A check compares the last check date with
// today, asks for the page if one is due, reads the date of the article in it and then saves and
// announces the result. The request is asynchronous: status() is Checking right after check() and
// settles while the event loop runs, so a test waits before it looks. The settings file is shared
// with other programs, and much of what is tested is that their entries survive and that unusable
// content does no harm.
class WhatsNew : public PromotionFixture {
protected:
    void SetUp() override {
        PromotionFixture::SetUp();
        // Thirty days after the real date, so that a check is due even in a fresh build with no
        // settings file, where the build date is taken as the last check.
        setToday(QDate::currentDate().addDays(30));
        news.category = QStringLiteral("developer");
        news.site = server.url(QStringLiteral("/")).toString();
    }
    void setToday(const QDate& date) {
        // Noon keeps the moment well away from midnight when it is turned into UTC for the
        // program's clock.
        const QDateTime at(date, QTime(12, 0));
        shell::services().now = [at] { return at.toUTC(); };
        // Kept as the number that the settings file holds, so that saved dates can be compared
        // with it directly.
        today = whatsNewLite::dateToInteger(date);
    }
    QString settingsPath() const {
        return temp.filePath(QStringLiteral("data/R7KD2MW9PL.com.tallowick.glimmerDeck/whatsNew.plist"));
    }
    // Where earlier versions kept it, in a tree shaped as on the Mac.
    QString earlierSettingsPath() const {
        return temp.filePath(QStringLiteral("data/Group Containers/R7KD2MW9PL.com.tallowick.glimmerDeck/Library/"
                                            "Application Support/Whats New/whatsNew.plist"));
    }
    // Writes to the shared folder unless a path is given. The folders are made first, as opening a
    // file does not create them. A failed assertion ends only this helper and marks the test as
    // failed; the caller goes on.
    void writeSettings(const QByteArray& xml, const QString& path = {}) {
        const QString at = path.isEmpty() ? settingsPath() : path;
        QDir().mkpath(QFileInfo(at).path());
        QFile f(at);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
    }
    static QByteArray plist(const QByteArray& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    }
    // The settings file as written; nil when it is no dictionary.
    const macos::NSDictionary* readBack() {
        QFile f(settingsPath());
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        return dynamic_cast<const macos::NSDictionary*>(
            macos::NSPropertyListSerialization::propertyListWithBytes(f.readAll(), 0));
    }
    // Gives -1 when there is no dictionary, no such key or no number under it. No date has that
    // value, so a missing entry fails a comparison instead of passing by chance.
    static qint64 number(const macos::NSDictionary* d, const QString& key) {
        const auto* n = d ? dynamic_cast<const macos::NSNumber*>(d->objectForKey(key)) : nullptr;
        return n ? n->longLongValue() : -1;
    }
    // Waits about ten seconds at most, then settles so that announcements still on their way are
    // counted. It does not report a timeout itself; the caller's check of the status does.
    void waitForAnswer() {
        for (int i = 0; i < 1000 && news.status() == whatsNewLite::Checking; ++i)
            QTest::qWait(10);
        settle();
    }
    // The id stands in single quotes because the marker is recognised only in that form.
    static QByteArray page(const QByteArray& article) {
        return "<html><body><h1>News</h1><wnArticle id='" + article + "'>An article</wnArticle></body></html>";
    }

    // The order of these members matters: the certificate environment is set up before the server
    // and the module, and being destroyed in reverse order, the module goes before the server it
    // talks to.
    fixtures::TlsCaEnvironment trusted;
    HttpTestServer server;
    macos::AutoreleasePool pool;
    whatsNewLite news;
    int today = 0;
};

TEST(WhatsNewTexts, DatesAndTheArticleMarker) {
    // Year times 10000, plus month times 100, plus day: 20260000 + 100 + 28. Such numbers sort
    // like the dates themselves, but the difference of two is not a count of days.
    EXPECT_EQ(whatsNewLite::dateToInteger(QDate(2026, 1, 28)), 20260128);
    EXPECT_EQ(whatsNewLite::dateToInteger(QDate(987, 12, 1)), 9871201);
    // Nothing at all means that no marker was found, while 0 means a marker whose id gives no
    // usable date, such as a word, a negative number or one far too large. The first marker wins,
    // upper and lower case are alike, a leading double quote is skipped, a fraction is cut off and
    // a missing end of the tag is tolerated.
    struct Case {
        const char* content;
        std::optional<int> date;
    } cases[] = {
        {"<wnArticle id='20260301'>", 20260301},
        {"<WNARTICLE ID='20260302'>", 20260302},
        {"x <wnarticle id='\"20260303\"'> <wnArticle id='20990101'>", 20260303},
        {"<wnArticle id='20260304.9'>", 20260304},
        {"<wnArticle id='soon'>", 0},
        {"<wnArticle id='-5'>", 0},
        {"<wnArticle id='1e300'>", 0},
        {"<wnArticle id='20260305", 20260305},
        {"<wnArticle id=\"20260306\">", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whatsNewLite::articleDate(QByteArray(c.content)), c.date) << c.content;
}

// The Help menu's items are made during the launch; the check they start
// waits for the next turn of the event loop, after the first window is up.
TEST_F(WhatsNew, TheHelpItemsCheckInTheTurnAfterTheLaunch) {
    // After this the next call of shared() makes a new module, free of any status that an earlier
    // test left in it.
    delete &whatsNewLite::shared(); // a module of its own, as at a start
    whatsNewLite& shared = whatsNewLite::shared();
    // Set before the items are added, since the check they start reads the site when it runs.
    shared.site = news.site;
    server.setReply(QStringLiteral("/whatsNew/whatsNew.php"), HttpReply::ok(page("20990101"), "text/html"));
    QMenu help;
    outreach::addPromotionItems(&help);
    // Still unchecked, with no request sent, because the event loop has not run since the items
    // were made. The wait below runs it.
    EXPECT_EQ(shared.status(), whatsNewLite::NotChecked);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shared.status() == whatsNewLite::NewsWaiting; }, 10000));
    EXPECT_EQ(server.requests(), QStringList{QStringLiteral("/whatsNew/whatsNew.php?category=developer")});
    settle(); // its announcement reaches this test's listener, not the next one's
    delete &shared;
}

TEST_F(WhatsNew, NewsFromThePageIsAnnouncedAndTheSharedFileKeepsTheOtherCategories) {
    // Two categories and a foreign key with different values, so that the checks below can tell
    // which date was used and which entries were kept.
    writeSettings(plist("<dict><key>lastCategoryCheck</key><dict><key>photo</key><integer>20200101</integer>"
                        "<key>developer</key><integer>20200202</integer></dict>"
                        "<key>otherAppKey</key><string>kept</string></dict>"));
    server.setReply(QStringLiteral("/whatsNew/whatsNew.php"), HttpReply::ok(page("20990101"), "text/html"));
    news.check(false);
    EXPECT_EQ(news.status(), whatsNewLite::Checking);
    EXPECT_TRUE(log.contains(QStringLiteral("whatsNewLite.check checking...")));
    news.check(false); // one request at a time
    waitForAnswer();
    EXPECT_EQ(server.requests(), QStringList{QStringLiteral("/whatsNew/whatsNew.php?category=developer")});
    ASSERT_EQ(news.status(), whatsNewLite::NewsWaiting);
    EXPECT_TRUE(news.displayButton());
    // The first number is the date of this program's own category, not the older one under photo;
    // the second is the article's.
    EXPECT_TRUE(log.contains(QStringLiteral("whatsNewLite.pageReceived newContent:YES 20200202 20990101")));
    EXPECT_EQ(counter->names, QStringList{QStringLiteral("whatsNewWindow.statusHasChanged")});
    const macos::NSDictionary* saved = readBack();
    ASSERT_NE(saved, nullptr);
    // What is saved is the day of the check, at the top level and under this category, and not the
    // article's date. With 20990101 stored, later checks would not come due for decades.
    EXPECT_EQ(number(saved, QStringLiteral("lastCheckDate")), today);
    EXPECT_TRUE(saved->objectForKey(QStringLiteral("hasContent")));
    const auto* categories = dynamic_cast<const macos::NSDictionary*>(saved->objectForKey(QStringLiteral("lastCategoryCheck")));
    EXPECT_EQ(number(categories, QStringLiteral("developer")), today);
    EXPECT_EQ(number(categories, QStringLiteral("photo")), 20200101);
    EXPECT_TRUE(saved->objectForKey(QStringLiteral("otherAppKey")));
    // News waiting: no further request in this run.
    news.check(false);
    EXPECT_EQ(server.requestCount(), 1);

    // The user opens the page: up to date, announced, written without "hasContent".
    news.showPage();
    settle();
    EXPECT_EQ(opened, QStringList{news.site + QStringLiteral("whatsNew/?category=developer")});
    EXPECT_EQ(news.status(), whatsNewLite::UpToDate);
    // One announcement when the news arrived and one when the page was opened.
    EXPECT_EQ(counter->names.size(), 2);
    saved = readBack();
    ASSERT_NE(saved, nullptr);
    // The key is removed and not set to false, so its presence alone means that news is waiting.
    EXPECT_EQ(saved->objectForKey(QStringLiteral("hasContent")), nullptr);
    EXPECT_EQ(number(saved, QStringLiteral("lastCheckDate")), today);
}

// The other programs' entries and this one's last check survive the move
// out of the earlier tree; a file already in the shared folder wins.
TEST_F(WhatsNew, TheSettingsOfTheEarlierTreeMoveOnceIntoTheSharedFolder) {
    writeSettings(plist("<dict><key>lastCategoryCheck</key><dict><key>photo</key><integer>20200101</integer>"
                        "<key>developer</key><integer>20200202</integer></dict></dict>"),
                  earlierSettingsPath());
    server.setReply(QStringLiteral("/whatsNew/whatsNew.php"), HttpReply::ok(page("20200202"), "text/html"));
    news.check(false);
    waitForAnswer();
    // The date 20200202 stood only in the earlier file, so its place in the log shows that the
    // file was moved before the check read it.
    EXPECT_TRUE(log.contains(QStringLiteral("newContent:NO 20200202 20200202")));
    EXPECT_FALSE(QFile::exists(earlierSettingsPath()));
    const auto* categories =
        dynamic_cast<const macos::NSDictionary*>(readBack() ? readBack()->objectForKey(QStringLiteral("lastCategoryCheck")) : nullptr);
    EXPECT_EQ(number(categories, QStringLiteral("photo")), 20200101);

    writeSettings(plist("<dict><key>otherAppKey</key><string>old</string></dict>"), earlierSettingsPath());
    // Asking for the path is enough to bring about the move, which makes this call the test: with
    // a file in the shared folder, the earlier one must be neither moved nor deleted.
    EXPECT_EQ(whatsNewLite::prefsFile(), settingsPath());
    EXPECT_TRUE(QFile::exists(earlierSettingsPath()));
    EXPECT_EQ(readBack()->objectForKey(QStringLiteral("otherAppKey")), nullptr);
}

TEST_F(WhatsNew, AnArticleNotNewerIsUpToDate) {
    // There are no categories in this file, so the top-level date serves as the last check.
    writeSettings(plist("<dict><key>lastCheckDate</key><integer>20200303</integer></dict>"));
    server.setReply(QStringLiteral("/whatsNew/whatsNew.php"), HttpReply::ok(page("20200303"), "text/html"));
    news.check(false);
    waitForAnswer();
    EXPECT_EQ(news.status(), whatsNewLite::UpToDate);
    // An article of the same date as the last check does not count as new; it has to be later.
    EXPECT_TRUE(log.contains(QStringLiteral("newContent:NO 20200303 20200303")));
    // The day of the check is saved even without news, so the next one is due only after the
    // interval.
    EXPECT_EQ(number(readBack(), QStringLiteral("lastCheckDate")), today);
}

// The year-month-day numbers plus 7, not days: the 28th of January is due on the 1st of February.
TEST_F(WhatsNew, ACheckIsDueOnlyWhenTheLastOnePlusSevenIsBeforeToday) {
    // 20260110 + 7 is 20260117, which is not before the 17th but is before the 18th. 20260128 + 7
    // is 20260135, a number that is no date: it lies above 20260131, yet below 20260201, so that
    // check comes due after four days.
    struct Case {
        int last;
        QDate today;
        bool due;
    } cases[] = {
        {20260110, QDate(2026, 1, 17), false},
        {20260110, QDate(2026, 1, 18), true},
        {20260128, QDate(2026, 2, 1), true},
        {20260128, QDate(2026, 1, 31), false},
    };
    // Checks that are due end in a failure, which leaves the settings file as the case wrote it.
    server.setFallback(HttpReply::withStatus(503));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        // A new module for each case, so that the status left by the one before has no part in the
        // result.
        whatsNewLite module;
        module.category = QStringLiteral("developer");
        module.site = news.site;
        setToday(c.today);
        writeSettings(plist("<dict><key>lastCategoryCheck</key><dict><key>developer</key><integer>" +
                            QByteArray::number(c.last) + "</integer></dict></dict>"));
        log.clear();
        module.check(false);
        EXPECT_EQ(module.status() == whatsNewLite::Checking, c.due);
        if (!c.due)
            EXPECT_TRUE(log.contains(QStringLiteral("whatsNewLite.check not checking %1 %2").arg(today).arg(c.last)));
        for (int i = 0; i < 1000 && module.status() == whatsNewLite::Checking; ++i)
            QTest::qWait(10);
    }
    // No file: the build date stands in, so a build of this week asks nothing.
    QFile::remove(settingsPath());
    const fw::Date built = BuildDate();
    // The build time is moved by its own offset from UTC, given in hours, so that the day is the
    // one on the calendar where the program was built.
    const QDate buildDay =
        QDateTime::fromSecsSinceEpoch(qint64(built.secondsSince1970()), Qt::OffsetFromUTC, int(built.gmtOffset() * 3600)).date();
    // Forty days always reach at least into the next month, which raises the number by more than
    // 100 and so well past the 7.
    for (const auto& [day, due] : {std::pair{buildDay.addDays(3), false}, std::pair{buildDay.addDays(40), true}}) {
        whatsNewLite fresh;
        fresh.site = news.site;
        setToday(day);
        fresh.check(false);
        EXPECT_EQ(fresh.status() == whatsNewLite::Checking, due) << day.toString().toStdString();
        EXPECT_EQ(fresh.lastCheckDate(), whatsNewLite::dateToInteger(buildDay));
        for (int i = 0; i < 1000 && fresh.status() == whatsNewLite::Checking; ++i)
            QTest::qWait(10);
    }
    // A category of the file other than ours leaves the date alone, even beside a top-level date.
    whatsNewLite module;
    module.category = QStringLiteral("developer");
    module.site = news.site;
    setToday(QDate(2026, 1, 12));
    // The top-level date is only two days before the day set above and would hold the check back
    // if it were used. Because the file has categories but not this one, it is passed over.
    writeSettings(plist("<dict><key>lastCheckDate</key><integer>20260110</integer><key>lastCategoryCheck</key>"
                        "<dict><key>photo</key><integer>20260110</integer></dict></dict>"));
    module.check(false);
    EXPECT_NE(module.lastCheckDate(), 20260110);
    for (int i = 0; i < 1000 && module.status() == whatsNewLite::Checking; ++i)
        QTest::qWait(10);
}

TEST_F(WhatsNew, FailedAnswersChangeNothing) {
    const QByteArray original = plist("<dict><key>lastCheckDate</key><integer>20200101</integer></dict>");
    fixtures::HttpTestServer other;
    fixtures::HttpTestServer plain(HttpTestServer::Scheme::Http);
    HttpReply stall = HttpReply::ok(page("20990101"), "text/html");
    // The answer announces a megabyte, but the connection closes after ten bytes, so the page
    // arrives incomplete.
    stall.contentLength = 1 << 20;
    stall.delivery = HttpReply::Delivery::CloseEarly;
    stall.sendBeforeStop = 10;
    // Larger than a page may be, once with its length and once without.
    HttpReply large = HttpReply::ok(QByteArray(2 << 20, 'x') + page("20990101"), "text/html");
    HttpReply unsized = large;
    // Without an announced length the excess can be noticed only while the data comes in.
    unsized.contentLength = -1;
    // Apart from the page without a marker, the answers carry an article that would be news or
    // point to another server. Each must be turned down for its own reason, which the logged line
    // tells.
    struct Case {
        const char* name;
        HttpReply reply;
        QString logged;
    } cases[] = {
        {"not found", HttpReply::withStatus(404, page("20990101")), QStringLiteral("whatsNewLite.socketError error code: 404")},
        {"no marker", HttpReply::ok("<html>nothing new</html>", "text/html"),
         QStringLiteral("whatsNewLite.pageReceived incomplete data, missing \"lastPageUpdate\".")},
        {"other host", HttpReply::redirect(QStringLiteral("https://localhost:%1/whatsNew/whatsNew.php").arg(other.port())),
         QStringLiteral("whatsNewLite.socketError")},
        {"plain http", HttpReply::redirect(plain.url(QStringLiteral("/whatsNew/whatsNew.php")).toString()),
         QStringLiteral("whatsNewLite.socketError")},
        {"early close", stall, QStringLiteral("whatsNewLite.socketError")},
        {"too large", large, QStringLiteral("whatsNewLite.socketError error code: 5")},
        {"too large, no length", unsized, QStringLiteral("whatsNewLite.socketError error code: 5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for every case, so that a change made in one can't hide in the next.
        writeSettings(original);
        whatsNewLite module;
        module.category = QStringLiteral("developer");
        module.site = news.site;
        server.setReply(QStringLiteral("/whatsNew/whatsNew.php"), c.reply);
        log.clear();
        counter->names.clear();
        module.check(false);
        for (int i = 0; i < 1500 && module.status() == whatsNewLite::Checking; ++i)
            QTest::qWait(10);
        settle();
        EXPECT_EQ(module.status(), whatsNewLite::Failed);
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(counter->names.isEmpty());
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compared byte for byte: a failed check does not even rewrite the file with the same
        // content.
        EXPECT_EQ(f.readAll(), original);
    }
    // Neither redirect was followed, not even for a first request: not the one to another host and
    // not the one that leaves https.
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(plain.requestCount(), 0);

    // An address that is not https sends nothing.
    whatsNewLite module;
    module.site = plain.url(QStringLiteral("/")).toString();
    module.check(false);
    // Failed at once, without passing through Checking, so there is nothing to wait for.
    EXPECT_EQ(module.status(), whatsNewLite::Failed);
    EXPECT_EQ(plain.requestCount(), 0);
}

TEST_F(WhatsNew, AHostileSettingsFileReadsAsNone) {
    QByteArray deep;
    // Five thousand dictionaries one inside the other, which a reader that calls itself for each
    // level without a limit might not survive.
    for (int i = 0; i < 5000; ++i)
        deep += "<dict><key>k</key>";
    deep += "<true/>";
    for (int i = 0; i < 5000; ++i)
        deep += "</dict>";
    // In turn: an array at the top, extreme nesting, text where the categories belong, text where
    // a date belongs, a number too large for a date and bytes that are no property list. Several
    // hold 20990101, which would put off the check if it were believed.
    const QByteArray cases[] = {
        plist("<array><integer>20990101</integer></array>"),
        plist(deep),
        plist("<dict><key>lastCategoryCheck</key><string>developer</string><key>lastCheckDate</key><integer>20990101</integer></dict>"),
        plist("<dict><key>lastCheckDate</key><string>20990101</string></dict>"),
        plist("<dict><key>lastCategoryCheck</key><dict><key>developer</key><real>1e300</real></dict></dict>"),
        QByteArray("not a property list \x01\x02", 22),
    };
    server.setFallback(HttpReply::withStatus(503));
    for (const QByteArray& content : cases) {
        whatsNewLite module;
        module.category = QStringLiteral("developer");
        module.site = news.site;
        writeSettings(content);
        // Must neither crash nor take a date from the file.
        module.check(false);
        // The build date stands in, more than a week before today: a check is due.
        EXPECT_EQ(module.status(), whatsNewLite::Checking);
        for (int i = 0; i < 1000 && module.status() == whatsNewLite::Checking; ++i)
            QTest::qWait(10);
        // A later save makes the file a dictionary of this program's entries again.
        module.pageReceived(200, page("1"));
        const macos::NSDictionary* saved = readBack();
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(number(saved, QStringLiteral("lastCheckDate")), today);
    }
    // A pipe of the file's name is refused without blocking.
    QFile::remove(settingsPath());
    // Opening a pipe for reading normally waits for a writer, and none ever comes here; without a
    // check of the file's kind the test would hang in check().
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    whatsNewLite module;
    module.site = news.site;
    module.check(false);
    EXPECT_EQ(module.status(), whatsNewLite::Checking);
    for (int i = 0; i < 1000 && module.status() == whatsNewLite::Checking; ++i)
        QTest::qWait(10);
}

TEST_F(WhatsNew, WithoutAGroupContainerItChecksAsWithNoFileAndASaveLogsALine) {
    QDir().mkpath(temp.filePath(QStringLiteral("data")));
    // An ordinary file takes the name of the container folder, so the folder can't be created and
    // there is no place for the settings.
    QFile blocker(temp.filePath(QStringLiteral("data/R7KD2MW9PL.com.tallowick.glimmerDeck")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(whatsNewLite::prefsFile().has_value());
    server.setReply(QStringLiteral("/whatsNew/whatsNew.php"), HttpReply::ok(page("20990101"), "text/html"));
    news.check(false);
    EXPECT_EQ(news.status(), whatsNewLite::Checking);
    waitForAnswer();
    // The result is kept in memory and the news is shown as usual; only the saving is lost.
    EXPECT_EQ(news.status(), whatsNewLite::NewsWaiting);
    // One line for the one save that was tried, so the log is not filled with repetitions.
    EXPECT_EQ(log.lines().filter(QStringLiteral("whatsNewLite.saveSettings")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("whatsNewLite.saveSettings no group container; the settings were not saved.")));
}

TEST_F(WhatsNew, OptionClickMarksNewsWithoutARequestAndAPlainClickOpensThePage) {
    QMenu menu;
    news.addToMenu(&menu);
    // The item brings its own separator, which stands before it.
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_TRUE(menu.actions()[0]->isSeparator());
    EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("\U0001F31F What's New"));
    // The key's state is looked at when the item is triggered, so the same item behaves
    // differently after the change below.
    optionKey = true;
    menu.actions()[1]->trigger();
    settle();
    EXPECT_TRUE(news.debugging());
    EXPECT_EQ(news.status(), whatsNewLite::NewsWaiting);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(counter->names.size(), 1);
    // The news marked by hand is saved like real news, although no page was fetched.
    EXPECT_TRUE(readBack()->objectForKey(QStringLiteral("hasContent")));
    optionKey = false;
    menu.actions()[1]->trigger();
    settle();
    // Only the second click opened a page; the one with the Option key did not.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(news.status(), whatsNewLite::UpToDate);
}

namespace whatsNewCaptionPixels {
// A colour glyph has pixels of clear hue; the box drawn for a missing glyph
// is in the text's own grey.
int colouredPixels(const QImage& picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // Both values run from 0 to 255. Grey has no saturation, so text and its smoothed
            // edges do not count; the lower limit on brightness leaves out dark pixels, whose hue
            // means little.
            if (c.hsvSaturation() > 120 && c.value() > 80)
                ++count;
        }
    return count;
}
} // namespace whatsNewCaptionPixels

TEST_F(WhatsNew, TheMenuCaptionDrawsItsStarNotABox) {
    QMenu menu;
    news.addToMenu(&menu);
    // Found by its object name, as the menu holds a separator as well.
    QAction* item = menu.findChild<QAction*>(QStringLiteral("HelpWhatsNew"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->text().startsWith(QStringLiteral("\U0001F31F")));
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Only the item's own rectangle is grabbed, so that colours elsewhere in the menu can't be
    // counted as the star.
    const QImage shown = menu.grab(menu.actionGeometry(item)).toImage();
    shown.save(testsupport::screenshotPath(QStringLiteral("whats-new-caption")));
    // A handful of stray coloured pixels is not enough; the star has to cover more than a dozen.
    EXPECT_GT(whatsNewCaptionPixels::colouredPixels(shown), 12);
    menu.close();
}

} // namespace
