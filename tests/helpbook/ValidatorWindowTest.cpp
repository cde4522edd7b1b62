// The validation window offscreen: progress, then the findings by file with
// their badges and the orphan group, the contextual menu's commands, a
// refresh after a page was mended, and closing in the middle of a run.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "helpbook/HTMLValidator.h"
#include "helpbook/helpScanner.h"
#include "macos/Workspace.h"
#include "services/TWBookmark.h"
#include "support/ResourcePictures.h"
#include "support/TestFiles.h"
#include "support/Screenshots.h"

namespace {

// Keeps the event loop turning until the condition holds or ms have passed. The condition is
// evaluated again on each try, and ASSERT_TRUE leaves the calling function on a timeout, so this
// fits only functions that return void.
#define WAIT_FOR(condition, ms) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, ms)) << #condition

const QByteArray kGoodHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n";

QByteArray goodPage(const QByteArray& title, const QByteArray& body) {
    return kGoodHead + "<title>" + title + "</title>\n<meta name=\"description\" content=\"About " + title +
           "\" />\n<meta name=\"keywords\" content=\"" + title + ", words\" />\n</head>\n<body>\n" + body +
           "\n</body>\n</html>\n";
}

// Each test gets a new temporary folder, and the desktop calls are caught in lists instead of
// reaching the real desktop. A test writes its pages, calls open() and then waits for inResults().
class ValidatorWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifdef CRATELOOM_RESOURCE_PICTURES
        // The finding kinds' pictures, as the build draws them into the resources.
        ASSERT_TRUE(testsupport::drawResourcePictures(QStringLiteral(CRATELOOM_RESOURCE_PICTURES)));
#endif
    }
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The probe answers yes whatever network the machine has, so the link check does not hang
        // on it.
        HTMLValidator::connectionProbe() = [] { return true; };
        macos::WorkspaceDesktop desktop;
        // These functions capture the fixture, so TearDown must replace them before it is
        // destroyed.
        desktop.showItems = [this](const QList<QUrl>& items) {
            for (const QUrl& u : items)
                shown << u.toLocalFile();
            return true;
        };
        desktop.openUrl = [this](const QUrl& url) {
            opened << url.toLocalFile();
            return true;
        };
        // No program ever starts, which makes choosing an editor fall back to openUrl and land in
        // opened.
        desktop.startProgram = [](const QString&, const QStringList&) { return false; };
        macos::setWorkspaceDesktop(desktop);
        macos::setDesktopFailureReporter([this](const QString& m) { failures << m; });
    }
    // The window goes first, while the desktop hooks still point at a living fixture. It may
    // already be gone when a test closed it, hence the check.
    void TearDown() override {
        if (window)
            window->close();
        // Deferred deletions wait for an event loop, and none runs here, so they are delivered by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        macos::setWorkspaceDesktop(macos::WorkspaceDesktop());
        macos::setDesktopFailureReporter({});
    }
    QString lang() const { return temp.filePath(QStringLiteral("Sample/English.lproj")); }
    void write(const QString& relative, const QByteArray& bytes) { testfiles::writeFile(lang() + QLatin1Char('/') + relative, bytes); }
    // The window has no parent and frees itself once closed. Pages for the first run must be on
    // disk before this call, as it starts the scan.
    void open() {
        window = new helpScanner();
        window->scan({std::make_shared<TWBookmark>(fw::FileHandle::make(lang()), 0)}, QStringLiteral("Sample"));
    }
    // Tells the two layouts apart by the list's position: y is 0 with the results and 94 during
    // progress.
    bool inResults() const { return window && window->Listbox1->y() == 0; }
    // Pending events are handled first so that the picture shows the current layout.
    static void shot(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(QStringLiteral("validator-") + name));
    }
    QTreeWidgetItem* groupRow(const QString& heading) const {
        for (int i = 0; i < window->Listbox1->topLevelItemCount(); ++i)
            if (auto g = groupListBox::groupOf(window->Listbox1->topLevelItem(i)); g && g->heading == heading)
                return window->Listbox1->topLevelItem(i);
        return nullptr;
    }
    // A missing group gives an empty list, so a comparison fails with a readable difference
    // instead of a crash.
    QStringList itemsOf(const QString& heading) const {
        QStringList out;
        if (auto g = window->Listbox1->group(heading))
            for (const auto& [text, icon] : g->item)
                out << text;
        return out;
    }
    // Adds up the items of all groups, the orphaned files included.
    int itemCount() const {
        int n = 0;
        for (int i = 0; i < window->Listbox1->topLevelItemCount(); ++i)
            if (auto g = groupListBox::groupOf(window->Listbox1->topLevelItem(i)))
                n += int(g->item.size());
        return n;
    }

    QTemporaryDir temp;
    // Turns null when the window deletes itself, which the closing test checks.
    QPointer<helpScanner> window;
    QStringList shown, opened, failures;
};

TEST_F(ValidatorWindow, ProgressThenFindingsByFileWithTheirBadgesAndMenu) {
    QTcpServer silent; // takes the connection and never answers
    // No port is given, so the system picks a free one, and serverPort() puts it into the page's
    // link.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    write(QStringLiteral("index.html"),
          goodPage("Start", "<p><a href=\"pages/detail.html\">more</a>\n<img src=\"pictures/gone.png\" />\n"
                            "<a href=\"http://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/x\">web</a></p>"));
    write(QStringLiteral("pages/detail.html"),
          "<html><head><title>Start</title></head>\n<body><p><a href=\"../index.html\">back</a></p></body></html>");
    // No page refers to this file, which makes it the one orphan.
    write(QStringLiteral("pictures/unused.png"), QByteArray(3000, 'p'));
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sample HTML Validation"));
    EXPECT_EQ(window->progressTitle->text(), QStringLiteral("Checking XHTML files in \"Sample\"..."));
    EXPECT_EQ(window->errorCount->text(), QStringLiteral("Scanning Help Folders..."));
    EXPECT_EQ(window->size(), QSize(600, 500));
    // The run waits on the web link: the progress layout, with what the
    // first drain applied.
    WAIT_FOR(window->progressSubMessage->text().startsWith(QStringLiteral("Checking URL")), 5000);
    EXPECT_EQ(window->Listbox1->y(), 94);
    shot(window, QStringLiteral("progress"));

    WAIT_FOR(inResults(), 20000);
    // The progress panel moves up by its 94 pixels, out of sight, and the list takes its place at
    // the top.
    EXPECT_EQ(window->PagePanel1->y(), -94);
    EXPECT_EQ(window->Listbox1->height(), 455);
    const QString index = QStringLiteral("English.lproj/index.html");
    const QString detail = QStringLiteral("English.lproj/pages/detail.html");
    EXPECT_EQ(itemsOf(index), (QStringList{QStringLiteral("Line 12: IMG 'src' missing: pictures/gone.png"),
                                           QStringLiteral("Line 12: Img should have a 'alt' attribute"),
                                           QStringLiteral("Line 13: A 'href' missing: http://127.0.0.1:%1/x")
                                               .arg(silent.serverPort())}));
    EXPECT_TRUE(itemsOf(detail).contains(QStringLiteral("Line 1: Duplicate Page Title: Start")));
    EXPECT_TRUE(itemsOf(detail).contains(QStringLiteral("Please use XHTML, better performance in Help Viewer.")));
    EXPECT_EQ(itemsOf(helpScanner::kOrphanedFiles()), QStringList{QStringLiteral("English.lproj/pictures/unused.png")});
    EXPECT_EQ(window->Listbox1->group(index)->summary, QStringLiteral("3 Errors"));
    EXPECT_EQ(window->Listbox1->group(helpScanner::kOrphanedFiles())->summary, QStringLiteral("1 File"));
    // The total counts the orphan as well as the pages' findings. This plural wording does not
    // hold for a single finding, which reads "An error found".
    EXPECT_EQ(window->errorCount->text(), QString::number(itemCount()) + QStringLiteral(" Errors found"));
    EXPECT_EQ(window->listedFindings(), itemCount());
    EXPECT_FALSE(groupRow(index)->isExpanded());
    shot(window, QStringLiteral("results-collapsed"));
    for (int i = 0; i < window->Listbox1->topLevelItemCount(); ++i)
        window->Listbox1->topLevelItem(i)->setExpanded(true);
    window->Listbox1->scrollToItem(groupRow(detail));
    shot(window, QStringLiteral("results-expanded-wrapped"));

    // The contextual menu of a page's group.
    QStringList captions;
    // Set before the menu opens, because displayContextualMenu returns only after the menu is
    // dismissed. The timer fires inside the menu's own event loop, reads the captions and closes
    // it.
    QTimer::singleShot(300, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : popup->actions())
                captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
            // A second pass, so the submenu's entries come after all top-level ones: ">Coda 2"
            // follows "Show In Finder" although it belongs to "Open With".
            for (QAction* a : popup->actions())
                if (a->menu())
                    for (QAction* sub : a->menu()->actions())
                        captions << QStringLiteral(">") + sub->text();
            // The popup is a window of its own and missing from the window's rendering, so it is
            // painted on top.
            QPixmap picture(window->size());
            window->render(&picture);
            QPainter p(&picture);
            p.drawPixmap(120, 80, popup->grab());
            p.end();
            picture.save(testsupport::screenshotPath(QStringLiteral("validator-context-menu")));
            popup->close();
        }
    });
    window->displayContextualMenu(groupRow(index));
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Open With"), QStringLiteral("-"), QStringLiteral("Show In Finder"),
                                     QStringLiteral(">Coda 2"), QStringLiteral(">TextEdit"), QStringLiteral(">TextWrangler")}));
    EXPECT_TRUE(shown.isEmpty() && opened.isEmpty()) << "a dismissed menu does nothing";
    // A finding's row leads to the page that holds it, not to whatever the finding names.
    const fw::FileRef file = helpScanner::fileOfRow(groupRow(index)->child(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->nativePath(), fw::FileHandle::make(lang() + QStringLiteral("/index.html"))->nativePath());
    // The command arrives in lower case here, while the menu's caption is "Show In Finder".
    helpScanner::carryOutMenuItem(file, QStringLiteral("show in finder"), QString());
    EXPECT_EQ(shown, QStringList{file->nativePath()});
    helpScanner::carryOutMenuItem(file, QStringLiteral("TextEdit"), QStringLiteral("TextEdit"));
    EXPECT_EQ(opened, QStringList{file->nativePath()}) << "no such editor here: the default application opens it";
    // The orphan group names no file of its own: no menu.
    EXPECT_FALSE(helpScanner::fileOfRow(groupRow(helpScanner::kOrphanedFiles())));
}

TEST_F(ValidatorWindow, ARefreshAfterAPageIsMendedDropsItsFindings) {
    write(QStringLiteral("index.html"), goodPage("Start", "<p><img src=\"gone.png\" alt=\"\" /><a href=\"index.html\">me</a></p>"));
    open();
    WAIT_FOR(inResults(), 20000);
    EXPECT_EQ(itemsOf(QStringLiteral("English.lproj/index.html")),
              QStringList{QStringLiteral("Line 11: IMG 'src' missing: gone.png")});
    EXPECT_EQ(window->errorCount->text(), QStringLiteral("An error found"));

    write(QStringLiteral("index.html"), goodPage("Start", "<p><a href=\"index.html\">me</a></p>"));
    window->refreshButton->click();
    // The click must restore this layout at once. Otherwise the wait for inResults() below would
    // be satisfied by the old results.
    EXPECT_EQ(window->Listbox1->y(), 94) << "back to the progress layout";
    EXPECT_EQ(window->errorCount->text(), QStringLiteral("Scanning Help Folders..."));
    WAIT_FOR(inResults(), 20000);
    // A page without findings gets no group at all, not an empty one.
    EXPECT_EQ(window->Listbox1->topLevelItemCount(), 0);
    EXPECT_EQ(window->errorCount->text(), QStringLiteral("0 Errors found"));
}

TEST_F(ValidatorWindow, ClosingInTheMiddleOfARunLeavesNoThreadBehind) {
    // Each body is 8 bytes repeated 3000 times, 24,000 bytes, so the 300 pages hold over 7 MB and
    // keep the run busy until the window closes. The numbered titles avoid duplicates.
    for (int i = 0; i < 300; ++i)
        write(QStringLiteral("p%1.html").arg(i), goodPage("P" + QByteArray::number(i), QByteArray("<P>x</p>").repeated(3000)));
    open();
    // The window owns the validator, so this pointer is good only until the window is deleted.
    HTMLValidator* scanner = window->scanner.get();
    WAIT_FOR(window->pendingMessages() > 0 || window->listedFindings() > 0, 10000);
    // If the run had already ended, closing would prove nothing about stopping it.
    ASSERT_TRUE(scanner->isRunning());
    QElapsedTimer clock;
    clock.start();
    window->close();
    // The clock covers close() alone, as the deletion follows on the next line.
    EXPECT_LT(clock.elapsed(), 1000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the closed window frees itself, and its validator with it";
    // Nothing the run had queued reaches anything afterwards.
    QTest::qWait(1200);
}

} // namespace
