// The Info pane in the real editor window: values entered there survive a
// save and a reopening, and a real wrap writes them into the copy's
// Info.plist, read back with Python's plistlib.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "controls/NSDictionaryEditor.h"
#include "document/UTIItem.h"
#include "editor/EditorParts.h"
#include "editor/scriptEditorWindow.h"
#include "panes/InfoPaneFixture.h"
#include "panes/URLAliasesList.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"
#include "panes/documentTypeEditor.h"
#include "panes/moreSimpleplistproperties.h"
#include "support/EditorStandIns.h"
#include "support/IconFixtures.h"
#include "support/WrapJob.h"

namespace {

// Uses the pane that the editor window creates. The inherited pane pointer stays null here, so
// helpers of the base class that rely on it, such as fill, can't be used.
class InfoPaneEndToEnd : public InfoPaneFixture {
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
    // Gives null for a missing document as well as for a window of another class, so callers
    // assert on the result.
    static scriptEditorWindow* windowOf(const std::shared_ptr<crateloomDocument>& d) {
        return d ? qobject_cast<scriptEditorWindow*>(d->window()) : nullptr;
    }
    static plistOptionsControl* paneOf(scriptEditorWindow* w) { return qobject_cast<plistOptionsControl*>(w->propertyList()); }
    // Looks one level down, in the submenus of the groups, and matches the key held in the
    // action's data, not the visible text. The first match wins, and a key that isn't offered
    // gives nullptr.
    static QAction* keyItem(QMenu* root, const QString& key) {
        for (QAction* group : root->actions())
            if (group->menu())
                for (QAction* a : group->menu()->actions())
                    if (a->data().toString() == key)
                        return a;
        return nullptr;
    }
    // Takes the caller's pointer by reference and empties it, so that no reference is left here
    // when the application is opened again. The window is closed while its document still exists.
    void close(std::shared_ptr<crateloomDocument>& d) {
        if (auto* w = windowOf(d))
            w->close();
        TWDocumentController::removeDocument(d.get());
        d.reset();
        QCoreApplication::processEvents();
        // Calling processEvents by hand doesn't carry out deleteLater requests, so these are
        // delivered explicitly; otherwise the old window could live on into the reopening.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The copy's Info.plist as Python's plistlib reads it, one "key=repr" line per finding.
    static QString python(const QString& plist, const QString& script) {
        QProcess p;
        // With both channels merged, a Python traceback lands in the returned text and shows up in
        // the failed comparison.
        p.setProcessChannelMode(QProcess::MergedChannels);
        // After -c and the script, the plist path arrives in the script as sys.argv[1].
        p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, plist});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAll()).trimmed();
    }
};

TEST_F(InfoPaneEndToEnd, EditSaveReopenAndWrap) {
    // The two types serve different menus: "My Doc" has a content type and so can become a
    // declaration, while "Bundle Doc" has none but names an icon file, which the wrapped copy is
    // checked for at the end.
    const QString app = makeAppWith(
        QStringLiteral("My App.app"), QStringLiteral("com.example.my-app"),
        QStringLiteral("<key>CFBundleDocumentTypes</key><array>"
                       "<dict><key>CFBundleTypeName</key><string>My Doc</string><key>LSItemContentTypes</key>"
                       "<array><string>com.example.my-app.doc</string></array><key>CFBundleTypeExtensions</key>"
                       "<array><string>mydoc</string></array></dict>"
                       "<dict><key>CFBundleTypeName</key><string>Bundle Doc</string><key>CFBundleTypeIconFile</key>"
                       "<string>bundledoc.icns</string><key>CFBundleTypeExtensions</key><array><string>bdoc</string></array></dict>"
                       "</array>"));
    // The name differs from the bundledoc.icns the application declares, so the checks can tell
    // the picked name from the declared one.
    const QString icon = temp.filePath(QStringLiteral("picked.icns"));
    writeFile(icon, testsupport::icnsOf({{"ic07", 128}}));

    doc = open(app);
    ASSERT_NE(doc, nullptr);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    plistOptionsControl* info = paneOf(w);
    ASSERT_NE(info, nullptr) << "the registered Info pane is the window's";
    w->setInterface(globalENums::Info, false);
    EXPECT_FALSE(edited());

    // The caller owns the returned menu, and the actions handed to keyMenuChosen belong to it, so
    // it has to outlive both calls.
    std::unique_ptr<QMenu> keys(info->keyMenu());
    info->keyMenuChosen(keyItem(keys.get(), QStringLiteral("NSHighResolutionCapable")));
    info->keyMenuChosen(keyItem(keys.get(), QStringLiteral("SUScheduledCheckInterval")));
    NSDictionaryEditor* editorList = info->mainKeys();
    for (int i = 0; i < editorList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = editorList->topLevelItem(i);
        if (row->text(NSDictionaryEditor::KeyColumn) == QLatin1String("SUScheduledCheckInterval")) {
            // The text goes into the cell first and the action is called after it, as at the end
            // of an edit by hand; the action then takes the value from the row.
            row->setText(NSDictionaryEditor::ValueColumn, QStringLiteral("86400"));
            editorList->cellActionFromEditor(row, NSDictionaryEditor::ValueColumn);
        }
    }
    EXPECT_TRUE(edited());

    info->URlAlises()->addNewScheme();
    QTreeWidgetItem* url = info->URlAlises()->topLevelItem(0);
    // Keeps the old text as the cell's tag, as at the start of an edit. This has to come before
    // setText, or the tag would hold the new text.
    info->URlAlises()->setCellTag(url, 2, url->text(2));
    url->setText(2, QStringLiteral("myapp"));
    info->URlAlises()->cellActionFromEditor(url, 2);

    std::unique_ptr<QMenu> utiMenu(info->UTIAddMenu());
    // The application's own types come first, as a submenu. An application without usable types
    // has no such entry, hence the check for null.
    QMenu* fromApp = utiMenu->actions().first()->menu();
    ASSERT_NE(fromApp, nullptr);
    info->UTIAddMenuChosen(fromApp->actions().first());
    ASSERT_NE(info->UTITypes()->openEditor(), nullptr);
    // Choosing the type opened an editor; its Add button puts the declaration in the list. The
    // events are processed afterwards so that closing the editor is finished before the next step.
    QTest::mouseClick(info->UTITypes()->openEditor()->AddButton(), Qt::LeftButton);
    QCoreApplication::processEvents();

    std::unique_ptr<QMenu> typesMenu(info->docTypeMenu());
    ASSERT_NE(typesMenu, nullptr);
    for (QAction* a : typesMenu->actions())
        if (a->data().toString() == QLatin1String("Bundle Doc"))
            info->docTypeMenuChosen(a);
    documentTypeEditor* types = info->documentTypesList();
    ASSERT_EQ(types->topLevelItemCount(), 1);
    // The answer has to be waiting before the icon cell is chosen, because the file dialog is run
    // inside that call.
    dialogs.answerOpen({fw::FileHandle::make(icon)});
    types->iconCellChosen(types->topLevelItem(0), nullptr, false);
    types->setCellCheck(types->topLevelItem(0), documentTypeEditor::PackageColumn, true);
    types->cellActionFromEditor(types->topLevelItem(0), documentTypeEditor::PackageColumn);
    screenshot(info, QStringLiteral("info-pane-end-to-end"));

    ASSERT_NE(editor::behaviourFlagsPopover(), nullptr);
    editor::behaviourFlagsPopover()->showoptions(w);
    // A QPointer turns null if the popover is deleted, so it can't dangle after the popover
    // closes. After the reopening the accessor is asked again.
    QPointer<moreSimpleplistproperties> flags = moreSimpleplistproperties::accessor();
    flags->backgroundApp()->click();
    flags->noteStyle(0)->click();
    flags->closePopover();
    QCoreApplication::processEvents();

    ASSERT_TRUE(doc->Save());
    close(doc);

    doc = open(app);
    ASSERT_NE(doc, nullptr);
    // The old window and its pane went with the closed document, so both pointers have to be
    // fetched again.
    w = windowOf(doc);
    info = paneOf(w);
    w->setInterface(globalENums::Info, false);
    EXPECT_FALSE(edited()) << "showing the saved settings marks nothing";
    const NSDictionaryRef values = doc->plistValues();
    // The types matter as much as the values: the flag is still a boolean, and the interval typed
    // as text is stored as a number.
    EXPECT_EQ(values->lookup(QStringLiteral("NSHighResolutionCapable"), {}), fw::Variant(true));
    EXPECT_EQ(values->lookup(QStringLiteral("SUScheduledCheckInterval"), {}).toInt64(), 86400);
    // The two keys chosen from the menu and the two set through the flags popover make four.
    EXPECT_EQ(info->mainKeys()->topLevelItemCount(), 4);
    ASSERT_EQ(info->URlAlises()->topLevelItemCount(), 1);
    EXPECT_EQ(info->URlAlises()->topLevelItem(0)->text(2), QStringLiteral("myapp"));
    ASSERT_EQ(info->UTITypes()->topLevelItemCount(), 1);
    EXPECT_EQ(info->UTITypes()->topLevelItem(0)->text(1), QStringLiteral("com.example.my-app.doc"));
    ASSERT_EQ(info->documentTypesList()->topLevelItemCount(), 1);
    EXPECT_EQ(info->documentTypesList()->topLevelItem(0)->text(1), QStringLiteral("picked.icns"));
    EXPECT_TRUE(info->documentTypesList()->cellCheck(info->documentTypesList()->topLevelItem(0), 2));
    editor::behaviourFlagsPopover()->showoptions(w);
    flags = moreSimpleplistproperties::accessor();
    EXPECT_TRUE(flags->backgroundApp()->isChecked());
    EXPECT_TRUE(flags->noteStyle(0)->isChecked());
    flags->closePopover();
    QCoreApplication::processEvents();
    EXPECT_FALSE(edited());

    // The real run over what the document holds.
    const QString out = temp.filePath(QStringLiteral("out"));
    // The engine works from a snapshot, so later changes in the pane don't reach this run.
    auto engine = fixtures::wrapEngine(doc->makeSnapshot(), out);
    engine->runHere();
    const QString copy = out + QStringLiteral("/My App.app/Contents/Info.plist");
    ASSERT_TRUE(QFile::exists(copy)) << doc->log().toStdString();
    // The repr calls keep a boolean apart from an integer, so True and 1 print differently. A
    // missing key prints None, but a missing "Bundle Doc" type raises an error, whose traceback
    // then fails the comparison.
    const QString script = QStringLiteral(
        "import plistlib,sys\n"
        "p=plistlib.load(open(sys.argv[1],'rb'))\n"
        "print('hr', repr(p.get('NSHighResolutionCapable')))\n"
        "print('interval', repr(p.get('SUScheduledCheckInterval')))\n"
        "print('ui', repr(p.get('LSUIElement')))\n"
        "print('style', repr(p.get('NSUserNotificationAlertStyle')))\n"
        "print('schemes', repr([s for t in p.get('CFBundleURLTypes',[]) for s in t.get('CFBundleURLSchemes',[])]))\n"
        "e=p.get('UTExportedTypeDeclarations',[])\n"
        "print('exported', repr([d.get('UTTypeIdentifier') for d in e]), repr(any('isImportable' in d for d in e)))\n"
        "t=[d for d in p.get('CFBundleDocumentTypes',[]) if d.get('CFBundleTypeName')=='Bundle Doc'][0]\n"
        "print('package', repr(t.get('LSTypeIsPackage')), t.get('CFBundleTypeIconFile'))\n");
    const QStringList lines = python(copy, script).split(QLatin1Char('\n'));
    // The interface flag and the package flag are written as the integer 1, while the resolution
    // flag stays a boolean. The icon keeps the name the application declared, although the pane
    // showed picked.icns.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("hr True"), QStringLiteral("interval 86400"), QStringLiteral("ui 1"),
                                  QStringLiteral("style 'none'"), QStringLiteral("schemes ['myapp']"),
                                  QStringLiteral("exported ['com.example.my-app.doc'] False"),
                                  QStringLiteral("package 1 bundledoc.icns")}))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/My App.app/Contents/Resources/bundledoc.icns")));

    // With the action Disable no declaration is written, and the log says so.
    info->UTIAction()->setCurrentIndex(2);
    // The index was set from code, so the handler is called by hand to carry the choice into the
    // document.
    info->UTIAction_Change();
    EXPECT_EQ(doc->UTIAction(), 2);
    // A folder of its own keeps the first copy from being mistaken for the result of this run.
    const QString out2 = temp.filePath(QStringLiteral("out2"));
    // A new snapshot is needed, as the first was taken before the action changed.
    auto disabled = fixtures::wrapEngine(doc->makeSnapshot(), out2);
    disabled->runHere();
    const QString copy2 = out2 + QStringLiteral("/My App.app/Contents/Info.plist");
    EXPECT_EQ(python(copy2, QStringLiteral("import plistlib,sys\np=plistlib.load(open(sys.argv[1],'rb'))\n"
                                           "print('UTExportedTypeDeclarations' in p, 'UTImportedTypeDeclarations' in p)")),
              QStringLiteral("False False"));
    EXPECT_TRUE(doc->log().contains(QStringLiteral("UTI Types are disabled"))) << doc->log().toStdString();
    // Closed inside the test, while the registrations that TearDown clears are still in place.
    close(doc);
}

} // namespace
