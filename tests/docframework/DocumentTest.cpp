// Documents opened, saved, autosaved, closed, duplicated and reverted in
// offscreen windows, with every sheet answered by the dialog responder.
#include <QFileInfo>
#include <QSet>

#include "DocTestSupport.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include <QToolBar>
#include "framework/SystemLog.h"

using docframework::DialogButton;

// Follows one file from the open request to its traces: one registry entry, a visible window tied
// to the document both ways, an entry in the recent list and the file the window represents.
TEST_F(DocFixture, OpeningAFileMakesOneDocumentWithItsWindow) {
    const fw::FileRef file = writeFile(QStringLiteral("Notes.txt"), "hello");
    auto doc = openedDocument(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData); // the markAsDirty while reading is ignored
    EXPECT_EQ(doc->text, QStringLiteral("hello"));
    EXPECT_EQ(doc->name(), QStringLiteral("Notes.txt"));
    EXPECT_TRUE(doc->window()->isVisible());
    EXPECT_EQ(doc->window()->document(), doc);
    EXPECT_EQ(doc->window()->property("identifier").toString(), doc->identifier());
    // Comparing the whole list also shows that the file was added once, not twice.
    EXPECT_EQ(recent, QStringList{file->nativePath()});
    ASSERT_TRUE(docframework::representedFile(doc->window()));
    EXPECT_EQ(docframework::representedFile(doc->window())->nativePath(), file->nativePath());
    screenshot(doc->window(), QStringLiteral("docframework-document-window"));

    // The same file again only brings the open document forward.
    app.handleOpeningOfFiles({fw::FileHandle::make(file->nativePath())});
    // The second request carries a newly made handle for the same path, so the open document has
    // to be found by its file and not by the handle object.
    EXPECT_EQ(TWDocumentController::count(), 1);
}

// Guards against comparing paths without regard to case, which would make the second file bring
// the first one forward instead of opening.
TEST_F(DocFixture, FilesDifferingOnlyInCaseAreTwoDocumentsOnACaseSensitiveDisk) {
    const fw::FileRef lower = writeFile(QStringLiteral("report.txt"), "one");
    const fw::FileRef upper = writeFile(QStringLiteral("Report.txt"), "two");
    ASSERT_TRUE(QFileInfo::exists(lower->nativePath()) && QFileInfo::exists(upper->nativePath()));
    // Where the disk folds case, the second write replaced the first, so both names read "two" and
    // there are no two files to tell apart.
    if (readAll(lower->nativePath()) == readAll(upper->nativePath()))
        GTEST_SKIP() << "the temporary folder folds letter case";
    EXPECT_FALSE(TWDocumentController::sameFile(lower, upper));
    EXPECT_TRUE(TWDocumentController::sameFile(lower, fw::FileHandle::make(lower->nativePath())));
    openedDocument(lower);
    openedDocument(upper);
    EXPECT_EQ(TWDocumentController::count(), 2);
    // The registry keeps the order of opening, so index 0 is the lower-case file and index 1 the
    // other.
    EXPECT_EQ(docAt(0)->text, QStringLiteral("one"));
    EXPECT_EQ(docAt(1)->text, QStringLiteral("two"));
}

TEST_F(DocFixture, UnreadableContentAndMissingFilesAreReportedAndNothingOpens) {
    const fw::FileRef bad = writeFile(QStringLiteral("Broken.txt"), "BAD data");
    app.completedOpening = true;
    fw::SystemLogCapture log;
    // One request carries both failures. The unreadable file is told in a box and the missing one
    // in a message dialog, so one of each shows that the first failure did not stop the second
    // from being handled.
    app.handleOpeningOfFiles({bad, pathIn(QStringLiteral("Gone.txt"))});
    EXPECT_EQ(TWDocumentController::count(), 0);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes().at(0).contains(QStringLiteral("failed to open the file \"Broken.txt\" correctly.\n\n"
                                                               "Error message while trying: not a text document")));
    // The log line carries the full path, where the box gives only the file's name.
    EXPECT_TRUE(log.contains(QStringLiteral("TWDocument.initWithFile failed to open the file \"") + bad->nativePath()));
    const auto messages = dialogs.shownOf(DialogResponder::Shown::Message);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).message.message, QStringLiteral("Unable to restore \"Gone.txt\" as it cannot be found."));
    EXPECT_TRUE(messages.at(0).message.explanation.endsWith(QStringLiteral("Gone.txt\"")));
    EXPECT_TRUE(app.unopened.isEmpty()); // the documents told the user themselves
    EXPECT_TRUE(bad->exists());
}

// Covers both ways to begin a document, blank and from a file. When createWindow() returns null
// the init call must fail and leave the registry empty, or a document would stay registered with
// no window to close it from.
TEST_F(DocFixture, ADocumentIsRegisteredOnlyWithAWindow) {
    auto doc = std::make_shared<TextDocument>();
    doc->makeWindow = false;
    EXPECT_FALSE(doc->initWithFileType(textFileType()));
    EXPECT_EQ(TWDocumentController::count(), 0);
    const fw::FileRef file = writeFile(QStringLiteral("a.txt"), "x");
    auto other = std::make_shared<TextDocument>();
    other->makeWindow = false;
    EXPECT_FALSE(other->initWithFile(file, textFileType(), false));
    EXPECT_EQ(TWDocumentController::count(), 0);
}

// The set drops repeats, so a size of 5000 means that no identifier came twice. Each document is
// destroyed before the next is made, so an identifier taken from the object's address would be
// likely to repeat.
TEST_F(DocFixture, IdentifiersAreUniqueAndTheRegistryRefusesADocumentTwice) {
    QSet<QString> ids;
    for (int i = 0; i < 5000; ++i) {
        TextDocument d;
        ids.insert(d.identifier());
    }
    EXPECT_EQ(ids.size(), 5000);
    auto doc = blankDocument();
    fw::SystemLogCapture log;
    // blankDocument() has already registered it through initWithFileType(), so this is the second
    // attempt. It must return false, leave the count at 1 and log the reason.
    EXPECT_FALSE(TWDocumentController::addDocument(doc));
    EXPECT_EQ(TWDocumentController::count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("TWDocumentController.addDocument this document is already loaded:Untitled "
                                            "identifier:") +
                             doc->identifier()));
}

TEST_F(DocFixture, SavingAnUntitledDocumentAsksForAFileAndWritesIt) {
    auto doc = blankDocument();
    EXPECT_EQ(doc->name(), QStringLiteral("Untitled"));
    doc->markAsDirty(); // a blank document without data ignores it
    EXPECT_EQ(doc->status(), TWDocument::statusEmpty);
    doc->text = QStringLiteral("draft");
    // The order matters: an empty document ignores the dirty mark, so it needs data first. The
    // status then goes from empty to having data to edited.
    doc->markAsHavingData();
    doc->markAsDirty();
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);

    const fw::FileRef target = pathIn(QStringLiteral("Draft.txt"));
    // The answer is given before Save() is called, because the dialog opens and is answered while
    // that call runs.
    dialogs.answerSave(target);
    EXPECT_TRUE(doc->Save());
    const auto saves = dialogs.shownOf(DialogResponder::Shown::Save);
    ASSERT_EQ(saves.size(), 1);
    // The suggestion joins the document's name with the extension of its file type: "Untitled" and
    // ".txt".
    EXPECT_EQ(saves.at(0).save.suggestedFileName, QStringLiteral("Untitled.txt"));
    EXPECT_EQ(saves.at(0).save.sheetParent, doc->window());
    EXPECT_EQ(doc->writeActions, QList<int>{TWDocument::actionSave});
    EXPECT_EQ(readAll(target->nativePath()), QStringLiteral("draft"));
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    EXPECT_EQ(doc->file(), target);
    EXPECT_EQ(doc->name(), QStringLiteral("Draft.txt"));
    EXPECT_EQ(recent, QStringList{target->nativePath()});

    // A titled document saves into its own file without a dialog.
    doc->markAsDirty();
    EXPECT_TRUE(doc->Save());
    // The responder keeps every dialog since the start of the test, so a count that is still 1
    // means the second save showed none. The recent list has not grown either.
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Save).size(), 1);
    EXPECT_EQ(recent.size(), 1);

    // Cancelling Save As changes nothing.
    dialogs.answerSave(nullptr);
    doc->saveAs();
    EXPECT_EQ(doc->file(), target);
}

// Two failures in a row: the write itself reports an error, then the chosen place cannot be
// written to. The document must come out of the first still edited, so that its changes are not
// taken for saved.
TEST_F(DocFixture, AFailedOrForbiddenSaveKeepsTheDocumentAsItWas) {
    auto doc = blankDocument();
    doc->markAsHavingData();
    doc->markAsDirty();
    doc->failWrites = true;
    dialogs.answerSave(pathIn(QStringLiteral("Out.txt")));
    EXPECT_FALSE(doc->Save());
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    // The chosen file becomes the document's own only after a successful write, so a failed first
    // save leaves it untitled.
    EXPECT_FALSE(doc->file());
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes().at(0).startsWith(QStringLiteral("The Text Document file \"Out.txt\" was not saved correctly.\n\n")));
    EXPECT_TRUE(dialogs.boxes().at(0).endsWith(QStringLiteral("Error Message: disk full")));

    doc->failWrites = false;
    // The folder in this path does not exist, so no file can be made there. The user is told of it
    // with the permission message.
    dialogs.answerSave(fw::FileHandle::make(temp.filePath(QStringLiteral("no/such/folder/Out.txt"))));
    EXPECT_FALSE(doc->Save());
    ASSERT_EQ(dialogs.boxes().size(), 2);
    EXPECT_TRUE(dialogs.boxes().at(1).contains(QStringLiteral("doesn't have permission to write to the file.\n\nPlease try")));
}

TEST_F(DocFixture, AutosaveWritesOnlyUnsavedChanges) {
    const fw::FileRef file = writeFile(QStringLiteral("Kept.txt"), "kept");
    auto opened = openedDocument(file);
    opened->autoSave();
    // Opening leaves the document with data but not edited, and for a titled document that is no
    // reason to write.
    EXPECT_TRUE(opened->writeActions.isEmpty()); // unchanged since it was opened
    opened->text = QStringLiteral("changed");
    opened->markAsDirty();
    // Goes through the controller this time, which passes the call on to the registered document.
    TWDocumentController::autoSave();
    EXPECT_EQ(opened->writeActions, QList<int>{TWDocument::actionAutosave});
    EXPECT_EQ(readAll(file->nativePath()), QStringLiteral("changed"));
    EXPECT_EQ(opened->status(), TWDocument::statusAutosaved);
    EXPECT_FALSE(opened->isInTemporaryLocation());
    TWDocumentController::autoSave();
    // Autosaving moved the status on from edited, so the second round finds nothing to write and
    // the count stays at 1.
    EXPECT_EQ(opened->writeActions.size(), 1);
}

// An untitled document is autosaved into the application's own folder under a numbered name. A
// real save must then move the document to the chosen file and remove the autosaved one, or it
// would be left behind as a second copy.
TEST_F(DocFixture, AnUntitledDocumentAutosavesToTheNextFreeNameAndSavingRemovesIt) {
    const fw::FileRef folder = Halyard2015::autosavedInformation();
    ASSERT_TRUE(folder);
    QDir().mkpath(folder->nativePath());
    const QString stem = QStringLiteral("Unsaved ") + Halyard2015::localizedAppName() + QStringLiteral(" document ");
    // Empty files take the numbers 1 and 2, so the first free name ends in 3.
    for (int n : {1, 2}) {
        QFile f(folder->child(stem + QString::number(n) + QStringLiteral(".txt"))->nativePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto doc = blankDocument();
    doc->text = QStringLiteral("unsaved");
    doc->markAsHavingData();
    // No dirty mark is needed here: an untitled document with data is written at once, whereas one
    // opened from a file is written only after an edit.
    doc->autoSave();
    ASSERT_TRUE(doc->file());
    EXPECT_EQ(doc->file()->name(), stem + QStringLiteral("3.txt"));
    EXPECT_TRUE(doc->isInTemporaryLocation());
    EXPECT_EQ(doc->status(), TWDocument::statusAutosaved);
    // Kept now, because Save() gives the document another file and the old path could not be asked
    // for afterwards.
    const QString autosavePath = doc->file()->nativePath();
    EXPECT_EQ(readAll(autosavePath), QStringLiteral("unsaved"));

    const fw::FileRef target = pathIn(QStringLiteral("Kept.txt"));
    dialogs.answerSave(target);
    EXPECT_TRUE(doc->Save());
    EXPECT_FALSE(QFileInfo::exists(autosavePath));
    EXPECT_FALSE(doc->isInTemporaryLocation());
    EXPECT_EQ(readAll(target->nativePath()), QStringLiteral("unsaved"));
}

// With close confirmation off, closing an edited titled document writes it to its file without
// asking.
TEST_F(DocFixture, ClosingAnEditedTitledDocumentAutosavesAndCloses) {
    const fw::FileRef file = writeFile(QStringLiteral("Edit.txt"), "old");
    auto doc = openedDocument(file);
    doc->text = QStringLiteral("new");
    doc->markAsDirty();
    // A QPointer becomes null when its object is destroyed, which lets the end of the test see
    // whether the window is really gone.
    QPointer<TWDocBasedWindow> window = doc->window();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(readAll(file->nativePath()), QStringLiteral("new"));
    EXPECT_EQ(TWDocumentController::count(), 0);
    // The window is checked only after the test's own reference is dropped and the deferred
    // deletions have been delivered.
    doc.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

TEST_F(DocFixture, AFailedAutosaveOnCloseKeepsTheDocumentOpenAndTellsTheUser) {
    const fw::FileRef file = writeFile(QStringLiteral("Edit.txt"), "old");
    auto doc = openedDocument(file);
    doc->text = QStringLiteral("precious edits");
    doc->markAsDirty();
    doc->failWrites = true;
    fw::SystemLogCapture log;
    // A false result means the window refused to close. If it closed here, the edits would be
    // lost, since they exist only in memory.
    EXPECT_FALSE(doc->window()->close());
    EXPECT_TRUE(doc->window()->isVisible());
    EXPECT_EQ(TWDocumentController::count(), 1);
    // The status must stay edited after the failed write, or the next close would find nothing to
    // save and drop the text.
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes().at(0).contains(QStringLiteral("Error Message: disk full")));
    EXPECT_TRUE(log.contains(QStringLiteral("TWDocument.autoSave failed to Auto Save the file \"Edit.txt\".")));

    doc->failWrites = false; // the disk has room again
    EXPECT_TRUE(doc->window()->close());
    EXPECT_EQ(readAll(file->nativePath()), QStringLiteral("precious edits"));
}

TEST_F(DocFixture, TheSaveChangesQuestionDecidesTheClose) {
    auto doc = blankDocument();
    doc->text = QStringLiteral("words");
    doc->markAsHavingData();
    doc->markAsDirty();
    // Gives the document an autosaved file before the question is asked, so the test can follow
    // what each answer does to that file. The question still calls the document "Untitled".
    doc->autoSave();
    const QString autosavePath = doc->file()->nativePath();

    dialogs.answer(DialogButton::Cancel);
    EXPECT_FALSE(doc->window()->close());
    const auto asked = dialogs.shownOf(DialogResponder::Shown::Message);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0).message.message,
              QStringLiteral("Do you want to save the changes you made in the document \"Untitled\"?"));
    EXPECT_EQ(asked.at(0).message.actionCaption, QStringLiteral("&Save"));
    EXPECT_EQ(asked.at(0).message.alternateCaption, QStringLiteral("&Don't Save"));
    EXPECT_EQ(asked.at(0).message.cancelCaption, QStringLiteral("Cancel"));
    EXPECT_EQ(asked.at(0).message.sheetParent, doc->window());
    screenshot(doc->window(), QStringLiteral("docframework-untitled-window"));

    dialogs.answer(DialogButton::Action); // Save, then cancel the save dialog
    // Two answers are lined up for one close: Save in the question, then a cancelled save dialog.
    // Cancelling the second must also cancel the close.
    dialogs.answerSave(nullptr);
    EXPECT_FALSE(doc->window()->close());
    EXPECT_EQ(TWDocumentController::count(), 1);

    dialogs.answer(DialogButton::Alternate); // Don't Save
    EXPECT_TRUE(doc->window()->close());
    EXPECT_EQ(TWDocumentController::count(), 0);
    // Don't Save throws the work away, and for an untitled document that includes its autosaved
    // file.
    EXPECT_FALSE(QFileInfo::exists(autosavePath));
    EXPECT_EQ(dialogs.unexpected(), 0);
}

TEST_F(DocFixture, WithCloseConfirmationOnATitledDocumentIsAskedAndNeverDeleted) {
    // The hook set in SetUp reads this field when it is called, so a change made here still takes
    // effect.
    confirmChanges = true;
    const fw::FileRef file = writeFile(QStringLiteral("Keep.txt"), "keep");
    auto doc = openedDocument(file);
    doc->markAsDirty();
    EXPECT_TRUE(doc->window()->contentsChanged());
    dialogs.answer(DialogButton::Alternate);
    EXPECT_TRUE(doc->window()->close());
    // Unlike an untitled document's autosaved file, a titled document's file belongs to the user:
    // Don't Save drops the edits but leaves the file with its old content.
    EXPECT_TRUE(file->exists());
    EXPECT_EQ(readAll(file->nativePath()), QStringLiteral("keep"));
}

TEST_F(DocFixture, ALockedFileOpensLockedAndItsSheetDuplicates) {
    const fw::FileRef file = writeFile(QStringLiteral("Locked.txt"), "read only");
    QFile::setPermissions(file->nativePath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    // Has to be set before the file is opened, because the sheet appears during the opening and
    // not after it.
    dialogs.answer(DialogButton::Action); // "Duplicate"
    auto doc = openedDocument(file);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->locked());
    const auto sheets = dialogs.shownOf(DialogResponder::Shown::Message);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.at(0).message.message, QStringLiteral("You don't have the ability to write to the file \"Locked.txt\"."));
    EXPECT_EQ(sheets.at(0).message.actionCaption, QStringLiteral("Duplicate"));
    EXPECT_EQ(sheets.at(0).message.sheetParent, doc->window());
    // The original is at index 0 and the duplicate, registered after it, at index 1.
    ASSERT_EQ(TWDocumentController::count(), 2);
    auto copy = docAt(1);
    EXPECT_EQ(copy->text, QStringLiteral("read only"));
    // The copy has no file, so it is not bound to the one that cannot be written, and it is not
    // locked.
    EXPECT_FALSE(copy->file());
    EXPECT_TRUE(copy->window()->isVisible());
    EXPECT_EQ(copy->status(), TWDocument::statusHasData);

    // Edits don't mark a locked document, and autosave passes it by.
    doc->markAsDirty();
    EXPECT_EQ(doc->status(), TWDocument::statusLocked);
    doc->autoSave();
    EXPECT_TRUE(doc->writeActions.isEmpty());
    QFile::setPermissions(file->nativePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(DocFixture, DuplicateFromTheMenuAndRevertToSaved) {
    const fw::FileRef file = writeFile(QStringLiteral("Source.txt"), "original");
    auto doc = openedDocument(file);
    // Sends the menu item's name to the window, which passes the command on to its document.
    EXPECT_TRUE(doc->window()->handleMenuItem(QStringLiteral("FileDuplicate")));
    ASSERT_EQ(TWDocumentController::count(), 2);
    auto copy = docAt(1);
    EXPECT_EQ(copy->text, QStringLiteral("original"));
    EXPECT_NE(copy->identifier(), doc->identifier());
    screenshot(copy->window(), QStringLiteral("docframework-duplicate-window"));

    doc->text = QStringLiteral("scribbles");
    doc->markAsDirty();
    dialogs.answer(DialogButton::Cancel);
    // Cancelling must leave the edits alone; only the second call, answered with Revert, reads the
    // file again. The scribbles were never written, so the file still holds "original".
    doc->revertToSaved();
    EXPECT_EQ(doc->text, QStringLiteral("scribbles"));
    dialogs.answer(DialogButton::Action);
    doc->revertToSaved();
    EXPECT_EQ(doc->text, QStringLiteral("original"));
    const auto asked = dialogs.shownOf(DialogResponder::Shown::Message);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(1).message.actionCaption, QStringLiteral("Revert"));
}

TEST_F(DocFixture, MenuEnablingFollowsTheDocument) {
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("File"));
    QAction* save = file->addAction(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("FileSave"));
    // Starts out disabled, so an enabled item later on can only be the work of enableMenuItems().
    save->setEnabled(false);
    QMenu* view = bar.addMenu(QStringLiteral("&View"));
    QAction* full = view->addAction(QStringLiteral("Full Screen"));
    full->setObjectName(QStringLiteral("ViewFullScreen"));
    app.setMenuBar(&bar);
    // The menu bar has to be set first, because this call adds the toolbar items to its View menu.
    app.Event_Open();
    ASSERT_TRUE(app.ViewHideShowToolbar);
    EXPECT_EQ(view->actions().size(), 4); // item, separator, the two toolbar items

    auto doc = blankDocument();
    doc->window()->enableMenuItems();
    EXPECT_FALSE(save->isEnabled()); // empty
    EXPECT_EQ(full->text(), QStringLiteral("Enter Full Screen"));
    doc->markAsHavingData();
    QToolBar* tools = doc->window()->addToolBar(QStringLiteral("Tools"));
    // The toolbar has to be showing for the item to offer "Hide Toolbar"; once the command has
    // hidden it, the caption turns to "Show Toolbar".
    tools->show();
    doc->window()->enableMenuItems();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(app.ViewCustomizeToolbarMenuItem->isEnabled()); // a toolbar that is not customizable
    TWDocBasedWindow::setAllowsUserCustomization(tools);
    doc->window()->enableMenuItems();
    EXPECT_TRUE(app.ViewCustomizeToolbarMenuItem->isEnabled());
    EXPECT_EQ(app.ViewHideShowToolbar->text(), QStringLiteral("Hide Toolbar"));
    doc->window()->handleMenuItem(QStringLiteral("ViewShowToolbar"));
    doc->window()->enableMenuItems();
    EXPECT_EQ(app.ViewHideShowToolbar->text(), QStringLiteral("Show Toolbar"));
}
