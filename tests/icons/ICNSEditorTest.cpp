// The icon-family editor driven offscreen: the element list and its
// warnings, the viewer over its three backgrounds, drops, paste, copy, the
// Dock preview, and the choices it keeps between uses.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include "bridge/NSDictionary.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "framework/SystemLog.h"
#include "framework/Dictionary.h"
#include "nativeui/ImageWell.h"
#include "nativeui/dropHandler.h"
#include "icons/ICNSEditor.h"
#include "macos/AppKit.h"
#include "macos/Bundle.h"
#include "nativeui/SegmentedControl.h"
#include "services/Preferences.h"
#include "support/DialogResponder.h"
#include "support/DragDrop.h"
#include "support/IconFixtures.h"
#include "support/ResourcePictures.h"
#include "support/Screenshots.h"
#include "support/XdgFolders.h"

namespace {

// The PNG on the clipboard; empty when there is none.
QByteArray clipboardPng() {
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    return clip && clip->hasFormat("image/png") ? clip->data("image/png") : QByteArray();
}

const QStringList kTypes = {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"};

class ICNSEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The pictures the build draws into the program's resources.
        ASSERT_TRUE(testsupport::drawResourcePictures(QStringLiteral(CRATELOOM_RESOURCE_PICTURES)));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Drawn once for the program: a repeated round keeps the first.
        if (!s_photo) {
            s_photo = new QImage(testsupport::photoLikePicture(1024, 1024));
            // The picture types the drops are judged by, as the program's start registers them.
            IconFiles::_Initialize();
            supportedImageFiles::_Initialize();
        }
    }
    void SetUp() override {
        m_xdg.use(m_config.path());
        m_service.emplace(m_dialogs);
    }
    void TearDown() override { m_service.reset(); }

    static std::shared_ptr<iconGen> family(const QStringList& types) {
        auto icon = std::make_shared<iconGen>();
        for (const QString& t : types)
            icon->setCGImage(t, macos::CGImage::make(*s_photo), true);
        return icon;
    }
    // Runs the editor, does what the steps say while it is open, then closes
    // it with Save (or Cancel).
    std::shared_ptr<iconGen> run(ICNSEditor& editor, const std::shared_ptr<iconGen>& icon,
                                 const std::function<void()>& steps, bool save = true) {
        QTimer::singleShot(0, &editor, [&] {
            steps();
            (save ? editor.saveButton() : editor.cancelButton())->click();
        });
        return editor.edit(icon, nullptr);
    }
    static void shot(QWidget& w, const char* name) {
        QApplication::processEvents();
        const QString path = testsupport::screenshotPath(QStringLiteral("icns_editor_") + QLatin1String(name));
        EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
    }
    // A click on the element's row.
    static void select(ICNSEditor& editor, int row) {
        QTreeWidget* list = editor.elementList();
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        ASSERT_EQ(list->currentItem(), item);
    }
    // Opens the viewer's contextual menu as a user does (a right click) and
    // picks the command with the keyboard once the menu is up.
    static void choose(ICNSEditor& editor, const char* command) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // Shared with the timer, which may still fire after a menu that
        // never came up.
        auto picked = std::make_shared<bool>(false);
        QTimer::singleShot(0, &editor, [picked, name = QLatin1String(command)] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->objectName() == name && action->isEnabled()) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    *picked = true;
                    return;
                }
            menu->close();
        });
        // Through the window, where a right button press makes the
        // contextual menu's event.
        QWidget* viewer = editor.viewer();
        QTest::mouseClick(viewer->window()->windowHandle(), Qt::RightButton, Qt::NoModifier,
                          viewer->mapTo(viewer->window(), viewer->rect().center()));
        EXPECT_TRUE(*picked) << "no enabled command " << command;
    }

    static QImage* s_photo;
    QTemporaryDir m_config;
    testsupport::PrivateXdgFolders m_xdg;
    DialogResponder m_dialogs;
    std::optional<docframework::ScopedDialogService> m_service;
};
QImage* ICNSEditorTest::s_photo = nullptr;

} // namespace

TEST_F(ICNSEditorTest, FullFamilySaved) {
    auto icon = family(kTypes);
    ICNSEditor editor;
    auto result = run(editor, icon, [&] {
        for (int row = 0; row < 10; ++row)
            EXPECT_EQ(editor.status(row), QStringLiteral("YES")) << row;
        EXPECT_FALSE(editor.warningIcon()->isVisibleTo(&editor));
        EXPECT_FALSE(editor.warningCaption()->isVisibleTo(&editor));
        EXPECT_TRUE(editor.currentRepresentation());
        shot(editor, "full_family");
    });
    EXPECT_EQ(result, icon);
    EXPECT_EQ(m_dialogs.unexpected(), 0);
    // Saved in the editor, then written as the pane writes it.
    QTemporaryDir dir;
    EXPECT_TRUE(result->writeAsICNS(fw::FileHandle::make(dir.filePath("Icon.icns"))));
}

TEST_F(ICNSEditorTest, WarningsAndThePlaceholder) {
    {
        ICNSEditor editor;
        QStringList without = kTypes;
        without.removeAll("ic10");
        run(editor, family(without), [&] {
            EXPECT_EQ(editor.status(0), QStringLiteral("WARN"));
            EXPECT_TRUE(editor.warningCaption()->isVisibleTo(&editor));
            EXPECT_EQ(editor.warningCaption()->text(), QStringLiteral("Need a 512 x 512 Retina icon for the Mac App Store"));
            // The absent element: the placeholder, and nothing to cut.
            EXPECT_EQ(editor.currentRepresentation(), nullptr);
            const QVariantMap states = editor.menuItemStates();
            EXPECT_FALSE(states.value("EditCut").toBool());
            EXPECT_FALSE(states.value("EditCopy").toBool());
            EXPECT_FALSE(states.value("EditClear").toBool());
            EXPECT_TRUE(states.value("ViewPreviewIcononDock").toBool());
            shot(editor, "without_ic10_placeholder");
        });
    }
    ICNSEditor editor;
    QStringList without = kTypes;
    without.removeAll("ic11");
    run(editor, family(without), [&] {
        EXPECT_EQ(editor.status(8), QString());
        EXPECT_EQ(editor.warningCaption()->text(), QStringLiteral("Icon may not draw correctly without Retina elements"));
        EXPECT_TRUE(editor.warningIcon()->isVisibleTo(&editor));
        shot(editor, "without_ic11");
    });
}

TEST_F(ICNSEditorTest, BackgroundsAnd72Dpi) {
    ICNSEditor editor;
    run(editor, family({"ic10", "is32"}), [&] {
        shot(editor, "background_colour");
        editor.backSelectorAction(1);
        EXPECT_EQ(editor.lastSelectedBackground(), ICNSEditor::getTexturedBackGroundImage() ? 1 : 0);
        shot(editor, "background_textured");
        editor.backSelectorAction(2);
        EXPECT_EQ(editor.lastSelectedBackground(), 2);
        shot(editor, "background_checkerboard");
        // From another segment, the colour segment only switches; again, it asks.
        editor.backSelectorAction(0);
        EXPECT_EQ(m_dialogs.shownOf(DialogResponder::Shown::Color).size(), 0);
        m_dialogs.answerColor(QColor(30, 160, 90));
        editor.backSelectorAction(0);
        EXPECT_EQ(m_dialogs.shownOf(DialogResponder::Shown::Color).size(), 1);
        EXPECT_EQ(editor.userBackgroundColor()->RBColor().green(), 160);
        editor.show72DPI()->setChecked(true);
        shot(editor, "row0_72dpi");
    });
    EXPECT_TRUE(m_dialogs.allAnswersUsed());

    // Reopened, it keeps the colour, the segment and the 72 DPI choice.
    ICNSEditor again;
    run(again, family({"ic10"}), [&] {
        EXPECT_EQ(again.lastSelectedBackground(), 0);
        EXPECT_TRUE(again.backSelector()->isSelected(0));
        EXPECT_TRUE(again.show72DPI()->isChecked());
        EXPECT_EQ(again.userBackgroundColor()->RBColor().green(), 160);
        shot(again, "reopened");
    }, false);
}

TEST_F(ICNSEditorTest, DamagedChoicesReadAsDefaults) {
    auto settings = fw::Dictionary::make();
    settings->setValue(QStringLiteral("userBackgroundColor"), QStringLiteral("NSColor{garbage"));
    settings->setValue(QStringLiteral("backSelector"), int32_t(7));
    settings->setValue(QStringLiteral("show72DPI"), QStringLiteral("yes"));
    Preferences::setObjectforKey(fw::Variant(settings), QStringLiteral("icnsEditor"));
    ICNSEditor editor;
    auto result = run(editor, family({"is32"}), [&] {
        EXPECT_EQ(editor.lastSelectedBackground(), 0);
        EXPECT_TRUE(editor.backSelector()->isSelected(0));
        EXPECT_FALSE(editor.show72DPI()->isChecked());
        ASSERT_TRUE(editor.userBackgroundColor() && editor.userBackgroundColor()->Handle);
        EXPECT_EQ(editor.userBackgroundColor()->RBColor().red(), 255);
    }, false);
    // Cancel answers nothing, and the close stored a colour that reads back.
    EXPECT_EQ(result, nullptr);
    NSDictionary stored(Preferences::objectForKey(QStringLiteral("icnsEditor")), true);
    EXPECT_TRUE(stored.value(QStringLiteral("userBackgroundColor")).toText().startsWith(QStringLiteral("NSColor{")));
}

TEST_F(ICNSEditorTest, DropsPasteCopyAndDelete) {
    QTemporaryDir dir;
    const QString small = dir.filePath("small.png"), wide = dir.filePath("wide.png"), text = dir.filePath("notes.txt");
    ASSERT_TRUE(testsupport::photoLikePicture(600, 600).save(small));
    ASSERT_TRUE(testsupport::photoLikePicture(2000, 100).save(wide));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("not a picture");
    t.close();
    ICNSEditor editor;
    auto icon = family({"is32"});
    QVariant viewer = QVariant::fromValue<QObject*>(editor.viewer());
    run(editor, icon, [&] {
        // Too small in both directions for ic10: the size message, no change.
        editor.openDroppedFiles({fw::FileHandle::make(small)}, viewer);
        ASSERT_EQ(m_dialogs.boxes().size(), 1);
        EXPECT_EQ(m_dialogs.boxes()[0],
                  QStringLiteral("The image is not big enough to be used for the selected icon element.\n\nThe image is "
                                 "600 x 600, where as the selected icon size is 1,024 x 1,024. Please use a larger "
                                 "sized image."));
        EXPECT_FALSE(icon->hasRepresentation("ic10"));
        // Only one side too small: taken.
        editor.openDroppedFiles({fw::FileHandle::make(wide)}, viewer);
        EXPECT_TRUE(icon->hasRepresentation("ic10"));
        EXPECT_EQ(editor.status(0), QStringLiteral("YES"));
        shot(editor, "after_drop");
        // A file that is no picture.
        editor.openDroppedFiles({fw::FileHandle::make(text)}, viewer);
        EXPECT_EQ(m_dialogs.boxes().last(), QStringLiteral("Unable to open the file \"notes.txt\"."));
        // Drops that name another target are not for the viewer.
        editor.openDroppedFiles({fw::FileHandle::make(wide)}, QVariant());
        EXPECT_EQ(m_dialogs.boxes().size(), 2);

        // Copy puts PNG data on the clipboard (made on a thread of its own);
        // Cut also removes.
        choose(editor, "EditCopy");
        QTRY_VERIFY_WITH_TIMEOUT(!clipboardPng().isEmpty(), 30000);
        EXPECT_TRUE(clipboardPng().startsWith("\x89PNG"));
        choose(editor, "EditCut");
        EXPECT_FALSE(icon->hasRepresentation("ic10"));
        EXPECT_EQ(editor.status(0), QStringLiteral("WARN"));
        // Pasting the 1024-pixel element back.
        EXPECT_TRUE(editor.menuItemStates().value("EditPaste").toBool());
        choose(editor, "EditPaste");
        EXPECT_TRUE(icon->hasRepresentation("ic10"));
        // The Delete key in the viewer removes it again.
        editor.viewer()->setFocus();
        QTest::keyClick(editor.viewer(), Qt::Key_Backspace);
        EXPECT_FALSE(icon->hasRepresentation("ic10"));
        QTest::keyClick(editor.viewer(), Qt::Key_Backspace); // nothing left: nothing happens
        // A clipboard without a picture: the size message with 0 x 0.
        QGuiApplication::clipboard()->setText(QStringLiteral("words"));
        EXPECT_FALSE(editor.menuItemStates().value("EditPaste").toBool());
        editor.handleMenuItem("EditPaste");
        EXPECT_TRUE(m_dialogs.boxes().last().contains(QStringLiteral("The image is 0 x 0")));
        // The Dock preview, given back when the editor closes.
        EXPECT_TRUE(editor.handleMenuItem("viewPreviewIcononDock"));
        EXPECT_FALSE(editor.handleMenuItem("FileClose"));
    }, false);
}

// A drag is refused while it is over the window unless its first file is a
// picture by name, on the viewer as on the list; a pipe named like a
// picture is let in by its name and refused when the drop opens it.
TEST_F(ICNSEditorTest, OnlyDragsOfPicturesAreLetIn) {
    QTemporaryDir dir;
    const QString wide = dir.filePath("wide.png"), photo = dir.filePath("photo.JPG"), text = dir.filePath("notes.txt"),
                  pipe = dir.filePath("pipe.png"), bare = dir.filePath("README");
    ASSERT_TRUE(testsupport::photoLikePicture(2000, 100).save(wide, "PNG"));
    ASSERT_TRUE(testsupport::photoLikePicture(1100, 1100).save(photo, "JPG"));
    for (const QString& other : {text, bare}) {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ICNSEditor editor;
    auto icon = family({"is32"});
    run(editor, icon, [&] {
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        const struct {
            const char* what;
            QStringList files;
            bool letIn;
        } cases[] = {
            {"a text file", {text}, false},
            {"a file without an extension", {bare}, false},
            {"a text file before a picture", {text, wide}, false},
            {"a folder", {dir.path()}, false},
            {"a PNG", {wide}, true},
            {"a JPEG photo", {photo}, true},
        };
        for (QWidget* target : {static_cast<QWidget*>(editor.viewer()), editor.elementList()->viewport()}) {
            const bool onViewer = target == editor.viewer();
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (onViewer ? " on the viewer" : " on the list"));
                const testsupport::DragOutcome outcome = testsupport::dragFilesOnto(target, c.files);
                EXPECT_EQ(outcome.entered, c.letIn);
                EXPECT_EQ(outcome.dropped, c.letIn);
            }
            // Only the pictures reach the editor: no message of a file it can't open.
            QTest::qWait(dropHandler::kHandOverMilliseconds + 200);
            EXPECT_TRUE(m_dialogs.boxes().isEmpty()) << m_dialogs.boxes().join(QLatin1Char('\n')).toStdString();
            if (onViewer)
                EXPECT_TRUE(icon->hasRepresentation("ic10")) << "the picture let in was taken";
        }

        // Let in by its name, the pipe is refused by the open, without waiting for a writer.
        EXPECT_TRUE(testsupport::dragFilesOnto(editor.viewer(), {pipe}).dropped);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.boxes().size(), 1, 5000);
        EXPECT_EQ(m_dialogs.boxes().last(), QStringLiteral("Unable to open the file \"pipe.png\"."));
    }, false);
}

TEST_F(ICNSEditorTest, AThousandElementFileDroppedOnTheViewer) {
    QTemporaryDir dir;
    const QColor colour(200, 60, 30);
    const QString thousand = dir.filePath("thousand.icns"), none = dir.filePath("none.icns");
    ASSERT_TRUE(testsupport::writeFile(thousand, testsupport::icnsOfOneGoodAmongDamaged(colour, 1000)));
    ASSERT_TRUE(testsupport::writeFile(none, testsupport::icnsWithElements(testsupport::icnsElement(
                                                 "ic10", testsupport::truncatedPng(1024)))));
    ICNSEditor editor;
    auto icon = family({"is32"});
    fw::setSystemLogEcho(false);
    fw::SystemLogCapture log;
    run(editor, icon, [&] {
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // Dropped on row 0 (ic10), delivered by the drop timer.
        EXPECT_TRUE(testsupport::dragFilesOnto(editor.viewer(), {thousand}).dropped);
        QTRY_VERIFY_WITH_TIMEOUT(icon->hasRepresentation("ic10"), 30000);
        const auto* rep = dynamic_cast<macos::NSBitmapImageRep*>(icon->representation("ic10"));
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->pixels().size(), QSize(1024, 1024));
        EXPECT_EQ(rep->pixels().pixelColor(512, 512), colour);
        shot(editor, "thousand_dropped");
        // Only the first element was decoded: none of the damaged ones is named.
        EXPECT_FALSE(log.contains(QStringLiteral("could not decode")));
        // A file whose only element is damaged can't be opened, and says so.
        EXPECT_TRUE(testsupport::dragFilesOnto(editor.viewer(), {none}).dropped);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.boxes().size(), 1, 30000);
        EXPECT_EQ(m_dialogs.boxes().last(), QStringLiteral("Unable to open the file \"none.icns\"."));
        EXPECT_TRUE(log.contains(QStringLiteral("could not decode the ICNS element \"ic10\"")));
        EXPECT_EQ(icon->representation("ic10"), rep);
    }, false);
    fw::setSystemLogEcho(true);
}

TEST_F(ICNSEditorTest, CopyIsMadeWhileTheWindowAnswers) {
    ICNSEditor editor;
    auto icon = family(kTypes);
    const QByteArray largest = icon->PNGData(icon->representation("ic10"));
    const QByteArray smallest = icon->PNGData(icon->representation("is32"));
    run(editor, icon, [&] {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Copy returns at once; its PNG reaches the clipboard when the window
        // turns its event loop again, the same bytes as the family's own.
        choose(editor, "EditCopy");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        EXPECT_TRUE(editor.menuItemStates().value("EditPaste").toBool());
        // The window answers meanwhile: a click on the 72 DPI box.
        QTest::mouseClick(editor.show72DPI(), Qt::LeftButton);
        EXPECT_TRUE(editor.show72DPI()->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(!clipboardPng().isEmpty(), 30000);
        EXPECT_EQ(clipboardPng(), largest);

        // Cut: the element goes at once, its PNG follows.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        choose(editor, "EditCut");
        EXPECT_FALSE(icon->hasRepresentation("ic10"));
        QTRY_VERIFY_WITH_TIMEOUT(!clipboardPng().isEmpty(), 30000);
        EXPECT_EQ(clipboardPng(), largest);

        // Two copies in a row: the last one is on the clipboard, also when
        // Paste comes before either is made: the 16 pixels are too few for it32.
        select(editor, 1);
        choose(editor, "EditCopy");
        select(editor, 9);
        choose(editor, "EditCopy");
        select(editor, 5);
        choose(editor, "EditPaste");
        EXPECT_EQ(clipboardPng(), smallest);
        ASSERT_FALSE(m_dialogs.boxes().isEmpty());
        EXPECT_TRUE(m_dialogs.boxes().last().contains(QStringLiteral("The image is 16 x 16")));

        // A copy asked for just before the close still arrives.
        select(editor, 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        choose(editor, "EditCopy");
    });
    EXPECT_EQ(clipboardPng(), icon->PNGData(icon->representation("ic09")));
}
