// The Document Types add button in the editor window: enabled only while
// the application declares a type without settings, so a press always
// offers something; the type chosen is what the saved document keeps.
#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <QTimer>
#include <optional>

#include "controls/SmallControls.h"
#include "editor/EditorParts.h"
#include "editor/scriptEditorWindow.h"
#include "editor/scriptEditorToolbar.h"
#include "panes/InfoPaneFixture.h"
#include "panes/documentTypeEditor.h"
#include "support/EditorStandIns.h"
#include "support/Screenshots.h"

namespace document_types_add_test {

// Presses the add button of the document types list in a real editor window and compares what its
// menu offers with the types the application declares. SetUp registers the window and the Info
// pane, openOnInfo opens the document and brings that pane up through the toolbar, and press
// clicks the button and answers the menu from a timer. The current document and window are kept in
// the fixture, so a second openOnInfo replaces both. Registrations are shared between tests and
// are therefore cleared before and after each one.
class DocumentTypesAdd : public InfoPaneFixture {
protected:
    void SetUp() override {
        InfoPaneFixture::SetUp();
        editor::resetRegistrations();
        testsupport::registerEditorStandIns();
        editor::registerEditorWindow();
        panes::registerInfoPane();
    }
    void TearDown() override {
        editor::resetRegistrations();
        InfoPaneFixture::TearDown();
    }
    // The editor of the application, on its Info pane as the toolbar shows it.
    plistOptionsControl* openOnInfo(const QString& app) {
        doc = open(app);
        w = doc ? qobject_cast<scriptEditorWindow*>(doc->window()) : nullptr;
        if (!w)
            return nullptr;
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return nullptr;
        QTest::mouseClick(w->myToolbar()->widgetForAction(w->myToolbar()->plist), Qt::LeftButton);
        // The pane is fetched only once the toolbar's animation picture is hidden, for which up to
        // five seconds are allowed. Every failed step returns null, so callers assert on the
        // result before using it.
        if (!QTest::qWaitFor([this] { return w->animShot()->isHidden(); }, 5000))
            return nullptr;
        return qobject_cast<plistOptionsControl*>(w->propertyList());
    }
    // A real press on the button; the rows of the menu it opened (the row
    // named is chosen), or "<no menu>". The watch for the menu ends with
    // the press.
    static QStringList press(QToolButton* add, const QString& choose = {}) {
        // Unset means no menu was seen, which differs from a menu without rows: that one gives an
        // empty list, not "<no menu>".
        std::optional<QStringList> rows;
        // A menu that runs modal keeps the click from returning, so the menu has to be answered
        // from a timer that fires in its nested event loop. Ticks that find no popup do nothing
        // and leave the next one to look again.
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before the menu is touched, so that events handled during the key click
            // cannot run this a second time.
            watch.stop();
            rows = texts(menu);
            if (QAction* chosen = choose.isEmpty() ? nullptr : actionNamed(menu, choose)) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                // With no choice given, or a name the menu lacks, the menu still has to be closed,
                // or a modal one would hold up the press.
                menu->close();
            }
        });
        watch.start();
        QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
        // Leaves time for about five more ticks, for a menu that appears only after the click has
        // returned.
        QTest::qWait(50);
        return rows.value_or(QStringList{QStringLiteral("<no menu>")});
    }
    scriptEditorWindow* w = nullptr;
};

TEST_F(DocumentTypesAdd, AnApplicationWithoutDocumentTypesHasNoAddButtonToPress) {
    plistOptionsControl* info = openOnInfo(makeApp(QStringLiteral("Plain.app"), QStringLiteral("com.example.plain")));
    ASSERT_NE(info, nullptr);
    QToolButton* add = info->docTypesController()->addButton();
    EXPECT_FALSE(add->isEnabled()) << "the button does nothing when pressed";
    EXPECT_EQ(add->toolTip(), QStringLiteral("The application declares no document types."));
    // Qt delivers no click to a disabled button, so the watch finds no popup and the fallback row
    // comes back.
    EXPECT_EQ(press(add), QStringList{QStringLiteral("<no menu>")});
    EXPECT_EQ(info->documentTypesList()->topLevelItemCount(), 0);
    w->grab().save(testsupport::screenshotPath(QStringLiteral("info-doc-types-add-disabled")));
}

TEST_F(DocumentTypesAdd, TheButtonOffersWhatIsLeftAndTheSavedDocumentKeepsTheChoice) {
    const QString app = makeAppWith(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"),
                                    QStringLiteral("<key>CFBundleDocumentTypes</key><array>"
                                                   "<dict><key>CFBundleTypeName</key><string>Text</string></dict>"
                                                   "<dict><key>CFBundleTypeName</key><string>Image</string></dict>"
                                                   "</array>"));
    plistOptionsControl* info = openOnInfo(app);
    ASSERT_NE(info, nullptr);
    QToolButton* add = info->docTypesController()->addButton();
    ASSERT_TRUE(add->isEnabled());
    // The rows are read before the choice is made: the first press sees Text and Image and takes
    // Image, the second sees only Text and takes it, which leaves nothing to offer.
    EXPECT_EQ(press(add, QStringLiteral("Image")), (QStringList{QStringLiteral("Text"), QStringLiteral("Image")}));
    EXPECT_EQ(press(add, QStringLiteral("Text")), QStringList{QStringLiteral("Text")});
    EXPECT_FALSE(add->isEnabled()) << "every type has its settings: nothing is left to add";
    EXPECT_EQ(add->toolTip(), QStringLiteral("Every document type of the application has its settings."));

    // Removing one offers it again.
    documentTypeEditor* list = info->documentTypesList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Row 1 is Text here, as the checks after reopening show: Image keeps its settings and Text
    // has none.
    list->topLevelItem(1)->setSelected(true);
    QToolButton* remove = info->docTypesController()->removeButton();
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(list->topLevelItemCount(), 1);

    ASSERT_TRUE(doc->Save());
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    // Deferred deletions wait for an event loop, and none runs at this point, so they are carried
    // out by hand before the application is opened again. The pane is then fetched anew, since the
    // earlier one belonged to the previous window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    info = openOnInfo(app);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(doc->docTypes(), nullptr);
    EXPECT_TRUE(doc->docTypes()->hasKey(QStringLiteral("Image")));
    EXPECT_FALSE(doc->docTypes()->hasKey(QStringLiteral("Text")));
    EXPECT_TRUE(info->docTypesController()->addButton()->isEnabled()) << "\"Text\" is left to add";
}

} // namespace document_types_add_test
