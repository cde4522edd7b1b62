// The run window over an engine with scripted steps: progress, grouping,
// completion, the actions menu, Cancel and the unattended log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <QToolButton>
#include <QTreeWidget>

#include "FakeSteps.h"
#include "RecordingRunContext.h"
#include "controls/blackNotification.h"
#include "docframework/MenuHandlers.h"
#include "controls/groupListBox.h"
#include "framework/SystemLog.h"
#include "document/SigningServices.h"
#include "identities/identityMenu.h"
#include "support/BundleBuilder.h"
#include "support/Identities.h"
#include "support/RecordingDesktop.h"
#include "support/Screenshots.h"
#include "wraprun/wrappingWindow.h"

using namespace testsupport;

#include "support/QtPrinters.h"

namespace {

// The banner a finished run posts outlives its test; it goes with the test
// program, as it goes with the program when it quits.
class BannerCleanup : public ::testing::Environment {
public:
    // gtest calls this once, after the last test. The short wait runs the event loop, so a banner
    // still queued by the last run gets the chance to open and be deleted with the others.
    void TearDown() override {
        QTest::qWait(50);
        for (blackNotification* banner : blackNotification::openNotification())
            delete banner;
    }
};
// gtest takes ownership of the environment, so nothing here deletes it. The static initializer
// registers it before the tests run, which is when gtest expects it.
[[maybe_unused]] ::testing::Environment* const kBannerCleanup = ::testing::AddGlobalTestEnvironment(new BannerCleanup);

// Runs the calling thread's event loop until the condition holds, which is what lets messages
// queued by the worker reach the window. After a timeout the condition is asked once more, so one
// that came true in the last round still counts; false means it never did.
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Owns a window and, until start(), the engine it will run. The folder is declared first and so is
// destroyed last, after the window and the engine that use files in it. The window can disappear
// on its own once closed, hence the guarded pointer beside the raw one.
struct WindowRun {
    QTemporaryDir dir;
    FakeSteps* steps = nullptr;
    wrappingWindow::Window* window = new wrappingWindow::Window();
    QPointer<wrappingWindow::Window> alive = window;

    // Prepares the run without starting it: the engine stays in the fixture, so a test can still
    // change the run or script the steps before calling start().
    explicit WindowRun(const PList& settings = {}, int action = WrapRun::kWrap,
                       const QString& name = QStringLiteral("My App")) {
        auto snapshot = snapshotWith(settings);
        // Creating the Contents folder also creates the .app folder, so the source bundle exists
        // on disk.
        QDir().mkpath(dir.path() + "/src/" + name + ".app/Contents");
        snapshot->file = fw::FileHandle::make(dir.path() + "/src/" + name + ".app");
        auto fake = std::make_unique<FakeSteps>();
        // Taken before the move below, which leaves fake empty. The engine owns the steps from
        // then on, so this pointer is good only as long as the engine lives.
        steps = fake.get();
        engine = std::make_unique<WrapEngine>(snapshot, std::move(fake));
        engine->run().wrappingAction = action;
        engine->run().targetFolder = fw::FileHandle::make(dir.path() + "/out");
        engine->run().applicationPropertyList = plistDictionary({{"CFBundleExecutable", "App"}}, true);
        engine->run().logSink = [](const QString&) {};
    }
    // Deletes the window only if it still exists: after a close it may already have gone, and the
    // guarded pointer is then null.
    ~WindowRun() {
        if (alive)
            delete alive.data();
    }
    // Hands the engine over, leaving the fixture's own pointer null, so it can be called once per
    // fixture. Connections to w.engine have to be made before it.
    void start() {
        window->show();
        window->start(std::move(engine), nullptr);
    }
    // Finds the run on either side of start(): in the fixture before, in the window after. It goes
    // through the raw window pointer, so call it only while the window exists.
    WrapRun& run() { return window->engine() ? window->engine()->run() : engine->run(); }
    std::unique_ptr<WrapEngine> engine;
};

const char* kIdentity = "Developer ID Application: A";

// The run window's identity box is the identities subsystem's pop-up.
const bool kIdentitiesRegistered = (identities::registerIdentityServices(), true);

} // namespace

TEST(wrappingWindow, RunningShowsPhaseAndProgressAndCancelStopsTheWorker) {
    WindowRun w({{"codesigning", PList{{"signingIdentity", kIdentity}}}});
    // Declared after w and therefore destroyed before it, so the worker has to be done with the
    // signing step before the test returns.
    QSemaphore inSign;
    w.steps->blockInSign = &inSign;
    w.start();
    // Two waits for two threads: the semaphore tells that the worker has reached signing, the
    // label that the window has taken in the message about it.
    ASSERT_TRUE(waitUntil([&] { return inSign.available() > 0; }));
    ASSERT_TRUE(waitUntil([&] { return w.window->progressSubTitle()->text().startsWith("Code signing"); }));
    EXPECT_EQ(w.window->progressTitle()->text(), "Wrapping the application...");
    EXPECT_TRUE(w.window->ProgressWheel1()->isVisible());
    // Strictly between the ends of the range: steps have been counted, but the run is not
    // complete.
    EXPECT_GT(w.window->stepProgress()->value(), 0);
    EXPECT_LT(w.window->stepProgress()->value(), w.window->stepProgress()->maximum());
    EXPECT_EQ(w.window->CancelButton()->text(), "Cancel");
    EXPECT_TRUE(w.window->identityDisplay()->isVisible());
    EXPECT_FALSE(w.window->revealButton()->isEnabled());
    w.window->grab().save(screenshotPath("wrappingWindow-running"));

    // The window goes away once closed: what it knew is taken as it closes.
    bool closed = false, ended = false, finished = true;
    QStringList calls;
    auto* win = w.window;
    FakeSteps* steps = w.steps;
    // The flags start at the opposite of what is expected (ended false, finished true), so the
    // checks below can pass only if this handler ran and copied the real values.
    QObject::connect(win, &wrappingWindow::Window::closedAfterRun, [&] {
        closed = true;
        ended = win->workerEnded();
        finished = win->isFinished();
        calls = steps->calls;
    });
    // click() calls the handler before it returns, and the title is checked with no events
    // processed in between, so the window has to change it at once.
    win->CancelButton()->click();
    // The window says so while the run stops.
    EXPECT_EQ(win->progressTitle()->text(), "Wrapping cancelled by the user.");
    win->grab().save(screenshotPath("wrappingWindow-cancelling"));
    // From here on win may be gone; only the copied locals are read.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(finished);
    // Together these place the stop: signing had been entered, and the run ended before packaging.
    EXPECT_TRUE(calls.contains("sign"));
    EXPECT_FALSE(calls.contains("package"));
}

// The progress line while the copy is signed, beside the identity in a
// window too narrow for both: it ends in an ellipsis where it doesn't fit, painted
// just as a line of the shortened text would be, with the whole text as tip.
TEST(wrappingWindow, ALongProgressLineIsElidedWithTheWholeTextAsTip) {
    WindowRun w({{"codesigning", PList{{"signingIdentity", kIdentity}}}});
    QSemaphore inSign;
    w.steps->blockInSign = &inSign;
    w.start();
    ASSERT_TRUE(waitUntil([&] { return inSign.available() > 0; }));
    QLabel* line = w.window->progressSubTitle();
    ASSERT_TRUE(waitUntil([&] { return line->text().startsWith("Code signing"); }));
    ASSERT_TRUE(waitUntil([&] { return w.window->identityDisplay()->isVisible(); }));
    // Narrower than the line and the identity beside it need (as the
    // designed width is with a larger font).
    w.window->resize(430, w.window->height());
    // Lets the layout settle, since the label's rectangle is measured next.
    QApplication::processEvents();
    // text() keeps the full line even while a shortened one is painted, which is why the painting
    // has to be compared as an image.
    const QString whole = line->text();
    const QRect room = line->contentsRect();
    // Guards the test itself: if the line fitted, the comparison below would prove nothing about
    // shortening.
    ASSERT_GT(line->fontMetrics().horizontalAdvance(whole), room.width()) << "the line needs more than its rectangle";
    // Both pictures are converted to the same format, so that they are compared by colour alone.
    const QImage painted = line->grab().toImage().convertToFormat(QImage::Format_RGB32);
    w.window->grab().save(screenshotPath("wrappingWindow-elided-progress"));

    // The reference is an ordinary label with the same font, palette and size, given text already
    // shortened to the width of the contents. Plain text format keeps Qt from reading the line as
    // rich text.
    QLabel expected;
    expected.setTextFormat(Qt::PlainText);
    expected.setFont(line->font());
    expected.setPalette(line->palette());
    expected.setText(line->fontMetrics().elidedText(whole, Qt::ElideRight, room.width()));
    expected.resize(line->size());
    ASSERT_TRUE(expected.text().endsWith(QChar(0x2026)));
    ASSERT_LE(line->fontMetrics().horizontalAdvance(expected.text()), room.width());
    const QImage drawn = expected.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(painted == drawn) << "the line is painted shortened, not cut";
    EXPECT_EQ(line->toolTip(), whole);
    EXPECT_EQ(whole, QStringLiteral("Code signing the application with Crateloom Engine..."));

    // Wide enough again: the whole line, and no tip.
    w.window->resize(w.window->width() + 400, w.window->height());
    QApplication::processEvents();
    // grab() paints the label straight away, so a tip that is updated during painting is current
    // when it is read.
    line->grab();
    EXPECT_EQ(line->toolTip(), QString());
    // The window may delete itself after the click, so the wait accepts either a vanished window
    // or an ended worker. It must not be left out, as the worker uses the local semaphore.
    QPointer<wrappingWindow::Window> window = w.window;
    window->CancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !window || window->workerEnded(); }));
}

TEST(wrappingWindow, FindingsGrowTheWindowIntoGroupsWithSummaries) {
    WindowRun w;
    w.start();
    ASSERT_TRUE(waitUntil([&] { return w.window->isFinished(); }));
    // The height with the list still hidden, as the baseline for the growth checked below.
    const int before = w.window->height();
    EXPECT_TRUE(w.window->notices()->isHidden()); // success rows alone keep the list hidden
    EXPECT_FALSE(w.window->popoutReport()->isEnabled());

    auto* win = w.window;
    // Called directly on this thread, so the rows can be checked without waiting. The leading
    // "/Contents" is dropped for display: "/Contents/Frameworks/F.framework/F -odd" becomes
    // "/Frameworks/F.framework/F -odd".
    win->notificationReceived(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("/Contents/Frameworks/F.framework/F -odd")));
    EXPECT_FALSE(win->notices()->isHidden());
    EXPECT_GT(win->height(), before);
    // Without the leading slash and the capital this is not the prefix, so the row must stay
    // "contents/x".
    win->notificationReceived(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("contents/x")));
    // A doubled ampersand is shown as a single one.
    win->notificationReceived(RunContext::kAutoFix, fw::Variant(QStringLiteral("fixed && done")));
    auto issues = win->notices()->group(wrappingWindow::kPotentialIssues());
    ASSERT_TRUE(issues);
    EXPECT_EQ(issues->summary, "2 Issues");
    EXPECT_EQ(issues->item.front().first, "/Frameworks/F.framework/F -odd");
    EXPECT_EQ(issues->item.back().first, "contents/x");
    auto fixes = win->notices()->group(wrappingWindow::kFixesAppliedToTheApplication());
    ASSERT_TRUE(fixes);
    EXPECT_EQ(fixes->summary, "1 Fix");
    EXPECT_EQ(fixes->item.front().first, "fixed & done");
    // Issues open unfolded so that they are seen; fixes stay folded under their summary.
    EXPECT_TRUE(issues->exposed);
    EXPECT_FALSE(fixes->exposed);
    // The same path 1,234 times: repeats are counted one by one, not merged, and the summary
    // groups the thousands.
    for (int i = 0; i < 1234; ++i)
        win->notificationReceived(RunContext::kPermissionCorrected, fw::Variant(QStringLiteral("/a")));
    EXPECT_EQ(win->notices()->group("permissions corrected for these items")->summary, "1,234 Items");
    win->grab().save(screenshotPath("wrappingWindow-grown"));
}

TEST(wrappingWindow, FinishedRunOffersActionsByIdentityAndPackage) {
    struct Case {
        const char* identity;
        bool mas;
        const char* package; // file name made by the packaging step, or ""
        QStringList rows;
    };
    // Unsigned without a package gives the plain test alone; signed with a zip gives the
    // quarantine test and mailing the zip; a signed pkg built for MAS goes back to the plain test
    // and adds the installer rows after "-".
    const Case cases[] = {
        {"", false, "", {"Test Application"}},
        {kIdentity, false, "My App.zip", {"Test Application with Quarantine", "Email Zip File"}},
        {kIdentity, true, "My App.pkg", {"Test Application", "-", "Test Installer", "Email Installer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        WindowRun w({{"codesigning", PList{{"signingIdentity", c.identity}}}});
        // Still the fixture's engine at this point; the run's settings have to be in place before
        // start().
        w.run().buildingForMAS = c.mas;
        w.steps->authority = c.identity;
        const QString package = c.package;
        // The name is captured by value, because the steps keep this function and call it later,
        // during the run. With an empty name packagedApplication stays unset, which is the case
        // without a package.
        w.steps->onPackage = [package](WrapRun& run) {
            if (package.isEmpty())
                return;
            run.packagedApplication = run.targetFolder->child(package);
            // Opening for writing is enough to create the file; it stays empty.
            QFile f(run.packagedApplication->nativePath());
            f.open(QIODevice::WriteOnly);
        };
        w.start();
        ASSERT_TRUE(waitUntil([&] { return w.window->isFinished(); }));
        // Only the beginning is compared, since the time that follows differs from run to run.
        EXPECT_TRUE(w.window->progressTitle()->text().startsWith("Wrapping completed in "));
        EXPECT_EQ(w.window->CancelButton()->text(), "Close");
        EXPECT_TRUE(w.window->ProgressWheel1()->isHidden());
        EXPECT_TRUE(w.window->revealButton()->isEnabled());
        EXPECT_EQ(w.window->actionRows(), c.rows);
        if (package.endsWith(".pkg"))
            w.window->grab().save(screenshotPath("wrappingWindow-finished"));
    }
}

// The outside checker is offered once the registry finds it in the user's
// applications, and the wrapped application is opened with it.
TEST(wrappingWindow, AnInstalledOutsideCheckerIsOfferedAndOpensTheCopy) {
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    // The user's applications are looked up below HOME, so an empty folder there hides a checker
    // really installed on this machine. The variable belongs to the whole process, hence the saved
    // value.
    qputenv("HOME", QFile::encodeName(home.path()));
    testsupport::RecordingDesktop desktop;
    const wrappingWindow::OutsideChecker& checker = wrappingWindow::outsideChecker();
    ASSERT_FALSE(checker.bundleIdentifier.isEmpty());
    ASSERT_FALSE(checker.displayName.isEmpty());
    // Built from the checker's own display name, so the test follows a change of that name.
    const QString row = QStringLiteral("Check with \"") + checker.displayName + QStringLiteral("\"");
    {
        // Runs in a scope of its own, so this window is gone before the checker is installed and a
        // new window makes the second list.
        WindowRun before;
        before.start();
        ASSERT_TRUE(waitUntil([&] { return before.window->isFinished(); }));
        EXPECT_FALSE(before.window->actionRows().contains(row)) << "not installed: no row";
    }
    // A minimal bundle in HOME's Applications folder, carrying the expected identifier and an
    // executable named "checker", which is looked for in the launch below.
    fixtures::BundleBuilder tool(home.filePath(QStringLiteral("Applications/") + checker.displayName + QStringLiteral(".app")));
    tool.application(checker.bundleIdentifier, QStringLiteral("checker"));
    ASSERT_TRUE(tool.write());
    WindowRun w;
    w.start();
    ASSERT_TRUE(waitUntil([&] { return w.window->isFinished(); }));
    EXPECT_EQ(w.window->actionRows(), (QStringList{QStringLiteral("Test Application"), row}));
    w.window->chooseAction(row);
    ASSERT_EQ(desktop.started.size(), 1);
    // Each recorded launch is the program followed by its arguments: the first entry is the
    // checker's executable, and the rest must be exactly the path of the wrapped copy.
    EXPECT_TRUE(desktop.started.front().front().endsWith(QStringLiteral("/Contents/MacOS/checker")))
        << desktop.started.front().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(desktop.started.front().mid(1), QStringList{w.run().wrappedApplication->nativePath()});
    qputenv("HOME", savedHome);
}

TEST(wrappingWindow, AbortedRunSaysSoAndVerifyOffersNoActions) {
    WindowRun w({}, WrapRun::kVerify);
    w.steps->report = appReport({});
    w.start();
    // An aborted run counts as finished too; the title is what tells it from a completed one.
    ASSERT_TRUE(waitUntil([&] { return w.window->isFinished(); }));
    EXPECT_EQ(w.window->progressTitle()->text(), "Wrapping Aborted");
    EXPECT_EQ(w.window->progressSubTitle()->text(), "Major errors found.");
    // The report can be opened here, whereas after a run without findings the button stays
    // disabled.
    EXPECT_TRUE(w.window->popoutReport()->isEnabled());
    EXPECT_FALSE(w.window->TestButton()->isEnabled());
    EXPECT_FALSE(w.window->revealButton()->isEnabled());
    w.window->grab().save(screenshotPath("wrappingWindow-aborted"));
}

TEST(wrappingWindow, TitledByTheDocumentAndAnswersCloseAndLog) {
    WindowRun w;
    EXPECT_EQ(w.window->windowTitle(), "Untitled");
    w.start();
    // Read straight after start(), without processing events, so the title has to be set within
    // that call.
    EXPECT_EQ(w.window->windowTitle(), "My App.app");
    // Waits for the worker as well as the final message, so the close below is a plain close and
    // not a cancelled run.
    ASSERT_TRUE(waitUntil([&] { return w.window->isFinished() && w.window->workerEnded(); }));
    // False means the window doesn't handle the command.
    EXPECT_FALSE(w.window->handleMenuItem("EditCopy"));
    EXPECT_TRUE(w.window->handleMenuItem("viewlogdata")); // without a document: nothing to show
    bool closed = false;
    QObject::connect(w.window, &wrappingWindow::Window::closedAfterRun, [&] { closed = true; });
    // The menu bar's commands reach the window through its handlers.
    EXPECT_TRUE(docframework::hasMenuHandler(w.window, "viewLogData"));
    // The result is an optional: comparing it with an engaged true rejects both a missing
    // handler's empty result and a handler that answered false.
    EXPECT_EQ(docframework::menuHandlers(w.window).run("FileClose"), std::optional<bool>(true));
    EXPECT_TRUE(waitUntil([&] { return closed; }));

    // Its shortcut is the window's own (the document window's bar is out of reach).
    WindowRun again;
    again.start();
    ASSERT_TRUE(waitUntil([&] { return again.window->isFinished() && again.window->workerEnded(); }));
    bool closedAgain = false;
    QObject::connect(again.window, &wrappingWindow::Window::closedAfterRun, [&] { closedAgain = true; });
    // Found by key and context rather than by text; QKeySequence::Close stands for the platform's
    // usual close key.
    QAction* closeItem = nullptr;
    for (QAction* a : again.window->actions())
        if (a->shortcut() == QKeySequence(QKeySequence::Close) && a->shortcutContext() == Qt::WindowShortcut)
            closeItem = a;
    ASSERT_TRUE(closeItem);
    closeItem->trigger();
    EXPECT_TRUE(waitUntil([&] { return closedAgain; }));
}

TEST(wrappingWindow, SignedRowsShowTheItemsIconAndLongRowsTheirWholeText) {
    WindowRun w;
    w.start();
    // Once the worker has ended no message of the run can mix with the ones sent by hand, so the
    // rows can be counted exactly.
    ASSERT_TRUE(waitUntil([&] { return w.window->isFinished() && w.window->workerEnded(); }));
    const fw::FileRef app = fw::FileHandle::make(w.dir.path() + "/src/My App.app");
    const fw::Variant signedValue = RunContext::signedItem("/Contents/MacOS/App", app);
    ASSERT_TRUE(signedValue.array()) << "the value is the pair of name and icon";
    w.window->notificationReceived(RunContext::kCodeSigned, signedValue);
    // A bare string instead of the pair: the row is still added, but its icon stays unset.
    w.window->notificationReceived(RunContext::kCodeSigned, fw::Variant(QStringLiteral("/Contents/MacOS/plain")));
    const auto group = w.window->notices()->group("Files that were code signed");
    ASSERT_TRUE(group);
    ASSERT_EQ(group->item.size(), 2u);
    EXPECT_EQ(group->item[0].first, "/MacOS/App");
    ASSERT_TRUE(group->item[0].second.has_value());
    EXPECT_TRUE(group->item[0].second->isValid());
    EXPECT_FALSE(group->item[1].second.has_value());

    // A text wider than the list keeps its start and has its whole text as its tip.
    const QString longText = "/Frameworks/sharp-darwin-arm64-" + QString(60, 'x') + "/Versions/A/lib is not code signed";
    w.window->notificationReceived(RunContext::kPotentialIssue, fw::Variant(longText));
    w.window->notificationReceived(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("short")));
    QApplication::processEvents();
    EXPECT_EQ(w.window->notices()->textElideMode(), Qt::ElideRight);
    // Two groups have two rows by now, the signed files and the issues. The loop doesn't stop at
    // the first, so it keeps the later one, which has to be the issues group for the checks below.
    QTreeWidgetItem* issues = nullptr;
    for (int i = 0; i < w.window->notices()->topLevelItemCount(); ++i)
        if (w.window->notices()->topLevelItem(i)->childCount() == 2)
            issues = w.window->notices()->topLevelItem(i);
    ASSERT_TRUE(issues);
    EXPECT_EQ(issues->child(0)->toolTip(0), longText);
    // A row that fits gets no tip.
    EXPECT_EQ(issues->child(1)->toolTip(0), QString());
    w.window->grab().save(screenshotPath("wrappingWindow-long-rows"));
}

TEST(wrappingWindow, CompletionTimeIsWholeSecondsOrAClock) {
    // The fraction is cut off, not rounded: 42.7 gives 42. From a minute up it is a clock: 150 is
    // 2 × 60 + 30, and 3725 is 3600 + 2 × 60 + 5, written without leading zeros.
    EXPECT_EQ(wrappingWindow::completionTime(42.7), "42 seconds");
    EXPECT_EQ(wrappingWindow::completionTime(150), "2:30");
    EXPECT_EQ(wrappingWindow::completionTime(3725), "1:2:5");
}

TEST(wrappingWindow, UnattendedRunWithoutErrorsAppendsTheLogAndCloses) {
    // Each round has a new window and folder, so the second shows that an unattended run works
    // again in the same program.
    for (int round = 0; round < 2; ++round) {
        WindowRun w({}, WrapRun::kUnattendedWrap);
        bool closed = false;
        // Connected before start(), because this run closes its window without being asked.
        QObject::connect(w.window, &wrappingWindow::Window::closedAfterRun, [&] { closed = true; });
        // In place before the run starts and gone with the round, so the lines of one round don't
        // count in the next.
        const fw::SystemLogCapture systemLog;
        w.start();
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_TRUE(QFileInfo::exists(w.dir.path() + "/out/wrapping.log"));
        // The three steps of the close, in order, in the system log.
        QStringList steps;
        // The capture may hold lines from elsewhere, so only those with this prefix are compared,
        // in the order they were logged.
        for (const QString& line : systemLog.lines())
            if (line.startsWith("wrappingWindow.notificationReceived "))
                steps << line;
        EXPECT_EQ(steps, (QStringList{"wrappingWindow.notificationReceived hide Window",
                                      "wrappingWindow.notificationReceived close Wrapping Window",
                                      "wrappingWindow.notificationReceived close document window"}));
    }
    // A second append goes to the end of the same file.
    QTemporaryDir dir;
    auto folder = fw::FileHandle::make(dir.path());
    // An empty result means the text was written; otherwise it is the error.
    EXPECT_TRUE(wrappingWindow::Window::writeRunLog(folder, "one\n").isEmpty());
    EXPECT_TRUE(wrappingWindow::Window::writeRunLog(folder, "two\n").isEmpty());
    QFile f(dir.path() + "/wrapping.log");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "one\ntwo\n");
}

TEST(wrappingWindow, UnattendedRunWithAnIssueStaysOpenAndAFailedLogIsShown) {
    {
        WindowRun w({}, WrapRun::kUnattendedWrap);
        // The issue is added by the run itself during packaging, so it is already known when the
        // window decides whether to close.
        w.steps->onPackage = [](WrapRun& run) {
            run.addMessage(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("odd")));
        };
        w.start();
        ASSERT_TRUE(waitUntil([&] { return w.window->isFinished() && w.window->workerEnded(); }));
        EXPECT_TRUE(w.window->isVisible());
        // A run that stays open for its issue leaves the log unwritten.
        EXPECT_FALSE(QFileInfo::exists(w.dir.path() + "/out/wrapping.log"));
    }
    {
        // The log is a link leading out of the folder: nothing is written through it.
        WindowRun w({}, WrapRun::kUnattendedWrap);
        // Beside the target folder, not in it, and never created: if anything were written through
        // the link, this file would appear.
        const QString outside = w.dir.path() + "/outside.txt";
        // The link is made during packaging, so it is already there when the log is written after
        // the run.
        w.steps->onPackage = [outside](WrapRun& run) {
            QFile::link(outside, run.targetFolder->nativePath() + "/wrapping.log");
        };
        w.start();
        ASSERT_TRUE(waitUntil([&] { return w.window->isFinished() && w.window->workerEnded(); }));
        EXPECT_TRUE(w.window->isVisible());
        EXPECT_FALSE(QFileInfo::exists(outside));
        auto issues = w.window->notices()->group(wrappingWindow::kPotentialIssues());
        ASSERT_TRUE(issues);
        // Only the fixed beginning is compared; the reason follows it.
        EXPECT_TRUE(issues->item.front().first.startsWith("Unable to write wrapping.log: "));
    }
}

// The identity box at the top is the identity pop-up over the catalogue of
// this system's identity store: an identity the store holds is shown as
// such (it once read "Not found on this system" in every signed run, and cut
// the name), drawn transparent and disabled, as wide as its text.
TEST(wrappingWindow, IdentityBoxShowsTheStoresIdentityWhole) {
    QTemporaryDir keys;
    fixtures::TestIdentities maker(keys.filePath("Identities"), keys.filePath("Trust"));
    maker.addStandardSet();
    // Declared before the window and so destroyed after it: the store stays in place for as long
    // as the window can ask for it.
    fixtures::IdentityEnvironment env(maker.identitiesFolder(), maker.trustFolder());
    identities::registerIdentityServices();
    const QString label = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    WindowRun w({{"codesigning", PList{{"signingIdentity", label}}}});
    w.start();
    // No wait after start(): the box has to be filled and visible by the time that call returns.
    IdentityPopup* box = w.window->identityDisplay();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->transparent());
    EXPECT_EQ(box->signingIdentity(), label);
    EXPECT_EQ(box->status(), 1);
    EXPECT_EQ(box->statusMessage(), "Good for code & installer signing");
    // A lower bound measured in the box's own font, so it holds whatever font the platform uses.
    EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance("Test Maker") + 34);
    box->grab().save(screenshotPath("wrappingWindow-identityBox"));
    w.window->grab().save(screenshotPath("wrappingWindow-identity"));
    ASSERT_TRUE(waitUntil([&] { return w.window->isFinished(); }));
}

TEST(ProgressWheel, TurnsOnlyWhileShown) {
    wrappingWindow::ProgressWheel wheel;
    wheel.resize(32, 32);
    const int before = wheel.step();
    // qWait keeps the event loop running, so a timer left on in the hidden wheel would fire and
    // change the step.
    QTest::qWait(200);
    EXPECT_EQ(wheel.step(), before); // hidden: still
    wheel.show();
    QElapsedTimer turning;
    turning.start();
    while (wheel.step() == before && turning.elapsed() < 5000) // a loaded machine may be slow to tick
        QTest::qWait(20);
    EXPECT_NE(wheel.step(), before);
    wheel.hide();
    // Read after hide(), so a turn made before it doesn't count.
    const int stopped = wheel.step();
    QTest::qWait(200);
    EXPECT_EQ(wheel.step(), stopped);
}

// A Cancel pressed while the finished run's banner is on its way: the user
// stopped the run, so nothing announces it as wrapped.
TEST(wrappingWindow, NoBannerOnceCancelWasPressed) {
    // A name of its own: a banner an earlier run of this program queued may
    // still show meanwhile, and is not this run's announcement.
    const QString name = QStringLiteral("Cancelled Before Its Banner");
    WindowRun w({}, WrapRun::kWrap, name);
    // Written by the worker and read by this thread, hence atomic.
    std::atomic<bool> announced{false};
    // The direct connection runs in the thread that emits, so the flag is set although this thread
    // processes no events; a queued one would never arrive during the loop below. It has to be
    // made before start() moves the engine away.
    QObject::connect(w.engine.get(), &WrapEngine::banner, w.engine.get(), [&] { announced = true; }, Qt::DirectConnection);
    bool closed = false;
    QObject::connect(w.window, &wrappingWindow::Window::closedAfterRun, [&] { closed = true; });
    w.start();
    // The worker announces the end while this thread, busy, has not yet
    // taken the announcement: the click comes first.
    QElapsedTimer clock;
    clock.start();
    // Sleeps instead of using waitUntil, which would process events and deliver the announcement
    // before the click.
    while (!announced && clock.elapsed() < 20000)
        QThread::msleep(2);
    ASSERT_TRUE(announced);
    QTest::mouseClick(w.window->CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // Leaves time for a late banner to open, so that finding none means something.
    QTest::qWait(100);
    for (blackNotification* banner : blackNotification::openNotification())
        EXPECT_NE(banner->title(), name) << banner->subTitle().toStdString();
}
