// The help-folder scanner: the walk and the page examination on the worker,
// and the sheet with its stages, errors and Cancel.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "HelpBookFixture.h"
#include "helpbook/HelpFolderScan.h"
#include "helpbook/helpScannerMini.h"
#include "support/Screenshots.h"

using helpbook::ScanState;
using helpbook::scanningStages;

namespace {

// Checks the scan for a help folder's identifier, first the scan alone and then the sheet that
// shows it. The first tests call runHelpScan() on their own thread and read the ScanState it fills
// in: the stage reached, the pages found, the result or the error. The sheet tests go through
// scanHelp(), which returns only when the sheet has closed, so whatever must happen in between is
// put in the onShown hook beforehand. Sheet and worker share a ScanState, whose page list is
// guarded by a mutex.
class Scanner : public HelpBookFixture {
protected:
    // The scan reports failures in the words it finds in the state, so they are set before it
    // runs. The state is returned by pointer because its mutex can be neither copied nor moved.
    std::unique_ptr<ScanState> scan(const QString& root) {
        auto state = std::make_unique<ScanState>();
        state->noPagesMessage = QStringLiteral("no pages");
        state->noTitleMessage = QStringLiteral("no title");
        helpbook::runHelpScan(root, *state);
        return state;
    }
    // A missing key gives empty text. Needs a scan that left a result.
    static QString value(const ScanState& s, const char* key) {
        return s.rValue->lookup(fw::Variant(QLatin1String(key)), fw::Variant(QString())).toText();
    }
    // The identifier goes into the XML as it is, so it must hold no "<" or "&".
    static QByteArray infoPlist(const QString& identifier) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundleIdentifier</key><string>%1</string>"
                              "<key>HPDBookAccessPath</key><string>index.html</string>"
                              "<key>HPDBookIconPath</key><string>shrd/i.png</string></dict></plist>")
            .arg(identifier)
            .toUtf8();
    }
};

// The Info.plist and the page name different identifiers, so the result tells which of them was
// used.
TEST_F(Scanner, AHelpBundlesInfoPlistGivesTheIdentifierWithoutReadingPages) {
    testfiles::writeFile(path(QStringLiteral("Book.help/Contents/Info.plist")), infoPlist(QStringLiteral("com.x.help")));
    testfiles::writeFile(path(QStringLiteral("Book.help/Contents/Resources/en.lproj/index.html")),
                         page(QStringLiteral("t"), QStringLiteral("w"), QStringLiteral("from.page")));
    const auto s = scan(path(QStringLiteral("Book.help")));
    EXPECT_EQ(s->stage.load(), scanningStages::finished);
    // The bundle's identifier is handed over under the same key that a page's identifier would
    // use.
    EXPECT_EQ(value(*s, "AppleTitle"), QStringLiteral("com.x.help"));
    EXPECT_EQ(value(*s, "indexPage"), QStringLiteral("index.html"));
    EXPECT_EQ(value(*s, "AppleIcon"), QStringLiteral("shrd/i.png"));
    // 1 marks a book recognised by its Info.plist; the next test gets 0 for a folder known only by
    // its pages.
    EXPECT_EQ(s->rValue->lookup(fw::Variant(QStringLiteral("helpbooktype")), {}).toInt64(), 1);
    // The Info.plist cut off the rest of Contents: Resources was never walked.
    EXPECT_TRUE(s->htmlFile.isEmpty());
}

TEST_F(Scanner, PagesGiveTheIdentifierWhenNoInfoPlistDoes) {
    // An Info.plist outside a ".help" root is passed over.
    testfiles::writeFile(path(QStringLiteral("Folder/Info.plist")), infoPlist(QStringLiteral("ignored")));
    testfiles::writeFile(path(QStringLiteral("Folder/a.html")), page(QStringLiteral("a"), QStringLiteral("w"), QStringLiteral("first")));
    // The extension counts in any case, and subfolders are searched.
    testfiles::writeFile(path(QStringLiteral("Folder/sub/b.HTM")), page(QStringLiteral("b"), QStringLiteral("w"), QStringLiteral("second")));
    // .xhtml does not count as a page, hence two files below and not three.
    testfiles::writeFile(path(QStringLiteral("Folder/c.xhtml")), page(QStringLiteral("c"), QStringLiteral("w"), QStringLiteral("third")));
    const auto s = scan(path(QStringLiteral("Folder")));
    EXPECT_EQ(s->stage.load(), scanningStages::finished);
    EXPECT_EQ(s->htmlFile.size(), 2);
    // Both pages carry an identifier; the one in the subfolder wins, and its path relative to the
    // scanned folder becomes the index page.
    EXPECT_EQ(value(*s, "AppleTitle"), QStringLiteral("second"));
    EXPECT_EQ(value(*s, "indexPage"), QStringLiteral("sub/b.HTM"));
    EXPECT_EQ(s->rValue->lookup(fw::Variant(QStringLiteral("helpBookType")), {}).toInt64(), 0);
}

// Tells the two failures apart: no page at all, and pages of which none has an identifier.
TEST_F(Scanner, FailuresSayWhy) {
    QDir().mkpath(path(QStringLiteral("Empty")));
    auto s = scan(path(QStringLiteral("Empty")));
    EXPECT_EQ(s->stage.load(), scanningStages::failed);
    EXPECT_EQ(s->errorMessage, QStringLiteral("no pages"));
    // page() gets no third argument here, so the page has a title but no identifier.
    testfiles::writeFile(path(QStringLiteral("NoTitle/index.html")), page(QStringLiteral("t"), QStringLiteral("w")));
    s = scan(path(QStringLiteral("NoTitle")));
    EXPECT_EQ(s->stage.load(), scanningStages::failed);
    EXPECT_EQ(s->errorMessage, QStringLiteral("no title"));
    // An Info.plist that is no dictionary, or a FIFO, is passed over.
    testfiles::writeFile(path(QStringLiteral("Bad.help/Contents/Info.plist")), "<plist><array/></plist>");
    // A reader that opened this FIFO would wait for ever; the scan has to look at the file type
    // first.
    ASSERT_EQ(::mkfifo(path(QStringLiteral("Bad.help/Info.plist")).toUtf8().constData(), 0644), 0);
    s = scan(path(QStringLiteral("Bad.help")));
    EXPECT_EQ(s->stage.load(), scanningStages::failed);
    // Neither Info.plist ends the walk. It goes on, finds no page and fails for that reason.
    EXPECT_EQ(s->errorMessage, QStringLiteral("no pages"));
}

// Everything that could lead the walk astray in one tree, with a single page that it should find
// and use.
TEST_F(Scanner, TheWalkStaysInsideAndEndsOnLoopsFifosAndDepth) {
    const QString root = path(QStringLiteral("Hostile"));
    // Carries an identifier of its own, so a walk that left the folder could show up in the result
    // as well as in the list.
    testfiles::writeFile(path(QStringLiteral("outside/out.html")), page(QStringLiteral("o"), QStringLiteral("w"), QStringLiteral("outside")));
    testfiles::writeFile(root + QStringLiteral("/in/inside.html"), page(QStringLiteral("i"), QStringLiteral("w"), QStringLiteral("inside")));
    ASSERT_EQ(::symlink(path(QStringLiteral("outside")).toUtf8().constData(), (root + "/link-out").toUtf8().constData()), 0);
    // Points from "in" back to the root: followed without a check, it would give in/loop/in/loop
    // and so on without end.
    ASSERT_EQ(::symlink("..", (root + "/in/loop").toUtf8().constData()), 0);
    // A second name for "in", which would list its page twice if folders were told apart by path
    // alone.
    ASSERT_EQ(::symlink("in", (root + "/same").toUtf8().constData()), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo.html").toUtf8().constData(), 0644), 0);
    QString deep = root + QStringLiteral("/deep");
    // 200 levels are deeper than the walk goes, so the page at the bottom must not be listed.
    for (int i = 0; i < 200; ++i)
        deep += QStringLiteral("/d");
    testfiles::writeFile(deep + QStringLiteral("/deep.html"), page(QStringLiteral("d"), QStringLiteral("w"), QStringLiteral("deep")));
    testfiles::writeFile(root + QStringLiteral("/unreadable.html"), "x");
    // With no permission left the page can't be opened, except by the superuser. Its content has
    // no identifier, so the result is the same either way.
    QFile::setPermissions(root + QStringLiteral("/unreadable.html"), {});

    const auto s = scan(root);
    EXPECT_EQ(s->stage.load(), scanningStages::finished);
    EXPECT_EQ(value(*s, "AppleTitle"), QStringLiteral("inside"));
    for (const QString& page : s->htmlFile) {
        EXPECT_FALSE(page.contains(QStringLiteral("out.html")));
        EXPECT_FALSE(page.contains(QStringLiteral("fifo")));
        EXPECT_FALSE(page.contains(QStringLiteral("deep.html")));
    }
    // "in" is entered once, under one of its names.
    EXPECT_EQ(std::count_if(s->htmlFile.begin(), s->htmlFile.end(),
                            [](const QString& p) { return p.endsWith(QStringLiteral("inside.html")); }),
              1);
}

// Cancel is set before the scan starts and the scan runs on this thread, so the outcome does not
// depend on timing.
TEST_F(Scanner, CancelStopsTheWorkerWherever) {
    testfiles::writeFile(path(QStringLiteral("Big/index.html")), page(QStringLiteral("t"), QStringLiteral("w"), QStringLiteral("x")));
    ScanState state;
    state.cancel = true;
    helpbook::runHelpScan(path(QStringLiteral("Big")), state);
    // Only rules out a finished scan; the stage at which it stops is left open.
    EXPECT_NE(state.stage.load(), scanningStages::finished);
}

// Runs the real sheet, with its worker and its controls, over a plain parent window.
class ScannerSheet : public HelpBookFixture {
protected:
    void TearDown() override {
        // The hook is static and its lambdas hold references to a test's local variables, so it
        // must not outlive the test.
        helpScannerMini::onShown = {};
        HelpBookFixture::TearDown();
    }
    static void shot(QWidget& w, const char* name) {
        w.grab().save(testsupport::screenshotPath(QStringLiteral("helpbook-") + QLatin1String(name)));
    }
};

TEST_F(ScannerSheet, ABundleIsScannedAndTheSheetClosesWithTheResult) {
    testfiles::writeFile(path(QStringLiteral("Book.help/index.html")), page(QStringLiteral("t"), QStringLiteral("w"), QStringLiteral("com.y.help")));
    QWidget parent;
    parent.resize(500, 300);
    parent.show();
    helpScannerMini scanner(&parent);
    // Nobody clicks anything here: the call returns because the sheet closes itself once the scan
    // has succeeded.
    const auto result = scanner.scanHelp(fw::FileHandle::make(path(QStringLiteral("Book.help"))), &parent);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->lookup(fw::Variant(QStringLiteral("AppleTitle")), {}).toText(), QStringLiteral("com.y.help"));
}

// Each failure must replace the progress bar with its message and keep the sheet open until
// Cancel, which makes scanHelp() return null.
TEST_F(ScannerSheet, ErrorsShowInPlaceOfTheProgressAndCancelReturnsNil) {
    QDir().mkpath(path(QStringLiteral("Empty.help")));
    testfiles::writeFile(path(QStringLiteral("NoTitle/index.html")), page(QStringLiteral("t"), QStringLiteral("w")));
    testfiles::writeFile(path(QStringLiteral("plain.txt")), "x");
    struct Case {
        QString item;
        QString title;
        QString message;
        const char* shotName;
    };
    const Case cases[] = {
        {path(QStringLiteral("Empty.help")), QStringLiteral("\"Empty.help\" doesn't appear to be valid Help."),
         QStringLiteral("No valid HTML files were found with the folder."), "scanner-error-no-pages"},
        {path(QStringLiteral("NoTitle")), QStringLiteral("\"NoTitle\" doesn't appear to be valid Help."),
         helpScannerMini::kcantfindAppleTitle(), "scanner-error-no-title"},
        {path(QStringLiteral("plain.txt")), QStringLiteral("plain.txt is not a folder or bundle"),
         QStringLiteral("Please use Help Folders or Help Bundles for application help."), "scanner-error-not-folder"},
    };
    for (const Case& c : cases) {
        QWidget parent;
        parent.show();
        helpScannerMini scanner(&parent);
        // Has to be set before scanHelp(), which does not return while the sheet is open.
        helpScannerMini::onShown = [&](helpScannerMini& sheet) {
            // The scan ends on another thread, so the sheet's event loop must run before the
            // message can appear.
            EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.errorExp->isVisibleTo(&sheet); }, 10000));
            EXPECT_EQ(sheet.Label1->text(), c.title);
            EXPECT_EQ(sheet.errorExp->text(), c.message);
            EXPECT_FALSE(sheet.ProgressBar1->isVisibleTo(&sheet));
            shot(sheet, c.shotName);
            // Ends the scanHelp() call below; without the click it would go on waiting.
            QTest::mouseClick(sheet.cancelButton, Qt::LeftButton);
        };
        EXPECT_EQ(scanner.scanHelp(fw::FileHandle::make(c.item), &parent), nullptr);
    }
}

// First closes a sheet that has no folder to scan, then drives a second one by hand to see the
// text of each stage.
TEST_F(ScannerSheet, TheStagesShowTheirProgress) {
    QWidget parent;
    parent.show();
    helpScannerMini scanner(&parent);
    helpScannerMini::onShown = [&](helpScannerMini& sheet) {
        // Stages set by hand, as the worker would leave them.
        sheet.cancelButton_Action(); // no worker: nothing to wait for
    };
    scanner.scanHelp(nullptr, &parent);

    // No scan is started for this sheet, so nothing changes the state between the steps below.
    helpScannerMini staged;
    staged.show();
    {
        // Locked in a block of its own, so that the mutex is free again before the timer's handler
        // reads the state.
        QMutexLocker lock(&staged.state().mutex);
        staged.state().htmlFile = {QStringLiteral("/x/a.html"), QStringLiteral("/x/b.html"), QStringLiteral("/x/c.html")};
    }
    staged.state().stage = scanningStages::searching;
    // Called directly instead of waiting for the timer, which makes the label current at once.
    staged.updateTimer_Action();
    EXPECT_EQ(staged.Label1->text(), QStringLiteral("Searching for HTML files, found 3 so far..."));
    shot(staged, "scanner-searching");
    staged.state().stage = scanningStages::examining;
    // Counts from 0: index 1 is b.html, shown to the user as 2 of 3.
    staged.state().currentHTMLFile = 1;
    staged.updateTimer_Action();
    EXPECT_EQ(staged.Label1->text(), QStringLiteral("Examining the file \"b.html\" ( 2 of 3 )"));
    EXPECT_EQ(staged.ProgressBar1->maximum(), 3);
    shot(staged, "scanner-examining");
    // Back to idle before the sheet is destroyed, so that it does not go away looking as if a scan
    // were still running.
    staged.state().stage = scanningStages::idle;
}

} // namespace
