// The help well and the manifest editor on a settings document shown in its
// editor window: the well's states, drops, the editor's rows, publishing,
// removal and the menu command.
#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include "HelpBookFixture.h"
#include "bridge/FilesAndWorkspace.h"
#include "controls/dynamicListBox.h"
#include "controls/groupListBox.h"
#include "controls/multiErrorDialog.h"
#include "docframework/MenuHandlers.h"
#include "document/helpSettings.h"
#include "editor/EditorFixture.h"
#include "helpbook/HTMLValidator.h"
#include "helpbook/helpManifestEditor.h"
#include "helpbook/helpScanner.h"
#include "helpbook/helpWell.h"
#include "helpbook/publishBook.h"

#include "WellAndEditorFixture.h"

namespace {

// QTest's QTRY macros return silently from a gtest body; this fails the test.
#undef WAIT_FOR
// The condition sits in a lambda that captures by reference, so it is evaluated afresh while
// qWaitFor runs the event loop for up to 10000 ms. ASSERT_TRUE ends the enclosing function with a
// plain return, so the macro fits a function or lambda that returns void and won't compile in one
// that returns a value.
#define WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 10000)) << #condition

// One document is taken through the whole round: two dropped folders become editor rows, the rows
// a published bundle, and closing the editor the stored manifest. The bundle is then attached to a
// second document and at last removed from the first, so the later steps depend on what the
// earlier ones left on disk.
TEST_F(WellAndEditor, DroppedFoldersArePublishedIndexedAndAttached) {
    EXPECT_EQ(well->message, QStringLiteral("No Help Book Specified"));
    EXPECT_EQ(well->secondline, QStringLiteral("Drag & Drop a Help Book or Help folders here"));
    shotOf(well, QStringLiteral("well-no-book"));

    const QString en = folder(QStringLiteral("help/English"), QStringLiteral("zeppelin"));
    const QString fr = folder(QStringLiteral("help/French"), QStringLiteral("montgolfiere"));
    // With neither manifest nor bookmark set there is nothing to replace, so the drop leads
    // straight to the editor, with one row for each folder. The outcome is waited for, not read
    // right after the call.
    well->queueFolders({fw::FileHandle::make(en), fw::FileHandle::make(fr)});
    WAIT_FOR(openEditor() != nullptr);
    helpManifestEditor* editor = openEditor();
    ASSERT_EQ(editor->bookContentsData.size(), 2);
    EXPECT_EQ(well->message, QStringLiteral("Unpublished Help Book"));
    // Both folders hold the same two page names, and the list offers them once each: two entries,
    // not four.
    EXPECT_EQ(editor->bookIndexPage->count(), 2); // detail.html, index.html
    // Row 1 is the French folder, as rows keep the order of the drop. The code chosen here decides
    // the fr.lproj folder of the bundle and the languageIdentifier checked after closing.
    helpManifestEditorTest::chooseLanguage(editor, 1, QStringLiteral("fr"));
    editor->bookIndexPage->setEditText(QStringLiteral("index.html"));
    shotOf(editor, QStringLiteral("editor-two-rows"));

    QTest::mouseClick(editor->publishButton, Qt::LeftButton);
    // Publishing goes on after the click has returned. The wait relies on the click having set the
    // publishing state already; if that were set later, the wait would end at once and the bundle
    // would be looked for too early.
    WAIT_FOR(!helpManifestEditorTest::isPublishing(editor));
    const QString bundle = doc->dataFolder()->nativePath() + QStringLiteral("/Tool.help");
    ASSERT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/Info.plist")).isFile()) << bundle.toStdString();
    const auto info = NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(bundle + "/Contents/Info.plist"));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleIdentifier"), {}).toText(), QStringLiteral("com.example.tool.help"));
    EXPECT_EQ(info->lookup(QStringLiteral("HPDBookTitle"), {}).toText(), doc->cleanAppName());
    // The help index is an SQLite file with a full-text table. The word was given to the French
    // folder alone, so a hit under fr.lproj shows that this index was built from row 1. The path
    // found is relative to the language folder.
    EXPECT_EQ(HelpBookFixtureData::sqlite(bundle + QStringLiteral("/Contents/Resources/fr.lproj/Tool.helpindex"),
                                          QStringLiteral("SELECT path FROM pages WHERE pages MATCH 'montgolfiere'")),
              QStringLiteral("detail.html"));
    // Only the missing icon was reported: the editor stays open beside the report.
    ASSERT_TRUE(helpManifestEditorTest::lastReport(editor));
    EXPECT_EQ(helpManifestEditorTest::lastReport(editor)->message(), QStringLiteral("Help Book Published, with some errors."));
    shotOf(helpManifestEditorTest::lastReport(editor), QStringLiteral("publish-report"));
    EXPECT_EQ(help()->identifier(), QStringLiteral("com.example.tool.help"));
    EXPECT_EQ(help()->foldername(), QStringLiteral("Tool.help"));
    EXPECT_EQ(well->secondline, QStringLiteral("Self published Help Book"));
    EXPECT_EQ(well->message, QStringLiteral("Tool.help"));
    // Publishing changes the document's settings as well as the disk, so the document has to count
    // as edited.
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    shotOf(well, QStringLiteral("well-published"));

    // Closing writes the rows back, in order, with their languages.
    editor->closeEditor();
    // The manifest is read once the editor is gone, because the rows are written back as part of
    // closing.
    WAIT_FOR(openEditor() == nullptr);
    const NSArrayRef contents = help()->manifest()->helpContents();
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->count(), 2);
    NSDictionary second(contents->objectAtIndex(1), true);
    EXPECT_EQ(second.lookup(QStringLiteral("languageIdentifier"), {}).toText(), QStringLiteral("fr"));

    // That bundle dropped on another document's well is scanned and attached.
    auto other = open(makeApp(QStringLiteral("Other.app"), QStringLiteral("com.example.other")));
    ASSERT_TRUE(other);
    // The window hands out the well under a more general type; the cast gives access to
    // queueFolders, and the assertion stops the test if the window holds some other kind of well.
    auto* otherWell = dynamic_cast<helpWell*>(windowOf(other)->helpPath());
    ASSERT_TRUE(otherWell);
    otherWell->queueFolders({fw::FileHandle::make(bundle)});
    WAIT_FOR(other->help()->bookmark() != nullptr);
    EXPECT_EQ(other->help()->identifier(), QStringLiteral("com.example.tool.help"));
    EXPECT_EQ(other->help()->foldername(), QStringLiteral("Tool.help"));
    // A ready-made bundle is kept as a bookmark alone. A manifest is what marks a book as built by
    // this document, which is why the first document has both and this one doesn't.
    EXPECT_FALSE(other->help()->manifest());

    // Remove, cancelled, changes nothing; confirmed, trashes the own bundle.
    responder.answer(docframework::DialogButton::Cancel);
    // The answer has to be set before the menu item is chosen, since the question is answered as
    // soon as it is raised. After Cancel the manifest, the bookmark and the bundle on disk must
    // all still be there.
    helpWellTest::chooseMenuItem(well, QStringLiteral("Remove"));
    EXPECT_TRUE(help()->manifest());
    EXPECT_TRUE(help()->bookmark());
    EXPECT_TRUE(QFileInfo::exists(bundle));
    responder.answer(docframework::DialogButton::Action);
    helpWellTest::chooseMenuItem(well, QStringLiteral("Remove"));
    EXPECT_FALSE(help()->manifest());
    EXPECT_FALSE(help()->bookmark());
    // The bundle leaves the disk because this document published it. The second document still had
    // it attached, but it is the first document's manifest and bookmark that are cleared here.
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_EQ(well->message, QStringLiteral("No Help Book Specified"));
}

TEST_F(WellAndEditor, ABundleIsScannedAndAttachedAndItsStatesShow) {
    const QString bundle = temp.filePath(QStringLiteral("books/Other.help"));
    // This page is the one file in the bundle, with no Info.plist beside it, so the identifier
    // expected below can come from nowhere but the page itself.
    testfiles::writeFile(bundle + QStringLiteral("/Contents/Resources/en.lproj/index.html"),
                         HelpBookFixtureData::page(QStringLiteral("t"), QStringLiteral("w"), QStringLiteral("com.other.help")));
    well->queueFolders({fw::FileHandle::make(bundle)});
    WAIT_FOR(help()->bookmark() != nullptr);
    EXPECT_EQ(help()->identifier(), QStringLiteral("com.other.help"));
    EXPECT_EQ(help()->foldername(), QStringLiteral("Other.help"));
    EXPECT_EQ(well->message, QStringLiteral("Other.help"));
    // For a book from elsewhere the second line shows the shortened path of the folder that holds
    // the bundle, where a book of the document's own says that it is self published.
    EXPECT_EQ(well->secondline, Halyard2015::shortpath(temp.filePath(QStringLiteral("books"))));
    // The helper writes a separator as "-", so the comparison covers the grouping of the menu as
    // well as its order.
    EXPECT_EQ(helpWellTest::actionMenuItems(well),
              (QStringList{QStringLiteral("Choose Help book..."), "-", QStringLiteral("Show In Finder"), "-",
                           QStringLiteral("Only on Build"), "-", QStringLiteral("Remove")}));
    shotOf(well, QStringLiteral("well-attached"));
    well->resize(well->width(), 20);
    shotOf(well, QStringLiteral("well-attached-20pt"));
    well->resize(well->width(), 32);

    // The editor over an attached bundle has nowhere to write.
    helpWellTest::chooseMenuItem(well, QStringLiteral("Only on Build"));
    EXPECT_TRUE(help()->onlyOnBuild());
    auto* editor = new helpManifestEditor(window);
    editor->showEditor(doc, well);
    // With a bookmark but no manifest the editor has nothing to edit: it opens without a manifest
    // and with Publish and Validate disabled.
    EXPECT_FALSE(editor->manifest());
    EXPECT_FALSE(editor->publishButton->isEnabled());
    EXPECT_FALSE(editor->validateButton->isEnabled());
    editor->closeEditor();
    // Closing leaves the deletion of the editor to a deferred event. Sending those events by hand
    // destroys it now, without a trip through the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the editor writes rows back when there is a manifest. Here it must not create one,
    // or the attached book would turn into an unpublished one.
    EXPECT_FALSE(help()->manifest());

    QDir(bundle).removeRecursively();
    // Nothing in the test tells the well that the folder is gone, so it is asked to work out its
    // texts again.
    well->updateDisplay();
    // The bookmark no longer finds the bundle.
    EXPECT_EQ(well->message, QStringLiteral("File not found"));
    EXPECT_EQ(well->secondline, QStringLiteral("File reference is not valid"));
    shotOf(well, QStringLiteral("well-attached-missing"));

    // Remove on an attached bundle only detaches it.
    helpWellTest::chooseMenuItem(well, QStringLiteral("Remove"));
    EXPECT_FALSE(help()->bookmark());
    // The list covers the whole test so far, so no message was shown for the drop, for the editor
    // or for this removal. Compare the document's own bundle, where Remove asks first.
    EXPECT_TRUE(responder.shownOf(DialogResponder::Shown::Message).isEmpty());
}

TEST_F(WellAndEditor, FoldersDroppedOverAManifestAskFirst) {
    auto manifest = std::make_shared<helpManifest>();
    // The page name serves as a marker: if it is still there after the cancelled question, the
    // manifest wasn't replaced.
    manifest->indexPage(QStringLiteral("kept.html"));
    help()->manifest(manifest);
    well->updateDisplay();
    shotOf(well, QStringLiteral("well-unpublished"));
    // Set before the drop, because the dialog takes its answer at the moment it would be shown.
    responder.answer(docframework::DialogButton::Cancel);
    well->queueFolders({fw::FileHandle::make(folder(QStringLiteral("f1"), QStringLiteral("w")))});
    WAIT_FOR(!responder.shownOf(DialogResponder::Shown::Message).isEmpty());
    EXPECT_EQ(responder.shownOf(DialogResponder::Shown::Message).first().message.message,
              QStringLiteral("Are you sure you wish to replace the help book with this one?"));
    EXPECT_EQ(help()->manifest()->indexPage(), QStringLiteral("kept.html"));
    // A refused replacement ends the drop there, so no editor may open for the old manifest
    // either.
    EXPECT_EQ(openEditor(), nullptr);
}

TEST_F(WellAndEditor, TheEditorWritesDerivedValuesAndChecksDroppedFolders) {
    auto* editor = new helpManifestEditor(window);
    editor->showEditor(doc, well);
    shotOf(editor, QStringLiteral("editor-empty"));
    // The field shows "1" although no version is stored. The end of the test checks that this
    // default is for display and isn't written to the manifest.
    EXPECT_EQ(editor->bookDisplayVersion->text(), QStringLiteral("1"));

    // Four folders for four outcomes: a dot in the name doesn't make "Help v1.2" a bundle,
    // App.bundle is one, "start" has a page but no index.html, and "deep" has its page one level
    // too far down.
    testfiles::writeFile(temp.filePath(QStringLiteral("drops/Help v1.2/index.html")), "<html/>");
    testfiles::writeFile(temp.filePath(QStringLiteral("drops/App.bundle/Contents/Info.plist")), "<plist/>");
    testfiles::writeFile(temp.filePath(QStringLiteral("drops/start/start.html")), "<html/>");
    testfiles::writeFile(temp.filePath(QStringLiteral("drops/deep/sub/page.html")), "<html/>");
    // While the main page is empty, a folder passes if it has some HTML file in its root. Once a
    // page is named, as before the second drop, the folder must contain that very file.
    editor->bookIndexPage->setEditText(QString());
    helpManifestEditorTest::queueDroppedFolders(editor, {fw::FileHandle::make(temp.filePath(QStringLiteral("drops/Help v1.2"))),
                                 fw::FileHandle::make(temp.filePath(QStringLiteral("drops/App.bundle"))),
                                 fw::FileHandle::make(temp.filePath(QStringLiteral("drops/deep")))});
    WAIT_FOR(helpManifestEditorTest::lastReport(editor));
    // Of the three folders "Help v1.2" alone becomes a row. The other two are refused for
    // different reasons and gathered in one report, so a refusal doesn't hold up the rest of the
    // drop.
    EXPECT_EQ(editor->bookContentsData.size(), 1);
    EXPECT_EQ(helpManifestEditorTest::lastReport(editor)->message(), QStringLiteral("Some items couldn't be added to the help."));
    EXPECT_TRUE(helpManifestEditorTest::lastReport(editor)->hasGroup(QStringLiteral("Is not a folder, is actually a bundle")));
    EXPECT_TRUE(helpManifestEditorTest::lastReport(editor)->hasGroup(QStringLiteral("Couldn't find HTML files in the root ")));
    shotOf(helpManifestEditorTest::lastReport(editor), QStringLiteral("editor-refusals"));
    helpManifestEditorTest::lastReport(editor)->close();
    // Cleared so that the next wait is for a new report; otherwise the one just closed could
    // satisfy it.
    helpManifestEditorTest::lastReport(editor) = nullptr;

    editor->bookIndexPage->setEditText(QStringLiteral("index.html"));
    helpManifestEditorTest::queueDroppedFolders(editor, {fw::FileHandle::make(temp.filePath(QStringLiteral("drops/start")))});
    WAIT_FOR(helpManifestEditorTest::lastReport(editor));
    EXPECT_TRUE(helpManifestEditorTest::lastReport(editor)->hasGroup(QStringLiteral("Missing index file \"index.html\"")));
    helpManifestEditorTest::lastReport(editor)->close();

    // A row whose folder has gone shows the caution image and its old place.
    testfiles::writeFile(temp.filePath(QStringLiteral("gone/index.html")), "<html/>");
    // The bookmark is made while the folder still exists and the folder is deleted afterwards, so
    // this row has a bookmark with a real place behind it. The next row's bookmark is made from
    // text and names no folder of this test.
    editor->addHelpFolderToList(std::make_shared<TWBookmark>(fw::FileHandle::make(temp.filePath(QStringLiteral("gone"))), 0), {});
    QDir(temp.filePath(QStringLiteral("gone"))).removeRecursively();
    editor->addHelpFolderToList(std::make_shared<TWBookmark>(QStringLiteral("twbookmark:00")), QStringLiteral("de"));
    // One accepted drop and the two added rows make three, which also shows that the refused
    // "start" folder left no row behind.
    EXPECT_EQ(editor->bookContentsData.size(), 3);
    shotOf(editor, QStringLiteral("editor-rows-with-missing"));

    // A click in the language column opens the language menu and keeps the selection.
    bool menuShown = false;
    // Set up before the click, because rowClick doesn't return until the menu has closed. The
    // timer fires inside the menu's own event loop, takes the picture and closes it. If no menu is
    // up, menuShown stays false and the check below fails.
    QTimer::singleShot(300, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuShown = true;
            QPixmap shot(editor->size());
            shot.fill(Qt::white);
            editor->render(&shot);
            QPainter p(&shot);
            // The menu is a window of its own and isn't part of what the editor renders, so its
            // picture is painted over the editor's near the language column.
            p.drawPixmap(editor->width() - 150, 98, popup->grab());
            p.end();
            shot.save(testsupport::screenshotPath(QStringLiteral("helpbook-editor-language-menu")));
            popup->close();
        }
    });
    const QRect first = editor->bookContents->rowRect(0);
    // Twenty points in from the right edge lies in the language column. The result true says that
    // the list handled the click itself, which is how the row stays unselected.
    EXPECT_TRUE(editor->bookContents->rowClick(0, first, editor->bookContents->width() - 20, 5));
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(editor->bookContents->selCount(), 0);

    // Emptying the field must remove the version from the manifest, not store an empty text.
    editor->bookDisplayVersion->setText(QString());
    editor->closeEditor();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto stored = help()->manifest();
    ASSERT_TRUE(stored);
    // Nobody typed an identifier or a title in this test: closing fills them in from the
    // document's UUID and its application name.
    EXPECT_EQ(stored->identifier(), doc->UUID + QStringLiteral(".help"));
    EXPECT_EQ(stored->title(), doc->cleanAppName());
    EXPECT_FALSE(stored->hasKey(QStringLiteral("CFBundleShortVersionString")));
    // Rows whose folders can't be found are stored too, so a folder that is missing for a while
    // doesn't cost the user the entry.
    EXPECT_EQ(stored->helpContents()->count(), 3);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);

    // Reopened, the rows come back in order with their languages; Validate
    // without a registered validator says so.
    helpbook::registerValidator({});
    auto* again = new helpManifestEditor(window);
    again->showEditor(doc, well);
    ASSERT_EQ(again->bookContentsData.size(), 3);
    // The last row added is still the last one and has kept its language, though its folder can't
    // be found.
    EXPECT_EQ(again->bookContentsData[2].BookDataLanguage, QStringLiteral("de"));
    EXPECT_EQ(again->bookDisplayVersion->text(), QStringLiteral("1"));
    QTest::mouseClick(again->validateButton, Qt::LeftButton);
    EXPECT_EQ(responder.boxes().value(0), helpManifestEditor::kNotAvailable());
    again->closeEditor();
    helpbook::registerHelpBookParts();
}

TEST_F(WellAndEditor, TheValidateButtonChecksTheBooksLanguageFolders) {
    // The probe is replaced by one that reports a connection, so the result doesn't hang on the
    // network of the machine that runs the test.
    HTMLValidator::connectionProbe() = [] { return true; };
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                            "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n";
    // The eight bytes from offset 12 go into the description and keywords, so that these differ
    // between pages. Offset 12 is just past <p><a href=", so a body has to start that way: the
    // link to topics.html gives "topics.h", the one to gone.html gives "gone.htm".
    auto page = [&](const QByteArray& title, const QByteArray& body) {
        return head + "<title>" + title + "</title>\n<meta name=\"description\" content=\"About " + body.mid(12, 8) +
               "\" />\n<meta name=\"keywords\" content=\"words " + body.mid(12, 8) + "\" />\n</head>\n<body>\n" + body +
               "\n</body>\n</html>\n";
    };
    const QString en = temp.filePath(QStringLiteral("book/English.lproj"));
    // A clean XHTML 1.1 page, and one with seeded faults on lines 11 to 13:
    // a broken link, a picture without alt and the first page's title; one
    // picture nothing shows.
    testfiles::writeFile(en + QStringLiteral("/index.html"),
                         page("Welcome", "<p><a href=\"topics.html\">more</a> <img src=\"pictures/used.png\" alt=\"u\" />"
                                         "<a href=\"index.html\">top</a></p>"));
    const QByteArray faulty = page("Welcome", "<p><a href=\"gone.html\">gone</a>\n<img src=\"pictures/used.png\" />\n"
                                              "<a href=\"index.html\">back</a></p>");
    testfiles::writeFile(en + QStringLiteral("/topics.html"), faulty);
    testfiles::writeFile(en + QStringLiteral("/pictures/used.png"), "png");
    testfiles::writeFile(en + QStringLiteral("/pictures/unused.png"), QByteArray(1500, 'p'));
    // The manifest is built by hand, so the validator meets a known title, main page and language
    // folder without the drop and the dialogs.
    auto manifest = std::make_shared<helpManifest>();
    manifest->title(doc->cleanAppName());
    manifest->identifier(doc->UUID + QStringLiteral(".help"));
    manifest->indexPage(QStringLiteral("index.html"));
    auto list = NSArray::make();
    list->addObject(HelpBookFixture::entry(en, QStringLiteral("en")));
    manifest->helpContents(list);
    help()->manifest(manifest);

    auto* editor = new helpManifestEditor(window);
    editor->showEditor(doc, well);
    ASSERT_EQ(editor->bookContentsData.size(), 1);
    QTest::mouseClick(editor->validateButton, Qt::LeftButton);
    helpScanner* scanner = nullptr;
    // The validation window is found among the visible top-level widgets, as the click doesn't
    // hand it back. The lambda's last return needs the cast, since both returns must have the same
    // type for it to be deduced.
    WAIT_FOR((scanner = [] {
                 for (QWidget* w : QApplication::topLevelWidgets())
                     if (auto* s = qobject_cast<helpScanner*>(w); s && s->isVisible())
                         return s;
                 return static_cast<helpScanner*>(nullptr);
             }()));
    // The pointer turns null when the window is destroyed, which lets the end of the test show
    // that closing deletes it.
    QPointer<helpScanner> guard(scanner);
    EXPECT_EQ(scanner->windowTitle(), doc->cleanAppName() + QStringLiteral(" HTML Validation"));
    // The list standing at the very top of the window is taken as the sign that the scan has
    // finished. The findings are read after that, both here and after the refresh.
    WAIT_FOR(scanner->Listbox1->y() == 0);
    // A heading without a group gives an empty list, just as a group without items does, so the
    // check for index.html holds in either case.
    auto items = [&](const QString& heading) {
        QStringList out;
        if (auto g = scanner->Listbox1->group(heading))
            for (const auto& item : g->item)
                out << item.first;
        return out;
    };
    EXPECT_TRUE(items(QStringLiteral("English.lproj/index.html")).isEmpty()) << items(QStringLiteral("English.lproj/index.html")).join(QLatin1Char('|')).toStdString();
    // The repeated title is charged to the second page, on its title line, and index.html stays
    // without findings. The third body line is a valid link and adds nothing.
    EXPECT_EQ(items(QStringLiteral("English.lproj/topics.html")),
              (QStringList{QStringLiteral("Line 6: Duplicate Page Title: Welcome"), QStringLiteral("Line 11: A 'href' missing: gone.html"),
                           QStringLiteral("Line 12: Img should have a 'alt' attribute")}));
    // used.png is referred to by both pages and so is missing from the list; the main page isn't
    // listed either.
    EXPECT_EQ(items(helpScanner::kOrphanedFiles()), QStringList{QStringLiteral("English.lproj/pictures/unused.png")});

    // Mended, the page's findings go with the next refresh.
    testfiles::writeFile(en + QStringLiteral("/topics.html"),
                         page("Details", "<p><a href=\"index.html\">back</a> <img src=\"pictures/unused.png\" alt=\"x\" /></p>"));
    // The mended page has its own title, a link that exists and an alt text. It also shows
    // unused.png, so the one change clears the orphan as well as the page's findings.
    scanner->refreshButton->click();
    WAIT_FOR(scanner->Listbox1->y() == 0);
    // The headings themselves must be gone, which is stricter than finding no items under them.
    EXPECT_FALSE(scanner->Listbox1->hasGroup(QStringLiteral("English.lproj/topics.html")));
    EXPECT_FALSE(scanner->Listbox1->hasGroup(helpScanner::kOrphanedFiles()));
    EXPECT_EQ(scanner->errorCount->text(), QStringLiteral("0 Errors found"));
    scanner->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    editor->closeEditor();
}

TEST_F(WellAndEditor, TheMenuCommandOpensTheEditorOnTheWell) {
    // The result is optional: having a value means that the command found a handler, and the value
    // is what the handler answered. The two are checked apart, so a failure tells which one went
    // wrong.
    const auto answer = docframework::menuHandlers(window).run(QStringLiteral("ViewHelpmanifest"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    WAIT_FOR(openEditor() != nullptr);
    openEditor()->closeEditor();
}

TEST_F(WellAndEditor, TheEditorClosesOnAClickInItsWindowOrOnTheWellButNotInAnotherWindow) {
    QWidget other;
    other.setGeometry(900, 100, 200, 120);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // An editor that has been closed may still await its deferred deletion. Those events are sent
    // first, so the answer is about an editor that is really there and on show.
    const auto shown = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return openEditor() != nullptr && openEditor()->shown();
    };
    // The centre of the well is translated to window coordinates, because the clicks below go to
    // the window. The other point lies 8 points in from the lower left corner.
    const QPoint onWell = well->mapTo(window, well->rect().center());
    const QPoint elsewhere(8, window->height() - 8);
    for (const QPoint& at : {elsewhere, onWell}) {
        // Each pass opens the editor anew, since the click at the end of the pass before has
        // closed it.
        ASSERT_TRUE(docframework::menuHandlers(window).run(QStringLiteral("ViewHelpmanifest")).value_or(false));
        ASSERT_TRUE(shown());
        // The click goes to the native window rather than to a widget, so Qt itself finds the
        // receiver and runs its usual handling, as for a real mouse.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_TRUE(shown()) << "another window";
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(shown()) << at.x() << "," << at.y();
    }
}

} // namespace

#include "buildscripts/OlderSettingsImport.h"

namespace {

TEST_F(WellAndEditor, AnImportedManifestShowsItsFoldersInTheEditor) {
    const QString en = folder(QStringLiteral("old/English"), QStringLiteral("w"));
    // The bookmark in its text form, just as the settings file holds it. It is made for a folder
    // that exists, so that the editor can find the way back to the same path.
    const QString stored = TWBookmark(fw::FileHandle::make(en), 0).saveData(0);
    const QString path = oldsettings::settingsFilePath(QStringLiteral("com.example.tool"));
    testfiles::writeFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>helpOptions</key><dict>"
                               "<key>helpFolders</key><array><dict><key>folder</key><string>" +
                                   stored.toUtf8() +
                                   "</string><key>language</key><string>en</string></dict></array></dict></dict></plist>");
    // With no manifest beforehand, whatever is found after the import must come from the file just
    // written.
    help()->manifest(nullptr);
    // The importer returns a report that the caller has to own. The test keeps it until its end
    // and doesn't look at what it says.
    std::unique_ptr<multiErrorDialog> report(oldsettings::importv2Settings(*doc));
    const auto manifest = doc->help()->manifest();
    ASSERT_TRUE(manifest);
    // In the file the folders stand under helpFolders. The editor reads its rows from
    // helpContents, so the import has to carry them over to that key.
    ASSERT_TRUE(manifest->helpContents()) << "stored under the manifest's own key";
    auto* editor = new helpManifestEditor(window);
    editor->showEditor(doc, well);
    ASSERT_EQ(editor->bookContentsData.size(), 1);
    EXPECT_EQ(editor->bookContentsData[0].BookDataLanguage, QStringLiteral("en"));
    EXPECT_EQ(editor->bookContentsData[0].BookDataBookMark->path(), en);
    editor->closeEditor();
}

// What the General pane's option button asks of the well: its menu, as
// the well's own action strip shows it.
TEST_F(WellAndEditor, TheActionMenuPopsUpWithTheWellsItems) {
    QStringList shown;
    // showActionMenu returns after the menu has closed, so the timer that reads the items and
    // closes it must be running beforehand.
    QTimer::singleShot(200, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
            menu->close();
        }
    });
    // The call goes through the general type, which is how the pane reaches the well.
    static_cast<editor::HelpWell*>(well)->showActionMenu();
    EXPECT_EQ(shown, helpWellTest::actionMenuItems(well));
    EXPECT_EQ(shown.value(0), helpWell::kSelectNewHelpFolderOrBundle());
}

// "Choose Help book..." from the well's own menu: the folder chooser says
// what it is for and opens beside the application, not in the program's
// working folder.
TEST_F(WellAndEditor, TheChooserOfTheMenuSaysWhatItIsForAndOpensBesideTheApplication) {
    // No folder is the answer, as if the chooser had been cancelled: the test is about the request
    // and not about what a choice leads to.
    responder.answerFolder(nullptr);
    QTimer::singleShot(200, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            for (QAction* a : menu->actions())
                if (a->text() == helpWell::kSelectNewHelpFolderOrBundle()) {
                    // The item is made current and then chosen with Return, so it is triggered
                    // through the menu as by the keyboard, and the menu closes by itself.
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
    });
    static_cast<editor::HelpWell*>(well)->showActionMenu();
    WAIT_FOR(!responder.shownOf(DialogResponder::Shown::Folder).isEmpty());
    const docframework::FolderDialogRequest asked = responder.shownOf(DialogResponder::Shown::Folder).first().folder;
    EXPECT_EQ(asked.title, QStringLiteral("Help Book"));
    EXPECT_EQ(asked.prompt, QStringLiteral("Choose"));
    ASSERT_TRUE(asked.startFolder);
    EXPECT_EQ(asked.startFolder->nativePath(), doc->file()->parent()->nativePath());
    EXPECT_EQ(asked.sheetParent, well->window());
}

} // namespace

#ifdef CRATELOOM_OWN_BUNDLE
#include "bridge/ApplicationResources.h"
#include "macos/Application.h"
#include "macos/Bundle.h"
#include "support/Screenshots.h"

namespace {

TEST_F(WellAndEditor, TheProgramsHelpButtonsOpenTheirAnchors) {
    // The help book is looked up in the main bundle, which for a test program has none, so the
    // built application is named in its place.
    macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_OWN_BUNDLE));
    QList<QUrl> opened;
    // Pages are recorded instead of opened. The answer true reports success to the caller.
    macos::NSHelpManager::setPageOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    const QString book = Halyard2014::helpBookName();
    EXPECT_EQ(book, QStringLiteral("com.crateloom.Crateloom.help"));
    auto* editor = new helpManifestEditor(window);
    editor->showEditor(doc, well);
    QTest::mouseClick(editor->helpButton, Qt::LeftButton);
    Halyard2014::displayAnchor(QStringLiteral("openWindow"), book); // the launcher's button
    // Both replacements are taken back before the first assertion that can end the test early. The
    // opener refers to the local list and must not outlive it.
    macos::NSHelpManager::setPageOpener({});
    macos::NSBundle::setMainBundlePath(QString());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("Crateloom.help/Contents/Resources/en.lproj/helpbook.html")))
        << opened[0].toString().toStdString();
    // The anchor travels as the fragment of the file address, apart from the path of the page.
    EXPECT_EQ(opened[0].fragment(), QStringLiteral("appleHelp"));
    EXPECT_TRUE(opened[1].toLocalFile().endsWith(QStringLiteral("en.lproj/index.html")));
    EXPECT_EQ(opened[1].fragment(), QStringLiteral("openWindow"));
    editor->closeEditor();
}

} // namespace
#endif


#include "panes/GeneralPaneRegistration.h"

namespace {

// The editor window with the General pane's own controls, its gear among them.
class WellOfTheGeneralPane : public WellAndEditor {
protected:
    void SetUp() override {
        WellAndEditor::SetUp();
        // The pane is registered before the document is reopened, because the window built at that
        // point is the one that has to contain it. Document, window and well are then all fetched
        // again; the ones from the base class belong to the window before.
        panes::registerGeneralPane();
        doc = reopen(doc);
        ASSERT_TRUE(doc);
        window = windowOf(doc);
        ASSERT_TRUE(window);
        window->show();
        well = dynamic_cast<helpWell*>(window->helpPath());
        ASSERT_TRUE(well);
    }
};

// A new book chosen from the gear's menu, its main page typed in: however the
// editor then goes (left open behind the validation window until the gear is
// clicked again, Escape, a click in the editor window), the gear's "Edit Help
// Book" shows the folder and the page, and publishing finds the page. The
// validator counts the main page as used.
TEST_F(WellOfTheGeneralPane, ANewBooksEditsSurviveEveryWayTheEditorCloses) {
    HTMLValidator::connectionProbe() = [] { return true; };
    const QString en = folder(QStringLiteral("book/en.lproj"), QStringLiteral("zeppelin"));
    QPushButton* gear = window->rightSideOptions(4);
    ASSERT_TRUE(gear);
    // The gear's menu, once it is up, answered with the item.
    const auto choose = [&](const QString& item) {
        bool picked = false;
        // A repeating timer looks every 10 ms for the menu, so no guess is needed about how long
        // it takes to appear. It runs inside the menu's event loop while the click on the gear is
        // still waiting.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, well, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before the item is chosen, since what the item opens may run events again
            // and would bring the poll back into this handler.
            poll.stop();
            for (QAction* action : menu->actions())
                if (action->text() == item) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    picked = true;
                    return;
                }
            // If the item isn't in the menu, the menu is closed all the same. Otherwise the click
            // on the gear wouldn't return and the test would hang instead of reporting the missing
            // item.
            menu->close();
        });
        poll.start();
        QTest::mouseClick(gear, Qt::LeftButton);
        EXPECT_TRUE(picked) << item.toStdString();
    };
    const auto scanners = [] {
        QList<helpScanner*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<helpScanner*>(w); s && s->isVisible())
                out << s;
        return out;
    };
    for (const QString way : {QStringLiteral("validate"), QStringLiteral("escape"), QStringLiteral("click")}) {
        SCOPED_TRACE(way.toStdString());
        // The pass before ended with a published book. Without manifest and bookmark the well is
        // back to having no book, so the folder chosen next is taken as a new one and no question
        // is asked.
        help()->manifest(nullptr);
        help()->bookmark(nullptr);
        well->updateDisplay();
        responder.answerFolder(fw::FileHandle::make(en));
        choose(helpWell::kSelectNewHelpFolderOrBundle());
        WAIT_FOR(openEditor() != nullptr);
        QPointer<helpManifestEditor> editor = openEditor();
        ASSERT_EQ(editor->bookContentsData.size(), 1);
        editor->bookIndexPage->lineEdit()->clear();
        // The name is typed key by key rather than set, so the field goes through the same editing
        // signals as with a user.
        QTest::keyClicks(editor->bookIndexPage->lineEdit(), QStringLiteral("index.html"));
        if (way == QStringLiteral("validate")) {
            QTest::mouseClick(editor->validateButton, Qt::LeftButton);
            WAIT_FOR(scanners().size() == 1);
            helpScanner* scanner = scanners().first();
            // This pass leaves the editor open on purpose: it is the next click on the gear that
            // has to close it and save its contents.
            WAIT_FOR(scanner->Listbox1->y() == 0);
            // The main page is the book's way in, not an orphan; the page nothing links to is.
            QStringList orphans;
            if (auto group = scanner->Listbox1->group(helpScanner::kOrphanedFiles()))
                for (const auto& item : group->item)
                    orphans << item.first;
            EXPECT_EQ(orphans, QStringList{QStringLiteral("en.lproj/detail.html")}) << orphans.join(QLatin1Char(' ')).toStdString();
            shotOf(scanner, QStringLiteral("new-book-validated"));
            for (helpScanner* s : scanners())
                s->close();
        } else if (way == QStringLiteral("escape")) {
            QTest::keyClick(editor->bookIndexPage->lineEdit(), Qt::Key_Escape);
            WAIT_FOR(editor.isNull());
        } else {
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(8, window->height() - 8));
            WAIT_FOR(editor.isNull());
        }
        choose(QStringLiteral("Edit Help Book"));
        WAIT_FOR(openEditor() != nullptr);
        // At first the editor found may still be the former one. Waiting until that one is
        // destroyed makes sure that the pointer taken next is to the new editor.
        WAIT_FOR(editor.isNull());
        editor = openEditor();
        ASSERT_TRUE(help()->manifest());
        EXPECT_EQ(help()->manifest()->indexPage(), QStringLiteral("index.html"));
        shotOf(editor, QStringLiteral("editor-reopened-after-") + way);
        ASSERT_EQ(editor->bookContentsData.size(), 1);
        // The bookmark is resolved to a folder and compared by path, so the row has to lead to the
        // real place and not merely show its name.
        EXPECT_EQ(editor->bookContentsData[0].BookDataBookMark->folderitemValue(0)->nativePath(), en);
        EXPECT_EQ(editor->bookIndexPage->currentText(), QStringLiteral("index.html"));
        QTest::mouseClick(editor->publishButton, Qt::LeftButton);
        // The bookmark was cleared at the start of the pass, so its return marks the end of
        // publishing.
        WAIT_FOR(help()->bookmark() != nullptr);
        EXPECT_TRUE(QFileInfo(doc->dataFolder()->nativePath() + QStringLiteral("/Tool.help/Contents/Resources/en.lproj/index.html")).isFile());
        // The editor may have closed by itself after publishing, and the guarded pointer is then
        // null.
        if (editor)
            editor->closeEditor();
        WAIT_FOR(editor.isNull());
        // Reports left over from publishing are closed, so they don't lie over the window in the
        // next pass.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<multiErrorDialog*>(w))
                w->close();
    }
}

} // namespace

namespace {

// The popover's captions are no larger than the editor window's own labels:
// the program's small system font, not a size of their own.
TEST_F(WellAndEditor, TheEditorsCaptionsAreInTheProgramsSmallFont) {
    ASSERT_TRUE(docframework::menuHandlers(window).run(QStringLiteral("ViewHelpmanifest")).value_or(false));
    WAIT_FOR(openEditor() != nullptr);
    helpManifestEditor* editor = openEditor();
    const QLabel* windowLabel = window->findChild<QLabel*>(QStringLiteral("textLabel1"));
    ASSERT_TRUE(windowLabel);
    const int labelHeight = QFontMetrics(windowLabel->font()).height();
    shotOf(editor, QStringLiteral("editor-captions"));
    QStringList captions;
    for (QLabel* label : editor->findChildren<QLabel*>()) {
        // An empty label draws no ink and would fail the check for it below.
        if (label->text().isEmpty())
            continue;
        captions << label->text();
        // The ink of the caption as drawn, against the window label's line height.
        const QImage picture = label->grab().toImage();
        // The bounds start out crossed, top at the height and bottom at -1. A picture in one
        // colour leaves them so, and the assertion after the loops then fails instead of measuring
        // nothing.
        int top = picture.height(), bottom = -1;
        // The corner pixel stands for the background, which holds as long as no letter reaches
        // into the corner.
        const QRgb background = picture.pixel(0, 0);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != background) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(bottom, top) << label->text().toStdString();
        // Both rows count, hence the added one: ink from row 3 to row 12 is 10 rows high.
        EXPECT_LE(bottom - top + 1, labelHeight) << label->text().toStdString();
        // QFontInfo tells about the font really in use, in pixels, so the two can be compared even
        // if one was set in points and the other in pixels.
        EXPECT_LE(QFontInfo(label->font()).pixelSize(), QFontInfo(windowLabel->font()).pixelSize()) << label->text().toStdString();
    }
    // Makes sure the loop did see the captions. With no labels found, the checks inside it would
    // all pass unnoticed.
    for (const char* caption : {"Main HTML page", "Help Icon", "Display Version"})
        EXPECT_TRUE(captions.contains(QString::fromLatin1(caption))) << caption;
    editor->closeEditor();
}

} // namespace

#ifdef CRATELOOM_OWN_BUNDLE
#include "panes/sandboxSettings.h"

namespace {

// The General pane's disk-image help button and the Capabilities pane's
// help button open their own pages of the program's help book at their
// anchors, not its start page.
TEST_F(WellOfTheGeneralPane, TheDiskImageAndSandboxHelpButtonsOpenTheirPages) {
    macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_OWN_BUNDLE));
    QList<QUrl> opened;
    macos::NSHelpManager::setPageOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    window->packing()->setCurrentIndex(4); // a disk image: its row and help button show
    // Gives the window a chance to show the row for disk images before its help button is tested
    // and clicked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->DMGCanvasHelp()->isVisible());
    QTest::mouseClick(window->DMGCanvasHelp(), Qt::LeftButton);
    sandboxSettings capabilities;
    capabilities.show();
    QTest::mouseClick(capabilities.helpButton, Qt::LeftButton);
    // Put back before the assertion on the count, which can leave the test while the opener still
    // refers to the local list.
    macos::NSHelpManager::setPageOpener({});
    macos::NSBundle::setMainBundlePath(QString());
    // The order of the clicks decides which entry is which: the disk-image button first, then the
    // one of the Capabilities pane.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("en.lproj/diskimages.html"))) << opened[0].toString().toStdString();
    EXPECT_EQ(opened[0].fragment(), QStringLiteral("DMGCanvasIntegration"));
    EXPECT_TRUE(opened[1].toLocalFile().endsWith(QStringLiteral("en.lproj/sandbox.html"))) << opened[1].toString().toStdString();
    EXPECT_EQ(opened[1].fragment(), QStringLiteral("appSandbox"));
}

} // namespace
#endif
