/*
 * Drives the update window end to end against local test servers: a signed feed is served, a check
 * reads it, a click on the update button fetches and verifies the package, and an installer may
 * run. The fixture redirects process-wide state (environment variables, platform root, dialogs,
 * shell services, static settings of the window class) in SetUp and puts it back in TearDown, so
 * the tests share one process but not their settings. A test queues its dialog answers before the
 * action that raises a dialog, then serves a feed, starts a check and waits until the window is
 * idle, or until it is gone where a failure should close it. Waiting runs the Qt event loop on the
 * test's own thread, which is also the window's. The installation tests build on the same steps
 * with signing tools, identities and packages made by productbuild.
 */
#include "updater/TWUpdateEnginev7.h"
#include "updater/updateDocument.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/ApplicationObject.h"
#include "docframework/DialogService.h"
#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "nativeui/NativeControls.h"
#include "services/Preferences.h"
#include "services/PrivilegedRunner.h"
#include "services/ServiceDialogs.h"
#include "services/ShellProcess.h"
#include "shell/ShellServices.h"
#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/UpdateFixtures.h"
#include "support/HttpTestServer.h"
#include "support/Identities.h"
#include "support/Screenshots.h"
#include "support/TestFiles.h"
#include "updater/UpdaterRegistration.h"

#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

// Reaches what only the test asks of the update window.
class UpdateEngineTest {
public:
    // Calls heard(succeeded) when the window's installer ends.
    template <typename Heard>
    static void whenInstalled(TWUpdateEnginev7* window, Heard heard) {
        // The functor is connected without a context object, so it stays connected until the
        // window is destroyed. Locals it captures by reference must still be alive whenever the
        // signal can fire.
        QObject::connect(window, &TWUpdateEnginev7::installationFinished, heard);
    }
};

namespace {

using docframework::DialogButton;
using fixtures::HttpReply;
using fixtures::HttpTestServer;

// The program as build 100 of version "2.0", under an identifier of the test's own.
class Build100 : public fixtures::Build100Application {
public:
    // The download folder carries this identifier as its name, and downloads() spells the same
    // text out, so the two must change together.
    QString bundleIdentifier() const override { return QStringLiteral("com.crateloom.UpdaterTest"); }
};

// Gives the file to its owner alone, with the execute bit that lets a script be started as a
// program. Writing to an existing path replaces the script, which is how a test swaps the runner
// made in SetUp.
void writeExecutable(const QString& path, const QByteArray& text) {
    testfiles::writeFile(path, text, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A private temporary folder, configuration and platform root; the test
// authority trusted; a feed key of the test's own; dialogs answered by script.
class UpdateWindow : public ::testing::Test {
protected:
    // Every setting made here is static or process-wide and would otherwise leak from one test
    // into the next. What TearDown needs in order to restore is saved before it is overwritten:
    // TMPDIR before the new value, the shell services before the updater is registered.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* d : {"tmp", "root"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(d)));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.filePath(QStringLiteral("tmp")).toUtf8());
        xdg.use(dir.path());
        root = dir.filePath(QStringLiteral("root"));
        qputenv("CRATELOOM_PLATFORM_ROOT", root.toUtf8());
        macos::setPlatformRoot(root);
        // The runner replaces itself with the command it is given, under the same user. The exit
        // status and output a caller sees are therefore those of the command, and no password is
        // asked for.
        writeExecutable(dir.filePath(QStringLiteral("runner")), "#!/bin/sh\nexec \"$@\"\n");
        qputenv(PrivilegedRunner::kEnvironmentVariable, dir.filePath(QStringLiteral("runner")).toUtf8());
        key = fixtures::makeFeedKey();
        // The two halves of one key pair go to the two sides: the public half to the code that
        // checks a feed, the private half to signing, which serveFeed uses. A feed signed with
        // anything else, or edited after signing, fails the check.
        updateDocument::feedPublicKey() = key.publicBase64;
        signing.ed25519PrivateKeyPem = key.privatePem;
        docframework::setDialogService(&dialogs);
        // The probe reads the field each time it is asked, so a test presses or releases the key
        // just by setting optionHeld.
        ServiceDialogs::setOptionKeyProbe([this] { return optionHeld; });
        registerApplicationObject(std::make_shared<Build100>());
        // Copied before the updater registers itself, so that TearDown also undoes what a test
        // puts in later, such as its own openURL.
        savedShell = shell::services();
        updater::registerUpdater();
        // Back to the default limits first, since a test may have changed one. The two shortened
        // times then keep the failure tests quick: 1.5 s of silence counts as a stall, and a whole
        // feed may take 3 s.
        TWUpdateEnginev7::limits() = {};
        TWUpdateEnginev7::limits().stallTimeoutMs = 1500;
        TWUpdateEnginev7::limits().feedDeadlineMs = 3000;
        // Counts the requests to quit instead of ending the test process.
        TWUpdateEnginev7::quitApplication() = [this] { ++quits; };
        // With no signer name expected, packages of arbitrary bytes get as far as the installation
        // sheet, which the digest tests rely on. Tests about signatures set a name after this
        // point.
        TWUpdateEnginev7::packageSignature.clear();
        TWUpdateEnginev7::packageFingerprint().clear();
        TWUpdateEnginev7::includeTestVersion = false;
        TWUpdateEnginev7::isSilent = false;
        updateDocument::includeTestVersions = false;
        fw::setSystemLogEcho(false);
    }
    void TearDown() override {
        // An installer still running is given up to 10 s to end. Setting mode to 0 then keeps
        // close() from asking whether to stop a download, a question nobody would answer here.
        if (auto* w = TWUpdateEnginev7::existing()) {
            QTest::qWaitFor([w] { return !w->installing(); }, 10000);
            w->mode = 0;
            w->close();
        }
        // An object passed to deleteLater is destroyed only when its DeferredDelete event is
        // delivered. Delivering those events now destroys closed windows while the dialog service,
        // the application object and the folders they may use are still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell::services() = savedShell;
        TWUpdateEnginev7::quitApplication() = nullptr;
        TWUpdateEnginev7::updateFileURL.clear();
        ServiceDialogs::setOptionKeyProbe({});
        docframework::setDialogService(nullptr);
        registerApplicationObject(nullptr);
        macos::setPlatformRoot({});
        qunsetenv("CRATELOOM_PLATFORM_ROOT");
        qunsetenv(PrivilegedRunner::kEnvironmentVariable);
        qputenv("TMPDIR", savedTmp);
        xdg.restore();
        fw::setSystemLogEcho(true);
    }

    // Makes a feed entry whose digest is that of the given bytes. Serving other bytes at its link
    // is therefore enough to provoke a digest mismatch. The change notes hold a line break and
    // markup so that a test can see them shown as plain text.
    std::shared_ptr<updateInfomation> entry(int build, const QString& version, const QByteArray& package) {
        auto e = std::make_shared<updateInfomation>();
        e->build = build;
        e->displayVersion = version;
        e->releaseDateString = QStringLiteral("20170305");
        e->downloadDisplaySize = QStringLiteral("1 KB");
        e->downloadLink = server.url(QStringLiteral("/files/Crateloom-%1.pkg").arg(version)).toString();
        e->versionChanges = QStringLiteral("Changes of ") + version + QStringLiteral("\n<b>not bold</b>");
        e->fileSHA256 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        return e;
    }
    // Serves a feed of the entries at "/crateloom/Crateloom.v7Update".
    void serveFeed(const QList<std::shared_ptr<updateInfomation>>& entries) {
        // Signs the entries, replaces whatever the server answered at this path before, and points
        // the updater at it. A test that wants another address must set updateFileURL after this
        // call, not before.
        updateDocument doc;
        doc.update = entries;
        server.setReply(QStringLiteral("/crateloom/Crateloom.v7Update"), HttpReply::ok(doc.createData(signing), "text/plain"));
        TWUpdateEnginev7::updateFileURL = server.url(QStringLiteral("/crateloom/Crateloom.v7Update")).toString();
    }
    // Starts the check through the shell service, as the program does, and returns the window that
    // exists afterwards. That is null when the check ends at once, as with no address or a refused
    // download folder.
    TWUpdateEnginev7* check(bool silent = false) {
        shell::services().checkForUpdate(silent);
        return TWUpdateEnginev7::existing();
    }
    // Also returns true when the window has been destroyed, so a caller that expects it to live
    // must test its pointer as well. Being idle takes both conditions, because the check of a
    // package is tracked apart from mode.
    static bool waitIdle(TWUpdateEnginev7* w, int ms = 8000) {
        QPointer<TWUpdateEnginev7> p(w);
        return QTest::qWaitFor([p] { return !p || (p->mode == 0 && !p->verifying()); }, ms);
    }
    // TMPDIR as set in SetUp, followed by the bundle identifier of Build100.
    QString downloads() const { return dir.filePath(QStringLiteral("tmp/com.crateloom.UpdaterTest")); }
    // Hidden and System entries are listed too, so that a test expecting an empty folder also
    // notices dot files and dangling links.
    QStringList downloadFiles() const { return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    // Joins the message and explanation of each sheet with " / ", in the order shown. A sheet
    // without an explanation ends in " / ". Message boxes are not among these; tests read them
    // through dialogs.boxes().
    QStringList sheetTexts() const {
        QStringList out;
        for (const auto& s : dialogs.shownOf(DialogResponder::Shown::Message))
            out << s.message.message + QStringLiteral(" / ") + s.message.explanation;
        return out;
    }
    void shoot(QWidget* w, const QString& state) {
        w->grab().save(testsupport::screenshotPath(QStringLiteral("updater-") + state));
    }

    // Declared first and so destroyed last: the folder is removed only after the members that were
    // given paths inside it.
    QTemporaryDir dir;
    QByteArray savedTmp;
    testsupport::PrivateXdgFolders xdg;
    QString root;
    fixtures::TlsCaEnvironment trust;
    HttpTestServer server;
    fixtures::FeedKey key;
    FeedSigningKeys signing;
    DialogResponder dialogs;
    shell::ShellServices savedShell;
    bool optionHeld = false;
    // How often the updater asked the program to quit; 0 means that no installation went through
    // to its end.
    int quits = 0;
};

// The running program is build 100, so of the builds 130, 120, 110 and 100 the first three are
// listed and 130 is the one offered.
TEST_F(UpdateWindow, AnOfferListsEveryUpdateForThisMachineAndOffersTheFirst) {
    const QByteArray package = "package";
    auto test = entry(130, QStringLiteral("2.3b1"), package);
    test->isTestVersion = true;
    serveFeed({test, entry(120, QStringLiteral("2.2"), package), entry(110, QStringLiteral("2.1"), package),
               entry(100, QStringLiteral("2.0"), package)});
    optionHeld = true; // test versions from now on
    TWUpdateEnginev7* w = check();
    // Released before the feed has been handled. That the test version is still offered shows that
    // the key is read when the check starts, not when the reply arrives.
    optionHeld = false;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // Titled before it is first shown: the window list and the title bar
    // never hold an empty name.
    EXPECT_EQ(w->windowTitle(), tillerset::localizedAppName());
    EXPECT_EQ(w->height(), 102);
    // The modes these tests tell apart are 1 while the feed is being checked, 2 while a package is
    // downloaded, and 0 otherwise.
    EXPECT_EQ(w->mode, 1);
    shoot(w, QStringLiteral("checking"));
    ASSERT_TRUE(waitIdle(w));
    // The window opens small for the check, at a height of 102, and grows to 400 once it has an
    // offer and its notes to show.
    EXPECT_EQ(w->height(), 400);
    // The expected date is formatted with the default locale, as the window's text is, so the test
    // does not depend on the language of the machine.
    EXPECT_EQ(w->message->text(),
              QStringLiteral("Version 2.3b1 was made available on ") + QLocale().toString(QDate(2017, 3, 5), QStringLiteral("MMM d, yyyy")) +
                  QStringLiteral(", would you like to update?"));
    EXPECT_TRUE(w->updateButton->isEnabled());
    EXPECT_TRUE(w->downloadFileDetails->isVisible());
    EXPECT_EQ(w->downloadFileDetails->text(), QStringLiteral("1 KB; ") + test->downloadLink);
    const QString details = w->updateDetails->toPlainText();
    const qsizetype a = details.indexOf(QStringLiteral("Version 2.3b1; released "));
    const qsizetype b = details.indexOf(QStringLiteral("Version 2.2; released "));
    const qsizetype c = details.indexOf(QStringLiteral("Version 2.1; released "));
    // Requiring a >= 0 and then a < b < c covers both presence and order: an entry that is missing
    // gives -1 and breaks the chain.
    EXPECT_TRUE(a >= 0 && a < b && b < c) << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("Version 2.0;"))); // the running build
    EXPECT_TRUE(details.contains(QStringLiteral(" (TESTING VERSION)")));
    EXPECT_TRUE(details.contains(QStringLiteral("<b>not bold</b>"))); // notes are text
    EXPECT_EQ(w->updateToDownload->displayVersion, QStringLiteral("2.3b1"));
    shoot(w, QStringLiteral("offering"));
    QList<QUrl> opened;
    // Records the address instead of starting a browser. TearDown puts the saved services back, so
    // the reference to the local list is not kept beyond the fixture.
    shell::services().openURL = [&opened](const QUrl& url) { opened << url; };
    w->updateButton_ContextualMenuAction(QStringLiteral("Download via Browser..."));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(test->downloadLink)});
}

// "Download via Browser..." from the button's menu hands the desktop only an
// https address: a newer entry whose link is plain http is never offered.
TEST_F(UpdateWindow, DownloadViaBrowserOpensOnlyAnHttpsAddress) {
    // The http entry has the higher build, 130 against 120, so it would win if builds alone
    // decided. Falling back to 2.2 shows that the scheme is checked while the offer is chosen, not
    // only when the link is opened.
    auto plain = entry(130, QStringLiteral("2.3"), "x");
    plain->downloadLink = QStringLiteral("http://updates.example.com/Crateloom-2.3.pkg");
    auto secure = entry(120, QStringLiteral("2.2"), "x");
    serveFeed({plain, secure});
    // Made before the check, because the line about the skipped entry is logged while the feed is
    // read.
    fw::SystemLogCapture log;
    TWUpdateEnginev7* w = check();
    ASSERT_TRUE(waitIdle(w));
    ASSERT_TRUE(w->updateToDownload);
    EXPECT_EQ(w->updateToDownload->displayVersion, QStringLiteral("2.2"));
    EXPECT_TRUE(log.contains(QStringLiteral("its download address is not https: ") + plain->downloadLink));
    QList<QUrl> opened;
    shell::services().openURL = [&opened](const QUrl& url) { opened << url; };
    QString chosen;
    // The menu has its own event loop and sendEvent returns only after it closes, so the choice
    // must be scheduled beforehand. If no menu comes up, chosen stays empty and the expectation
    // below fails.
    QTimer::singleShot(50, w, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->actions().isEmpty())
            return;
        chosen = menu->actions().first()->text();
        menu->setActiveAction(menu->actions().first());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at = w->updateButton->rect().center();
    // Sent directly because QTest::mouseClick delivers only the press and release to a widget, not
    // a context menu event.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, w->updateButton->mapToGlobal(at));
    QApplication::sendEvent(w->updateButton, &click);
    EXPECT_EQ(chosen, QStringLiteral("Download via Browser..."));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(secure->downloadLink)});
}

TEST_F(UpdateWindow, SilentChecksShowOnlyAnOfferAndOnlyLogErrors) {
    // Build 90 is older than the running build 100, so the check succeeds with nothing to offer.
    // In a silent check that means no window on screen, no dialog and no log line.
    serveFeed({entry(90, QStringLiteral("1.9"), "x")});
    fw::SystemLogCapture log;
    TWUpdateEnginev7* w = check(true);
    ASSERT_TRUE(waitIdle(w));
    ASSERT_EQ(TWUpdateEnginev7::existing(), w); // alive, hidden
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(log.count(), 0);
    EXPECT_TRUE(dialogs.shown().isEmpty());

    server.setReply(QStringLiteral("/crateloom/Crateloom.v7Update"), HttpReply::withStatus(500));
    w = check(true);
    // The failed check destroys the window, so it is watched through a QPointer; the plain pointer
    // would dangle without notice.
    QPointer<TWUpdateEnginev7> p(w);
    ASSERT_TRUE(QTest::qWaitFor([p] { return !p; }, 8000)); // the error closes it
    EXPECT_TRUE(log.contains(
        QStringLiteral("TWUpdateEnginev7.fileCheckSocket.Error Update failed: 500 (the server answered with the HTTP status 500)")));
    EXPECT_TRUE(dialogs.shown().isEmpty());

    // The daily check of the shell starts a silent check when none was made.
    Preferences::setDoubleforKey(QStringLiteral("lastUpdateCheck"), 0);
    const int before = server.requestCount();
    serveFeed({entry(120, QStringLiteral("2.2"), "x")});
    // The failed check closed the previous window, so one is made here rather than looked up.
    TWUpdateEnginev7* shown = TWUpdateEnginev7::instance();
    shown->automatedUpdateCheck();
    EXPECT_TRUE(TWUpdateEnginev7::isSilent);
    ASSERT_TRUE(waitIdle(shown));
    // Exactly one more request shows that the daily check went to the server once. It also stores
    // the time of the check, which is why the second call below starts nothing and mode stays 0.
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_GT(Preferences::doubleForKey(QStringLiteral("lastUpdateCheck")), 0);
    EXPECT_TRUE(shown->isVisible()); // an offer shows the window even so
    shown->automatedUpdateCheck();   // a day has not passed
    EXPECT_EQ(shown->mode, 0);
}

TEST_F(UpdateWindow, FailedChecksTellTheUserAndCloseTheWindow) {
    // These servers stand for places the updater must turn away from. Their request counts are
    // read at the end: 0 means that the address was refused before anything was asked of them.
    HttpTestServer plain(HttpTestServer::Scheme::Http);
    HttpTestServer untrusted(HttpTestServer::Scheme::Https, HttpTestServer::Certificate::Untrusted);
    HttpTestServer otherHost; // trusted, but not the feed's host
    const QString feedPath = QStringLiteral("/crateloom/Crateloom.v7Update");
    // Promises 1000 bytes, sends 5 and goes silent, so the 1.5 s stall limit ends it with code 4.
    // The copy below closes the connection at the same point instead, which gives code 2.
    HttpReply stall = HttpReply::ok("feedSignature:");
    stall.contentLength = 1000;
    stall.delivery = HttpReply::Delivery::Stall;
    stall.sendBeforeStop = 5;
    HttpReply early = stall;
    early.delivery = HttpReply::Delivery::CloseEarly;
    // Twice what a feed may be, in one write: the test server's endless
    // TLS stream sometimes sends nothing in the feed's deadline here, which
    // would test that deadline instead of the bound.
    const HttpReply oversized = HttpReply::ok(QByteArray(2 * updateDocument::kMaximumFeedSize, 'x'));
    // A gap of 500 ms stays below the 1500 ms stall limit, so the stall check never fires. At one
    // byte a gap, 100 bytes would take about 50 s, and the 3 s deadline for the whole feed is what
    // ends it.
    HttpReply trickle = HttpReply::ok(QByteArray(100, 'x'));
    trickle.delivery = HttpReply::Delivery::Trickle;
    trickle.trickleIntervalMs = 500;
    const QString insecure = QStringLiteral("The update address is not secure: ");
    const QString failed = QStringLiteral("Update failed, please try again later. / Error Code: ");

    // Each expected text is compared only with the start of the first sheet, so a case may leave
    // out whatever the sheet adds after it.
    const struct {
        const char* name;
        HttpReply reply;
        QString url; // empty: the server's feed path
        QString sheet;
    } cases[] = {
        {"a 404 page", HttpReply::withStatus(404, "<html>Not found</html>"), {},
         failed + "404 (the server answered with the HTTP status 404)"},
        {"an http address", HttpReply::ok("x"), plain.url(feedPath).toString(), insecure + plain.url(feedPath).toString()},
        {"a redirect to http", HttpReply::redirect(plain.url(feedPath).toString()), {},
         insecure + plain.url(feedPath).toString()},
        {"a redirect to another host", HttpReply::redirect(otherHost.url(feedPath).toString()), {},
         insecure + otherHost.url(feedPath).toString()},
        {"an untrusted certificate", HttpReply::ok("x"), untrusted.url(feedPath).toString(),
         failed + "6 (no secure connection could be made with the server)"},
        {"a stalled reply", stall, {}, failed + "4 (the server stopped sending)"},
        {"an early close", early, {}, failed + "2 (the server closed the connection before the end)"},
        {"a feed twice the bound", oversized, {}, failed + "299 (the update information is larger than it may be)"},
        {"one byte every half second", trickle, {}, failed + "4 (the server took too long to send the update information)"},
    };
    // Every case ends with its window destroyed, so the next check starts with a new one. The
    // dialogs are cleared first so that value(0) is this case's sheet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        server.setReply(feedPath, c.reply);
        TWUpdateEnginev7::updateFileURL = c.url.isEmpty() ? server.url(feedPath).toString() : c.url;
        QPointer<TWUpdateEnginev7> w = check();
        ASSERT_TRUE(QTest::qWaitFor([w] { return !w; }, 10000));
        // value(0) gives an empty string when no sheet was shown, so a missing sheet fails the
        // comparison instead of reading past the end of the list.
        EXPECT_EQ(sheetTexts().value(0).left(c.sheet.size()), c.sheet);
    }
    EXPECT_EQ(plain.requestCount(), 0);
    EXPECT_EQ(otherHost.requestCount(), 0);

    // A redirect on the feed's own host is followed; more than five are not.
    serveFeed({entry(120, QStringLiteral("2.2"), "x")});
    server.setReply(QStringLiteral("/old"), HttpReply::redirect(feedPath));
    TWUpdateEnginev7::updateFileURL = server.url(QStringLiteral("/old")).toString();
    dialogs.clear();
    QPointer<TWUpdateEnginev7> w = check();
    ASSERT_TRUE(waitIdle(w));
    ASSERT_TRUE(w) << sheetTexts().join(' ').toStdString();
    EXPECT_TRUE(w->updateButton->isEnabled());
    // A successful check leaves its window open, unlike the failures above, so it is closed by
    // hand before the next one.
    w->close();
    // Builds the chain /r0 to /r1 and on to /r5 to /r6. Five redirects lead as far as /r5; its own
    // would be the sixth and is refused, so /r6 needs no reply.
    for (int i = 0; i < 6; ++i)
        server.setReply(QStringLiteral("/r%1").arg(i), HttpReply::redirect(QStringLiteral("/r%1").arg(i + 1)));
    dialogs.clear();
    TWUpdateEnginev7::updateFileURL = server.url(QStringLiteral("/r0")).toString();
    QPointer<TWUpdateEnginev7> p = check();
    ASSERT_TRUE(QTest::qWaitFor([p] { return !p; }, 10000));
    EXPECT_EQ(sheetTexts().value(0), failed + "10 (the server redirected too many times)");

    // No address at all: a message box, a log line, no window.
    fw::SystemLogCapture log;
    dialogs.clear();
    TWUpdateEnginev7::updateFileURL.clear();
    // A missing address is reported in a box even by a silent check, whereas a server error in a
    // silent check is only logged.
    check(true);
    EXPECT_EQ(TWUpdateEnginev7::existing(), nullptr);
    EXPECT_EQ(dialogs.boxes(), QStringList{QStringLiteral("Failed to check for update\n\nSource URL is nil")});
    EXPECT_TRUE(log.contains(QStringLiteral("TWUpdateEnginev7.checkforupdate URL is nil")));
}

TEST_F(UpdateWindow, ABadFeedSaysSoInTheWindow) {
    serveFeed({entry(120, QStringLiteral("2.2"), "x")});
    QByteArray changed = QByteArray(updateDocument().createData(signing));
    updateDocument doc;
    doc.update << entry(120, QStringLiteral("2.2"), "x");
    // The text is altered after it was signed, so the feed still parses as before but its
    // signature no longer fits. The change is of equal length and would otherwise offer build 121.
    changed = doc.createData(signing).replace("build:120", "build:121");
    server.setReply(QStringLiteral("/crateloom/Crateloom.v7Update"), HttpReply::ok(changed));
    TWUpdateEnginev7* w = check();
    ASSERT_TRUE(waitIdle(w));
    // A feed that fails its check is reported in a box and leaves the window open without an
    // offer, unlike a failed transfer, which closes it.
    EXPECT_EQ(dialogs.boxes(), QStringList{updateDocument::integrityMessage()});
    EXPECT_EQ(w->message->text(), QStringLiteral("No update found."));
    EXPECT_FALSE(w->updateButton->isEnabled());

    serveFeed({entry(90, QStringLiteral("1.9"), "x")});
    // The same window can check again. A valid feed with nothing newer gives the friendlier text,
    // which keeps "up to date" apart from "the feed could not be used".
    w->checkforupdate();
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(w->message->text(),
              QStringLiteral("Looks like you're up to date\nThere are no updates available at the moment."));
}

TEST_F(UpdateWindow, DownloadNamesStayInsideTheFolder) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/a/Crateloom%202.2.pkg", "Crateloom 2.2.pkg"},
        {"https://h/a/../b/Crateloom.pkg", "Crateloom.pkg"},
        {"https://h/a/..%2f..%2fevil.pkg", "update.pkg"},
        {"https://h/a/%2e%2e%2f", "update.pkg"},
        {"https://h/a/", "update.pkg"},
        {"https://h/a/..", "update.pkg"},
        {"https://h/a/x%00.pkg", "update.pkg"},
        {"https://h/a/readme.txt", "update.pkg"},
        {"https://h/a/.pkg", "update.pkg"},
        {"https://h/a/%FF.pkg", "update.pkg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWUpdateEnginev7::downloadName(QUrl(QString::fromLatin1(c.url))), QString::fromUtf8(c.name)) << c.url;
    // The name and its ".part" both fit a file name of 255 bytes.
    const QString longest = QString(246, QLatin1Char('n')) + QStringLiteral(".pkg");
    // 246 letters and ".pkg" make 250 bytes, and ".part" brings that to exactly 255. With 247
    // letters the partial name would need 256, and with 252 the final name alone is 256, so both
    // fall back.
    EXPECT_EQ(TWUpdateEnginev7::downloadName(QUrl(QStringLiteral("https://h/") + longest)), longest);
    for (int n : {247, 252})
        EXPECT_EQ(TWUpdateEnginev7::downloadName(QUrl(QStringLiteral("https://h/") + QString(n, QLatin1Char('n')) +
                                                      QStringLiteral(".pkg"))),
                  QStringLiteral("update.pkg"))
            << n;

    // The folder: made private, refused when it is a link, a file or open to others.
    const QString made = dir.filePath(QStringLiteral("made"));
    // The result converts to false on success and to true when the folder is refused.
    EXPECT_FALSE(TWUpdateEnginev7::prepareDownloadFolder(made));
    // In Qt's permission flags the lowest two hexadecimal digits are those of the group and of
    // others, so the mask 0x0077 proves that nobody but the owner has access.
    EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, 0);
    QDir().mkpath(dir.filePath(QStringLiteral("target")));
    // The link leads to an ordinary folder and is still refused, since whoever controls a link
    // could point it elsewhere later.
    QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("link")));
    QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    // The mode is set explicitly after creation, because what mkpath gives depends on the umask of
    // the process.
    QDir().mkpath(dir.filePath(QStringLiteral("open")));
    ::chmod(dir.filePath(QStringLiteral("open")).toLocal8Bit().constData(), 0755);
    for (const char* bad : {"link", "file", "open"})
        EXPECT_TRUE(TWUpdateEnginev7::prepareDownloadFolder(dir.filePath(QString::fromLatin1(bad)))) << bad;

    // A check whose folder is refused goes no further.
    QFile::link(dir.filePath(QStringLiteral("target")), downloads());
    serveFeed({entry(120, QStringLiteral("2.2"), "x")});
    QPointer<TWUpdateEnginev7> w = check();
    EXPECT_FALSE(w);
    // No request at all shows that the folder is examined before the feed is fetched, not just
    // before a download.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(sheetTexts().value(0).contains(QStringLiteral("is not a private folder of yours"))) << sheetTexts().value(0).toStdString();
}

TEST_F(UpdateWindow, APackageIsKeptOnlyWhenItsDigestMatches) {
    const QByteArray package(300 * 1024, 'p');
    auto offer = entry(120, QStringLiteral("2.2"), package);
    serveFeed({offer});
    server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), HttpReply::ok(package));
    TWUpdateEnginev7* w = check();
    ASSERT_TRUE(waitIdle(w));
    // Queued before the click, because the sheet comes up while waitIdle runs the event loop.
    dialogs.answer(DialogButton::Cancel); // the installation sheet
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    EXPECT_EQ(w->mode, 2);
    EXPECT_EQ(w->updateButton->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(w->message->text(), QStringLiteral("Downloading the file \"Crateloom-2.2.pkg\"...\nFrom ") +
                                      server.url(QStringLiteral("/files/")).toString());
    EXPECT_FALSE(w->downloadFileDetails->isVisible());
    ASSERT_TRUE(waitIdle(w));
    // The file has its final name and no ".part" is left. Cancelling the installation sheet does
    // not discard a package that passed its check.
    EXPECT_EQ(downloadFiles(), QStringList{QStringLiteral("Crateloom-2.2.pkg")});
    ASSERT_EQ(sheetTexts().size(), 1);
    EXPECT_TRUE(sheetTexts()[0].startsWith(QStringLiteral("\"")));
    EXPECT_TRUE(sheetTexts()[0].contains(QStringLiteral("must be quit, in order to update.")));
    EXPECT_EQ(dialogs.shown()[0].message.actionCaption, QStringLiteral("Quit && Update"));
    EXPECT_EQ(dialogs.shown()[0].message.alternateCaption, QStringLiteral("Save update to..."));

    // Already there and still matching: offered again without a download.
    const int requests = server.requestCount();
    // Alternate stands for "Save update to...", which opens a save dialog next, so that dialog
    // needs an answer of its own.
    dialogs.answer(DialogButton::Alternate);
    dialogs.answerSave(fw::FileHandle::make(dir.filePath(QStringLiteral("saved.pkg"))));
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("saved.pkg"))).size(), package.size());
    EXPECT_EQ(TWUpdateEnginev7::existing(), w);
    // Option held: downloaded again.
    optionHeld = true;
    dialogs.answer(DialogButton::Cancel);
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    // Released right after the click, which shows that the key is read when the button is pressed.
    optionHeld = false;
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(server.requestCount(), requests + 1);

    // A package that no longer matches is replaced by a download.
    QFile f(QDir(downloads()).filePath(QStringLiteral("Crateloom-2.2.pkg")));
    // ReadWrite does not truncate, so writing "q" changes the first byte and keeps the size. Only
    // the digest can tell that the kept file is no longer the offered one.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write("q");
    f.close();
    dialogs.answer(DialogButton::Cancel);
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(server.requestCount(), requests + 2);
    EXPECT_EQ(updateDocument::fileSHA256(f.fileName()), offer->fileSHA256);

    // The server sends other bytes: refused, deleted, the window closes.
    QFile::remove(f.fileName());
    // Same length as the offered package but other bytes, while the feed still lists the old
    // digest, so a comparison of sizes would not notice.
    server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), HttpReply::ok(QByteArray(300 * 1024, 'x')));
    dialogs.clear();
    // On an installation sheet this answer would mean "Quit && Update". The failure sheet must be
    // the one that takes it, which the text, the empty folder and the quit count below confirm.
    dialogs.answer(DialogButton::Action);
    QPointer<TWUpdateEnginev7> p(w);
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([p] { return !p; }, 8000));
    EXPECT_EQ(sheetTexts(), QStringList{QStringLiteral("The signature of the downloaded file, doesn't match the expected "
                                                       "signature. / The update will not be installed, please contact "
                                                       "Tallowick for further assistance.")});
    EXPECT_TRUE(downloadFiles().isEmpty());
    EXPECT_EQ(quits, 0);
}

// The package's digest and pkgutil's check run while the window goes on: a
// stand-in pkgutil that the test holds, then lets go.
TEST_F(UpdateWindow, TheWindowAnswersWhileThePackageIsChecked) {
    // Three marker files steer the script: it creates the first when it starts, waits for the
    // second, and creates the third just before it ends. It is being held exactly while the first
    // exists and the third does not. It removes the release file itself, so the next run is held
    // again.
    const QString started = dir.filePath(QStringLiteral("pkgutil-started"));
    const QString release = dir.filePath(QStringLiteral("pkgutil-release"));
    const QString ended = dir.filePath(QStringLiteral("pkgutil-ended"));
    QDir().mkpath(root + QStringLiteral("/usr/sbin"));
    // Held until the test lets it go (at most 15 s, so a window that waits
    // for it fails the test rather than hanging it).
    writeExecutable(root + QStringLiteral("/usr/sbin/pkgutil"),
                    "#!/bin/sh\ntouch '" + started.toUtf8() + "'\ni=0\n"
                    "while [ ! -e '" + release.toUtf8() + "' ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n"
                    "rm -f '" + release.toUtf8() + "'\n"
                    "echo 'Package \"Crateloom-2.2.pkg\":'\necho '   Status: signed by a developer certificate'\n"
                    "echo '   Certificate Chain:'\necho '    1. Developer ID Installer: Held (HELD000001)'\n"
                    "touch '" + ended.toUtf8() + "'\n");
    // Must equal the name in the certificate line the script prints, or the package would be
    // rejected once the script is let go.
    TWUpdateEnginev7::packageSignature = QStringLiteral("Developer ID Installer: Held (HELD000001)");
    const QByteArray package(300 * 1024, 'p');
    serveFeed({entry(120, QStringLiteral("2.2"), package)});
    server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), HttpReply::ok(package));
    TWUpdateEnginev7* w = check();
    ASSERT_TRUE(waitIdle(w));
    // Starts a check with the button and returns while pkgutil is still waiting. The markers of an
    // earlier run are removed first, since an old one would satisfy the wait at once.
    auto held = [&] {
        QFile::remove(started);
        QFile::remove(ended);
        QTest::mouseClick(w->updateButton, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(started); }, 10000));
        // The test runs on the window's thread: here while pkgutil is held.
        EXPECT_FALSE(QFileInfo::exists(ended));
        EXPECT_TRUE(w->verifying());
        EXPECT_FALSE(w->updateButton->isEnabled());
        EXPECT_TRUE(w->ProgressBar1->isVisible());
        // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator, fitting for
        // a check whose length is unknown.
        EXPECT_EQ(w->ProgressBar1->maximum(), 0);
        // A click meanwhile is handled, and does nothing.
        const int requests = server.requestCount();
        QTest::mouseClick(w->updateButton, Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_EQ(server.requestCount(), requests);
        EXPECT_TRUE(w->verifying());
        EXPECT_TRUE(dialogs.shown().isEmpty());
    };

    // Downloaded, then checked.
    dialogs.answer(DialogButton::Cancel); // the installation sheet
    held();
    EXPECT_FALSE(w->downloadFileDetails->isVisible());
    shoot(w, QStringLiteral("checking"));
    testfiles::writeFile(release, {});
    ASSERT_TRUE(waitIdle(w));
    EXPECT_FALSE(w->ProgressBar1->isVisible());
    EXPECT_TRUE(w->updateButton->isEnabled());
    EXPECT_EQ(w->updateButton->text(), QStringLiteral("Update"));
    ASSERT_EQ(sheetTexts().size(), 1);
    EXPECT_TRUE(sheetTexts()[0].contains(QStringLiteral("must be quit, in order to update.")));
    EXPECT_EQ(downloadFiles(), QStringList{QStringLiteral("Crateloom-2.2.pkg")});

    // Already downloaded: checked again, offered without a download.
    const int requests = server.requestCount();
    // Cleared so that the count of one sheet below belongs to this check alone, and so that held()
    // finds none shown.
    dialogs.clear();
    dialogs.answer(DialogButton::Cancel);
    held();
    testfiles::writeFile(release, {});
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(server.requestCount(), requests);
    ASSERT_EQ(sheetTexts().size(), 1);
    EXPECT_TRUE(sheetTexts()[0].contains(QStringLiteral("must be quit, in order to update.")));

    // Closed during the check of a new download: gone at once, nothing
    // asked, installed or kept.
    QFile::remove(QDir(downloads()).filePath(QStringLiteral("Crateloom-2.2.pkg")));
    dialogs.clear();
    held();
    // Closing hides the window and drops it from existing() at once, while the object itself is
    // deleted later. That is why w can still be read after close() and why p is needed to see when
    // it has gone.
    QPointer<TWUpdateEnginev7> p(w);
    w->close();
    EXPECT_EQ(TWUpdateEnginev7::existing(), nullptr);
    EXPECT_FALSE(w->isVisible());
    testfiles::writeFile(release, {});
    ASSERT_TRUE(QTest::qWaitFor([p] { return !p; }, 10000));
    // A little more time in the event loop, so that a sheet or file arriving late would still be
    // caught by the checks below.
    QTest::qWait(100);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(downloadFiles().isEmpty()) << downloadFiles().join(' ').toStdString();
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateWindow, BrokenDownloadsLeaveNothingBehind) {
    const QByteArray package(64 * 1024, 'p');
    HttpTestServer plain(HttpTestServer::Scheme::Http);
    HttpReply lying = HttpReply::ok(package);
    // Promises 131072 bytes and sends 65536. The transfer must count as cut short, not as a
    // complete smaller file.
    lying.contentLength = package.size() * 2;
    HttpReply stalled = HttpReply::ok(package);
    stalled.delivery = HttpReply::Delivery::Stall;
    stalled.sendBeforeStop = 1000;
    const QString failed = QStringLiteral("Update failed, please try again later. / Error Code: ");
    const struct {
        const char* name;
        HttpReply reply;
        QString sheet;
    } cases[] = {
        {"a lying length", lying, failed + "2 (the server closed the connection before the end)"},
        {"a 404 page", HttpReply::withStatus(404, "<html>gone</html>"), failed + "404 (the server answered with the HTTP status 404)"},
        {"a redirect to http", HttpReply::redirect(plain.url(QStringLiteral("/p.pkg")).toString()),
         QStringLiteral("The update address is not secure: ") + plain.url(QStringLiteral("/p.pkg")).toString()},
        {"a stall", stalled, failed + "4 (the server stopped sending)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveFeed({entry(120, QStringLiteral("2.2"), package)});
        server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), c.reply);
        TWUpdateEnginev7* w = check();
        ASSERT_TRUE(waitIdle(w));
        // Cleared after the check and before the click, so that the first sheet is the one the
        // download raises.
        dialogs.clear();
        QPointer<TWUpdateEnginev7> p(w);
        QTest::mouseClick(w->updateButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([p] { return !p; }, 10000));
        EXPECT_EQ(sheetTexts().value(0).left(c.sheet.size()), c.sheet);
        // The folder must hold neither the package nor its ".part" by the time the window is gone.
        EXPECT_TRUE(downloadFiles().isEmpty()) << downloadFiles().join(' ').toStdString();
    }

    // Past the size bound: stopped, nothing kept.
    TWUpdateEnginev7::limits().packageBytes = 10000;
    {
        serveFeed({entry(120, QStringLiteral("2.2"), package)});
        server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), HttpReply::ok(package));
        QPointer<TWUpdateEnginev7> w = check();
        ASSERT_TRUE(waitIdle(w));
        dialogs.clear();
        QTest::mouseClick(w->updateButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([w] { return !w; }, 10000));
        EXPECT_EQ(sheetTexts().value(0), failed + "299 (the download is larger than an update may be)");
        EXPECT_TRUE(downloadFiles().isEmpty());
    }
    // The limit is static and the rest of this test downloads the same package, so the default
    // must be back before going on.
    TWUpdateEnginev7::limits().packageBytes = TWUpdateEnginev7::Limits().packageBytes;

    // Cancelled by the user: the part goes, the window stays.
    HttpReply slow = HttpReply::ok(package);
    // Gaps of 100 ms keep the transfer clear of the stall limit, yet it is slow enough to be still
    // running when the test closes the window and then cancels.
    slow.delivery = HttpReply::Delivery::Trickle;
    slow.trickleIntervalMs = 100;
    server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), slow);
    TWUpdateEnginev7* w = check();
    ASSERT_TRUE(waitIdle(w));
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    // The ".part" file alone shows that bytes go to a temporary name and that the final name does
    // not exist until the download is complete.
    ASSERT_TRUE(QTest::qWaitFor([this] { return downloadFiles() == QStringList{QStringLiteral("Crateloom-2.2.pkg.part")}; }, 5000));
    QTest::qWait(300);
    EXPECT_TRUE(w->ProgressBar1->isVisible());
    shoot(w, QStringLiteral("downloading"));
    // Closing asks first; Cancel keeps the transfer going.
    dialogs.answer(DialogButton::Cancel);
    w->close();
    ASSERT_EQ(TWUpdateEnginev7::existing(), w);
    EXPECT_EQ(w->mode, 2);
    EXPECT_EQ(sheetTexts().last(), QStringLiteral("Are you sure you wish to stop the current download? / There is a "
                                                  "download in progress, closing this window will stop the download."));
    // During a download the same button is Cancel. It works without asking and has finished when
    // the click returns: mode, caption and folder are checked without waiting.
    QTest::mouseClick(w->updateButton, Qt::LeftButton);
    EXPECT_EQ(w->mode, 0);
    EXPECT_EQ(w->updateButton->text(), QStringLiteral("Update"));
    EXPECT_TRUE(downloadFiles().isEmpty());
}

// The whole road over TLS: a signed feed, a package signed by productbuild,
// pkgutil's check, the installer through the privileged runner.
class UpdateInstall : public UpdateWindow {
protected:
    // The base comes first because everything here uses its temporary folder and platform root,
    // and because it clears the expected signer name that is set at the end.
    void SetUp() override {
        UpdateWindow::SetUp();
        // This variable must name a folder holding the three tools under their macOS paths.
        // Without it the first copy fails and stops the setup.
        const QString staged = QString::fromLocal8Bit(qgetenv("CRATELOOM_STAGED_ROOT"));
        for (const char* tool : {"/usr/bin/productbuild", "/usr/sbin/pkgutil", "/usr/sbin/installer"}) {
            const QString macPath = QString::fromLatin1(tool);
            QDir().mkpath(QFileInfo(root + macPath).absolutePath());
            ASSERT_TRUE(QFile::copy(staged + macPath, root + macPath)) << tool;
            QFile(root + macPath).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QDir().mkpath(root + QStringLiteral("/Applications"));
        // The identities must exist before the environment that offers them for signing, and both
        // before build() signs the package below.
        identities = std::make_unique<fixtures::TestIdentities>(dir.filePath(QStringLiteral("ids")),
                                                                dir.filePath(QStringLiteral("trust")));
        identities->addStandardSet();
        environment = std::make_unique<fixtures::IdentityEnvironment>(dir.filePath(QStringLiteral("ids")),
                                                                      dir.filePath(QStringLiteral("trust")));
        const QString source = dir.filePath(QStringLiteral("src/Crateloom.app"));
        fixtures::writeApplication(source, QStringLiteral("Crateloom"), QStringLiteral("com.crateloom.Crateloom"));
        packageFile = dir.filePath(QStringLiteral("Crateloom-2.2.pkg"));
        package = build(packageFile, installerName());
        TWUpdateEnginev7::packageSignature = installerName();
    }
    // A package of the application, signed by the identity (none: unsigned).
    QByteArray build(const QString& path, const QString& identity) {
        QStringList arguments{QStringLiteral("--component"), dir.filePath(QStringLiteral("src/Crateloom.app")),
                              QStringLiteral("/Applications")};
        if (!identity.isEmpty())
            arguments << QStringLiteral("--sign") << identity << QStringLiteral("--timestamp=none");
        ShellProcess productbuild;
        productbuild.execute(QStringLiteral("/usr/bin/productbuild"), arguments << path);
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions return without a value
        // and so cannot be used in a function that returns one.
        EXPECT_EQ(productbuild.exitCode(), 0) << productbuild.result().toStdString();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void TearDown() override {
        // The reverse of SetUp: the signing environment goes before the base restores its own
        // settings.
        environment.reset();
        UpdateWindow::TearDown();
    }
    static QString installerName() { return fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdInstaller); }
    // A file that exists only once the installer has put the application in place, so it serves as
    // the sign of an installation.
    QString installed() const { return root + QStringLiteral("/Applications/Crateloom.app/Contents/Info.plist"); }
    // Offers the package and presses Update, answering the sheets given.
    QPointer<TWUpdateEnginev7> offerAndDownload(const QByteArray& served, const QByteArray& listed = {}) {
        serveFeed({entry(120, QStringLiteral("2.2"), listed.isEmpty() ? package : listed)});
        server.setReply(QStringLiteral("/files/Crateloom-2.2.pkg"), HttpReply::ok(served));
        QPointer<TWUpdateEnginev7> w = check();
        EXPECT_TRUE(waitIdle(w));
        if (w)
            QTest::mouseClick(w->updateButton, Qt::LeftButton);
        return w;
    }

    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString packageFile;
    QByteArray package;
};

TEST_F(UpdateInstall, ASignedPackageIsCheckedInstalledAndThenTheProgramQuits) {
    dialogs.answer(DialogButton::Action); // Quit && Update
    QPointer<TWUpdateEnginev7> w = offerAndDownload(package);
    ASSERT_TRUE(w);
    bool done = false, succeeded = false;
    // Connected after the click but before the next wait, so the end of the installation cannot
    // have been missed.
    UpdateEngineTest::whenInstalled(w, [&](bool ok) { done = true, succeeded = ok; });
    // A quick installer can finish between two polls, so either state ends the wait. Waiting for
    // installing() alone could time out on a success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->installing() || done; }, 10000));
    if (w->installing())
        shoot(w, QStringLiteral("installing"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(QFileInfo::exists(installed()));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(downloadFiles(), QStringList{QStringLiteral("Crateloom-2.2.pkg")});
}

TEST_F(UpdateInstall, ChangedUnsignedForeignOrUnpinnedPackagesInstallNothing) {
    QByteArray changed = package;
    // Flips a single bit in the middle, so the size stays the same and the bytes are certain to
    // differ.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    const QString digestFailure = QStringLiteral("The signature of the downloaded file, doesn't match the expected signature.");
    const QString codeFailure =
        QStringLiteral("The code signature of the downloaded file, doesn't match the expected code signature.");
    const QByteArray unsignedPackage = build(dir.filePath(QStringLiteral("unsigned.pkg")), {});
    // The expected name, under a root the trust store lacks.
    QByteArray foreign;
    {
        // These identities sign with their own keys, while the environment keeps the usual trust
        // folder, which does not know their root. The block ends that environment before the cases
        // run.
        fixtures::TestIdentities others(dir.filePath(QStringLiteral("others")), dir.filePath(QStringLiteral("others-trust")));
        fixtures::IdentitySpec spec;
        spec.kind = fixtures::IdentityKind::DeveloperIdInstaller;
        spec.untrusted = true;
        others.add(spec);
        fixtures::IdentityEnvironment signWithIt(dir.filePath(QStringLiteral("others")), dir.filePath(QStringLiteral("trust")));
        foreign = build(dir.filePath(QStringLiteral("foreign.pkg")), installerName());
    }
    // If both packages were equal, the case about the untrusted root would test nothing.
    ASSERT_NE(foreign, package);
    // Each case fails at one gate only. The changed byte is listed with the digest of the
    // original, so the digest check stops it; in the others the digest fits the served bytes, and
    // only the code signature can refuse them.
    const struct {
        const char* name;
        QString expectedName;
        QString pin;
        QByteArray served;
        QByteArray listed; // the digest the feed gives; empty: that of the served bytes
        QString failure;
    } cases[] = {
        {"one changed byte", installerName(), {}, changed, package, digestFailure},
        {"another certificate name", QStringLiteral("Developer ID Installer: Someone Else (OTHER00001)"), {}, package, {},
         codeFailure},
        {"a pinned fingerprint it lacks", installerName(), QString(64, QLatin1Char('0')), package, {}, codeFailure},
        {"unsigned", installerName(), {}, unsignedPackage, {}, codeFailure},
        {"the expected name under an untrusted root", installerName(), {}, foreign, {}, codeFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        TWUpdateEnginev7::packageSignature = c.expectedName;
        TWUpdateEnginev7::packageFingerprint() = c.pin;
        // An empty entry is replaced by the served bytes here, because offerAndDownload takes an
        // empty argument to mean the digest of the signed package.
        QPointer<TWUpdateEnginev7> w = offerAndDownload(c.served, c.listed.isEmpty() ? c.served : c.listed);
        ASSERT_TRUE(QTest::qWaitFor([w] { return !w; }, 20000));
        // Keeps what comes before the first " / ", that is the message without its explanation.
        EXPECT_EQ(sheetTexts().value(0).section(QStringLiteral(" / "), 0, 0), c.failure);
        EXPECT_TRUE(downloadFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(installed()));
    }
    EXPECT_EQ(quits, 0);

    // The right pin passes: the signer's fingerprint as pkgutil shows it.
    ShellProcess pkgutil;
    pkgutil.execute(QStringLiteral("/usr/sbin/pkgutil"), {QStringLiteral("--check-signature"), packageFile});
    const QString out = pkgutil.result();
    const qsizetype at = out.indexOf(QStringLiteral("SHA256 Fingerprint:"));
    ASSERT_GE(at, 0) << out.toStdString();
    // 19 is the length of "SHA256 Fingerprint:". The text from there to the next dashed line is
    // the fingerprint of the first certificate listed; it may span lines, and simplified() turns
    // each run of white space into one space.
    QString pin = out.mid(at + 19).section(QStringLiteral("---"), 0, 0);
    TWUpdateEnginev7::packageSignature = installerName();
    TWUpdateEnginev7::packageFingerprint() = pin.simplified();
    dialogs.clear();
    // Reaching the installation sheet is proof enough that the pin was accepted, so it is
    // cancelled and nothing is installed.
    dialogs.answer(DialogButton::Cancel);
    QPointer<TWUpdateEnginev7> w = offerAndDownload(package);
    ASSERT_TRUE(waitIdle(w));
    EXPECT_TRUE(w);
    EXPECT_TRUE(sheetTexts().value(0).contains(QStringLiteral("must be quit")));
}

TEST_F(UpdateInstall, AFailingInstallerShowsItsErrorLineAndNothingQuits) {
    // Overwrites the runner from SetUp at the path the environment already names. It ignores its
    // arguments, so the installer never starts. The second of sleep leaves time to see the window
    // installing, and the status 1 reports the failure.
    writeExecutable(dir.filePath(QStringLiteral("runner")),
                    "#!/bin/sh\nsleep 1\necho 'installer: Package name is Crateloom'\n"
                    "echo 'installer: Error - The package is damaged.'\nexit 1\n");
    // Answers are used in the order they are queued: this one starts the installation, the next
    // closes the error sheet.
    dialogs.answer(DialogButton::Action);
    dialogs.answer(DialogButton::Action); // the error sheet's OK
    QPointer<TWUpdateEnginev7> w = offerAndDownload(package);
    ASSERT_TRUE(w);
    bool done = false;
    UpdateEngineTest::whenInstalled(w, [&](bool) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->installing() || done; }, 10000));
    w->close(); // an installer that runs keeps the window
    EXPECT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(quits, 0);
    // The script prints two lines, and the one shown is the line with the error, not the first.
    EXPECT_EQ(w->message->text(), QStringLiteral("installer: Error - The package is damaged."));
    // The sheet has no explanation, so its text ends with the bare separator from sheetTexts().
    EXPECT_EQ(sheetTexts().last(), QStringLiteral("installer: Error - The package is damaged. / "));
    shoot(w, QStringLiteral("failed"));
}

} // namespace
