// Saving the companion files, reporting failed writes together, outside
// edits of the entitlements, duplicates, export, and the editor binding.
#include <QComboBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <fcntl.h>
#include <sys/stat.h>

#include "docframework/TWDocBasedApplication.h"
#include "support/PlainEditorWindow.h"
#include "document/DocumentFixture.h"
#include "framework/SafeFiles.h"
#include "support/Privileges.h"

namespace {

// Opens a small application and looks at what saving leaves in its data folder. Tests read the
// files back from disk instead of relying on the document's own state.
class DocumentSaving : public DocumentFixture {
protected:
    // The path is kept in app so that a test can close the document and open the same application
    // again. folder() is tied to the default identifier, so its paths don't fit a document opened
    // with another one.
    std::shared_ptr<crateloomDocument> openTool(const QString& identifier = QStringLiteral("com.example.tool")) {
        app = makeApp(QStringLiteral("Tool.app"), identifier);
        return open(app);
    }
    // With no name the result is the data folder itself, which the permission tests pass to chmod.
    QString folder(const QString& name = {}) const {
        return dataPath(QStringLiteral("com.example.tool/") + name);
    }
    static NSArrayRef texts(const QStringList& items) {
        auto a = NSArray::make();
        for (const QString& t : items)
            a->addString(t);
        return a;
    }
    QString app;
};

TEST_F(DocumentSaving, EntitlementsAreWrittenOnlyWhenEditedAndGainTheSandboxKey) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    // A save without edits writes the inherited entitlements but leaves out the main and debugging
    // files.
    ASSERT_TRUE(doc->Save());
    EXPECT_FALSE(QFile::exists(folder(QStringLiteral("mainApplication.entitlements"))));
    EXPECT_FALSE(QFile::exists(folder(QStringLiteral("debugging.Entitlements"))));
    auto inherited = readPlist(folder(QStringLiteral("inheritedEntitlements.entitlements")));
    ASSERT_TRUE(inherited);
    EXPECT_EQ(inherited->count(), 2);
    // The fallback is false, so a missing key fails the check just as a stored false would.
    EXPECT_TRUE(settings::boolAt(inherited, QStringLiteral("com.apple.security.inherit"), false));

    doc->mainEntitlements->value(QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write"),
                                 fw::Variant(texts({QStringLiteral("/main")})));
    // One mark covers both files: the save below writes the main and the debugging entitlements
    // and then clears it.
    doc->setDebugPaths(texts({QStringLiteral("/debug/a"), QStringLiteral("/debug/b")}));
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    EXPECT_NE(doc->status(), TWDocument::statusEdited); // debug paths mark the entitlements, not the document
    ASSERT_TRUE(doc->Save());
    EXPECT_FALSE(doc->entitlementsNeedSaving);

    auto main = readPlist(folder(QStringLiteral("mainApplication.entitlements")));
    ASSERT_TRUE(main);
    // Nothing here set this key; the save adds it when it is absent.
    EXPECT_TRUE(settings::boolAt(main, QStringLiteral("com.apple.security.app-sandbox"), false));
    const QString rw = QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write");
    // Only "/main" belongs in this file; the debug paths must not leak into it.
    EXPECT_EQ(settings::arrayAt(main, rw)->count(), 1);
    auto debug = readPlist(folder(QStringLiteral("debugging.Entitlements")));
    ASSERT_TRUE(debug);
    EXPECT_TRUE(settings::boolAt(debug, QStringLiteral("com.apple.security.network.client"), false));
    const NSArrayRef paths = settings::arrayAt(debug, rw);
    ASSERT_TRUE(paths);
    // The debugging file joins both lists, main paths first: one from the main entitlements and
    // two debug paths make three.
    EXPECT_EQ(paths->count(), 3);
    EXPECT_EQ(paths->stringAtIndex(0), QStringLiteral("/main"));
    EXPECT_EQ(paths->stringAtIndex(2), QStringLiteral("/debug/b"));

    // An explicit false is kept.
    doc->mainEntitlements->value(QStringLiteral("com.apple.security.app-sandbox"), false);
    // The dictionary was changed directly, so the test raises the mark itself.
    doc->entitlementsNeedSaving = true;
    ASSERT_TRUE(doc->Save());
    // The fallback is true here, so a missing key fails as well: only a stored false passes.
    EXPECT_FALSE(settings::boolAt(readPlist(folder(QStringLiteral("mainApplication.entitlements"))),
                                  QStringLiteral("com.apple.security.app-sandbox"), true));
}

// One failed file must not stop the others from being tried. Each failure adds a line to the same
// error text, and the marks stay set so that the next save tries again.
TEST_F(DocumentSaving, FailedWritesAreListedTogetherAndKeepTheirEditMarks) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    doc->entitlementsNeedSaving = true;
    doc->creditsChanged = true;
    // The credits need some text, because an empty text makes the save delete the file instead of
    // writing it.
    doc->window()->findChild<QTextEdit*>(QStringLiteral("AboutBoxCredits"))->setPlainText(QStringLiteral("Thanks"));
    // Mode 0500 lets the folder be listed and entered, but no file can be created in it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0500), 0);
    // Without file capabilities, root too is refused the read-only folder.
    const int status = testsupport::inChildWithoutFileCapabilities([&] {
        // Exists only to name the inherited member. A pointer taken through Saver has the type of
        // the class that declares the member, so it can be applied to a plain document without a
        // cast.
        struct Saver : crateloomDocument {
            static bool save(crateloomDocument& d, QString& e) {
                // Through a pointer to the member: the document is no Saver.
                return (d.*(&Saver::writeToFolderitem))(nullptr, nullptr, actionSave, e);
            }
        };
        QString error;
        // The outcome comes back as a number: 1 for a save that succeeded, 2 for the wrong
        // messages, 3 for a lost edit mark and 0 when all is as expected.
        if (Saver::save(*doc, error))
            return 1;
        // The order counts too, since the lists are compared item by item: settings first, then
        // entitlements, then credits.
        const QStringList expected{QStringLiteral("Unable to save the script settings to disk."),
                                   QStringLiteral("There was an error while creating \"mainApplication.entitlements\"."),
                                   QStringLiteral("There was an error while creating \"inheritedEntitlements.entitlements\"."),
                                   QStringLiteral("There was an error while creating \"Credits.rtf\".")};
        if (error.split(QLatin1Char('\n')) != expected)
            return 2;
        return doc->entitlementsNeedSaving && doc->creditsChanged ? 0 : 3;
    });
    ::chmod(QFile::encodeName(folder()).constData(), 0700);
    // Judged only after the permissions are back, so a failure here doesn't leave a locked folder
    // behind.
    EXPECT_EQ(status, 0);
    // Once the folder can be written again, the next save writes everything.
    ASSERT_TRUE(doc->Save());
    EXPECT_FALSE(doc->entitlementsNeedSaving);
    EXPECT_FALSE(doc->creditsChanged);
    EXPECT_TRUE(QFile::exists(folder(QStringLiteral("Credits.rtf"))));
}

TEST_F(DocumentSaving, CreditsAreWrittenReadBackAndDeletedWhenEmptied) {
    auto doc = openTool();
    auto* credits = doc->window()->findChild<QTextEdit*>(QStringLiteral("AboutBoxCredits"));
    ASSERT_TRUE(credits);
    // Bold, italic and two characters outside ASCII go through the RTF file. Only the text is
    // compared afterwards, not the formatting.
    credits->setHtml(QStringLiteral("<p>Made by <b>Ann</b> and <i>Bo</i> \u00e9\u4e2d</p>"));
    // Changing the text in the window is enough to set the mark.
    EXPECT_TRUE(doc->creditsChanged);
    ASSERT_TRUE(doc->Save());
    ASSERT_TRUE(QFile::exists(folder(QStringLiteral("Credits.rtf"))));

    // The controller and the test both let go of the document, so what the reopened one shows has
    // come from the file.
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    doc = open(app);
    // The earlier pointer belonged to the closed document's window and must not be used again.
    credits = doc->window()->findChild<QTextEdit*>(QStringLiteral("AboutBoxCredits"));
    EXPECT_EQ(credits->toPlainText(), QStringLiteral("Made by Ann and Bo \u00e9\u4e2d"));
    EXPECT_FALSE(doc->creditsChanged); // showing them is no edit

    // A save without a credits edit leaves the file; an emptied text removes it.
    ASSERT_TRUE(doc->Save());
    EXPECT_TRUE(QFile::exists(folder(QStringLiteral("Credits.rtf"))));
    // Clearing counts as an edit, and an edited but empty text makes the save remove the file.
    credits->clear();
    ASSERT_TRUE(doc->Save());
    EXPECT_FALSE(QFile::exists(folder(QStringLiteral("Credits.rtf"))));
}

// Goes through three states in turn: no generators, working generators, and both generators
// failing.
TEST_F(DocumentSaving, BuildScriptsForXojoTargets) {
    auto doc = openTool();
    // The scripts are a matter for the save only when the application is marked as made with Xojo.
    doc->developedWith = crateloomDocument::toolXojo;
    // No generator registered: the save skips the scripts and says so.
    ASSERT_TRUE(doc->Save());
    EXPECT_TRUE(messages(*doc).last().contains(QStringLiteral("build scripts were not written")));

    QString script = QStringLiteral("// step\n");
    bool preBuildOk = true;
    // Both generators read locals by reference, so changing script or preBuildOk later changes
    // what the next save gets. They must not be called after the test body has ended.
    document::services().createXojoScript = [&](crateloomDocument&, QStringList&) { return script; };
    // The name is filled in even when the result is false, because the error message needs it.
    document::services().createPreBuildScriptFile = [&](crateloomDocument&, QString& name) {
        name = QStringLiteral("preBuildScript.xojo_script");
        return preBuildOk;
    };
    ASSERT_TRUE(doc->Save());
    EXPECT_EQ(readFile(folder(QStringLiteral("Tool.xojo_script"))), QByteArray("// step\n"));

    // An empty script text is how the generator reports failure.
    script.clear();
    preBuildOk = false;
    QString error;
    struct Saver : crateloomDocument {
        static bool save(crateloomDocument& d, QString& e) {
            // Through a pointer to the member: the document is no Saver.
                return (d.*(&Saver::writeToFolderitem))(nullptr, nullptr, actionSave, e);
        }
    };
    EXPECT_FALSE(Saver::save(*doc, error));
    // Both failures appear in one text, the missing script data first and then the file named by
    // the second generator.
    EXPECT_EQ(error, QStringLiteral("There was a problem generating the Xojo Script data.\n"
                                    "There was an error while creating \"preBuildScript.xojo_script\"."));
    // The failed generation left the previous script whole.
    EXPECT_EQ(readFile(folder(QStringLiteral("Tool.xojo_script"))), QByteArray("// step\n"));
}

TEST_F(DocumentSaving, OutsideEditsOfTheEntitlementsReloadOrAsk) {
    auto doc = openTool();
    const QString file = folder(QStringLiteral("mainApplication.entitlements"));
    // Stands for another program's edit: replaces the file with one holding a single true key, so
    // the key found in the document tells which version was loaded.
    auto touch = [&](const char* key) {
        ASSERT_TRUE(fw::saveAtomically(file, plist(QStringLiteral("<dict><key>%1</key><true/></dict>")
                                                      .arg(QString::fromLatin1(key)))) == std::nullopt);
        // UTIME_NOW in the nanoseconds field makes the system take the current time and ignore the
        // seconds. The first entry is the access time, the second the modification time.
        struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
    };
    touch("first");
    // True means the file was loaded again. With no unsaved edits this happens without a question.
    EXPECT_TRUE(doc->entitlementsEditedExternally());
    EXPECT_TRUE(doc->mainEntitlements->hasKey(QStringLiteral("first")));
    EXPECT_FALSE(doc->entitlementsEditedExternally()); // once per change
    // No Save has run in this test; the reload itself brought the debugging file about.
    EXPECT_TRUE(QFile::exists(folder(QStringLiteral("debugging.Entitlements"))));

    // Unsaved edits: the user is asked; keeping them answers this change only.
    doc->mainEntitlements->value(QStringLiteral("mine"), true);
    doc->entitlementsNeedSaving = true;
    touch("second");
    dialogs.answer(docframework::DialogButton::Cancel);
    // Cancel keeps the user's entitlements and returns false. The second call below finds the same
    // change already answered and doesn't ask again.
    EXPECT_FALSE(doc->entitlementsEditedExternally());
    EXPECT_TRUE(doc->mainEntitlements->hasKey(QStringLiteral("mine")));
    EXPECT_FALSE(doc->entitlementsEditedExternally());
    touch("third");
    dialogs.answer(docframework::DialogButton::Action);
    // The action button drops the unsaved edits in favour of the file, so the mark is cleared as
    // well.
    EXPECT_TRUE(doc->entitlementsEditedExternally());
    EXPECT_TRUE(doc->mainEntitlements->hasKey(QStringLiteral("third")));
    EXPECT_FALSE(doc->entitlementsNeedSaving);
    // Only "second" and "third" led to a question: "first" met no unsaved edits, and the repeated
    // calls stayed silent.
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 2);
}

TEST_F(DocumentSaving, DuplicateGetsItsOwnFolderWithEntitlementsAndIcon) {
    // The application makes the copy by the document's class name.
    struct App : TWDocBasedApplication {
        // Goes by the class name alone; the file type is ignored.
        std::shared_ptr<TWDocument> documentFromFileTypeOrClassName(const FileTypeRef&, const QString& name) override {
            return name == QLatin1String(crateloomDocument::kClassName) ? std::make_shared<crateloomDocument>() : nullptr;
        }
    } application;
    auto doc = openTool();
    // The source file is called sandbox.entitlements on purpose: the copy must receive the same
    // bytes under the name mainApplication.entitlements.
    ASSERT_TRUE(writeFile(folder(QStringLiteral("sandbox.entitlements")), plist(QStringLiteral("<dict><key>k</key><true/></dict>"))));
    ASSERT_TRUE(writeFile(folder(QStringLiteral("applicationIcon.icns")), "icns"));
    auto copy = std::dynamic_pointer_cast<crateloomDocument>(doc->duplicateDocument());
    ASSERT_TRUE(copy);
    // The original's folder is named after its bundle identifier; the copy gets 18 lower-case
    // hexadecimal digits instead, so the two can't share one.
    EXPECT_EQ(copy->UUID.size(), 18);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{18}$")).match(copy->UUID).hasMatch());
    EXPECT_EQ(readFile(dataPath(copy->UUID + QStringLiteral("/mainApplication.entitlements"))),
              readFile(folder(QStringLiteral("sandbox.entitlements"))));
    EXPECT_EQ(readFile(dataPath(copy->UUID + QStringLiteral("/applicationIcon.icns"))), QByteArray("icns"));
    EXPECT_EQ(copy->window()->windowTitle(), doc->name() + QStringLiteral(" Copy"));
    // Though its folder already has files, the copy counts as edited from the start.
    EXPECT_EQ(copy->status(), TWDocument::statusEdited);
    EXPECT_NE(copy->wrapToken, doc->wrapToken);
}

TEST_F(DocumentSaving, ExportZipsTheDataFolderOrSaysWhyNot) {
    auto doc = openTool();
    // Puts mainDataFile.plist on disk, so the archive has something to be checked for.
    ASSERT_TRUE(doc->Save());
    const QString zip = temp.filePath(QStringLiteral("Tool.crateloomData"));
    doc->exportData(fw::FileHandle::make(zip));
    ASSERT_TRUE(QFile::exists(zip));
    // A zip archive stores entry names uncompressed, so the path can be found in the raw bytes. It
    // includes the data folder's own name, not just the file's.
    EXPECT_TRUE(readFile(zip).contains("com.example.tool/mainDataFile.plist"));

    // The parent folders don't exist, so the archive can't be created. The box names only the last
    // part of the path, and the reason, after the blank line, is left unchecked.
    doc->exportData(fw::FileHandle::make(temp.filePath(QStringLiteral("missing/folder/Tool.crateloomData"))));
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes().first().startsWith(QStringLiteral("Unable to export the data to \"Tool.crateloomData\".\n\n")));
}

TEST_F(DocumentSaving, WindowShowsDefaultsAndTheVersionsFromTheMinimum) {
    const QString app109 = makeApp(QStringLiteral("Old.app"), QStringLiteral("com.example.old"), fixtures::plainExecutable(),
                                   {{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.9")}});
    const QString app1068 = makeApp(QStringLiteral("Older.app"), QStringLiteral("com.example.older"), fixtures::plainExecutable(),
                                    {{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.6.8")}});
    // Collects the rows in order, so the comparison below covers the sequence as well as the
    // contents.
    auto rows = [](const std::shared_ptr<crateloomDocument>& d) {
        auto* box = d->window()->findChild<QComboBox*>(QStringLiteral("minOS"));
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    auto doc = open(app109);
    // Versions below the application's minimum are left out, while "Don't Change" stays as the
    // first row.
    EXPECT_EQ(rows(doc), (QStringList{QStringLiteral("Don't Change"), QStringLiteral("10.9"), QStringLiteral("10.9.5"),
                                      QStringLiteral("10.10"), QStringLiteral("10.10.2"), QStringLiteral("10.11"),
                                      QStringLiteral("10.11.5"), QStringLiteral("10.12")}));
    // A minimum of 10.6.8 still leaves 10.6 on offer, though it is the lower of the two.
    EXPECT_TRUE(rows(open(app1068)).contains(QStringLiteral("10.6")));
    auto plain = openTool();
    EXPECT_EQ(rows(plain).size(), 16);
    EXPECT_TRUE(plain->window()->findChild<QRadioButton*>(QStringLiteral("resetPermissionsOption1"))->isChecked());
    EXPECT_EQ(plain->status(), TWDocument::statusHasData); // filling the window is no edit
    // Shown only for the screenshot; the checks above read the widgets without it.
    plain->window()->show();
    screenshot(plain->window(), QStringLiteral("g-editor-general"));
}

} // namespace

// An application on a read-only volume still has its settings saved: the
// save writes the data folder only. A run nobody watches is told in its
// log, never by a message box, when the data folder can't be written.
TEST_F(DocumentSaving, ReadOnlyBundleSavesAndUnattendedFailuresAreLoggedNotShown) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    const QByteArray bundle = QFile::encodeName(app);
    const QByteArray data = QFile::encodeName(folder());
    // Mode 0555 keeps files from being created or removed directly in the bundle folder; the data
    // folder stays writable for the first save.
    ASSERT_EQ(::chmod(bundle.constData(), 0555), 0);
    // Each step returns its own number on failure: 1 to 3 for the save beside a read-only bundle,
    // 4 for the change of permissions, 5 to 8 for the unattended save. Zero means every step held.
    const int status = testsupport::inChildWithoutFileCapabilities([&] {
        doc->markAsDirty();
        if (!doc->Save())
            return 1;
        if (!dialogs.shown().isEmpty())
            return 2;
        if (!QFile::exists(folder(QStringLiteral("mainDataFile.plist"))))
            return 3;
        // Now the data folder too is read-only.
        if (::chmod(data.constData(), 0500) != 0)
            return 4;
        QStringList reported;
        doc->markAsDirty();
        // Must return false and hand its text to the callback, where an ordinary save could open a
        // dialog.
        if (doc->saveUnattended([&](const QString& text) { reported << text; }))
            return 5;
        if (!dialogs.shown().isEmpty())
            return 6;
        if (reported.size() != 1 || !reported[0].contains(QLatin1String("Unable to save the script settings")))
            return 7;
        // The failed save leaves the document marked as edited, so the change isn't taken for
        // saved.
        return doc->status() == TWDocument::statusEdited ? 0 : 8;
    });
    ::chmod(data.constData(), 0700);
    ::chmod(bundle.constData(), 0755);
    // Checked once both folders are writable again, so the temporary files can be removed even
    // when the test fails.
    EXPECT_EQ(status, 0);
}
