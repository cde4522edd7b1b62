/*
 * Drives the list of UTI declarations in the Info pane and the editor opened from it, and checks
 * what the rows show, what the document stores and whether it counts as edited. The fixture stores
 * declarations in a document and hands that to the pane, which fills the list. The editor works on
 * one item: its fields reach the item and the row when confirmed, while cancelling, refilling the
 * list or closing the window leaves them as they were. Events are processed between an action and
 * its checks, because the editor's closing may be finished by posted events.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "document/UTIItem.h"
#include "panes/InfoPaneFixture.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"

namespace {

// The tests count on what SetUp leaves: row 0 is public.jpeg, row 1 is com.example.tool.doc, and
// the document is clean.
class UTIList : public InfoPaneFixture {
protected:
    void SetUp() override {
        InfoPaneFixture::SetUp();
        // Three document types in three shapes: content types as an array, none at all, and a
        // plain string in place of the array. AddMenu expects the first and third to be offered
        // and "Archive" to be left out.
        const QString app = makeAppWith(
            QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"),
            QStringLiteral("<key>CFBundleDocumentTypes</key><array>"
                           "<dict><key>CFBundleTypeName</key><string>My Doc</string><key>LSItemContentTypes</key>"
                           "<array><string>com.example.my-app.doc</string></array></dict>"
                           "<dict><key>CFBundleTypeName</key><string>Archive</string></dict>"
                           "<dict><key>CFBundleTypeName</key><string>Other</string><key>LSItemContentTypes</key>"
                           "<string>com.example.other</string></dict></array>"));
        // Three files to tell apart: an icon file with an upper-case ending, one in a subfolder
        // and one that is no icon. The editor's icon list must hold just the first.
        writeFile(app + QStringLiteral("/Contents/Resources/Doc.ICNS"), "icns");
        writeFile(app + QStringLiteral("/Contents/Resources/sub/Inner.icns"), "icns");
        writeFile(app + QStringLiteral("/Contents/Resources/readme.txt"), "x");
        openInPane(app);
        // The text is parsed as a dictionary, so the array sits under a key of its own. The
        // integer between the two declarations is a stray entry that must not become a row.
        auto stored = NSDictionary::dictionaryWithString(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><array>"
            "<dict><key>UTTypeIdentifier</key><string>public.jpeg</string><key>UTTypeDescription</key><string>JPEG</string>"
            "<key>isImportable</key><true/><key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key>"
            "<array><string>jpg</string><string>jpeg</string></array></dict></dict>"
            "<integer>1</integer>"
            "<dict><key>UTTypeIdentifier</key><string>com.example.tool.doc</string></dict>"
            "</array></dict></plist>"));
        // The document gets its array before the pane is given the document, since that call fills
        // the list. markClean comes last, so that edited() later tells of the test's own actions
        // and not of this set-up.
        doc->setUTI(SettingsView::arrayIn(*stored, QStringLiteral("a")));
        pane->setUTIDocument(doc);
        list = pane->UTITypes();
        markClean();
    }
    // Null while no editor is open, so tests use it both to reach the editor and to see that it
    // has closed.
    UTIEditor* editor() const { return list->openEditor(); }
    // Belongs to the pane and is fetched once in SetUp. Tests go on using it after a refill.
    UTIListControl* list = nullptr;
};

TEST_F(UTIList, RowsAndRemoval) {
    // Three stored entries give two rows, the integer being skipped.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("jpg, jpeg"));
    // Column 3 is the reverse of isImportable: true for JPEG shows NO, and a declaration without
    // the key shows YES.
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("NO"));
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("YES"));
    EXPECT_EQ(list->topLevelItem(1)->text(2), QString());
    // Written back unchanged: the same dictionaries in the same order.
    const macos::id first = list->itemAt(0)->Handle;
    list->updateUTIs();
    EXPECT_EQ(doc->UTI()->objectAtIndex(0), first);
    list->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(pane->UTIController()->removeEnabled());
    list->removeSelected();
    // One, not two: the array is written from the rows, so the stray integer is gone as well as
    // the removed declaration.
    EXPECT_EQ(doc->UTI()->count(), 1);
    list->topLevelItem(0)->setSelected(true);
    list->removeSelected();
    // With the last row removed the document holds no array at all, rather than an empty one.
    EXPECT_EQ(doc->UTI(), nullptr);
    EXPECT_TRUE(edited());
}

TEST_F(UTIList, DoneUpdatesTheEditedRow) {
    list->topLevelItem(1)->setSelected(true);
    list->setCurrentItem(list->topLevelItem(1));
    // visualItemRect is in the viewport's coordinates, so the double click goes to the viewport
    // and not to the list itself.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    ASSERT_NE(editor(), nullptr);
    UTIEditor* e = editor();
    // The button reads "Done" for a declaration already in the list and "Add" for a new one, as
    // DroppedFiles shows.
    EXPECT_EQ(e->AddButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(e->identifier()->text(), QStringLiteral("com.example.tool.doc"));
    EXPECT_TRUE(e->owner()->isChecked());
    // The list is disabled for as long as the editor is open; the tests that close it check that
    // it is enabled again.
    EXPECT_FALSE(list->isEnabled());
    // Only the Resources folder's own icon files, any letter case.
    ASSERT_EQ(e->iconFile()->count(), 1);
    EXPECT_EQ(e->iconFile()->itemText(0), QStringLiteral("Doc.ICNS"));
    e->description()->setText(QStringLiteral("Tool Document"));
    e->Extensions()->setText(QStringLiteral("tdoc"));
    std::unique_ptr<QMenu> conforms(UTIEditor::buildConformsMenu());
    EXPECT_EQ(conforms->actions().size(), 12);
    // The choice is appended after a comma even to an empty field, hence ", public.data". The
    // empty part before the comma isn't stored: the item ends up with "public.data" alone.
    e->conformsChosen(conforms->actions().first());
    EXPECT_EQ(e->conformsTo()->text(), QStringLiteral(", public.data"));
    e->grab().save(testsupport::screenshotPath(QStringLiteral("uti-editor-done")));
    conforms->grab().save(testsupport::screenshotPath(QStringLiteral("uti-editor-conforms-menu")));
    // The selection moves on meanwhile: Done still goes to the declaration edited.
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    QTest::keyClick(e->description(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Tool Document"));
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("JPEG"));
    EXPECT_EQ(list->itemAt(1)->typeDescription(), QStringLiteral("Tool Document"));
    EXPECT_EQ(SettingsView::textIn(*list->itemAt(1), QStringLiteral("UTTypeConformsTo")), QStringLiteral("public.data"));
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(edited());
}

TEST_F(UTIList, CancelAndRefillWriteNothing) {
    // Takes the keys only, which shows whether cancelling added or dropped one. The description's
    // value is checked separately.
    const auto snapshot = [&] { return list->itemAt(0)->allKeys(); };
    const QStringList before = snapshot();
    list->openEditor(list->itemAt(0), false, list, 3);
    editor()->description()->setText(QStringLiteral("changed"));
    editor()->owner()->setChecked(true);
    QTest::keyClick(editor()->description(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->itemAt(0)->typeDescription(), QStringLiteral("JPEG"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(list->isEnabled());

    // A refill while the editor is open closes it; its Done writes nowhere.
    list->openEditor(list->itemAt(0), false, list, 3);
    // The QPointer turns null if the refill deletes the editor. The shared pointer keeps the
    // edited item alive, so it can still be examined if the list replaces its items.
    QPointer<UTIEditor> open = editor();
    std::shared_ptr<UTIItem> edited = open->item();
    open->description()->setText(QStringLiteral("gone"));
    pane->setUTIDocument(doc);
    QCoreApplication::processEvents();
    // Closed may mean deleted or merely hidden; reading isVisible is allowed only in the second
    // case.
    EXPECT_TRUE(open.isNull() || !open->isVisible());
    EXPECT_EQ(edited->typeDescription(), QStringLiteral("JPEG"));
    EXPECT_TRUE(list->isEnabled());
    // The local variable "edited" hides the fixture's method of that name, so this-> is needed to
    // call it.
    EXPECT_FALSE(this->edited());
}

TEST_F(UTIList, DroppedFiles) {
    const QString text = temp.filePath(QStringLiteral("notes.txt"));
    const QString odd = temp.filePath(QStringLiteral("x.zzq"));
    writeFile(text, "t");
    writeFile(odd, "t");
    list->dropFiles({fw::FileHandle::make(odd), fw::FileHandle::make(text)});
    EXPECT_EQ(editor(), nullptr); // only the first file counts, and its type is undeclared
    list->dropFiles({fw::FileHandle::make(text), fw::FileHandle::make(odd)});
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->identifier()->text(), QStringLiteral("public.plain-text"));
    // Owner is unchecked for a type brought in from a file, and that is what becomes isImportable
    // true in the stored item below.
    EXPECT_FALSE(editor()->owner()->isChecked());
    EXPECT_EQ(editor()->AddButton()->text(), QStringLiteral("Add"));
    editor()->grab().save(testsupport::screenshotPath(QStringLiteral("uti-editor-add")));
    QTest::mouseClick(editor()->AddButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("public.plain-text"));
    // Two declarations plus the new one make three; the stray integer isn't written back.
    EXPECT_EQ(doc->UTI()->count(), 3);
    EXPECT_TRUE(SettingsView::boolIn(*list->itemAt(2), QStringLiteral("isImportable"), false));
}

TEST_F(UTIList, AddMenu) {
    // The test owns the menu, and with it the "From App" submenu and the actions used further
    // down, so it has to live to the end of the test.
    std::unique_ptr<QMenu> menu(pane->UTIAddMenu());
    ASSERT_EQ(texts(menu.get()), (QStringList{QStringLiteral("From App"), QStringLiteral("Select File..."),
                                              QStringLiteral("Other")}));
    QMenu* fromApp = menu->actions().first()->menu();
    EXPECT_EQ(texts(fromApp), (QStringList{QStringLiteral("My Doc"), QStringLiteral("Other")}));
    menu->grab().save(testsupport::screenshotPath(QStringLiteral("uti-add-menu")));

    // The document type named "Other" makes a declaration from that type.
    pane->UTIAddMenuChosen(fromApp->actions().last());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->identifier()->text(), QStringLiteral("com.example.other"));
    EXPECT_TRUE(editor()->owner()->isChecked());
    editor()->cancelButton_Action();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_FALSE(edited());

    pane->UTIAddMenuChosen(fromApp->actions().first());
    EXPECT_EQ(editor()->identifier()->text(), QStringLiteral("com.example.my-app.doc"));
    // A declaration made from a document type starts with these two conformances filled in.
    EXPECT_EQ(editor()->conformsTo()->text(), QStringLiteral("public.item, public.data"));
    QTest::mouseClick(editor()->AddButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_TRUE(edited());

    pane->UTIAddMenuChosen(menu->actions().last());
    // The app's identifier com.example.tool with a dot after it, left for the user to complete.
    // Stored as it is, it would be refused when confirmed.
    EXPECT_EQ(editor()->identifier()->text(), QStringLiteral("com.example.tool."));
    EXPECT_TRUE(editor()->owner()->isChecked());
    editor()->cancelButton_Action();
    QCoreApplication::processEvents();

    const QString odd = temp.filePath(QStringLiteral("x.zzq"));
    writeFile(odd, "t");
    // The answer is queued before the entry is chosen, since the file dialog is asked for within
    // that call.
    dialogs.answerOpen({fw::FileHandle::make(odd)});
    pane->UTIAddMenuChosen(menu->actions()[1]);
    EXPECT_EQ(editor(), nullptr);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    // For an undeclared extension the system makes up an identifier that starts with "dyn.". The
    // rest of it isn't fixed here; only the text before and after is checked.
    EXPECT_TRUE(dialogs.boxes().first().startsWith(QStringLiteral("Unable to add UTI for the file \"x.zzq\".\n\n"
                                                                   "Was unable to obtain information on \"dyn.")))
        << dialogs.boxes().first().toStdString();
    EXPECT_TRUE(dialogs.boxes().first().endsWith(QStringLiteral("\" from the system.")));
    {
        // The text as the plain message box shows it.
        QMessageBox box;
        box.setText(dialogs.boxes().first());
        box.show();
        QCoreApplication::processEvents();
        box.grab().save(testsupport::screenshotPath(QStringLiteral("uti-undeclared-type-message")));
    }

    // Shown under the bar by the add button.
    answerNextMenu([](QMenu*) { return nullptr; });
    pane->UTIController_addRow();
    EXPECT_EQ(editor(), nullptr);
}

TEST_F(UTIList, EditorClosesWithItsWindow) {
    QPointer<UTIEditor> open = list->openEditor(list->itemAt(0), false, list, 3);
    open->description()->setText(QStringLiteral("never stored"));
    pane->close();
    QCoreApplication::processEvents();
    // processEvents doesn't carry out deferred deletions when called outside a running event loop,
    // so they are sent explicitly. Without this the QPointer could still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_EQ(list->itemAt(0)->typeDescription(), QStringLiteral("JPEG"));
    // Once the document has gone, confirming stores nowhere.
    pane->show();
    open = list->openEditor(list->itemAt(0), false, list, 3);
    // The document leaves the controller, then the test gives up its own pointer. From here on doc
    // is null and only the list can be checked.
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    open->description()->setText(QStringLiteral("nowhere"));
    QTest::keyClick(open->description(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("JPEG"));
}

// What the editor confirms reaches the wrapped Info.plist: "Other" starts
// with an unfinished identifier, and Return must not store it, nor any
// field no Info.plist can declare. Typed and confirmed with the keyboard.
TEST_F(UTIList, ConfirmingRefusesWhatNoInfoPlistCanDeclare) {
    // The answer must be in place before the click, because the click is what opens the menu.
    answerNextMenu([](QMenu* menu) { return actionNamed(menu, QStringLiteral("Other")); });
    QToolButton* add = pane->UTIController()->addButton();
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    QCoreApplication::processEvents();
    UTIEditor* e = editor();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->identifier()->text(), QStringLiteral("com.example.tool."));
    // Selects the whole field and types over it, as a user would. Typing an empty text would leave
    // the selection in place, so that case deletes it with Backspace.
    const auto retype = [](QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    };
    struct Case {
        // nullptr leaves the field as it stands, while an empty string clears it.
        const char* identifier;
        const char* extensions;
        const char* mime;
        const char* os;
        const char* message; // the start of the message; nullptr: confirmed
    };
    // Each row has one bad field, so the one message expected must name it. In lists the good
    // entry comes first, to show that later entries are checked too: of "TEXT, TEXTS" the four
    // characters of TEXT pass and the five of TEXTS don't.
    const Case cases[] = {
        {nullptr, "", "", "", "\"com.example.tool.\" is not a UTI"}, // as "Other" left it
        {"", "", "", "", "A UTI declaration needs an identifier"},
        {"com..tool", "", "", "", "\"com..tool\" is not a UTI"},
        {".com.tool", "", "", "", "\".com.tool\" is not a UTI"},
        {"com.tool doc", "", "", "", "\"com.tool doc\" is not a UTI"},
        {"com.example.tool.doc", "t n/ote", "", "", "\"t n/ote\" is not a file name extension"},
        {"com.example.tool.doc", "note, t note", "", "", "\"t note\" is not a file name extension"},
        {"com.example.tool.doc", "note, notes/x", "", "", "\"notes/x\" is not a file name extension"},
        {"com.example.tool.doc", "note", "text", "", "\"text\" is not a MIME type"},
        {"com.example.tool.doc", "", "text/plain, /x", "", "\"/x\" is not a MIME type"},
        {"com.example.tool.doc", "", "text/plain; charset=utf-8", "", "\"text/plain; charset=utf-8\" is not a MIME type"},
        {"com.example.tool.doc", "", "text/plain", "TEX", "\"TEX\" is not an OS type"},
        {"com.example.tool.doc", "", "text/plain", "TEXT, TEXTS", "\"TEXTS\" is not an OS type"},
    };
    for (const Case& c : cases) {
        if (c.identifier)
            retype(e->identifier(), QString::fromUtf8(c.identifier));
        retype(e->Extensions(), QString::fromUtf8(c.extensions));
        retype(e->MIMETypes(), QString::fromUtf8(c.mime));
        retype(e->OSTypes(), QString::fromUtf8(c.os));
        // Cleared for each row, so that the count of one below belongs to this confirmation alone.
        dialogs.clear();
        QTest::keyClick(e->description(), Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_EQ(dialogs.boxes().size(), 1) << c.message;
        EXPECT_TRUE(dialogs.boxes().first().startsWith(QString::fromUtf8(c.message)))
            << dialogs.boxes().first().toStdString();
        // The same editor must survive every refusal, since the next row types into it through the
        // same pointer.
        EXPECT_EQ(editor(), e) << c.message; // still open, with what was typed
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(list->topLevelItemCount(), 2) << c.message;
        EXPECT_FALSE(edited()) << c.message;
    }
    {
        QMessageBox box;
        box.setText(dialogs.boxes().first());
        box.show();
        QCoreApplication::processEvents();
        box.grab().save(testsupport::screenshotPath(QStringLiteral("uti-editor-refused-os-type")));
    }

    // A second declaration of an identifier (letter case aside) is asked about.
    retype(e->identifier(), QStringLiteral("PUBLIC.jpeg"));
    retype(e->Extensions(), QStringLiteral("note, tnote"));
    // "ab c" is accepted: a space may be one of an OS type's four characters, though it is refused
    // in an extension. The MIME type still holds "text/plain" from the last case.
    retype(e->OSTypes(), QStringLiteral("TEXT, ab c"));
    dialogs.clear();
    // Cancel means going back to the editor: it stays open and nothing is added.
    dialogs.answer(docframework::DialogButton::Cancel);
    QTest::keyClick(e->description(), Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).first().message.message,
              QStringLiteral("Another UTI declaration has the identifier \"PUBLIC.jpeg\"."));
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).first().message.actionCaption, QStringLiteral("Add"));
    EXPECT_EQ(editor(), e);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // Nothing is typed again before this second Return, so what gets stored below is the text kept
    // through the cancelled question.
    dialogs.answer(docframework::DialogButton::Action);
    QTest::keyClick(e->description(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor(), nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // Stored as typed; letter case is ignored for the comparison but not changed.
    EXPECT_EQ(list->itemAt(2)->Identifier(), QStringLiteral("PUBLIC.jpeg"));
    EXPECT_EQ(SettingsView::textsIn(*list->itemAt(2)->OSTypes()), (QStringList{"TEXT", "ab c"}));
    EXPECT_EQ(SettingsView::textsIn(*list->itemAt(2)->Extensions()), (QStringList{"note", "tnote"}));
    // Return was pressed many times, yet just the one confirmed declaration has joined the first
    // two.
    EXPECT_EQ(doc->UTI()->count(), 3);
    EXPECT_EQ(dialogs.unexpected(), 0);

    // Done on a declaration checks it alike; its own identifier is no duplicate.
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    // Fetched anew, as the editor that e pointed to closed with the confirmation above.
    e = editor();
    ASSERT_NE(e, nullptr);
    retype(e->MIMETypes(), QStringLiteral("jpeg"));
    dialogs.clear();
    QTest::keyClick(e->description(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.boxes().size(), 1);
    // A refused "Done" leaves the item without MIME types, as it was before the editor opened.
    EXPECT_EQ(list->itemAt(0)->MIMETypes(), nullptr);
    retype(e->MIMETypes(), QStringLiteral("image/jpeg"));
    dialogs.answer(docframework::DialogButton::Action); // "PUBLIC.jpeg" above is the duplicate
    QTest::keyClick(e->description(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(SettingsView::textsIn(*list->itemAt(0)->MIMETypes()), QStringList{"image/jpeg"});
    EXPECT_EQ(dialogs.unexpected(), 0);
}

TEST_F(UTIList, NoApplicationTypes) {
    // Cleared before the menu is built, because the menu's entries depend on it: without an
    // application there is no "From App".
    doc->applicationBundle = nullptr;
    std::unique_ptr<QMenu> menu(pane->UTIAddMenu());
    EXPECT_EQ(texts(menu.get()), (QStringList{QStringLiteral("Select File..."), QStringLiteral("Other")}));
    pane->UTIAddMenuChosen(menu->actions().last());
    ASSERT_NE(editor(), nullptr);
    // With no application there is no identifier to begin with, so the field starts empty rather
    // than with a lone dot.
    EXPECT_EQ(editor()->identifier()->text(), QString());
    editor()->cancelButton_Action();
}

} // namespace
