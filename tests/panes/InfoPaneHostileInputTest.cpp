// What the processed application and a settings file may hold that the
// pane must survive: values of the wrong kind, huge counts, names with line
// ends, and icon files that are no files.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <sys/stat.h>

#include "bridge/Halyard2015.h"
#include "support/AppBundleBuilder.h"
#include "document/UTIItem.h"
#include "panes/InfoPaneFixture.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"
#include "panes/documentTypeEditor.h"
#include "panes/moreSimpleplistproperties.h"

namespace {

class InfoPaneHostile : public InfoPaneFixture {};

TEST_F(InfoPaneHostile, DocumentTypesOfTheWrongKind) {
    openInPane(makeAppWith(QStringLiteral("A.app"), QStringLiteral("com.example.a"),
                           QStringLiteral("<key>CFBundleDocumentTypes</key><string>none</string>")));
    // A string where the array of types belongs counts as no types: there is no menu at all, and
    // the UTI menu below loses its submenu and keeps its two fixed entries.
    EXPECT_EQ(pane->docTypeMenu(), nullptr);
    std::unique_ptr<QMenu> menu(pane->UTIAddMenu());
    EXPECT_EQ(texts(menu.get()), (QStringList{QStringLiteral("Select File..."), QStringLiteral("Other")}));
}

TEST_F(InfoPaneHostile, TenThousandTypesWithLineEnds) {
    QString types = QStringLiteral("<key>CFBundleDocumentTypes</key><array>");
    // The entity &#10; is read as a real line end in the name. One arg call fills both %1 places,
    // so name and identifier share their number.
    for (int i = 0; i < 10000; ++i)
        types += QStringLiteral("<dict><key>CFBundleTypeName</key><string>Type&#10;%1</string>"
                                "<key>LSItemContentTypes</key><array><string>com.example.t%1</string></array></dict>")
                     .arg(i);
    types += QStringLiteral("</array>");
    openInPane(makeAppWith(QStringLiteral("A.app"), QStringLiteral("com.example.a"), types));
    // Started after the application is opened, so the limit covers building both menus and
    // choosing an entry, not parsing the plist.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QMenu> menu(pane->docTypeMenu());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 10000);
    // The menu shows the line end as a space, so the visible text can't serve as the key; the
    // stored entry has to use the name with its line end.
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Type 0"));
    pane->docTypeMenuChosen(menu->actions().first());
    // The entry keeps the application's exact name.
    EXPECT_TRUE(doc->docTypes()->hasKey(QStringLiteral("Type\n0")));
    std::unique_ptr<QMenu> utis(pane->UTIAddMenu());
    EXPECT_EQ(utis->actions().first()->menu()->actions().size(), 10000);
    EXPECT_LT(clock.elapsed(), 60000);
}

TEST_F(InfoPaneHostile, SettingsOfOtherKinds) {
    openInPane(makeApp(QStringLiteral("A.app"), QStringLiteral("com.example.a")));
    // This is the document's own dictionary, so the values set below reach the document behind the
    // pane's back.
    const NSDictionaryRef values = doc->plistValues();
    // A date where a flag is expected and, below it, a number where the name of an alert style is
    // expected.
    values->value(QStringLiteral("LSUIElement"), fw::Variant(fw::Date::fromUnix(0)));
    values->value(QStringLiteral("NSUserNotificationAlertStyle"), fw::Variant(int64_t(3)));
    values->value(QStringLiteral("Nested"), fw::Variant(NSDictionary::make()));
    values->value(QStringLiteral("Blob"), fw::Variant(std::make_shared<fw::MemoryBlock>(QByteArray("xyz"))));
    for (int i = 0; i < 50000; ++i)
        values->value(QStringLiteral("K%1").arg(i), fw::Variant(int64_t(i)));
    // A plain string where the settings of a document type would be a dictionary.
    doc->docTypes()->value(QStringLiteral("Odd"), fw::Variant(QStringLiteral("not settings")));
    auto tags = NSDictionary::dictionaryWithString(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><array>"
        "<dict><key>UTTypeIdentifier</key><integer>5</integer><key>UTTypeTagSpecification</key><string>x</string>"
        "<key>UTTypeConformsTo</key><date>2020-01-01T00:00:00Z</date></dict></array></dict></plist>"));
    doc->setUTI(SettingsView::arrayIn(*tags, QStringLiteral("a")));
    // Saving first means that a later edited state can come only from showing the values, not from
    // setting them up.
    markClean();
    // The pane was last filled before these values existed, so it's filled again.
    fill();
    EXPECT_FALSE(edited()) << "filling";
    EXPECT_EQ(pane->documentTypesList()->topLevelItemCount(), 1);
    // The entry still gets a row although its value isn't a dictionary, and the icon cell falls
    // back to its prompt.
    EXPECT_EQ(pane->documentTypesList()->topLevelItem(0)->text(1), QStringLiteral("Click to choose..."));
    ASSERT_EQ(pane->UTITypes()->topLevelItemCount(), 1);
    EXPECT_EQ(pane->UTITypes()->topLevelItem(0)->text(2), QString());
    // The numbered keys alone make 50000 rows; the other values may add to them.
    EXPECT_GE(pane->mainKeys()->topLevelItemCount(), 50000);

    QWidget window;
    window.show();
    auto* flags = moreSimpleplistproperties::accessor();
    std::weak_ptr<crateloomDocument> weak = doc;
    // Both callbacks hold the document weakly, so the popover neither keeps it alive nor touches
    // it once it's gone.
    flags->showoptions(&window, [weak] { return weak.lock(); }, [weak] {
        if (auto d = weak.lock())
            d->markAsDirty();
    });
    EXPECT_FALSE(edited()) << "showing the flags";
    // The date doesn't count as switched on, and the number 3 selects none of the three styles.
    EXPECT_FALSE(flags->backgroundApp()->isChecked());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(flags->noteStyle(i)->isChecked());
    flags->closePopover();
    QCoreApplication::processEvents();
    EXPECT_FALSE(edited());
    // Showing and closing must leave values of unexpected kinds as they were, without dropping or
    // converting them.
    EXPECT_TRUE(values->hasKey(QStringLiteral("Blob")));
    EXPECT_EQ(SettingsView::textIn(*doc->docTypes(), QStringLiteral("Odd")), QStringLiteral("not settings"));

    // The declaration edited: what the fields show replaces what they couldn't.
    UTIListControl* list = pane->UTITypes();
    list->openEditor(list->itemAt(0), false, list, 3);
    EXPECT_EQ(list->openEditor()->conformsTo()->text(), QString());
    list->openEditor()->Extensions()->setText(QStringLiteral("odd"));
    // The stored identifier is no text: it shows empty, and empty is refused.
    QTest::keyClick(list->openEditor()->identifier(), Qt::Key_Return);
    // Return confirms the editor. The refusal leaves it open, so the identifier can be filled in
    // and confirmed again below.
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes().first().startsWith(QStringLiteral("A UTI declaration needs an identifier")));
    list->openEditor()->identifier()->setText(QStringLiteral("com.example.a.odd"));
    QTest::keyClick(list->openEditor()->identifier(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("odd"));
    // The stored date couldn't be shown, so the conformance field was empty, and confirming it
    // removed the key.
    EXPECT_FALSE(list->itemAt(0)->hasKey(QStringLiteral("UTTypeConformsTo")));
}

TEST_F(InfoPaneHostile, IconFilesThatAreNoFiles) {
    const QString app = makeApp(QStringLiteral("A.app"), QStringLiteral("com.example.a"));
    const QString resources = app + QStringLiteral("/Contents/Resources/");
    QDir().mkpath(resources);
    // Opening a pipe for reading waits until something writes to it, so code that simply opened
    // this icon would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(resources + QStringLiteral("pipe.icns")).constData(), 0644), 0);
    QDir().mkpath(resources + QStringLiteral("folder.icns"));
    fixtures::makeLink(QStringLiteral("/etc/passwd"), resources + QStringLiteral("out.icns"));
    writeFile(resources + QStringLiteral("two\nlines.icns"), "x");
    // Thousands of unrelated files for the icon list to get through.
    for (int i = 0; i < 3000; ++i)
        writeFile(resources + QStringLiteral("f%1.txt").arg(i), "x");
    openInPane(app);

    // Choosing a pipe, a device or a folder as a type's icon never blocks.
    pane->documentTypesList()->addDocType(QStringLiteral("T"));
    QTreeWidgetItem* row = pane->documentTypesList()->topLevelItem(0);
    QElapsedTimer clock;
    clock.start();
    // /dev/zero can be opened but never ends, so reading it whole would not finish. The last path
    // doesn't exist at all.
    for (const QString& path : {resources + QStringLiteral("pipe.icns"), QStringLiteral("/dev/zero"),
                                resources + QStringLiteral("folder.icns"), temp.filePath(QStringLiteral("missing.icns"))}) {
        dialogs.answerOpen({fw::FileHandle::make(path)});
        pane->documentTypesList()->iconCellChosen(row, nullptr, false);
    }
    // Rebuilds the rows from whatever the four choices left in the settings, still within the time
    // limit.
    pane->setDocumentTypes(doc->settingsDictionary(QStringLiteral("docTypes")));
    EXPECT_LT(clock.elapsed(), 20000);

    // The editor's icon rows: names only, each on one line.
    pane->UTIAddMenuChosen(nullptr);
    auto other = std::shared_ptr<UTIItem>(infoLists::otherDeclaration(QStringLiteral("com.example.a")));
    UTIEditor* e = pane->UTITypes()->openEditor(other, true, pane->UTITypes(), 3);
    QStringList rows;
    for (int i = 0; i < e->iconFile()->count(); ++i)
        rows << e->iconFile()->itemText(i);
    // The order matters just for the failure text; the checks look for names anywhere in the list.
    rows.sort();
    EXPECT_TRUE(rows.contains(QStringLiteral("two lines.icns"))) << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("pipe.icns")));
    // Cancelling closes the editor without adding the declaration, so it isn't left open when the
    // fixture is torn down.
    e->cancelButton_Action();
}

} // namespace
