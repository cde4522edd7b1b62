// The General pane through the input a user gives it: files dragged onto
// the icon well and the template well, the wheel and the keys on the
// version-format pop-up, and the credits' format bar.
#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "controls/TWBookmarkWell.h"
#include "nativeui/dropHandler.h"
#include "docframework/FileTypes.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "editor/EditorFixture.h"
#include "icons/iconGen.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "nativeui/RichText.h"
#include "nativeui/StyledTextArea.h"
#include "nativeui/TWScrollView.h"
#include "nativeui/tillerset.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/GeneralPaneServices.h"
#include "panes/OptionPopovers.h"
#include "support/DragDrop.h"
#include "support/IconFixtures.h"
#include "support/ResourcePictures.h"

namespace general_input_test {

// Sends real drag, wheel, key and mouse events to the pane and checks what reaches the document.
// The fixture registers the file types once, replaces the icon review with one that records the
// family it is given, and opens an app in a shown window. An icon drop passes through stages: the
// well accepts it, a timer hands it over, and a picture is then turned into a family in the
// background, so tests call dropHandedOver() and then iconWellDone() before they look at the
// result. Popovers are found among the application's widgets and closed between steps.
class GeneralPaneInput : public EditorFixture {
protected:
    // The static's initialiser runs once in the process, so repeating the suite doesn't register
    // the types again.
    static void SetUpTestSuite() {
        // The program registers its file types at start-up; the wells name them.
        static const bool registered = [] {
            supportedImageFiles::_Initialize();
            IconFiles::_Initialize();
            Otherformats::_Initialize();
            return true;
        }();
        (void)registered;
    }
    void SetUp() override {
        EditorFixture::SetUp();
        ASSERT_TRUE(testsupport::drawResourcePictures(QStringLiteral(CRATELOOM_RESOURCE_PICTURES)));
        saved = panes::generalPaneServices();
        // Accepts the family unchanged and remembers it. The lambda holds this fixture's address,
        // which is why TearDown has to put the former services back before the fixture is gone.
        panes::generalPaneServices().reviewIcon = [this](const std::shared_ptr<iconGen>& family, QWidget*) {
            reviewed = family;
            return family;
        };
        panes::registerGeneralPane();
    }
    void TearDown() override {
        closePopovers();
        panes::generalPaneServices() = saved;
        EditorFixture::TearDown();
    }
    void openApp() {
        appPath = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
        doc = open(appPath);
        w = windowOf(doc);
        ASSERT_NE(w, nullptr);
        w->show();
        QApplication::processEvents();
    }
    // Checks with EXPECT because the ASSERT macros return without a value and can't be used in a
    // function that returns one.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = temp.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    static QByteArray jpegOf(int side) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // JPEG has no transparency, so the alpha channel is dropped before the picture is encoded.
        testsupport::photoLikePicture(side, side).convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG");
        return bytes;
    }
    // Waits out the drop timer; true when it fired (or was never started).
    bool dropHandedOver() {
        return QTest::qWaitFor([&] { return !w->dropTimer()->isActive(); }, 5000);
    }
    // A picture is made into an icon family and written on threads of their
    // own; the well takes drops again once the file is there.
    bool iconWellDone() {
        // Returns at once when the well is enabled already, as after a refused file or a linked
        // ICNS file. The long limit is for slow machines; the wait ends as soon as the condition
        // holds.
        return QTest::qWaitFor([&] { return w->ImageWell1()->isEnabled(); }, 60000);
    }
    static QList<versionNumberEditor*> openPopovers() {
        QList<versionNumberEditor*> out;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* editor = dynamic_cast<versionNumberEditor*>(widget); editor && editor->shown())
                out << editor;
        return out;
    }
    static void closePopovers() {
        for (versionNumberEditor* popover : openPopovers())
            popover->closePopover();
        // Carries out deletions that closing has left pending, so the next step starts without old
        // popovers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void spontaneousWheel(QWidget* target, int delta) {
        const QPointF at = QRectF(target->rect()).center();
        // The pixel delta is left empty and the angle delta carries the movement: 120 is one notch
        // of a usual wheel, and a negative value scrolls down.
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the window system delivers it (and as QTest sends keys): a wheel
        // a control doesn't take goes on to its parents.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(target, &wheel);
    }

    panes::GeneralPaneServices saved;
    std::shared_ptr<crateloomDocument> doc;
    scriptEditorWindow* w = nullptr;
    // The family last passed to the review, or null if none was. Tests clear it before a drop to
    // tell a reviewed picture from a linked file.
    std::shared_ptr<iconGen> reviewed;
};

TEST_F(GeneralPaneInput, TheIconWellTakesIconAndPictureFilesDroppedOnIt) {
    openApp();
    ImageWell* well = w->ImageWell1();
    // No custom icon: the well shows its drop placeholder.
    ASSERT_TRUE(well->image().has_value());
    EXPECT_EQ(Dotwell::pointSize(*well->image()), QSizeF(128, 128));
    shot(w, QStringLiteral("input-icon-well-empty"));

    // The rows show that the last suffix decides, in either case of letters: photo.JPG is taken,
    // while icon.png.txt is refused although its bytes are a PNG picture.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool taken;
        bool reviewed; // pictures go through the icon editor; an ICNS file is linked
    } cases[] = {
        {"icon.png", testsupport::pngOf(testsupport::photoLikePicture(1024, 1024)), true, true},
        {"photo.JPG", jpegOf(1024), true, true},
        {"Mine.icns", testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}}), true, false},
        {"notes.txt", QByteArray("not a picture"), false, false},
        {"icon.png.txt", testsupport::pngOfSize(1024, 1024), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the icon of the case before. Otherwise notes.txt, which follows the linked
        // Mine.icns, would still find a valid icon and seem to have been taken.
        if (const fw::FileRef icon = doc->customIconFile(false))
            QFile::remove(icon->nativePath());
        reviewed.reset();
        const testsupport::DragOutcome outcome = testsupport::dragFilesOnto(well, {file(QLatin1String(c.name), c.bytes)});
        EXPECT_EQ(outcome.entered, c.taken);
        EXPECT_EQ(outcome.dropped, c.taken);
        // This has to be checked before the wait below, which lets the timer run out.
        EXPECT_EQ(w->dropTimer()->isActive(), c.taken) << "the drop waits for its timer";
        ASSERT_TRUE(dropHandedOver());
        ASSERT_TRUE(iconWellDone());
        EXPECT_EQ(doc->hasValidIcon(), c.taken);
        EXPECT_EQ(reviewed != nullptr, c.reviewed);
    }
    // Refused files are turned away during the drag, without a message.
    EXPECT_TRUE(dialogs.shown().isEmpty());
    shot(w, QStringLiteral("input-icon-well-linked"));

    // Of a drag of several files the first the well takes is used.
    reviewed.reset();
    // The text file comes first in the drag, so a well that looked at the first file alone would
    // refuse the whole drag.
    const QString txt = file(QStringLiteral("first.txt"), "x");
    const QString png = file(QStringLiteral("second.png"), testsupport::pngOf(testsupport::photoLikePicture(1024, 1024)));
    EXPECT_TRUE(testsupport::dragFilesOnto(well, {txt, png}).dropped);
    ASSERT_TRUE(dropHandedOver());
    ASSERT_TRUE(iconWellDone());
    EXPECT_NE(reviewed, nullptr);
}

// Scaling the ten elements takes a while: the window answers the keyboard
// meanwhile, and the family written is the one made the same way on this
// thread.
TEST_F(GeneralPaneInput, TheWindowAnswersWhileAnIconFamilyIsMade) {
    openApp();
    const QImage photo = testsupport::photoLikePicture(1024, 1024);
    const QString png = file(QStringLiteral("icon.png"), testsupport::pngOf(photo));
    QString copyrightAtReview;
    panes::generalPaneServices().reviewIcon = [&](const std::shared_ptr<iconGen>& family, QWidget*) {
        copyrightAtReview = w->copyrightField()->text();
        reviewed = family;
        return family;
    };
    ASSERT_TRUE(testsupport::dragFilesOnto(w->ImageWell1(), {png}).dropped);
    ASSERT_TRUE(dropHandedOver());
    shot(w, QStringLiteral("input-icon-family-being-made"));
    w->copyrightField()->setFocus();
    QTest::keyClick(w->copyrightField(), Qt::Key_X);
    EXPECT_EQ(w->copyrightField()->text(), QStringLiteral("x"));
    // The wait processes events, which lets the finished family come back to the window and its
    // review run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reviewed != nullptr; }, 60000));
    EXPECT_EQ(copyrightAtReview, QStringLiteral("x")) << "the key waited for the family";
    // The file is written after the review; the well takes drops again then.
    ASSERT_TRUE(iconWellDone());
    ASSERT_TRUE(doc->hasValidIcon());
    shot(w, QStringLiteral("input-icon-family-made"));

    // The same picture as the drop draws it, scaled into the same elements here.
    QImage image(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The picture is read back from the file and drawn through Dotwell, not taken from photo,
        // because the comparison at the end is byte for byte and leaves no room for a difference
        // in decoding or drawing.
        const std::optional<DWPicture> picture = Dotwell::open(fw::FileHandle::make(png));
        ASSERT_TRUE(picture.has_value());
        // The painter lives in this block so that it has finished with the image before the image
        // is copied into the elements.
        QPainter p(&image);
        Dotwell::drawPicture(p, *picture, 0, 0, 1024, 1024, 0, 0, -1, -1);
    }
    iconGen expected;
    // Each element type for a 1024 pixel picture gets the same full-size image.
    for (const QString& type : panes::iconElementsFor(1024))
        expected.setPicture(type, image);
    const QString reference = temp.filePath(QStringLiteral("reference.icns"));
    ASSERT_TRUE(expected.writeAsICNS(fw::FileHandle::make(reference)));
    EXPECT_EQ(readFile(doc->customIconFile(false)->nativePath()), readFile(reference));
}

TEST_F(GeneralPaneInput, AnICNSFileGoneBeforeTheDropIsTakenIsAFailedLink) {
    openApp();
    const QString kept = file(QStringLiteral("Kept.icns"), testsupport::icnsOf({{"ic10", 1024}}));
    // An ICNS file is linked within the call, so the icon is valid right after it with no wait.
    w->setApplicationImage(fw::FileHandle::make(kept));
    ASSERT_TRUE(doc->hasValidIcon());
    // The bytes are kept, not just the fact of an icon, so that a failed link which damaged or
    // replaced the file would show.
    const QByteArray before = readFile(doc->customIconFile(false)->nativePath());

    const QString gone = file(QStringLiteral("Gone.icns"), testsupport::icnsOf({{"ic09", 512}}));
    ASSERT_TRUE(testsupport::dragFilesOnto(w->ImageWell1(), {gone}).dropped);
    // The file has to vanish between the accepted drop and the timer that hands it over. Removed
    // earlier, it would test the drag instead; removed after the wait, it would have been linked
    // already.
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(dropHandedOver());
    const QStringList boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().startsWith(QStringLiteral("Unable to link to the file \"Gone.icns\".\n\n"))) << boxes.first().toStdString();
    // The reason's wording isn't fixed here; it is enough that some text follows the prefix.
    EXPECT_GT(boxes.first().size(), QStringLiteral("Unable to link to the file \"Gone.icns\".\n\n").size()) << "with the reason";
    EXPECT_EQ(readFile(doc->customIconFile(false)->nativePath()), before) << "the icon the document had stays";
}

TEST_F(GeneralPaneInput, TheTemplateWellTakesOnlyTemplates) {
    openApp();
    // The template well is visible with this packing row and this option together, and a drop
    // needs a visible well.
    w->packing()->setCurrentIndex(4);
    w->DMGCanvasOptions()->setCurrentIndex(1);
    QApplication::processEvents();
    TWBookmarkWell* well = w->DMGCanvasTemplate();
    ASSERT_TRUE(well->isVisible());
    // Saving sets a known status, so the refused file can be seen to leave the document unedited
    // and the accepted one to edit it.
    ASSERT_TRUE(doc->Save());

    const QString text = file(QStringLiteral("Layout.txt"), "not a template");
    EXPECT_FALSE(testsupport::dragFilesOnto(well, {text}).entered);
    EXPECT_EQ(doc->packaging()->DMGCanvasTemplate(), nullptr);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);

    const QString layout = file(QStringLiteral("Layout.dmgcanvas"), "template");
    // The text file refused above is dragged along in front; the well passes over it and takes the
    // template.
    EXPECT_TRUE(testsupport::dragFilesOnto(well, {text, layout}).dropped);
    ASSERT_NE(doc->packaging()->DMGCanvasTemplate(), nullptr);
    EXPECT_EQ(doc->packaging()->DMGCanvasTemplate()->name(), QStringLiteral("Layout.dmgcanvas"));
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    shot(w, QStringLiteral("input-template-well"));
}

TEST_F(GeneralPaneInput, TheVersionFormatPopupAlwaysNamesTheStoredFormat) {
    openApp();
    QComboBox* popup = w->versionNumberFormat();
    ASSERT_EQ(doc->versionNumber()->format(), 0);
    ASSERT_EQ(popup->currentIndex(), 0);

    // The wheel over it scrolls the pane and leaves the format.
    const int top = w->viewer()->scrollPoint().y();

    // The notches add up to two downwards (-240), so the pane ends lower than it began, while the
    // single upward one tests the other direction on the pop-up too.
    for (int delta : {-120, -120, 120, -120}) {
        spontaneousWheel(popup, delta);
        EXPECT_EQ(popup->currentIndex(), 0);
    }
    EXPECT_GT(w->viewer()->scrollPoint().y(), top) << "the pane scrolled on";
    w->viewer()->scrollToPoint(0, 0, true);

    // Keys that would pick another row do nothing; the opening keys open the popover.
    popup->setFocus();
    // End, Page Down and Home move the selection in an ordinary combo box, and letters jump to a
    // row that starts with them. The stored format would then differ from the one shown.
    for (Qt::Key key : {Qt::Key_End, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_R, Qt::Key_T}) {
        QTest::keyClick(popup, key);
        EXPECT_EQ(popup->currentIndex(), 0) << key;
        EXPECT_TRUE(openPopovers().isEmpty()) << key;
    }
    // Closing the popover in each round makes the count of one belong to the key just pressed. The
    // check for an active pop-up tells the pane's popover from the combo box's own list.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_F4}) {
        QTest::keyClick(popup, key);
        EXPECT_EQ(popup->currentIndex(), 0) << key;
        EXPECT_EQ(openPopovers().size(), 1) << key;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the pop-up's own menu stays closed";
        closePopovers();
    }
    QTest::keyClick(popup, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(openPopovers().size(), 1);
    closePopovers();
    EXPECT_EQ(doc->versionNumber()->format(), 0);

    // A change in the popover is stored and shown; the wheel still changes nothing.
    QTest::mouseClick(popup, Qt::LeftButton);
    ASSERT_EQ(openPopovers().size(), 1);
    versionNumberEditor* editor = openPopovers().first();
    shot(editor, QStringLiteral("input-version-popover"));
    // A radio button takes clicks on its indicator and label, not across its whole width, so the
    // click is placed at the left edge, halfway down.
    QTest::mouseClick(editor->vnFormat(1), Qt::LeftButton, Qt::NoModifier, QPoint(6, editor->vnFormat(1)->height() / 2));
    EXPECT_EQ(doc->versionNumber()->format(), 1);
    EXPECT_EQ(popup->currentIndex(), 1);
    closePopovers();
    // With row 1 chosen, a wheel turn up or the Home key would lead an ordinary combo box back to
    // row 0; at row 0 neither could have shown a change.
    spontaneousWheel(popup, 120);
    QTest::keyClick(popup, Qt::Key_Home);
    EXPECT_EQ(popup->currentIndex(), 1);
    EXPECT_EQ(doc->versionNumber()->format(), 1);
}

// Picks the item of the menu the button opens, as a user does: the menu
// runs modal, so the pick is made from inside it.
void pickFromButtonMenu(QToolButton* button, const QString& item) {
    bool picked = false;
    // The timer is started before the click, since the click doesn't return until the menu closes;
    // the menu's own event loop then fires it. The locals it refers to are still alive, because
    // this function is waiting in that click.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->text() == item) {
                // Making the action current and pressing Return triggers it and closes the menu,
                // as a choice by keyboard does.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                picked = true;
                return;
            }
        // With no matching item the menu is closed here, or its loop would keep the click from
        // returning; the check after the click then reports the item.
        menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(picked) << item.toStdString();
}

TEST_F(GeneralPaneInput, TheCreditsFormatBarStylesTheTextAndTheSavedFileKeepsIt) {
    openApp();
    // Keyboard focus needs an active window, and the format bar appears with the focus.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto* area = dynamic_cast<StyledTextArea*>(w->AboutBoxCredits());
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->inspectorBarShown());
    // Saved before the first edit, so the edited status checked later comes from the typing and
    // styling.
    ASSERT_TRUE(doc->Save());

    QTest::mouseClick(area->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    ASSERT_TRUE(area->hasFocus());
    EXPECT_TRUE(area->inspectorBarShown());
    QTest::keyClicks(area, QStringLiteral("With thanks"));
    // Selects the whole text, so each button and menu below styles all of it and not just what is
    // typed next.
    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    for (QToolButton* b : {area->boldButton(), area->italicButton(), area->underlineButton(), area->alignmentButton(Qt::AlignHCenter)})
        QTest::mouseClick(b, Qt::LeftButton);
    pickFromButtonMenu(area->sizeButton(), QStringLiteral("18"));
    pickFromButtonMenu(area->colourButton(), QStringLiteral("Red"));
    // A colour of the panel's replaces the menu's.
    dialogs.answerColor(QColor(0x12, 0x34, 0x56));
    pickFromButtonMenu(area->colourButton(), QStringLiteral("Other Color..."));
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Color).size(), 1);
    EXPECT_TRUE(area->inspectorBarShown()) << "the bar's menus keep it";
    EXPECT_TRUE(area->hasFocus());
    EXPECT_TRUE(area->boldButton()->isChecked());
    EXPECT_EQ(area->sizeButton()->text(), QStringLiteral("18"));
    shot(w, QStringLiteral("input-credits-format-bar"));
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(doc->creditsChanged);

    // The focus elsewhere takes the bar away.
    QTest::mouseClick(w->copyrightField(), Qt::LeftButton);
    EXPECT_FALSE(area->inspectorBarShown());
    shot(w, QStringLiteral("input-credits-without-bar"));

    ASSERT_TRUE(doc->Save());
    QTextDocument saved;
    // The credits are read into a separate document, so the checks see what the file holds and not
    // what the text area remembers.
    ASSERT_TRUE(tillerset::openRTFDFile(saved, doc->creditsFile(false)));
    EXPECT_EQ(saved.toPlainText(), QStringLiteral("With thanks"));
    // The mask drops the vertical alignment bits, which would make a plain comparison fail.
    EXPECT_EQ(saved.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // A text block has one format range for each run of equal style, so a style that missed some
    // of the letters would give two or more. It also makes sure there is a first range to read
    // below.
    ASSERT_EQ(saved.firstBlock().textFormats().size(), 1) << "one style over the whole text";
    const QTextCharFormat format = saved.firstBlock().textFormats().first().format;
    EXPECT_GE(format.fontWeight(), QFont::Bold);
    EXPECT_TRUE(format.fontItalic());
    EXPECT_TRUE(format.fontUnderline());
    EXPECT_EQ(format.fontPointSize(), 18);
    // The panel's colour, not the red picked before it.
    EXPECT_EQ(format.foreground().color(), QColor(0x12, 0x34, 0x56));

    // Opened again, the area shows the styles and the bar names them.
    doc = reopen(doc);
    w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    area = dynamic_cast<StyledTextArea*>(w->AboutBoxCredits());
    ASSERT_NE(area, nullptr);
    // The click at the right edge gives the area the focus without selecting text; the bar then
    // names the style at the cursor.
    QTest::mouseClick(area->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(area->viewport()->width() - 4, 40));
    ASSERT_TRUE(area->inspectorBarShown());
    EXPECT_TRUE(area->boldButton()->isChecked());
    EXPECT_TRUE(area->italicButton()->isChecked());
    EXPECT_TRUE(area->underlineButton()->isChecked());
    EXPECT_EQ(area->sizeButton()->text(), QStringLiteral("18"));
    EXPECT_TRUE(area->alignmentButton(Qt::AlignHCenter)->isChecked());
    EXPECT_EQ(doc->status(), TWDocument::statusHasData) << "showing the credits is no edit";
    shot(w, QStringLiteral("input-credits-reopened"));
}

} // namespace general_input_test
