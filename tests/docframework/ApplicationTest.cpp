// The application layer: files queued during start-up, "odoc", "rapp" and
// "GURL" events, Close All, quitting, and windows restored by class.
#include <QMenuBar>

#include "DocTestSupport.h"
#include "docframework/CLWindowRestore.h"
#include "docframework/WindowClasses.h"

using docframework::DialogButton;

// Sends events and commands to a document-based application and counts what follows: open
// documents, requests for a new one, dialogs shown, window stores and completed quits. The first
// Event_NewDocument ends start-up and releases the files held until then; a test that needs direct
// opening must get past this point or set completedOpening. Dialog answers are queued before the
// action that uses them. The quit tests follow one chain, from autosaving or asking, through
// storing the windows, to the end of the program.
TEST(GURLParsing, SplitsPairsAndKeepsEverythingAfterTheFirstEquals) {
    struct Case {
        const char* url;
        std::vector<std::pair<const char*, const char*>> pairs;
    };
    const Case cases[] = {
        {"crateloom://wrap=%2FApplications%2FSome%20App.app&CFBundleVersion=12",
         {{"wrap", "/Applications/Some App.app"}, {"CFBundleVersion", "12"}}},
        {"crateloom://wrap=/Applications/A.app?CFBundleVersion=12",
         {{"wrap", "/Applications/A.app"}, {"CFBundleVersion", "12"}}},
        {"crateloom://a=1=2&b", {{"a", "1=2"}, {"b", ""}}},
        {"crateloom://a=x%26y%3Dz", {{"a", "x&y=z"}}},
        {"crateloom://a=1&A=2", {{"a", "2"}}},
        {"crateloom://a=b://c", {{"a", "b"}}},
        {"crateloom://token=YWJj==", {{"token", "YWJj=="}}},
        {"crateloom://name=caf%C3%A9", {{"name", "caf\xC3\xA9"}}},
        {"no scheme at all", {}},
    };
    for (const Case& c : cases) {
        const auto values = TWDocBasedApplication::parseURL(QString::fromUtf8(c.url));
        // Checking the count first catches surplus entries, which the lookups below would not
        // notice.
        ASSERT_EQ(values->count(), qsizetype(c.pairs.size())) << c.url;
        for (const auto& [key, value] : c.pairs) {
            ASSERT_TRUE(values->hasKey(fw::Variant(QString::fromUtf8(key)))) << c.url << " " << key;
            EXPECT_EQ(values->value(fw::Variant(QString::fromUtf8(key))).toText(), QString::fromUtf8(value)) << c.url;
        }
    }
}

TEST_F(DocFixture, FilesArrivingDuringStartUpOpenInOrderAtItsEnd) {
    const fw::FileRef a = writeFile(QStringLiteral("a.txt"), "a");
    const fw::FileRef b = writeFile(QStringLiteral("b.txt"), "b");
    const fw::FileRef dmg = writeFile(QStringLiteral("Image.dmg"), "");
    const fw::FileRef pkg = writeFile(QStringLiteral("Installer.pkg"), "");
    // The event counts as handled although its files are merely queued, as the count of 0 below
    // shows.
    EXPECT_TRUE(app.Event_HandleAppleEvent(AppleEvent::openDocuments({a, dmg})));
    app.Event_OpenDocument(b);
    app.Event_OpenDocument(pkg);
    EXPECT_EQ(TWDocumentController::count(), 0);
    // The queue now holds a, Image.dmg, b and Installer.pkg. The two text files become documents
    // in that order, and the other two reach the subclass together. As files had arrived, no new
    // document is asked for.
    app.Event_NewDocument();
    ASSERT_EQ(TWDocumentController::count(), 2);
    EXPECT_EQ(docAt(0)->text, QStringLiteral("a"));
    EXPECT_EQ(docAt(1)->text, QStringLiteral("b"));
    ASSERT_EQ(app.unopened.size(), 1); // one batch
    EXPECT_EQ(app.unopened.at(0).size(), 2);
    EXPECT_EQ(app.unopened.at(0).at(0)->name(), QStringLiteral("Image.dmg"));
    EXPECT_EQ(app.newDocuments, 0);

    // From now on files open as they arrive, and File > New asks the subclass.
    const fw::FileRef c = writeFile(QStringLiteral("c.txt"), "c");
    // Of the two files, a is already open and gets no second document, so the count goes from 2 to
    // 3 and not to 4.
    app.Event_HandleAppleEvent(AppleEvent::openDocuments({c, a}));
    EXPECT_EQ(TWDocumentController::count(), 3);
    app.Event_NewDocument();
    EXPECT_EQ(app.newDocuments, 1);
}

TEST_F(DocFixture, LaunchWithoutFilesAndReopenAskForANewDocumentOnlyWhenNoneIsOpen) {
    app.Event_NewDocument();
    EXPECT_EQ(app.newDocuments, 1);
    // The result is false even though the application acts on the event. The fixture counts the
    // requests without opening a document, so none is open yet and this second request follows.
    EXPECT_FALSE(app.Event_HandleAppleEvent(AppleEvent::reopenApplication()));
    EXPECT_EQ(app.newDocuments, 2);
    blankDocument();
    EXPECT_FALSE(app.Event_HandleAppleEvent(AppleEvent::reopenApplication()));
    EXPECT_EQ(app.newDocuments, 2);
    EXPECT_TRUE(app.Event_HandleAppleEvent(AppleEvent::getURL(QStringLiteral("crateloom://wrap=x"))));
    ASSERT_TRUE(app.lastURL);
    // The parsed values ignore letter case at lookup too: the URL said "wrap".
    EXPECT_EQ(app.lastURL->value(fw::Variant(QStringLiteral("WRAP"))).toText(), QStringLiteral("x"));
    EXPECT_FALSE(app.Event_HandleAppleEvent({QStringLiteral("misc"), QStringLiteral("dosc"), std::nullopt, {}, {}}));
}

TEST_F(DocFixture, CloseAllAsksEachDocumentAndGoesOnAfterACancel) {
    auto first = blankDocument();
    auto second = blankDocument();
    for (auto& d : {first, second}) {
        // Both marks are set so that closing a document has something to ask about.
        d->markAsHavingData();
        d->markAsDirty();
    }
    // The answers are used in the order queued: the document asked first stays open, the next one
    // closes. Two messages and one document left show that the cancel did not end the round.
    dialogs.answer(DialogButton::Cancel);
    dialogs.answer(DialogButton::Alternate);
    app.FileCloseAll();
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 2);
    EXPECT_EQ(TWDocumentController::count(), 1);
}

TEST_F(DocFixture, QuittingStoresTheWindowsOnceAndAutosavesWhenWindowsAreKept) {
    app.refuseQuit = true;
    // True means that the quit is refused. This is settled before the windows are stored, hence
    // the 0 stores.
    EXPECT_TRUE(app.Event_CancelClose());
    EXPECT_EQ(stores, 0);
    app.refuseQuit = false;

    keepWindows = true;
    const fw::FileRef file = writeFile(QStringLiteral("q.txt"), "q");
    auto doc = openedDocument(file);
    doc->text = QStringLiteral("quit edits");
    doc->markAsDirty();
    // Storing the windows ends the program, which asks to quit once more.
    docframework::DocServices::shared().storeOpenWindows = [this] {
        ++stores;
        app.terminate();
    };
    app.terminate();
    EXPECT_EQ(stores, 1);
    // No dialog answer was queued: with windows kept, the edits go straight to the file.
    EXPECT_EQ(readAll(file->nativePath()), QStringLiteral("quit edits"));
    // At least 1 and not exactly 1, since the nested quit and the outer one may both reach the
    // end.
    EXPECT_GE(ended, 1);
    EXPECT_TRUE(doc->window()->isVisible()); // windows are kept for the next launch
}

TEST_F(DocFixture, AFailedAutosaveAtQuitStopsTheQuitAndKeepsTheEdits) {
    keepWindows = true;
    auto titled = openedDocument(writeFile(QStringLiteral("kept.txt"), "old"));
    titled->text = QStringLiteral("new");
    titled->markAsDirty();
    auto untitled = blankDocument();
    untitled->markAsHavingData();
    untitled->markAsDirty();
    // Both kinds of document must fail: one that has a file to write back to, and one that has
    // never had a file.
    titled->failWrites = untitled->failWrites = true;

    app.terminate();
    // Autosaving comes before storing the windows, so a failed write stops the quit while nothing
    // has been stored or closed.
    EXPECT_EQ(stores, 0);
    EXPECT_EQ(ended, 0);
    // Two boxes prove that the first failure does not keep the second document from being tried.
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Box).size(), 2); // each failure told
    EXPECT_EQ(TWDocumentController::count(), 2);
    for (const auto& doc : {titled, untitled}) {
        // A failed write must not clear the edited state, or the next quit would pass over the
        // unsaved text.
        EXPECT_EQ(doc->status(), TWDocument::statusEdited);
        EXPECT_TRUE(doc->window()->isVisible());
    }

    // Once the writes succeed, the same quit goes through.
    titled->failWrites = untitled->failWrites = false;
    app.terminate();
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(readAll(titled->file()->nativePath()), QStringLiteral("new"));
}

TEST_F(DocFixture, AQuitStoppedByADocumentCanBeRepeated) {
    auto doc = blankDocument();
    doc->markAsHavingData();
    doc->markAsDirty();
    dialogs.answer(DialogButton::Cancel);
    app.terminate();
    // Without keepWindows set here, the windows are stored before the document is asked. The
    // cancelled quit therefore counts as a store, and the repeated one stores again to reach 2.
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(TWDocumentController::count(), 1);
    dialogs.answer(DialogButton::Alternate);
    app.terminate();
    EXPECT_EQ(stores, 2);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(TWDocumentController::count(), 0);
}

TEST_F(DocFixture, FileOpenHandsTheChosenFilesToTheOpenDocumentEntry) {
    // Marks start-up as over, so that the chosen file opens at once and does not wait in the
    // queue.
    app.completedOpening = true;
    const fw::FileRef a = writeFile(QStringLiteral("one.txt"), "1");
    dialogs.answerOpen({a});
    app.FileOpen();
    EXPECT_EQ(TWDocumentController::count(), 1);
    // An empty answer stands for a panel closed without a choice, which must open nothing.
    dialogs.answerOpen({});
    app.FileOpen();
    EXPECT_EQ(TWDocumentController::count(), 1);
}

TEST_F(DocFixture, WindowsComeBackByClassIdentifierIgnoringCase) {
    QWidget prefs;
    int editors = 0;
    // Owns the editor windows, as the factory hands out plain pointers. The other factories return
    // the address of a local widget, so the caller may not delete what it gets.
    std::vector<std::unique_ptr<QWidget>> made;
    WindowClasses::registerWindowClass(QStringLiteral("scriptEditor"), [&]() -> QWidget* {
        ++editors;
        made.push_back(std::make_unique<TWDocBasedWindow>());
        return made.back().get();
    });
    WindowClasses::registerWindowClass(QStringLiteral("prefsWindow"), [&]() -> QWidget* { return &prefs; });
    // The diagnostics window registers under its own spelling of the identifier.
    QWidget diagnostics;
    // The two spellings differ in letter case alone and so share one entry. The second
    // registration replaces the first, which is why the lookups below find diagnostics and not
    // prefs.
    WindowClasses::registerWindowClass(QStringLiteral("codesignDiagnostics"), [&]() -> QWidget* { return &prefs; });
    WindowClasses::registerWindowClass(QStringLiteral("CodeSignDiagnostics"), [&]() -> QWidget* { return &diagnostics; });

    QWidget* e1 = CLWindowRestore::windowByClassIdentifier(QStringLiteral("scripteditor"));
    QWidget* e2 = CLWindowRestore::windowByClassIdentifier(QStringLiteral("SCRIPTEDITOR"));
    // The editor factory runs at each request, so two lookups give two windows. The prefs factory
    // returns the same widget whenever it is asked.
    EXPECT_TRUE(e1 && e2 && e1 != e2);
    EXPECT_EQ(editors, 2);
    EXPECT_EQ(CLWindowRestore::windowByClassIdentifier(QStringLiteral("prefsWindow")), &prefs);
    EXPECT_EQ(CLWindowRestore::windowByClassIdentifier(QStringLiteral("codesignDiagnostics")), &diagnostics);
    EXPECT_EQ(WindowClasses::make(QStringLiteral("codeSignDiagnostics")), &diagnostics); // the later one replaced it
    EXPECT_EQ(CLWindowRestore::windowByClassIdentifier(QStringLiteral("installerTester")), nullptr); // none registered
    EXPECT_EQ(CLWindowRestore::windowByClassIdentifier(QString()), nullptr);
    EXPECT_EQ(CLWindowRestore::windowByClassIdentifier(QStringLiteral("launcher")), nullptr);
    // The registrations outlast this function while the factories refer to its local variables, so
    // they must be taken out before it returns. Removal ignores letter case as well, and one call
    // is enough for the entry registered twice.
    for (const char* id : {"scriptEditor", "prefsWindow", "CODESIGNDIAGNOSTICS"})
        WindowClasses::unregisterWindowClass(QString::fromLatin1(id));
    EXPECT_EQ(WindowClasses::make(QStringLiteral("codesignDiagnostics")), nullptr);
}

TEST_F(DocFixture, ADocumentWindowComesBackThroughItsFile) {
    // Restoration reopens a stored document window by asking the
    // application to open its file, like a file opened from outside.
    const fw::FileRef file = writeFile(QStringLiteral("Restored.txt"), "again");
    // Start-up is not over yet, so the file waits until the next line releases it. Since a file
    // was waiting, no blank document is asked for beside it.
    app.Event_OpenDocument(file);
    app.Event_NewDocument();
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(docAt(0)->text, QStringLiteral("again"));
    EXPECT_EQ(app.newDocuments, 0);
    auto missing = pathIn(QStringLiteral("Deleted.txt"));
    // Start-up has ended by now, so this path is tried at once. With no file there, the count of
    // open documents stays as it was.
    app.Event_OpenDocument(missing);
    EXPECT_EQ(TWDocumentController::count(), 1);
}
