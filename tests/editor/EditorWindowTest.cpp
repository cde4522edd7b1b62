/*
 * Drives the editor window the way a user and the desktop do, and checks what its panes, toolbar
 * and document hold afterwards. Most tests open a small application, take the window from the
 * document and then switch panes, resize, activate or edit. The document's status is the common
 * measure: filling and browsing must leave it at "has data", and a real change must move it to
 * "edited". Images of the window are compared to check the slide between panes, so the window has
 * to be shown and its events processed before one is taken. Registrations, services, dialogs and
 * the DMG Canvas path are shared by the process, so a test sets them up before the step that reads
 * them.
 */
#include <QBackingStore>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <sys/stat.h>

#include "controls/SmallControls.h"
#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "services/twNotificationCenter.h"
#include "wraprun/DMGCanvas.h"

#include "editor/EditorFixture.h"
#include "support/PlainEditorWindow.h"

namespace {

class EditorWindow : public EditorFixture {};

// What the window shows where the viewer is, painted afresh.
QImage shownAtViewer(scriptEditorWindow* w) {
    // The viewer's offset is mapped to the window, so the grab also includes whatever lies over
    // the viewer, such as the snapshot of a slide. Both sides of a comparison are brought to one
    // pixel format, because images in different formats are never equal.
    return w->grab(QRect(w->viewer()->mapTo(w, QPoint()), w->viewer()->size()))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST_F(EditorWindow, OpensAnApplicationWithEveryControlInItsInitialState) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w) << "the registered editor window makes the document's window";
    EXPECT_EQ(w->currentPane(), globalENums::General);
    EXPECT_EQ(w->viewer()->document(), w->controlHolder());
    EXPECT_EQ(doc->status(), TWDocument::statusHasData) << "filling the window marks nothing";

    // Window settings.
    // A pane and the vertical scroll bar beside it; wider when the user wants.
    EXPECT_EQ(w->minimumWidth(), 600 + w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w));
    EXPECT_EQ(w->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(w->minimumHeight(), 420);
    EXPECT_EQ(w->maximumHeight(), 32000);
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    // Initial states that the document does not change.
    EXPECT_EQ(w->minOS()->currentText(), QStringLiteral("Don't Change"));
    EXPECT_EQ(w->versionNumberFormat()->currentIndex(), 0);
    EXPECT_EQ(w->versionNumberFormat()->itemText(1), QStringLiteral("Recommended Format -- x.x.x ( x )"));
    EXPECT_EQ(w->packing()->currentText(), QStringLiteral("None"));
    EXPECT_EQ(w->packing()->itemText(3), QStringLiteral("Apple Installer & Zip file"));
    EXPECT_TRUE(w->resetPermissionsOption(1)->isChecked());
    EXPECT_EQ(w->resetPermissionsOption(1)->text(), QStringLiteral("Entire application"));
    EXPECT_FALSE(w->rightSideOptions(5)->isEnabled());
    EXPECT_TRUE(w->MinOSWarning()->isHidden());
    EXPECT_TRUE(w->textLabel(11)->isHidden());
    EXPECT_TRUE(w->DMGCanvasOptions()->isHidden());
    EXPECT_EQ(w->textLabel(0)->text(), QStringLiteral("Category"));
    EXPECT_EQ(w->appIcon()->toolTip(),
              QStringLiteral("When checked and a ICNS file or Image has been added, will insert a high resolution icon "
                             "into the Application"));

    // The control sets keep their gaps.
    EXPECT_EQ(w->sectionSeperator(1), nullptr);
    EXPECT_EQ(w->textLabel(9), nullptr);
    // The index lists name the numbers in use. The gaps, such as label 9 and separator 1 above,
    // answer null, so code that walks a set must use these lists or check for null.
    for (int i : scriptEditorWindow::textLabelIndexes())
        EXPECT_NE(w->textLabel(i), nullptr) << i;
    for (int i : scriptEditorWindow::sectionSeperatorIndexes())
        EXPECT_NE(w->sectionSeperator(i), nullptr) << i;
    // The lookup by widget must be the inverse of the lookup by number, for each of the options 0
    // to 5.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w->indexOfRightSideOptions(w->rightSideOptions(i)), i);

    // Toolbar: text only, the captions in order, the General item pushed.
    scriptEditorToolbar* bar = w->myToolbar();
    EXPECT_EQ(w->toolbar(), bar);
    QStringList captions;
    // Items 1 and 7 are left out of the captions. The seven captions expected below therefore come
    // from items 0, 2, 3, 4, 5, 6 and 8, which puts Wrap at 8.
    for (int i = 0; i < bar->count(); ++i)
        if (i != 1 && i != 7)
            captions << bar->item(i)->text();
    EXPECT_EQ(captions, (QStringList{"Help", "Report", "General", "Capabilities", "Info", "Other", "Wrap"}));
    EXPECT_EQ(bar->pushedItem(), bar->basic);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextOnly);

    // Not a Xojo application: the build-script button and "Only on Build" are hidden.
    EXPECT_TRUE(w->scriptButton1()->isHidden());
    EXPECT_TRUE(w->appIcon()->isHidden());

    // The panes the test left to stand-ins are named placeholders.
    EXPECT_TRUE(editor::isPlaceholder(w->propertyList()));
    EXPECT_TRUE(editor::isPlaceholder(w->codeSignIdentity()));

    w->show();
    shot(w, QStringLiteral("general"));
    const std::pair<int, const char*> panes[] = {{globalENums::Info, "info"},
                                                 {globalENums::Capabilities, "capabilities"},
                                                 {globalENums::Other, "other"},
                                                 {globalENums::Report, "report"}};
    // General was shown above, so these are the other four panes. They are switched without a
    // slide, which puts each in place before its picture is taken.
    for (const auto& [pane, name] : panes) {
        w->setInterface(pane, false);
        shot(w, QString::fromLatin1(name));
        auto* message = w->viewer()->document()->findChild<QLabel*>(QStringLiteral("placeholderMessage"));
        // This stops the test when the message is missing, since the next line reads through the
        // pointer.
        ASSERT_TRUE(message) << name;
        EXPECT_TRUE(message->text().contains(QStringLiteral("stand-in")));
    }
    EXPECT_EQ(doc->status(), TWDocument::statusHasData) << "switching panes marks nothing";
}

TEST_F(EditorWindow, SlidesInTheToolbarsOrder) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    // The checks below look at the window between the start and the end of a slide, so animations
    // have to run.
    NSAnimationContext::setAnimationsEnabled(true);
    using P = globalENums::scriptEditorviewPane;
    // The direction follows the toolbar's order: Report, General, Capabilities, Info, Other.
    // General to Report is -1 because Report stands to the left of General, and Report to Other is
    // +1.
    struct Case {
        P from, to;
        int direction; // +1: comes in from the right
    } const cases[] = {
        {P::General, P::Info, +1},         {P::Info, P::General, -1},       {P::Other, P::Report, -1},
        {P::General, P::Report, -1},       {P::Capabilities, P::Info, +1},  {P::Report, P::Other, +1},
    };
    for (const Case& c : cases) {
        // Each case starts from its own pane, put there without a slide. The image is taken before
        // the switch, because afterwards the viewer already holds the pane that comes in.
        w->setInterface(c.from, false);
        QCoreApplication::processEvents();
        const QImage shown = shownAtViewer(w);
        w->setInterface(c.to, true);
        const QString what = QStringLiteral("%1 -> %2").arg(c.from).arg(c.to);
        // The snapshot is the pane that leaves, as the window showed it (also
        // where the pixels of the slide before are painted over).
        EXPECT_TRUE(w->animShot()->CGImageCache().convertToFormat(QImage::Format_ARGB32_Premultiplied) == shown)
            << qPrintable(what);
        // A pane from the right starts at a positive x and one from the left at a negative x. An x
        // of 0 would pass this check for direction -1, so the next line rules it out.
        EXPECT_EQ(c.direction > 0, w->viewer()->x() > 0) << qPrintable(what);
        EXPECT_NE(w->viewer()->x(), 0) << qPrintable(what);
        EXPECT_TRUE(w->animShot()->isVisible()) << qPrintable(what);
        EXPECT_FALSE(w->animShot()->CGImageCache().isNull());
        // The document learns the new page when the slide starts, not when it ends.
        EXPECT_EQ(doc->lastPage(), int(c.to));
        // One case is enough for the picture. The wait lets the slide get under way first.
        if (c.from == P::General && c.to == P::Info) {
            QTest::qWait(200);
            shot(w, QStringLiteral("slide-half-way"));
        }
        // The slide must be over before the final state is checked, and before the next case sets
        // its starting pane. Three seconds is the limit, not a fixed wait.
        QTRY_COMPARE_WITH_TIMEOUT(NSAnimationContext::activeCount(), 0, 3000);
        // After the slide the snapshot is gone and clicks reach the pane.
        EXPECT_FALSE(w->animShot()->isVisible()) << qPrintable(what);
        EXPECT_EQ(w->viewer()->pos(), QPoint(0, 0)) << qPrintable(what);
    }
    // The pane already shown: no snapshot, nothing moves.
    w->setInterface(P::Other, true);
    EXPECT_FALSE(w->animShot()->isVisible());
    EXPECT_EQ(w->viewer()->pos(), QPoint(0, 0));
    EXPECT_EQ(w->myToolbar()->pushedItem(), w->myToolbar()->otherOptions);
}

TEST_F(EditorWindow, TheSnapshotIsThePaneAsItIsNowAlsoMidSlide) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Info is shown first only to get its reference image. The test then starts from General and
    // later compares the snapshot of the way back with this image.
    w->setInterface(globalENums::Info, false);
    QCoreApplication::processEvents();
    const QImage info = shownAtViewer(w);
    w->setInterface(globalENums::General, false);
    QCoreApplication::processEvents();

    // A change in the pane that the window has not painted yet.
    w->copyrightField()->setText(QStringLiteral("Changed just before the switch"));
    // The grab paints the widgets again, so it holds the new text although no events have been
    // processed since the change.
    const QImage general = shownAtViewer(w);
    // The backing store holds what was last painted to the window. The cast relies on the store
    // painting into an image, as Qt's raster store does.
    const auto* store = static_cast<const QImage*>(w->backingStore()->paintDevice());
    // This is the condition that gives the test its meaning. If the stored pixels already matched
    // the fresh ones, a snapshot copied from the store would pass as well.
    ASSERT_FALSE(store->copy(QRect(w->viewer()->mapTo(w, QPoint()), w->viewer()->size()))
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied) == general);
    NSAnimationContext::setAnimationsEnabled(true);
    // The snapshot must equal the fresh image, so the window has to paint the pane again when it
    // makes the snapshot.
    w->setInterface(globalENums::Info, true);
    EXPECT_TRUE(w->animShot()->CGImageCache().convertToFormat(QImage::Format_ARGB32_Premultiplied) == general);

    // Back before the slide has moved: the viewer is outside, under the
    // snapshot, and its pane is taken as it would show.
    ASSERT_NE(w->viewer()->x(), 0);
    // This switch comes while the first slide is still active. The pane that leaves is now Info,
    // though the window itself still shows General's snapshot over the viewer's place.
    w->setInterface(globalENums::General, true);
    EXPECT_TRUE(w->animShot()->CGImageCache().convertToFormat(QImage::Format_ARGB32_Premultiplied) == info);
    // The slide that this one stopped leaves the snapshot to it.
    EXPECT_TRUE(w->animShot()->isVisible());
    // The new snapshot starts at the viewer's resting place and in its full size, not where the
    // stopped slide had left the old one.
    EXPECT_EQ(w->animShot()->geometry(), QRect(QPoint(0, 0), w->viewer()->size()));
    QTest::qWait(200);
    shot(w, QStringLiteral("slide-back-half-way"));
    // Once both slides have ended, the viewer must be back at the origin with General in it, so
    // the stopped slide must not undo the second one.
    QTRY_COMPARE_WITH_TIMEOUT(NSAnimationContext::activeCount(), 0, 3000);
    EXPECT_EQ(w->viewer()->pos(), QPoint(0, 0));
    EXPECT_EQ(w->viewer()->document(), w->controlHolder());
}

// The steps build on each other. The status stays edited once it is set, so the calls that must
// mark nothing come before the first one that marks.
TEST_F(EditorWindow, PaneAnswersMarkTheDocumentAsThePartSays) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    auto signing = doc->codesigning();
    ASSERT_TRUE(signing);

    // While filling, the values are stored but nothing is marked.
    w->updatingInterface = true;
    w->sandboxSettings1_sandboxApplication(2);
    w->updatingInterface = false;
    EXPECT_EQ(signing->sandbox(), 2);
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);

    // The value the document holds already: nothing.
    doc->entitlementsNeedSaving = false;
    w->sandboxSettings1_sandboxApplication(2);
    EXPECT_FALSE(doc->entitlementsNeedSaving);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);

    // Inheritance: marked, entitlements untouched.
    w->sandboxSettings1_inheritanceChanged(false);
    EXPECT_FALSE(signing->useInhertiance());
    EXPECT_FALSE(doc->entitlementsNeedSaving);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);

    // The status is already edited here, so only the entitlements flag can tell that this handler
    // did its work.
    w->sandboxSettings1_changedValue();
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    EXPECT_EQ(w->sandboxSettings1_document(), doc);
    EXPECT_EQ(w->propertyList()->clDocument(), doc);
    EXPECT_EQ(w->sandboxSettings1()->document(), doc);
}

// A part the program forgot to register stops the program when the first
// window is made, naming the part, rather than leaving a hole in the window.
TEST_F(EditorWindow, APartLeftUnregisteredStopsTheProgramNamingIt) {
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, instead of going on from a bare fork. That is more reliable once the
    // program has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    editor::resetRegistrations();
    // With nothing registered, the pattern accepts whichever part is missed first, as long as the
    // message names one.
    EXPECT_DEATH(new scriptEditorWindow, "The editor's [a-zA-Z -]+ is not registered: the program registers every part");
    testsupport::registerEditorStandIns();
    editor::registerReportPane({});
    EXPECT_DEATH(new scriptEditorWindow, "The editor's Report pane is not registered");
}

TEST_F(EditorWindow, AnEmptyDocumentsFirstChangeGivesItDataAndTheDocumentGoneChangesNothing) {
    // Made directly and not opened from an application, so the document starts empty and the
    // window has to be joined to it by hand.
    auto doc = std::make_shared<crateloomDocument>();
    auto* w = new scriptEditorWindow;
    w->setDocument(doc);
    ASSERT_EQ(doc->status(), TWDocument::statusEmpty);
    w->propertyList_changed();
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);

    // This was the last owner. The window reads null afterwards, which shows that it does not keep
    // its document alive; its handlers must therefore cope with having none.
    doc.reset();
    EXPECT_EQ(w->clDocument(), nullptr);
    // A popover or pane outliving the document: nothing happens.
    w->markAsDirty();
    w->propertyList_changed();
    w->sandboxSettings1_changedValue();
    w->sandboxSettings1_sandboxApplication(1);
    w->sandboxSettings1_inheritanceChanged(false);
    // Choosing a pane is the window's own state, so it works without a document to write the page
    // to.
    w->setInterface(globalENums::Report, true);
    EXPECT_EQ(w->currentPane(), globalENums::Report);
    delete w;
}

TEST_F(EditorWindow, StoredPagesThatNameNoPaneShowGeneralAndWriteNothing) {
    // The stored page is, in turn, of the wrong type, below the range and above it.
    const std::pair<const char*, const char*> cases[] = {
        {"<string>Info</string>", "string"}, {"<integer>-3</integer>", "-3"}, {"<integer>99</integer>", "99"}};
    for (const auto& [value, label] : cases) {
        const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.pages"));
        // The data file has to be in place before the application is opened, because the document
        // takes its last page from it then.
        ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.pages/mainDataFile.plist")),
                              plist(QStringLiteral("<dict><key>lastPage</key>%1</dict>").arg(QString::fromLatin1(value)))));
        auto doc = open(app);
        scriptEditorWindow* w = windowOf(doc);
        ASSERT_TRUE(w) << label;
        EXPECT_EQ(w->currentPane(), globalENums::General) << label;
        EXPECT_EQ(w->myToolbar()->pushedItem(), w->myToolbar()->basic) << label;
        EXPECT_EQ(doc->status(), TWDocument::statusHasData) << label;
        // The window falls back to General but leaves the stored number as it was: -3 is still -3
        // in the document. The string has no number to compare.
        if (QByteArray(label) != "string")
            EXPECT_EQ(doc->lastPage(), QByteArray(label).toInt()) << label;
        // The next round uses the same application name and identifier. Without this, its document
        // could meet the one still open from this round.
        TWDocumentController::removeDocument(doc.get());
    }
}

TEST_F(EditorWindow, RestoredBoundsLandOnAScreen) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The bounds lie far off to the upper left, far off to the lower right and much too large, on
    // the last row of the screen and much too small, and finally well inside. The last one must
    // stay where it is.
    const QRect cases[] = {{-5000, -5000, 600, 600}, {100000, 100000, 9999, 999999}, {0, area.bottom(), 10, 10},
                           {area.left() + 10, area.top() + 10, 600, 500}};
    for (const QRect& r : cases) {
        // Qt already holds the size within the window's limits here, so 10 by 10 arrives as the
        // minimum size. Moving the window and fitting it to the screen is left to the next call.
        w->setGeometry(r);
        scriptEditorWindowTest::placeOnScreen(w);
        const QRect g = w->geometry();
        EXPECT_GE(g.width(), w->minimumWidth());
        // The minimum wins over the screen. On a screen 500 pixels wide the window cannot shrink
        // to fit, so its minimum width is accepted as the upper bound.
        EXPECT_LE(g.width(), std::max(area.width(), w->minimumWidth()));
        EXPECT_GE(g.height(), 420);
        EXPECT_TRUE(area.contains(g.topLeft())) << r.x() << "," << r.y();
        // The same holds for the height: if the screen has less than 420 pixels, the window may
        // reach below it, but its top edge stays on the screen.
        EXPECT_LE(g.bottom(), std::max(area.bottom(), area.top() + 420));
    }
    EXPECT_EQ(w->geometry().topLeft(), QPoint(area.left() + 10, area.top() + 10)) << "sound bounds are kept";

    // A window never placed opens centred.
    auto* fresh = new scriptEditorWindow;
    scriptEditorWindowTest::placeOnScreen(fresh);
    // Centres are whole numbers, so an odd and an even width can differ by one pixel.
    EXPECT_LE(std::abs(fresh->geometry().center().x() - area.center().x()), 1);
    delete fresh;
}

// The panes fit the window without a horizontal scroll bar; the user can
// widen the window, and the application opened again (from Recent) comes
// back in the size and place the user gave it.
TEST_F(EditorWindow, WidensShowsScrollBarsOnlyWhenNeededAndKeepsItsSizeWhenReopened) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    QScrollArea* area = w->viewer()->scrollArea();
    EXPECT_TRUE(area->verticalScrollBar()->isVisible()) << "the General pane is taller than the window";
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "the pane is as wide as the room beside the bar";
    EXPECT_GE(area->viewport()->width(), 600);
    shot(w, QStringLiteral("editor-no-horizontal-scroll-bar"));

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The wish is limited to the screen, as a larger size might not be kept. With a minimum of 614
    // on a screen 800 wide it is 734 by 480.
    const QSize wanted(std::min(screen.width(), w->minimumWidth() + 120), std::min(screen.height(), 480));
    w->resize(wanted);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->size(), wanted);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    shot(w, QStringLiteral("editor-widened"));
    w->move(screen.topLeft() + QPoint(10, 10));
    QCoreApplication::processEvents();
    // Read back after the events have run and not taken from the move, since the place the window
    // really got is the one to find again.
    const QPoint place = w->pos();

    // Closed with the window manager's button, then opened again; as in the
    // program, only the framework holds the document.
    doc.reset();
    QCloseEvent byTheWindowManager;
    // Sent to the native window's object, where a close from the desktop arrives, so the whole way
    // down to the widget is covered.
    QApplication::sendEvent(w->windowHandle(), &byTheWindowManager);
    // Objects marked for later deletion are not removed until such events are delivered, and no
    // event loop does that here. From this point w must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(TWDocumentController::count(), 0);
    auto again = open(appPath);
    scriptEditorWindow* reopened = windowOf(again);
    ASSERT_TRUE(reopened);
    reopened->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened));
    EXPECT_EQ(reopened->size(), wanted);
    EXPECT_EQ(reopened->pos(), place);
}

TEST_F(EditorWindow, ActivationFollowsTheApplicationAndTheDMGCanvasTool) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    // Activation is when the window looks at the disk again, so each change below is followed by
    // another activation before the button is checked.
    scriptEditorWindowTest::activate(w);
    EXPECT_TRUE(w->myToolbar()->wrap->isEnabled());

    // Removed, then replaced by a plain file: Wrap is disabled; back: enabled.
    const QString aside = appPath + QStringLiteral(".aside");
    ASSERT_TRUE(QDir().rename(appPath, aside));
    scriptEditorWindowTest::activate(w);
    EXPECT_FALSE(w->myToolbar()->wrap->isEnabled());
    ASSERT_TRUE(writeFile(appPath, "not a bundle"));
    scriptEditorWindowTest::activate(w);
    EXPECT_FALSE(w->myToolbar()->wrap->isEnabled());
    // Removing a file that is a link removes the link and not its target, which matters below
    // where the link leads to the root folder.
    QFile::remove(appPath);
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), appPath));
    scriptEditorWindowTest::activate(w);
    EXPECT_FALSE(w->myToolbar()->wrap->isEnabled()) << "a link leading outside is no application";
    QFile::remove(appPath);
    ASSERT_TRUE(QDir().rename(aside, appPath));
    scriptEditorWindowTest::activate(w);
    EXPECT_TRUE(w->myToolbar()->wrap->isEnabled());

    // The path is kept for the whole process, so it is saved here and put back at the end.
    const QString before = wraprun::DMGCanvas::path();
    wraprun::DMGCanvas::setPath(temp.filePath(QStringLiteral("DMG Canvas.app")));
    // The options start hidden, so they are shown here for the pictures to have them.
    w->DMGCanvasOptions()->show();
    scriptEditorWindowTest::activate(w);
    // Page 1 stands for a known path and page 0 for an empty one. The choice is made anew at each
    // activation.
    EXPECT_EQ(w->DMGCanvasOptions()->currentIndex(), 1);
    shot(w, QStringLiteral("dmgcanvas-installed"));
    wraprun::DMGCanvas::setPath(QString());
    scriptEditorWindowTest::activate(w);
    EXPECT_EQ(w->DMGCanvasOptions()->currentIndex(), 0);
    shot(w, QStringLiteral("dmgcanvas-missing"));
    wraprun::DMGCanvas::setPath(before);
}

TEST_F(EditorWindow, ActivationNeverBlocksOnAHostileEntitlementsFile) {
    auto doc = openTool(QStringLiteral("com.example.hostile"));
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    // The flag makes the save write the entitlements file, which the test then replaces. The
    // assertion on the file below proves that it was there.
    doc->entitlementsNeedSaving = true;
    doc->markAsDirty();
    ASSERT_TRUE(doc->Save());
    const QString file = dataPath(QStringLiteral("com.example.hostile/mainApplication.entitlements"));
    ASSERT_TRUE(QFileInfo::exists(file));
    const NSDictionaryRef before = doc->mainEntitlements;
    const auto replace = [&](const char* how) {
        QFile::remove(file);
        // Opening a FIFO for reading waits for a writer that never comes, and reading /dev/zero
        // never reaches an end. A reader that did not check the kind of file first would hang
        // here.
        if (QByteArray(how) == "fifo")
            return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0;
        return QFile::link(QStringLiteral("/dev/zero"), file);
    };
    for (const char* how : {"fifo", "link to /dev/zero"}) {
        ASSERT_TRUE(replace(how)) << how;
        scriptEditorWindowTest::activate(w); // returns: the reader refuses what is no regular file
        EXPECT_TRUE(w->myToolbar()->wrap->isEnabled()) << how;
        // The refused file must not empty or replace what was read earlier.
        EXPECT_EQ(doc->mainEntitlements, before) << how << ": the pane keeps its dictionary";
    }
}

// Answers the entitlements question and, while it is asked, brings the
// window to the front again, as the desktop does when the sheet closes.
class ReactivatingDialogs : public DialogResponder {
public:
    scriptEditorWindow* window = nullptr;
    int questions = 0;
    // The window is activated before the answer is returned, so the second activation falls inside
    // the first. If the window asked again from there, the count would go past 1. The base class
    // still records the request, but its answer is not used.
    docframework::DialogButton showMessageDialog(const docframework::MessageDialogRequest& request) override {
        ++questions;
        if (window)
            scriptEditorWindowTest::activate(window);
        DialogResponder::showMessageDialog(request);
        return docframework::DialogButton::Action;
    }
};

TEST_F(EditorWindow, TheEntitlementsQuestionReactivatesTheWindowWithoutAskingAgain) {
    auto doc = openTool(QStringLiteral("com.example.question"));
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    doc->entitlementsNeedSaving = true;
    doc->markAsDirty();
    ASSERT_TRUE(doc->Save());
    const QString file = dataPath(QStringLiteral("com.example.question/mainApplication.entitlements"));
    ASSERT_TRUE(writeFile(file, plist(QStringLiteral("<dict><key>com.apple.security.app-sandbox</key><true/>"
                                                     "<key>com.apple.security.network.client</key><true/></dict>"))));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Puts the file a minute ahead of the save just made, so that it counts as changed even where
    // file times are coarse. The file has to be open for its time to be set.
    f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    f.close();
    doc->entitlementsNeedSaving = true; // unsaved edits: the document asks first

    ReactivatingDialogs asking;
    asking.window = w;
    // The dialogs answer in place of the fixture's until the end of the test, when the scope gives
    // the service back.
    docframework::ScopedDialogService scope(asking);
    scriptEditorWindowTest::activate(w);
    EXPECT_EQ(asking.questions, 1);
    ASSERT_TRUE(doc->mainEntitlements);
    // This key is only in the file written above, so finding it shows that the answer loaded the
    // file over the unsaved edits.
    EXPECT_TRUE(doc->mainEntitlements->hasKey(QStringLiteral("com.apple.security.network.client")));
    scriptEditorWindowTest::activate(w);
    EXPECT_EQ(asking.questions, 1) << "answered once, asked once";
}

TEST_F(EditorWindow, AWrapEndsTheEditInProgressAndAVerificationLeavesTheFocus) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    QList<int> runs;
    // The run window is replaced by a recorder, so a click shows which action was asked for
    // without starting a run.
    document::services().showWrappingWindow = [&](const std::shared_ptr<crateloomDocument>&, QWidget*, int action,
                                                  const std::shared_ptr<fw::Dictionary>&) { runs << action; };
    w->show();
    w->activateWindow();
    // A widget has the focus only in an active window, so the checks below would fail without this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->AboutBoxCredits()->setFocus();
    ASSERT_TRUE(w->AboutBoxCredits()->hasFocus());
    // A verification leaves the editing field alone, while the click on Wrap must take the focus
    // from it, which ends the edit before the run starts.
    w->verifyApplication();
    EXPECT_TRUE(w->AboutBoxCredits()->hasFocus());
    QTest::mouseClick(w->myToolbar()->widgetOf(w->myToolbar()->wrap), Qt::LeftButton);
    EXPECT_FALSE(w->AboutBoxCredits()->hasFocus());
    EXPECT_EQ(runs, (QList<int>{crateloomDocument::actionVerify, crateloomDocument::actionWrap}));
    shot(w, QStringLiteral("toolbar-pushed"));
}

TEST_F(EditorWindow, TheReportPaneFollowsTheWindowsHeight) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    w->setInterface(globalENums::Report, false);
    // The width asked for is below the minimum, so Qt keeps the minimum; only the height matters
    // to this test.
    w->resize(600, 900);
    QCoreApplication::processEvents();
    // The bounds are real numbers and a widget's height is whole, hence the cut to an integer.
    EXPECT_EQ(w->appReport()->height(), int(w->viewer()->contentViewBounds().height()));
    shot(w, QStringLiteral("report-resized"));
    w->setInterface(globalENums::Info, false);
    const int infoHeight = w->propertyList()->height();
    w->resize(600, 500);
    QCoreApplication::processEvents();
    // The window went from 900 to 500 high while Info was shown, and its list must not follow as
    // the report does.
    EXPECT_EQ(w->propertyList()->height(), infoHeight);
}

TEST_F(EditorWindow, XojoElementsShowOnlyForXojoApplications) {
    // Without a document nothing has hidden the Xojo elements yet, so the window shows them as it
    // was built.
    auto* xojo = new scriptEditorWindow;
    xojo->show();
    EXPECT_TRUE(xojo->scriptButton1()->isVisible());
    // Asked relative to the pane that holds it, so the answer depends on the icon's own hidden
    // state and not on which pane the viewer shows.
    EXPECT_TRUE(xojo->appIcon()->isVisibleTo(xojo->controlHolder()));
    xojo->setInterface(globalENums::General, false);
    shot(xojo, QStringLiteral("xojo-application"));
    xojo->hideXojoElements();
    EXPECT_FALSE(xojo->scriptButton1()->isVisible());
    EXPECT_FALSE(xojo->appIcon()->isVisibleTo(xojo->controlHolder()));
    shot(xojo, QStringLiteral("other-application"));
    delete xojo;
}

// The tests' plain window in place of the editor's: its pop-ups store what they show.
TEST_F(EditorWindow, ThePlainWindowInPlaceOfTheEditorsStoresWhatItsPopUpsShow) {
    // This has to come before the application is opened, because the window is made during
    // opening.
    testsupport::usePlainEditorWindow();
    auto doc = openTool();
    ASSERT_TRUE(doc && doc->window());
    EXPECT_FALSE(qobject_cast<scriptEditorWindow*>(doc->window()));
    auto* packing = doc->window()->findChild<QComboBox*>(QStringLiteral("packing"));
    auto* format = doc->window()->findChild<QComboBox*>(QStringLiteral("versionNumberFormat"));
    ASSERT_TRUE(packing && format);
    // Setting the index in code is enough to store it, and the numbers go into the document as
    // they are: 2 as the packaging type, 1 as the version format.
    packing->setCurrentIndex(2);
    format->setCurrentIndex(1);
    EXPECT_EQ(doc->packaging()->type(), 2);
    EXPECT_EQ(doc->versionNumber()->format(), 1);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
}

} // namespace
