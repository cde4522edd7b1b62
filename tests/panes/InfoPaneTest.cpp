/*
 * Drives the Info pane through its add menus, cells and pop-ups, and checks after the steps what
 * the document stores and whether it counts as edited. Each test opens an app with openInPane(),
 * then calls the pane or its lists and compares their rows with the dictionaries and arrays behind
 * them. markClean() sets the starting point for the next edited() check, so it belongs before the
 * step under test. Menus and dialogs are answered by the fixture, whose answer must be set before
 * the call that shows them. Cells are mostly edited by changing the item and then calling
 * cellActionFromEditor(), which stores the change or puts the old value back.
 */
#include <QTest>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>

#include "controls/NSArrayEditor.h"
#include "docframework/standardConstants.h"
#include "document/UTIItem.h"
#include "panes/InfoPaneFixture.h"
#include "panes/URLAliasesList.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"
#include "panes/documentTypeEditor.h"
#include "panes/plistKeys.h"

namespace {

// Five array elements of which the menu offers three: "My Doc", "Archive", which has no content
// types, and "Other", whose content type is a plain string instead of an array. The bare string
// and the entry whose name is the number 3 must be passed over without losing those around them.
const char* kTwoTypes =
    "<key>CFBundleDocumentTypes</key><array>"
    "<dict><key>CFBundleTypeName</key><string>My Doc</string><key>LSItemContentTypes</key>"
    "<array><string>com.example.my-app.doc</string></array><key>CFBundleTypeExtensions</key>"
    "<array><string>mydoc</string></array><key>CFBundleTypeRole</key><string>Editor</string></dict>"
    "<string>not a type</string>"
    "<dict><key>CFBundleTypeName</key><string>Archive</string><key>CFBundleTypeExtensions</key>"
    "<array><string>arc</string></array></dict>"
    "<dict><key>CFBundleTypeName</key><string>Other</string><key>LSItemContentTypes</key>"
    "<string>com.example.other</string></dict>"
    "<dict><key>CFBundleTypeName</key><integer>3</integer></dict>"
    "</array>";

class InfoPane : public InfoPaneFixture {};

// Finds an entry in the submenus by the key in its data, not by its text, because the text changes
// between raw and readable names. Entries directly in the root, such as Other, are not found; no
// match gives null.
QAction* keyItem(QMenu* root, const QString& key) {
    for (QAction* group : root->actions())
        if (group->menu())
            for (QAction* a : group->menu()->actions())
                if (a->data().toString() == key)
                    return a;
    return nullptr;
}

TEST_F(InfoPane, KeyEditorAddMenu) {
    openInPane(makeApp(QStringLiteral("My Tool.app"), QStringLiteral("com.example.tool")));
    screenshot(pane.get(), QStringLiteral("info-pane-empty"));
    markClean();
    const NSDictionaryRef values = doc->plistValues();
    // The caller owns the menu. It is kept for the whole test because the actions passed to
    // keyMenuChosen() belong to it.
    std::unique_ptr<QMenu> menu(pane->keyMenu());
    EXPECT_EQ(menu->actions().first()->text(), plistKeys::kOther());

    pane->keyMenuChosen(keyItem(menu.get(), QStringLiteral("NSHighResolutionCapable")));
    EXPECT_EQ(values->lookup(QStringLiteral("NSHighResolutionCapable"), {}), fw::Variant(true));
    EXPECT_TRUE(edited());

    markClean();
    pane->keyMenuChosen(keyItem(menu.get(), QStringLiteral("SUScheduledCheckInterval")));
    EXPECT_EQ(values->lookup(QStringLiteral("SUScheduledCheckInterval"), {}).toInt64(), 0);
    // Comparing with 0 proves little by itself, since a value of another type may convert to 0
    // too; this shows that a number was stored.
    EXPECT_TRUE(values->lookup(QStringLiteral("SUScheduledCheckInterval"), {}).isNumber());
    EXPECT_TRUE(edited());
    // The value typed afterwards is stored as a whole number; text that is none goes back.
    NSDictionaryEditor* keys = pane->mainKeys();
    QTreeWidgetItem* row = nullptr;
    // The row is looked up by its key, so the test does not depend on the order in which the list
    // shows the keys.
    for (int i = 0; i < keys->topLevelItemCount(); ++i)
        if (keys->topLevelItem(i)->text(NSDictionaryEditor::KeyColumn) == QLatin1String("SUScheduledCheckInterval"))
            row = keys->topLevelItem(i);
    ASSERT_NE(row, nullptr);
    // setText() changes only the cell; the call after it ends the edit and takes the text over
    // into the dictionary.
    row->setText(NSDictionaryEditor::ValueColumn, QStringLiteral("86400"));
    keys->cellActionFromEditor(row, NSDictionaryEditor::ValueColumn);
    EXPECT_EQ(values->lookup(QStringLiteral("SUScheduledCheckInterval"), {}).toInt64(), 86400);
    row->setText(NSDictionaryEditor::ValueColumn, QStringLiteral("soon"));
    keys->cellActionFromEditor(row, NSDictionaryEditor::ValueColumn);
    EXPECT_EQ(values->lookup(QStringLiteral("SUScheduledCheckInterval"), {}).toInt64(), 86400);

    pane->keyMenuChosen(keyItem(menu.get(), QStringLiteral("NSHumanReadableCopyright")));
    EXPECT_EQ(values->lookup(QStringLiteral("NSHumanReadableCopyright"), {}), fw::Variant(QString()));

    // A key already there: no second row, nothing stored, the document clean.
    pane->updateMainKeys(); // closes the value editor the text key opened
    markClean();
    // Counted after the refresh above, so the comparisons below start from rows that match the
    // dictionary.
    const int rows = keys->topLevelItemCount();
    pane->keyMenuChosen(keyItem(menu.get(), QStringLiteral("NSHighResolutionCapable")));
    EXPECT_EQ(keys->topLevelItemCount(), rows);
    EXPECT_FALSE(edited());

    // Other: a row with an empty key, nothing stored yet.
    pane->keyMenuChosen(menu->actions().first());
    EXPECT_EQ(keys->topLevelItemCount(), rows + 1);
    EXPECT_EQ(values->count(), 3);
    EXPECT_FALSE(edited());
    // Drops the row with the empty key again, so the picture shows stored keys only.
    pane->updateMainKeys();
    screenshot(pane.get(), QStringLiteral("info-pane-filled-readable"));

    // The setting is static, so it holds for other lists too and has to be switched back below. A
    // menu takes its texts when it is built, which is why a new one is made after each switch.
    NSDictionaryEditor::setUseRawNames(true);
    std::unique_ptr<QMenu> raw(pane->keyMenu());
    EXPECT_EQ(keyItem(raw.get(), QStringLiteral("NSHumanReadableCopyright"))->text(),
              QStringLiteral("NSHumanReadableCopyright"));
    QCoreApplication::processEvents();
    screenshot(pane.get(), QStringLiteral("info-pane-filled-raw"));
    NSDictionaryEditor::setUseRawNames(false);
    std::unique_ptr<QMenu> readable(pane->keyMenu());
    EXPECT_EQ(keyItem(readable.get(), QStringLiteral("NSHumanReadableCopyright"))->text(), QStringLiteral("Copyright"));

    // The menu pops up under its bar; dismissing it changes nothing.
    answerNextMenu([](QMenu* m) {
        m->grab().save(testsupport::screenshotPath(QStringLiteral("info-add-key-menu")));
        return nullptr;
    });
    // Shows the menu and returns once the answer set above has dismissed it.
    pane->mainKeysController_addRow();
    EXPECT_EQ(values->count(), 3);
}

// Showing the pane again keeps rows that still show the dictionary (their
// selection too) and rebuilds them after any change, from either side.
TEST_F(InfoPane, KeyListRebuiltOnlyWhenSomethingChanged) {
    openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    const NSDictionaryRef values = doc->plistValues();
    values->value(QStringLiteral("LSUIElement"), true);
    values->value(QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Me"));
    pane->updateMainKeys();
    NSDictionaryEditor* keys = pane->mainKeys();
    ASSERT_EQ(keys->topLevelItemCount(), 2);
    QTreeWidgetItem* first = keys->topLevelItem(0);
    first->setSelected(true);
    pane->updateMainKeys();
    // The same item, not just the same text, shows that the row was kept rather than built anew.
    EXPECT_EQ(keys->topLevelItem(0), first);
    EXPECT_TRUE(first->isSelected());

    // Reads the value shown for a key. A missing row gives a text of its own, so a failure can't
    // be mistaken for an empty value.
    auto valueOf = [&](const QString& key) {
        for (int i = 0; i < keys->topLevelItemCount(); ++i)
            if (keys->topLevelItem(i)->text(NSDictionaryEditor::KeyColumn) == key)
                return keys->topLevelItem(i)->text(NSDictionaryEditor::ValueColumn);
        return QStringLiteral("(no row)");
    };
    // A value stored elsewhere (the General pane, the behaviour flags).
    values->value(QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("You"));
    pane->updateMainKeys();
    EXPECT_EQ(valueOf(QStringLiteral("NSHumanReadableCopyright")), QStringLiteral("You"));
    // A removed key has to be noticed as well as a changed value: two rows become one.
    values->remove(QStringLiteral("LSUIElement"));
    pane->updateMainKeys();
    EXPECT_EQ(keys->topLevelItemCount(), 1);
    // Another dictionary of the same entries, as a reload gives.
    const NSDictionaryRef reloaded = values->mutableCopy();
    // The copy holds equal entries but is a separate dictionary. What is stored in it afterwards
    // must reach the list, so the pane has to follow the new one even though the rows looked right
    // already.
    pane->setMainKeys(reloaded);
    reloaded->value(QStringLiteral("CFBundleName"), QStringLiteral("Tool"));
    pane->updateMainKeys();
    EXPECT_EQ(valueOf(QStringLiteral("CFBundleName")), QStringLiteral("Tool"));

    // A row of the list's own not yet stored goes; an open cell editor closes.
    const int rows = keys->topLevelItemCount();
    // Added to the list alone. The dictionary has not changed, so the refresh must notice the
    // extra row by looking at the rows themselves.
    keys->add(QString(), QStringLiteral("Boolean"), fw::Variant(true), true);
    ASSERT_EQ(keys->topLevelItemCount(), rows + 1);
    pane->updateMainKeys();
    EXPECT_EQ(keys->topLevelItemCount(), rows);
    QCoreApplication::processEvents();
    keys->editCell(keys->topLevelItem(0), NSDictionaryEditor::ValueColumn);
    // Cell editors are direct children of the viewport. Hidden ones are left out because Qt hides
    // a closed editor first and deletes it later, so a closed one may still be among the children.
    auto openEditors = [&] {
        int open = 0;
        for (QWidget* w : keys->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            open += w->isHidden() ? 0 : 1;
        return open;
    };
    ASSERT_EQ(openEditors(), 1);
    pane->updateMainKeys();
    EXPECT_EQ(openEditors(), 0);
}

// Follows the selection in both lists. A new scheme is selected as it is added, so its remove
// button is enabled at once; a new document type is not, and its button waits until the row is
// selected.
TEST_F(InfoPane, RemoveButtonsFollowSelection) {
    openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    pane->URlAlises()->addNewScheme();
    EXPECT_TRUE(pane->URLController()->removeEnabled());
    pane->URlAlises()->clearSelection();
    EXPECT_FALSE(pane->URLController()->removeEnabled());
    pane->documentTypesList()->addDocType(QStringLiteral("A"));
    EXPECT_FALSE(pane->docTypesController()->removeEnabled());
    pane->documentTypesList()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(pane->docTypesController()->removeEnabled());
    pane->documentTypesList()->clearSelection();
    EXPECT_FALSE(pane->docTypesController()->removeEnabled());
}

TEST_F(InfoPane, DocumentTypeMenuAndList) {
    openInPane(makeAppWith(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"), QString::fromLatin1(kTwoTypes)));
    documentTypeEditor* list = pane->documentTypesList();
    // Settings placed in the document without the list's knowledge. Handing the dictionary to the
    // pane again in the next line is what makes them row 0.
    doc->docTypes()->document(QStringLiteral("my doc"), std::make_shared<documentTypeSettings>());
    pane->setDocumentTypes(doc->settingsDictionary(QStringLiteral("docTypes")));
    markClean();
    std::unique_ptr<QMenu> menu(pane->docTypeMenu());
    ASSERT_NE(menu, nullptr);
    // Letter case counts: "my doc" has settings, "My Doc" not yet.
    EXPECT_EQ(texts(menu.get()), (QStringList{QStringLiteral("My Doc"), QStringLiteral("Archive"), QStringLiteral("Other")}));
    // Set before the add button's action, which shows the menu and waits for its answer.
    answerNextMenu([](QMenu* m) { return actionNamed(m, QStringLiteral("Archive")); });
    pane->docTypesController_addRow();
    EXPECT_TRUE(doc->docTypes()->hasKey(QStringLiteral("Archive")));
    EXPECT_TRUE(edited());
    // Row 0 is "my doc" from the settings above, row 1 the "Archive" just chosen.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(documentTypeEditor::IconColumn), QStringLiteral("Click to choose..."));

    // Package: true, then false, stored each time.
    QTreeWidgetItem* archive = list->topLevelItem(1);
    // setCellCheck() only ticks the box; the call after it stores the tick, as with a typed text.
    list->setCellCheck(archive, documentTypeEditor::PackageColumn, true);
    list->cellActionFromEditor(archive, documentTypeEditor::PackageColumn);
    EXPECT_TRUE(doc->docTypes()->document(QStringLiteral("Archive"))->isPackage());
    list->setCellCheck(archive, documentTypeEditor::PackageColumn, false);
    list->cellActionFromEditor(archive, documentTypeEditor::PackageColumn);
    // Unticking stores false and keeps the key. It is not the same as never having set it, so the
    // key itself is checked here.
    EXPECT_TRUE(doc->docTypes()->document(QStringLiteral("Archive"))->hasKey(QStringLiteral("isPackage")));

    // An icon file chosen: its name and a picture; the menu then offers Show In Finder.
    const QString icon = temp.filePath(QStringLiteral("arc.icns"));
    // The length 8 is given because the bytes contain zeros; without it the array would end at the
    // first one.
    writeFile(icon, QByteArray("icns\0\0\0\x08", 8));
    dialogs.answerOpen({fw::FileHandle::make(icon)});
    // No action together with false leads to the file dialog, answered in the line before. With
    // true, as further down, no action means that a menu was shown and dismissed, and no dialog
    // follows.
    list->iconCellChosen(archive, nullptr, false);
    EXPECT_EQ(archive->text(documentTypeEditor::IconColumn), QStringLiteral("arc.icns"));
    ASSERT_NE(doc->docTypes()->document(QStringLiteral("Archive"))->iconFile(), nullptr);
    std::unique_ptr<QMenu> iconMenu(list->iconMenu(archive));
    EXPECT_EQ(texts(iconMenu.get()), (QStringList{QStringLiteral("Show In Finder"), QStringLiteral("-"),
                                                  QStringLiteral("Click to choose..."), QStringLiteral("-"),
                                                  QStringLiteral("Remove")}));
    screenshot(pane.get(), QStringLiteral("info-doctypes-icon"));
    iconMenu->grab().save(testsupport::screenshotPath(QStringLiteral("info-doctypes-icon-menu")));
    // Remove takes the key out of the settings rather than leaving an empty file behind, and the
    // cell shows its invitation again.
    list->iconCellChosen(archive, actionNamed(iconMenu.get(), QStringLiteral("Remove")), true);
    EXPECT_FALSE(doc->docTypes()->document(QStringLiteral("Archive"))->hasKey(QStringLiteral("iconFile")));
    EXPECT_EQ(archive->text(documentTypeEditor::IconColumn), QStringLiteral("Click to choose..."));
    // A dismissed menu or a cancelled dialog changes nothing.
    markClean();
    list->iconCellChosen(archive, nullptr, true);
    dialogs.answerOpen({});
    list->iconCellChosen(archive, nullptr, false);
    EXPECT_FALSE(edited());

    // Renames: onto another row's name or to nothing the cell goes back.
    doc->docTypes()->document(QStringLiteral("Archive"))->isPackage(true);
    // Acts like an edit of the name cell. The old name is put into the item's data first, because
    // setText() overwrites it and a refused name has to be replaced by it.
    const auto rename = [&](QTreeWidgetItem* item, const QString& to) {
        item->setData(0, Qt::UserRole + 60, item->text(0));
        item->setText(0, to);
        list->cellActionFromEditor(item, 0);
    };
    rename(archive, QStringLiteral("my doc"));
    EXPECT_EQ(archive->text(0), QStringLiteral("Archive"));
    // Blanks alone count as no name.
    rename(archive, QStringLiteral("  "));
    EXPECT_EQ(archive->text(0), QStringLiteral("Archive"));
    EXPECT_FALSE(edited());
    // An accepted name moves the entry: the old key is gone and the new one still has the package
    // flag set above.
    rename(archive, QStringLiteral("Archives"));
    EXPECT_FALSE(doc->docTypes()->hasKey(QStringLiteral("Archive")));
    EXPECT_TRUE(doc->docTypes()->document(QStringLiteral("Archives"))->isPackage());
    EXPECT_TRUE(edited());

    // Removing the selected rows takes their entries.
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    list->removeSelection();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(doc->docTypes()->count(), 0);
}

// An app that declares no document types gives no menu at all, not an empty one. The add button
// has to cope with that null, and so has the pane when its document request is empty.
TEST_F(InfoPane, DocumentTypeMenuWithoutTypes) {
    openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    EXPECT_EQ(pane->docTypeMenu(), nullptr);
    pane->docTypesController_addRow(); // shows nothing
    pane->setDocumentRequest({});
    EXPECT_EQ(pane->docTypeMenu(), nullptr);
}

TEST_F(InfoPane, URLTypes) {
    openInPane(makeApp(QStringLiteral("My_App 2.app"), QStringLiteral("com.example.tool")));
    URLAliasesList* list = pane->URlAlises();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    markClean();
    list->addNewScheme();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The proposed scheme comes from the app's name: "My_App 2" loses the underscore and the space
    // and turns to lower case, giving "myapp2".
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("myapp2"));
    // Written at once, so a save right after keeps it.
    ASSERT_NE(doc->URlAliases(), nullptr);
    EXPECT_EQ(doc->URlAliases()->count(), 1);
    EXPECT_TRUE(edited());

    // A change of letter case alone is a change.
    QTreeWidgetItem* row = list->topLevelItem(0);
    // Keeps the text from before the edit with the cell, so that the end of the edit has something
    // to compare with. From "myapp2" to "MyApp2" only the case differs, and that must still be
    // stored.
    list->setCellTag(row, 2, row->text(2));
    row->setText(2, QStringLiteral("MyApp2"));
    list->cellActionFromEditor(row, 2);
    EXPECT_EQ(SettingsView::textsIn(*SettingsView::arrayIn(*infoLists::dictionaryAt(*doc->URlAliases(), 0),
                                                           QStringLiteral("CFBundleURLSchemes"))),
              QStringList{QStringLiteral("MyApp2")});

    // The role menu: ticked current role, the choice written back.
    answerNextMenu([](QMenu* m) {
        EXPECT_TRUE(actionNamed(m, QStringLiteral("Editor"))->isChecked());
        m->grab().save(testsupport::screenshotPath(QStringLiteral("info-url-role-menu")));
        return actionNamed(m, QStringLiteral("Shell"));
    });
    const QRect cell = list->visualItemRect(row);
    // Ten pixels into column 1, so the click lands in the role cell wherever the header has placed
    // that column.
    const int x = list->header()->sectionViewportPosition(1) + 10;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, cell.center().y()));
    EXPECT_EQ(row->text(1), QStringLiteral("Shell"));
    EXPECT_EQ(SettingsView::textIn(*infoLists::dictionaryAt(*doc->URlAliases(), 0), QStringLiteral("CFBundleTypeRole")),
              QStringLiteral("Shell"));
    screenshot(pane.get(), QStringLiteral("info-url-types"));

    // Removing the last row removes the key.
    markClean();
    row->setSelected(true);
    list->removeSelected();
    // Null and not an empty array, so no empty list of URL types is left in the document.
    EXPECT_EQ(doc->URlAliases(), nullptr);
    EXPECT_TRUE(edited());
}

TEST_F(InfoPane, URLTypesKeepWhatTheyDontShow) {
    openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    // Three elements: an entry without schemes, a number, and an entry with an icon file, which
    // the list has no column for.
    auto stored = NSDictionary::dictionaryWithString(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><array>"
        "<dict><key>CFBundleURLName</key><string>Blank</string></dict><integer>5</integer>"
        "<dict><key>CFBundleURLName</key><string>Ex</string><key>CFBundleTypeRole</key><string>Viewer</string>"
        "<key>CFBundleURLSchemes</key><array><string>exa</string></array>"
        "<key>CFBundleURLIconFile</key><string>u.icns</string></dict></array></dict></plist>"));
    doc->setURlAliases(SettingsView::arrayIn(*stored, QStringLiteral("a")));
    // The array was set on the document directly, so the list has to read it again.
    pane->setURLAliasesDocument(doc);
    URLAliasesList* list = pane->URlAlises();
    // Two rows for three elements, so a row's number is not its place in the array: "Ex" is in row
    // 1 but is element 2. Writing back by row number would overwrite the number 5.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->addNewScheme();
    const NSArrayRef written = doc->URlAliases();
    // The three old elements in their places and the new scheme after them.
    ASSERT_EQ(written->count(), 4);
    EXPECT_EQ(SettingsView::textIn(*infoLists::dictionaryAt(*written, 0), QStringLiteral("CFBundleURLName")),
              QStringLiteral("Blank"));
    // Element 1 is still no dictionary: it was neither dropped nor turned into an entry.
    EXPECT_EQ(infoLists::dictionaryAt(*written, 1), nullptr);
    EXPECT_EQ(SettingsView::textIn(*infoLists::dictionaryAt(*written, 2), QStringLiteral("CFBundleURLIconFile")),
              QStringLiteral("u.icns"));
}

// Each scheme typed into a URL cell is checked as the edit ends: the cell
// is typed through the list's own editor and confirmed with Return.
TEST_F(InfoPane, TypedURLSchemesMustBeSchemes) {
    openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    URLAliasesList* list = pane->URlAlises();
    pane->activateWindow();
    // The keys below go to a real editor that needs the focus, so the window has to be active
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    QToolButton* add = pane->URLController()->addButton();
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    // The scheme made from "Tool.app". It is the value each refused text below has to go back to.
    ASSERT_EQ(row->text(URLAliasesList::URLColumn), QStringLiteral("tool"));
    const auto schemesStored = [&] {
        return SettingsView::textsIn(*SettingsView::arrayIn(*infoLists::dictionaryAt(*doc->URlAliases(), 0),
                                                            QStringLiteral("CFBundleURLSchemes")));
    };
    // Types a text into the scheme cell and returns when its editor is gone. The assertion inside
    // leaves only this lambda, not the test.
    const auto type = [&](const QString& text) {
        const QRect cell = list->visualItemRect(row);
        const QPoint at(list->header()->sectionViewportPosition(URLAliasesList::URLColumn) + 10, cell.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        // A click on the selected row's cell opens its editor, as F2 does.
        QTest::keyClick(list, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        QTest::qWaitFor([&] { return (editor = list->viewport()->findChild<QLineEdit*>()) != nullptr; }, 5000);
        ASSERT_NE(editor, nullptr);
        // Selects the old scheme, so that the typed text replaces it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        // Becomes null when the editor is deleted, so the wait below can ask without touching a
        // deleted object.
        QPointer<QLineEdit> open = editor;
        QTest::keyClick(editor, Qt::Key_Return);
        // The list commits after the key, and the editor goes after that.
        EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
        QCoreApplication::processEvents();
    };
    markClean();
    // A comma with a space separates schemes, so "tool, 2tool" names only the second, which starts
    // with a digit, while "exa,exb" is a single text with a comma in it. Two bad ones share one
    // message in the plural. "to%6fl" is refused as typed, although decoding the percent sign
    // would make it "tool", and a closing colon is not part of a scheme.
    const struct {
        const char* typed;
        const char* message; // nullptr: stored
    } cases[] = {
        {"my app", "\"my app\" is not a URL scheme."},
        {"tool, 2tool", "\"2tool\" is not a URL scheme."},
        {"exa,exb", "\"exa,exb\" is not a URL scheme."},
        {"ex_a, -x", "\"ex_a\", \"-x\" are not URL schemes."},
        {"to%6fl", "\"to%6fl\" is not a URL scheme."},
        {"x-tool:", "\"x-tool:\" is not a URL scheme."},
    };
    for (const auto& c : cases) {
        // Forgets the message of the case before, so that exactly one box per case can be
        // expected.
        dialogs.clear();
        type(QString::fromUtf8(c.typed));
        ASSERT_EQ(dialogs.boxes().size(), 1) << c.typed;
        EXPECT_TRUE(dialogs.boxes().first().startsWith(QString::fromUtf8(c.message))) << dialogs.boxes().first().toStdString();
        // A refusal is complete only if the cell, the stored schemes and the clean document are
        // all as before: in "tool, 2tool" the good part is not stored either.
        EXPECT_EQ(row->text(URLAliasesList::URLColumn), QStringLiteral("tool")) << c.typed;
        EXPECT_EQ(schemesStored(), QStringList{"tool"}) << c.typed;
        EXPECT_FALSE(edited()) << c.typed;
    }
    {
        // The fixture keeps only the text of a message, so a box is built from the last one for
        // the picture.
        QMessageBox box;
        box.setText(dialogs.boxes().value(0));
        box.show();
        QCoreApplication::processEvents();
        box.grab().save(testsupport::screenshotPath(QStringLiteral("info-url-scheme-refused")));
    }
    dialogs.clear();
    // Digits, plus signs, dots and hyphens are accepted after the first letter. The text is stored
    // as two schemes and keeps its capital T.
    type(QStringLiteral("tool, x-Tool+2.beta"));
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    EXPECT_EQ(schemesStored(), (QStringList{"tool", "x-Tool+2.beta"}));
    EXPECT_TRUE(edited());
}

TEST_F(InfoPane, UTIAction) {
    openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
    QComboBox* action = pane->UTIAction();
    EXPECT_EQ(action->currentText(), QStringLiteral("Merge"));
    markClean();
    // Moves the pop-up to its second row; the call after it stores the row that is current.
    action->setCurrentIndex(1);
    pane->UTIAction_Change();
    EXPECT_EQ(doc->UTIAction(), 1);
    EXPECT_TRUE(edited());
    markClean();
    // The handler compares before it stores, so choosing the same row again does not mark the
    // document as edited.
    pane->UTIAction_Change(); // the row already stored
    EXPECT_FALSE(edited());
    action->setCurrentIndex(0);
    pane->UTIAction_Change();
    EXPECT_EQ(doc->UTIAction(), 0);
    EXPECT_TRUE(edited());
    // A value the pop-up doesn't know shows the row it had and stores nothing.
    markClean();
    // setUTIAction() goes the other way, from a value to the pop-up. The unknown 7 leaves "Merge"
    // showing, 2 selects "Disable", and neither marks the document.
    pane->setUTIAction(7);
    EXPECT_EQ(action->currentText(), QStringLiteral("Merge"));
    pane->setUTIAction(2);
    EXPECT_EQ(action->currentText(), QStringLiteral("Disable"));
    EXPECT_FALSE(edited());
}

} // namespace
