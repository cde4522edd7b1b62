// The Info pane's refusals shown by the program's own dialogs (no stand-in
// answers them): each message is a sheet on the editor window, modal to it
// alone and over it, also when it comes from the UTI editor's popover.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <optional>

#include "controls/SmallControls.h"
#include "docframework/DialogService.h"
#include "editor/EditorFixture.h"
#include "panes/URLAliasesList.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"
#include "panes/plistOptionsControl.h"

namespace info_pane_sheets_test {

// What the message box looked like while it was open. It is copied because the watcher closes the
// box before the test gets to check it.
struct Shown {
    QString text;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* window = nullptr; // the window it is modal to
    QRect frame;
};

class InfoPaneSheets : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerInfoPane();
        doc = openTool();
        w = windowOf(doc);
        ASSERT_NE(w, nullptr);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::mouseClick(w->myToolbar()->widgetForAction(w->myToolbar()->plist), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->animShot()->isHidden(), 5000);
        info = qobject_cast<plistOptionsControl*>(w->propertyList());
        ASSERT_NE(info, nullptr);
        // The program's own dialogs, not the fixture's answers.
        docframework::setDialogService(nullptr);
        // The watcher is a timer so that it also fires inside an event loop run by the dialog,
        // while the key press that raised the message has not yet returned. It is only set up
        // here; each test starts it just before its refusal.
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before processEvents() below, which could otherwise fire the timer again and
            // enter this handler a second time for the same box.
            watch.stop();
            // window() turns the parent into its top-level window, so a box whose parent is some
            // widget inside the editor still compares equal to w. A box without a parent gives
            // null and fails that check.
            shown = Shown{box->text(), box->windowModality(), box->parentWidget() ? box->parentWidget()->window() : nullptr,
                          box->frameGeometry()};
            QCoreApplication::processEvents();
            w->grab().save(testsupport::screenshotPath(QStringLiteral("info-sheet-editor")));
            box->grab().save(testsupport::screenshotPath(QStringLiteral("info-sheet-box")));
            // The box has to be closed here in either case, since the test waits behind it.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
        });
    }
    void TearDown() override {
        // The fixture's answers go back in before its own teardown, so that a message raised while
        // closing does not wait for a user.
        docframework::setDialogService(&dialogs);
        EditorFixture::TearDown();
    }
    void expectSheetOnTheEditor(const char* startOfText) {
        // Leaves this helper at once when nothing was recorded, as the checks below read the
        // optional's content.
        ASSERT_TRUE(shown.has_value()) << "no message was shown";
        EXPECT_TRUE(shown->text.startsWith(QLatin1String(startOfText))) << shown->text.toStdString();
        EXPECT_EQ(shown->modality, Qt::WindowModal) << "the message blocks every window, not its own";
        EXPECT_EQ(shown->window, w) << "the message is not on the editor window";
        // Only the middle of the sheet's top edge must lie in the editor; a sheet taller than the
        // editor may reach out below it.
        const QRect editor = w->geometry();
        EXPECT_TRUE(editor.contains(QPoint(shown->frame.center().x(), shown->frame.top())))
            << "the message opens beside the editor";
        // Two pixels are allowed because QRect::center() gives whole pixels: a width of 400 from x
        // 0 has its centre at 199, not 199.5.
        EXPECT_LE(std::abs(shown->frame.center().x() - editor.center().x()), 2) << "the sheet is not centred on its window";
    }

    std::shared_ptr<crateloomDocument> doc;
    scriptEditorWindow* w = nullptr;
    plistOptionsControl* info = nullptr;
    QTimer watch;
    std::optional<Shown> shown;
};

TEST_F(InfoPaneSheets, AnInvalidURLSchemeIsRefusedOnTheEditor) {
    QToolButton* add = info->URLController()->addButton();
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    URLAliasesList* list = info->URlAlises();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The user edits the scheme in its cell.
    const QRect cell = list->visualRect(list->model()->index(0, URLAliasesList::URLColumn));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit*>(QApplication::focusWidget()), 2000);
    auto* cellEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    cellEditor->selectAll();
    QTest::keyClicks(cellEditor, QStringLiteral("bad scheme"));
    // Started only now, so the message recorded is the one that Return raises.
    watch.start();
    QTest::keyClick(cellEditor, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(shown.has_value(), 5000);
    expectSheetOnTheEditor("\"bad scheme\" is not a URL scheme");
    EXPECT_NE(list->topLevelItem(0)->text(URLAliasesList::URLColumn), QStringLiteral("bad scheme"));
}

TEST_F(InfoPaneSheets, TheUTIEditorsRefusalIsOnTheEditorNotOnItsPopover) {
    // The caller owns the menu, and the action handed on in the next line lives only as long as it
    // does.
    std::unique_ptr<QMenu> menu(info->UTIAddMenu());
    info->UTIAddMenuChosen(menu->actions().last()); // "Other"
    UTIEditor* editor = info->UTITypes()->openEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->window(), w) << "the UTI editor is a popover of its own";
    editor->identifier()->setFocus();
    QTest::keyClick(editor->identifier(), Qt::Key_A, Qt::ControlModifier);
    // Two dots in a row leave an empty part between them, which the editor must refuse.
    QTest::keyClicks(editor->identifier(), QStringLiteral("com..tool"));
    watch.start();
    QTest::keyClick(editor->identifier(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(shown.has_value(), 5000);
    expectSheetOnTheEditor("\"com..tool\" is not a UTI");
    EXPECT_EQ(info->UTITypes()->openEditor(), editor) << "the popover stays open with what was typed";
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
}

} // namespace info_pane_sheets_test
